// The normal map, thickness, shadow-mask and Lua nodes, and the nodes whose
// values the renderer supplies: their attribute rows in the order they are
// added, and their dependencies.
#include "plugin/nodes/ShadingNodes.h"

#include "plugin/nodes/AttributeRows.h"

namespace kx::nodes {

namespace {

using namespace rows;

// Shared by the shadow mask, vertex colour and UV mapping types as their constant output colour.
constexpr std::array<float, 3> kBlack = {0, 0, 0};

// The coordSys row starts at 0, so a new node reads its map in tangent space.
constexpr EnumField kNormalMapSpace[] = {{"Tangent Space", 0}, {"Object Space", 1}, {"World Space", 2}};

// `input` comes before `version` here.
constexpr AttributeRow kNormalMapRows[] = {
    in(C("input", "in", 1, 1, 1)),
    kVersion,
    out(P("outNormal", "on", 1, 1, 1)),
    E("coordSys", "cs", 0, kNormalMapSpace),
    B("faceTangents", "ft", false),
};
// Each entry holds two strings, the affecting attributes and then the affected ones, with names
// separated by spaces. This one therefore stands for two dependencies, input to outNormal and
// coordSys to outNormal.
constexpr Affects kNormalMapAffects[] = {{"input coordSys", "outNormal"}};

// `outThickness` keeps the short name "nc" that scenes store.
constexpr AttributeRow kThicknessRows[] = {
    kVersion,
    in(B("probeDirection", "pd", true)),
    in(I("numberOfRays", "nor", 1, both(1, 1000000, 1, 1000))),
    in(F("coneAngle", "ca", 0, both(0, 90, 0, 90))),
    in(F("maxDistance", "md", 10, {0, N, 0, 100})),
    out(C("outThickness", "nc", 0, 0, 0)),
    in(B("useCameraDirection", "ucd", false)),
    in(B("normalize", "nr", true)),
};
constexpr Affects kThicknessAffects[] = {{"numberOfRays", "outThickness"}};

// The fall-off names end in "Of", as scenes and the renderer spell them.
constexpr AttributeRow kShadowMaskRows[] = {
    kVersion,
    in(C("minColor", "mnc", 0, 0, 0)),
    in(C("maxColor", "mxc", 1, 1, 1)),
    B("maskBackFacingSurfaces", "mbf", false),
    in(F("startDropOf", "std", 0.1f, both(0, 1, 0, 1))),
    in(F("stopDropOf", "spd", 0.2f, both(0, 1, 0, 1))),
    out(C("outColor", "oc")),
};
// Four names on the left and one on the right: a change to either colour or to either end of the
// fall-off marks outColor as out of date.
constexpr Affects kShadowMaskAffects[] = {{"minColor maxColor startDropOf stopDropOf", "outColor"}};

constexpr AttributeRow kLuaRows[] = {
    kVersion,
    S("file", "f"),
    in(C("input1", "in1", 0, 0, 0)),
    in(C("input2", "in2", 0, 0, 0)),
    in(C("input3", "in3", 0, 0, 0)),
    in(C("input4", "in4", 0, 0, 0)),
    in(C("input5", "in5", 0, 0, 0)),
    out(C("output1", "out1", 0, 0, 0)),
};
constexpr Affects kLuaAffects[] = {{"input1", "output1"}};

constexpr AttributeRow kPolyColorRows[] = {
    kVersion,
    out(C("outColor", "oc")),
    out(F("outAlpha", "oa", 1)),
};
constexpr Affects kPolyColorAffects[] = {{"outAlpha", "outColor"}, {"outColor", "outAlpha"}};

// The three inputs are given defaults but no ranges, unlike the thickness inputs, so code that
// reads them can't count on limits from this table.
constexpr AttributeRow kUVMappingRows[] = {
    kVersion,
    out(C("outColor", "oc")),
    in(F("mapSize", "ms", 512)),
    in(F("maxTexels", "mxt", 10)),
    in(F("minTexels", "mnt", 1)),
};
constexpr Affects kUVMappingAffects[] = {{"mapSize maxTexels minTexels", "outColor"}};

// The outputs are added first and `version` last, the reverse of the other tables' habit of
// putting it near the front.
constexpr AttributeRow kBackendRows[] = {
    out(C("outColor", "oc")),
    out(F("outAlpha", "oa", 1)),
    kVersion,
};
// `version` is the only row of this node that is not an output, so it is the one source both
// outputs can depend on.
constexpr Affects kBackendAffects[] = {{"version", "outColor outAlpha"}};

// The last two members name the output row and the row passed through to it. rowOf() finds both by
// name, so rows can be moved within the table without a change here.
constexpr NodeType kNormalMap = {kNormalMapRows,
                                 kNormalMapAffects,
                                 Existence::Unconnected,
                                 ComputeKind::PassThrough,
                                 rowOf(kNormalMapRows, "outNormal"),
                                 rowOf(kNormalMapRows, "input")};
// No output value is given here or for kLua, in contrast to the constantOutput types, which carry
// the colour they produce.
constexpr NodeType kThickness = noOutputs(kThicknessRows, kThicknessAffects);
constexpr NodeType kShadowMask = constantOutput(kShadowMaskRows, kShadowMaskAffects, kBlack);
constexpr NodeType kLua = noOutputs(kLuaRows, kLuaAffects);
// This type and kUVMapping state their Existence, while kShadowMask leaves it to the default of
// constantOutput().
constexpr NodeType kPolyColor = constantOutput(kPolyColorRows, kPolyColorAffects, kBlack, Existence::HostDefaults);
constexpr NodeType kUVMapping = constantOutput(kUVMappingRows, kUVMappingAffects, kBlack, Existence::HostDefaults);
// The one constant colour here that isn't black: red and green at 0.5, blue at 0.
constexpr NodeType kBackend = constantOutput(kBackendRows, kBackendAffects, {0.5f, 0.5f, 0}, Existence::NeedsOutputs);

// Each table is checked against the count its class declares, so adding a row means changing both.
// Only the number is compared, not the order.
static_assert(std::size(kNormalMapRows) == kxrNormalShader::kAttributeCount);
static_assert(std::size(kThicknessRows) == kxrSurfaceThicknessShader::kAttributeCount);
static_assert(std::size(kShadowMaskRows) == kxrShadowMask::kAttributeCount);
static_assert(std::size(kLuaRows) == kxrLuaNode::kAttributeCount);
static_assert(std::size(kPolyColorRows) == kxrPolyColorPerVertex::kAttributeCount);
static_assert(std::size(kUVMappingRows) == kxrUVMappingVisualizer::kAttributeCount);
static_assert(std::size(kBackendRows) == kxrOutputShaderBackendNode::kAttributeCount);
// The dependencies are plain strings, in which the compiler would not notice a misspelt attribute.
// Checking them against the rows here turns such a slip into a build error. A new table needs its
// own term.
static_assert(affectsNameRows(kNormalMapRows, kNormalMapAffects) && affectsNameRows(kThicknessRows, kThicknessAffects) &&
              affectsNameRows(kShadowMaskRows, kShadowMaskAffects) && affectsNameRows(kLuaRows, kLuaAffects) &&
              affectsNameRows(kPolyColorRows, kPolyColorAffects) && affectsNameRows(kUVMappingRows, kUVMappingAffects) &&
              affectsNameRows(kBackendRows, kBackendAffects));

} // namespace

// The types have static storage, so the references returned here stay valid. These functions are
// the only way to them from outside the unnamed namespace.
const NodeType& kxrNormalShader::table() { return kNormalMap; }
const NodeType& kxrSurfaceThicknessShader::table() { return kThickness; }
const NodeType& kxrShadowMask::table() { return kShadowMask; }
const NodeType& kxrLuaNode::table() { return kLua; }
const NodeType& kxrPolyColorPerVertex::table() { return kPolyColor; }
const NodeType& kxrUVMappingVisualizer::table() { return kUVMapping; }
const NodeType& kxrOutputShaderBackendNode::table() { return kBackend; }

} // namespace kx::nodes
