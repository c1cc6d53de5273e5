// Bake layers and their manager: attribute rows in the order they are
// added. Keyable rows are `in`; T/V mark the rows whose long name is a
// texture-bake or vertex-bake command flag, so the user-interface scripts
// can pass a layer's values on as flags.
#include "plugin/nodes/InterfaceNodes.h"

#include "plugin/nodes/AttributeRows.h"

#include <cmath>

namespace kx::nodes {

namespace {

using namespace rows;

// The finite hard bound for rows that still need one at the far end of their range. It also serves
// int rows such as tbResX, since 1e9 stays below the 32-bit int maximum of 2147483647.
constexpr double G = 1e9;

// The number beside each label is the value a row takes as its default, not the position in the
// list. This list starts at 1, so the renderType default of 1 selects Texture, the first entry,
// and 0 names nothing.
constexpr EnumField kRenderType[] = {{"Texture", 1}, {"Vertices", 2}};
constexpr EnumField kNormalDirection[] = {{"Surface Front", 0}, {"Surface Back", 1}, {"Facing Camera", 2}};
constexpr EnumField kRangePreset[] = {{"Distance", 0}, {"Inwards", 1}, {"Outwards", 2}};
constexpr EnumField kSelectionMode[] = {
    {"Distance", 0}, {"Best Normal", 1}, {"Distance with flipped normal", 2}};
constexpr EnumField kMismatchMode[] = {{"Use Background", 0}, {"Use Target Surface", 1}};
constexpr EnumField kEnvelopeMode[] = {
    {"Closest", 0}, {"Inside Only", 1}, {"Outside Only", 2}, {"Inside First", 3}, {"Outside First", 4}};
// The transferSpace row defaults to 1, so a new layer transfers in world space although Object
// Space is listed first.
constexpr EnumField kTransferSpace[] = {{"Object Space", 0}, {"World Space", 1}};
// A new layer starts at 1, Blend Old Colors, while both of its blend operations start at 0,
// Replace.
constexpr EnumField kUseBlending[] = {{"Disabled", 0}, {"Blend Old Colors", 1}, {"Blend Passes", 2}};
// Shared by vbRgbBlend and vbAlphaBlend, so a number changed here changes the meaning of both.
constexpr EnumField kBlend[] = {{"Replace", 0}, {"Add", 1},     {"Subtract", 2}, {"Multiply", 3},
                                {"Divide", 4},  {"Average", 5}, {"None", 6}};
// Used by vbSamplingMode. Without its vb prefix the row matches the long flag name samplingMode,
// the only name by which the vertex-bake command reads that flag.
constexpr EnumField kSamplingMode[] = {{"Per Vertex", 0}, {"Triangle Subdiv", 1}};
constexpr EnumField kUvRange[] = {{"Default [0,1]", 0}, {"Entire Range", 1}, {"User Specified", 2}};
// The extension does not identify the format: 3, 4 and 5 are all tif, and 2 and 7 are both exr.
// Code that needs the exact format has to go by the number.
constexpr EnumField kImageFormat[] = {
    {"Targa (tga)", 0},   {"Portable Pixelmap (ppm)", 1}, {"OpenEXR (exr)", 2},
    {"TIFF (tif)", 3},    {"TIFF16 (tif)", 4},            {"TIFF32 (tif)", 5},
    {"Vexa IFF (iff)", 6}, {"OpenEXR MultiLayer (exr)", 7}, {"Windows Bitmap (bmp)", 8},
    {"PNG (png)", 9}};
constexpr EnumField kWindingOrder[] = {{"Clockwise", 0}, {"Counter Clockwise", 1}};
constexpr EnumField kNormalsCoordSys[] = {{"Tangent Space", 0}, {"Object Space", 1}, {"World Space", 2}};
constexpr EnumField kNormalsFlipChannel[] = {
    {"Default", 0}, {"Invert Red", 1}, {"Invert Green", 2}, {"Flip Red-Green", 3}};

// The first three occlusion directions: 120 degrees apart around z, each
// 54.7 degrees from it, in single precision.
const float kRootTwoThirds = std::sqrt(2.0f / 3.0f);
// The z component shared by the first three directions; acos(0.57735) gives the 54.7 degrees.
// Together with the first direction's x, 2/3 + 1/3 = 1, so the vector has unit length.
const float kInvRootThree = 1.0f / std::sqrt(3.0f);
// Negated, the x component of the second and third directions: 0.816497 * cos(120 degrees) =
// -0.408248.
const float kInvRootSix = 1.0f / std::sqrt(6.0f);
// The y component of the second and third directions, with opposite signs: 0.816497 * sin(120
// degrees) = 0.707107. The three directions are then mutually perpendicular; for the first two the
// dot product is -1/3 + 0 + 1/3 = 0.
const float kInvRootTwo = 1.0f / std::sqrt(2.0f);

// Not constexpr, because the direction constants come from std::sqrt; they must stay declared
// above, since initialisation within a file follows declaration order. The wrappers set separate
// fields (in sets flags, T and V add bits to bakeFlags), so their nesting order does not matter.
// The long name ties a row to its flag: vbAlphaMin becomes alphaMin, while the short names differ
// (vamn here, -amx on the command). In both(), the hard range comes first and the soft one second:
// vbMaxSamples has 1 to 256, then 1 to 32.
const AttributeRow kBakeLayerRows[] = {
    // General and shared options.
    kVersion,
    I("index", "idx", 0),
    B("renderable", "ren", true),
    B("renderSelection", "rens", false),
    TV(in(B("shadows", "sh", true))),
    TV(in(B("orthoRefl", "or", true))),
    TV(in(B("alpha", "alp", true))),
    TV(in(B("viewDependent", "vd", false))),
    TV(in(C("backgroundColor", "bgc", 0, 0, 0))),
    // Surface transfer.
    TV(in(F("frontRange", "fr", 100, both(0, G, 0, 1000)))),
    TV(in(F("backRange", "br", 100, both(0, G, 0, 1000)))),
    TV(in(F("frontBias", "fb", 0, both(-G, G, 0, 1)))),
    TV(in(F("backBias", "bb", 0, both(-G, G, 0, 1)))),
    TV(in(B("ignoreInconsistentNormals", "iin", true))),
    TV(in(B("considerTransparency", "ctr", false))),
    TV(in(F("transparencyThreshold", "trt", 0.001f, both(0, 1, 0, 1)))),
    // Vertex bake.
    V(in(B("vbClamp", "vcl", false))),
    V(unconnectable(in(C("vbRgbMin", "vrmn", 0, 0, 0)))),
    V(unconnectable(in(C("vbRgbMax", "vrmx", 1, 1, 1)))),
    V(in(F("vbAlphaMin", "vamn", 0, soft(0, 1)))),
    V(in(F("vbAlphaMax", "vamx", 1, soft(0, 1)))),
    V(in(F("vbRgbScale", "vrsc", 1, soft(0, 2)))),
    V(in(F("vbAlphaScale", "vasc", 1, soft(0, 2)))),
    V(in(F("vbVertexBias", "vvb", 0.001f, both(-1, 1, 0, 1)))),
    V(in(I("vbMinSamples", "vmns", 2, both(1, 256, 1, 32)))),
    V(in(I("vbMaxSamples", "vmxs", 16, both(1, 256, 1, 32)))),
    V(in(B("vbFilter", "vflt", false))),
    V(in(F("vbFilterSize", "vfsz", 0.05f, both(0, 1, 0, 1)))),
    V(in(F("vbFilterShape", "vfsp", 1.1f, {1, N, 1, 2}))),
    V(in(F("vbFilterNormalDev", "vfnd", 6, both(0, 180, 0, 90)))),
    V(in(B("vbSaveToColorSet", "vscs", true))),
    V(in(B("vbOverwriteColorSet", "vocs", true))),
    V(in(B("vbSaveToFile", "vsf", false))),
    // Texture bake.
    T(in(F("tbUMin", "tumi", 0, both(-G, G, 0, 1)))),
    T(in(F("tbVMin", "tvmi", 0, both(-G, G, 0, 1)))),
    T(in(F("tbUMax", "tuma", 1, both(-G, G, 0, 1)))),
    T(in(F("tbVMax", "tvma", 1, both(-G, G, 0, 1)))),
    in(I("tbResX", "trx", 512, both(1, G, 1, 2048))),
    in(I("tbResY", "try", 512, both(1, G, 1, 2048))),
    T(in(I("tbEdgeDilation", "ted", 5, both(0, G, 0, 10)))),
    T(in(B("tbBilinearFilter", "tblf", true))),
    T(in(B("tbConservative", "tcon", false))),
    T(in(B("tbSaveToRenderView", "tsrv", false))),
    T(in(B("tbSaveToFile", "tsf", true))),
    T(in(B("tbMerge", "tmrg", false))),
    T(in(B("tbVisualize", "tviz", false))),
    // Passes.
    TV(in(B("fullShading", "fs", true))),
    TV(in(B("illumination", "ill", false))),
    TV(in(B("indirectIllumination", "iill", false))),
    TV(in(B("diffuse", "dif", false))),
    TV(in(B("specular", "spe", false))),
    TV(in(B("ambient", "amb", false))),
    TV(in(B("incandescence", "inc", false))),
    TV(in(B("albedo", "alb", false))),
    TV(in(B("sss", "ss", false))),
    TV(in(B("reflections", "rfl", false))),
    TV(in(B("refractions", "rfr", false))),
    TV(in(B("custom", "cu", false))),
    TV(in(C("customShader", "cus", 0, 0, 0))),
    // Pass options.
    TV(in(B("rnm", "rnm", false))),
    TV(in(I("rnmSampleType", "rnmst", 0))),
    TV(in(B("rnmAdjustIntensity", "rai", false))),
    TV(in(I("rnmSamples", "rnms", 100, both(1, 1e6, 1, 1000)))),
    TV(in(B("lua", "lua", false))),
    TV(in(B("dirOcc", "diro", false))),
    TV(in(I("dirOccSamples", "diros", 100, both(1, 1e6, 1, 1000)))),
    TV(in(F("dirOccExponent", "diroe", 1, both(0, 1000, 0, 10)))),
    TV(in(P("dirOccVector1", "dirov1", kRootTwoThirds, 0, kInvRootThree))),
    TV(in(P("dirOccVector2", "dirov2", -kInvRootSix, kInvRootTwo, kInvRootThree))),
    TV(in(P("dirOccVector3", "dirov3", -kInvRootSix, -kInvRootTwo, kInvRootThree))),
    TV(in(P("dirOccVector4", "dirov4", 0, 0, 1))),
    TV(in(B("ptm", "ptm", false))),
    TV(in(I("ptmSampleType", "ptmst", 2))),
    TV(in(I("ptmOutput", "ptmo", 0))),
    TV(in(I("ptmSamples", "ptms", 100, both(1, 1e6, 1, 1000)))),
    TV(in(B("sph", "sph", false))),
    TV(in(B("sphSignLess", "sphsl", true))),
    TV(in(I("sphSampleType", "sphst", 2))),
    TV(in(I("sphSpaceType", "sphspt", 1))),
    TV(in(I("sphOutput", "spho", 0))),
    TV(in(I("sphSamples", "sphs", 100, both(1, 1e6, 1, 1000)))),
    TV(in(I("sphBands", "sphb", 3, both(1, 10, 1, 10)))),
    TV(in(F("sphConeAngle", "sphca", 360, both(0, 360, 0, 360)))),
    T(in(B("normals", "n", false))),
    T(in(B("normalsFaceTangents", "nft", false))),
    T(in(B("normalsUseBump", "nub", false))),
    T(in(B("displacementAlpha", "dia", false))),
    T(in(B("stencilBake", "stb", false))),
    T(in(B("displacement", "d", false))),
    T(in(B("displacementRemap", "drm", true))),
    T(in(F("displacementScale", "ds", 1, both(-1e8, G, 0, 10)))),
    T(in(F("displacementOffset", "do", 0, both(-1e8, G, 0, 1)))),
    // Every enum.
    E("renderType", "rent", 1, kRenderType),
    TV(E("normalDirection", "nd", 0, kNormalDirection)),
    E("rangePreset", "rp", 0, kRangePreset),
    TV(E("selectionMode", "sm", 0, kSelectionMode)),
    TV(E("mismatchMode", "mm", 0, kMismatchMode)),
    TV(E("envelopeMode", "em", 0, kEnvelopeMode)),
    TV(E("transferSpace", "trs", 1, kTransferSpace)),
    V(E("vbUseBlending", "vub", 1, kUseBlending)),
    V(E("vbRgbBlend", "vrb", 0, kBlend)),
    V(E("vbAlphaBlend", "vab", 0, kBlend)),
    V(E("vbSamplingMode", "vsm", 0, kSamplingMode)),
    T(E("tbUvRange", "tuvr", 0, kUvRange)),
    E("tbImageFormat", "timf", 0, kImageFormat),
    T(E("tbWindingOrder", "two", 1, kWindingOrder)),
    T(E("normalsCoordSys", "ncs", 0, kNormalsCoordSys)),
    T(E("normalsFlipChannel", "nfc", 0, kNormalsFlipChannel)),
    // Links: the compounds' children are added on their own first.
    M("renderOptions", "rset"),
    M("sourceLinkFrom", "slf"),
    M("sourceLinkTo", "slt"),
    M("envelopeLinkFrom", "elf"),
    M("envelopeLinkTo", "elt"),
    // Every string.
    TV(S("camera", "cam", "persp")),
    V(S("vbColorSet", "vcs")),
    T(S("tbUvSet", "tuvs")),
    T(S("tbTangentUvSet", "ttuvs")),
    V(S("vbDirectory", "vdir")),
    V(S("vbFileName", "vfn")),
    T(S("tbDirectory", "tdir")),
    T(S("tbFileName", "tfn")),
    TV(S("luaFile", "lf")),
    linkArray("sourceLinks", "sl", "sourceLinkFrom sourceLinkTo"),
    linkArray("envelopeLinks", "el", "envelopeLinkFrom envelopeLinkTo"),
};
// The class states its attribute count separately, so adding or removing a row stops the build
// until that count follows.
static_assert(std::size(kBakeLayerRows) == kxrBakeLayer::kAttributeCount);

// Every failure names the attribute.
const std::array<AttributeRow, std::size(kBakeLayerRows)> kNamedBakeLayerRows = allNamed(kBakeLayerRows);

// Added in this order, so the type lists `currentBakeLayer` before
// `bakeLayerId`. Every row is created before the first addition: when the
// addition of `currentBakeLayer` fails, `bakeLayerId` exists with its flags
// but is never added.
constexpr AttributeRow kManagerRows[] = {
    kVersion,
    I("currentBakeLayer", "cbl", 0),
    indexedArray(I("bakeLayerId", "bli", 0)),
};
// The version stamp counts as a row too, which makes the manager's count three.
static_assert(std::size(kManagerRows) == kxrBakeLayerManager::kAttributeCount);

} // namespace

// Hands out one shared description of the layer type, built on the first call. It reads
// kNamedBakeLayerRows, which may be filled only during static initialisation, so a static
// initialiser in another file must not call it.
const NodeType& kxrBakeLayer::table() {
    // A function-local static is initialised once, even when the first calls come from several
    // threads.
    static const NodeType type = noOutputs(kNamedBakeLayerRows, {});
    return type;
}

// The manager's rows do not pass through allNamed, so they leave namedFailure at its default,
// unlike the layer's rows.
const NodeType& kxrBakeLayerManager::table() {
    // This can be constexpr because kManagerRows holds only compile-time constants, so the
    // description does not depend on initialisation order.
    static constexpr NodeType type = noOutputs(kManagerRows, {});
    return type;
}

} // namespace kx::nodes
