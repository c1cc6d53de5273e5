// The occlusion sampler, the occlusion data and the ray sampler: their
// attribute rows in the order they are added, and their dependencies.
#include "plugin/nodes/ShadingNodes.h"

#include "plugin/nodes/AttributeRows.h"

namespace kx::nodes {

namespace {

using namespace rows;

// The placeholder colour handed to constantOutput for all three node types.
constexpr std::array<float, 3> kBlack = {0, 0, 0};

// The hard minimum of 1 rules out a count of zero. The slider stops at 1000, but counts up to
// 1000000 can be entered.
constexpr Limits kSampleCount = both(1, 1000000, 1, 1000);
// Zero is allowed despite the name. contrast and scale share these limits.
constexpr Limits kPositive = {0, N, 0, 2};
// Negative values are valid although the slider covers 0 to 1, so a frontBias of -0.5 has to be
// typed in.
constexpr Limits kWideRange = both(-1000000000, 1000000000, 0, 1);
// Unlike the biases, the two ranges cannot go below zero; their default of 10 lies well inside the
// slider's 0 to 100.
constexpr Limits kRange = both(0, 1000000000, 0, 100);

constexpr EnumField kOcclusionType[] = {{"Ambient Occlusion", 0}, {"Reflection Occlusion", 1}};
constexpr EnumField kOcclusionOutput[] = {
    {"Occlusion", 0}, {"Vectors", 1}, {"Vectors and Occlusion", 2}, {"Environment * Occlusion", 3}};
// Defaults in the rows are stored values, not list positions; selfOcclusion's 2 is Enabled because
// that field carries the number 2.
constexpr EnumField kSelfOcclusion[] = {{"Disabled", 0}, {"Environment", 1}, {"Enabled", 2}};
constexpr EnumField kOcclusionUseFile[] = {{"Off", 0}, {"Overwrite", 1}, {"Reuse", 2}, {"Reuse and append", 3}};
// World space is listed first, as scenes and scripts expect.
constexpr EnumField kOcclusionSpace[] = {{"World Space", 2}, {"Tangent Space", 0}};
constexpr EnumField kOcclusionMapping[] = {{"Occlusion Map", 0}, {"Occlusion Pass", 1}};
constexpr EnumField kSelectionMode[] = {{"Distance", 0}, {"Best Normal", 1}, {"Distance with flipped Normal", 2}};
constexpr EnumField kEnvelopeMode[] = {
    {"Closest", 0}, {"Inside only", 1}, {"Outside only", 2}, {"Inside First", 3}, {"Outside First", 4}};
constexpr EnumField kColorMode[] = {
    {"Albedo", 0}, {"Full Shading", 1}, {"Illumination", 2}, {"Indirect Illumination", 3}};
// Tangent and World Space have the same numbers as in kOcclusionSpace, 0 and 2, but this list also
// offers Object Space as 1, which the occlusion nodes do not.
constexpr EnumField kNormalSpace[] = {{"Tangent Space", 0}, {"Object Space", 1}, {"World Space", 2}};
constexpr EnumField kFlipNormalChannel[] = {
    {"Default", 0}, {"Invert Red", 1}, {"Invert Green", 2}, {"Flip Red-Green", 3}};

// Renaming an attribute here breaks the converters, which read parameters by long name. Short
// names differ between the tables: coordSys is sp here but cs in kOccDataRows, and sm is smooth
// here but selectionMode in kRaySamplerRows. The coordSys default of 2 selects World Space. The
// hard minimum of 0.1 keeps smooth above zero, while maxDistance has a lower limit alone and
// starts at 0.
constexpr AttributeRow kOccSamplerRows[] = {
    kVersion,
    out(C("outColor", "oc")),
    E("type", "t", 0, kOcclusionType),
    E("output", "o", 0, kOcclusionOutput),
    in(C("minColor", "mnc", 0, 0, 0)),
    in(C("maxColor", "mxc", 1, 1, 1)),
    in(C("normalCamera", "nc", 0, 0, 0)),
    in(I("minSamples", "mns", 64, kSampleCount)),
    in(I("maxSamples", "mxs", 256, kSampleCount)),
    in(B("uniformSampling", "us", false)),
    in(B("bendNormals", "bn", false)),
    in(B("useTransparency", "ut", false)),
    in(F("maxDistance", "mxd", 0, minOnly(0))),
    in(F("contrast", "con", 1, kPositive)),
    in(F("scale", "scl", 1, kPositive)),
    in(F("coneAngle", "ca", 180, both(0, 180, 0, 180))),
    E("selfOcclusion", "so", 2, kSelfOcclusion),
    in(B("enableAdaptiveSampling", "eas", true)),
    in(F("accuracy", "acc", 1, both(0, 1000000000, 0, 2))),
    in(F("smooth", "sm", 1, both(0.1f, 100, 0.2f, 4))),
    E("useFile", "uf", 0, kOcclusionUseFile),
    S("file", "f"),
    in(C("environment", "env", 1, 1, 1)),
    E("coordSys", "sp", 2, kOcclusionSpace),
    in(B("faceTangents", "ft", false)),
};
// Names within a string are separated by spaces, inputs on the left and the outputs that depend on
// them on the right. A change to accuracy therefore reaches outColor, while minColor is not
// declared as a dependency.
constexpr Affects kOccSamplerAffects[] = {{"minSamples maxSamples accuracy smooth", "outColor"}};

// occlusion uses the wide limits, so values below 0 or above 1 are accepted as they come. outColor
// stands last here, not second as in the occlusion sampler, so a position in one table says
// nothing about another.
constexpr AttributeRow kOccDataRows[] = {
    kVersion,
    E("mapping", "m", 0, kOcclusionMapping),
    in(F("occlusion", "ocl", 0, kWideRange)),
    in(C("bentNormal", "bn", 0, 0, 0)),
    in(C("environment", "env", 1, 1, 1)),
    E("coordSys", "cs", 2, kOcclusionSpace),
    in(B("faceTangents", "ft", false)),
    out(C("outColor", "oc")),
};
// coordSys and faceTangents are not listed, so changing them does not mark outColor as out of
// date.
constexpr Affects kOccDataAffects[] = {{"mapping occlusion bentNormal environment", "outColor"}};

// The displacement rows have soft limits alone: a displacementScale of 5 lies past the slider's
// end at 2 but can still be entered. This table has three outputs, so a new input also needs
// thought about which of them it affects.
constexpr AttributeRow kRaySamplerRows[] = {
    kVersion,
    in(F("frontRange", "fr", 10, kRange)),
    in(F("backRange", "br", 10, kRange)),
    in(F("frontBias", "fb", 0, kWideRange)),
    in(F("backBias", "bb", 0, kWideRange)),
    named(E("selectionMode", "sm", 0, kSelectionMode)),
    named(E("envelopeMode", "em", 0, kEnvelopeMode)),
    named(E("colorMode", "cm", 0, kColorMode)),
    E("normalSpace", "ns", 0, kNormalSpace),
    B("faceTangents", "ft", false),
    B("useBumpMaps", "ubm", false),
    named(E("flipNormalChannel", "fnc", 0, kFlipNormalChannel)),
    in(F("displacementScale", "ds", 1, soft(0, 2))),
    in(F("displacementOffset", "do", 0, soft(0, 1))),
    in(F("displacementBackground", "dbg", 0, soft(0, 1))),
    in(C("colorBackground", "cbg", 0, 0, 0)),
    in(C("normalBackground", "nbg", 0, 0, 0)),
    out(C("outColor", "oc")),
    out(P("outNormal", "on")),
    out(F("outDisplacement", "od", 0)),
};
// The ranges, biases, selection and envelope modes reach all three outputs. The remaining entries
// each reach a single one: normalSpace marks outNormal and leaves outColor and outDisplacement
// alone.
constexpr Affects kRaySamplerAffects[] = {
    {"frontRange backRange frontBias backBias", "outColor outNormal outDisplacement"},
    {"selectionMode envelopeMode", "outColor outDisplacement outNormal"},
    {"colorMode", "outColor"},
    {"normalSpace useBumpMaps flipNormalChannel", "outNormal"},
    {"displacementScale displacementOffset displacementBackground", "outDisplacement"},
    {"colorBackground", "outColor"},
    {"normalBackground", "outNormal"},
};

// Rows, dependencies and colour are joined at compile time, so the node types need no setup at
// load and do not depend on initialization order between source files.
constexpr NodeType kOccSampler = constantOutput(kOccSamplerRows, kOccSamplerAffects, kBlack);
constexpr NodeType kOccData = constantOutput(kOccDataRows, kOccDataAffects, kBlack);
constexpr NodeType kRaySampler = constantOutput(kRaySamplerRows, kRaySamplerAffects, kBlack);

// The counts are the template arguments in the class declarations: 25, 8 and 20. A row added to a
// table without raising its count stops the build here.
static_assert(std::size(kOccSamplerRows) == kxrOccSampler::kAttributeCount);
static_assert(std::size(kOccDataRows) == kxrOccData::kAttributeCount);
static_assert(std::size(kRaySamplerRows) == kxrRaySampler::kAttributeCount);
// The dependency lists are plain strings, so a misspelt or renamed attribute would otherwise still
// compile; this check matches their names against the rows.
static_assert(affectsNameRows(kOccSamplerRows, kOccSamplerAffects) && affectsNameRows(kOccDataRows, kOccDataAffects) &&
              affectsNameRows(kRaySamplerRows, kRaySamplerAffects));

} // namespace

// Returns a reference to a constant with static lifetime, so callers may keep it and need not free
// it.
const NodeType& kxrOccSampler::table() { return kOccSampler; }
const NodeType& kxrOccData::table() { return kOccData; }
const NodeType& kxrRaySampler::table() { return kRaySampler; }

} // namespace kx::nodes
