// The tools' last-used settings, saved with the scene: UV packing,
// point-cloud baking, the light rig, texture resampling and the UV surface
// area. Only `version` has flags; every failed addition names the
// attribute. The tokens in the file-name defaults are the tools' to expand.
#include "plugin/nodes/InterfaceNodes.h"

#include "plugin/nodes/AttributeRows.h"

namespace kx::nodes {

namespace {

using namespace rows;

// Upper bound for the light rig's intensity, shadow-ray and photon rows. At 1000000000 it stays
// below 2147483647, so the integer rows can hold it as well as the float row.
constexpr double G = 1e9;

// The numbers are paired with the labels by hand, so a label can be reworded or moved in the list
// without changing the number behind it. The row below starts at 0, "None".
constexpr EnumField kAlign[] = {{"None", 0}, {"Longest Axis", 1}, {"Most Common Edge", 2}};
constexpr EnumField kLayout[] = {{"Min Unused Area", 0}, {"Shell Size", 1}};
// The render options' image formats without 1 and 7.
constexpr EnumField kFileFormat[] = {
    {"Targa (tga)", 0},  {"OpenEXR (exr)", 2},  {"TIFF (tif)", 3},           {"TIFF16 (tif)", 4},
    {"TIFF32 (tif)", 5}, {"Vexa IFF (iff)", 6}, {"Windows bitmap (bmp)", 8}, {"PNG (png)", 9}};

// Scenes store values under these names, so renaming a row cuts existing scenes off from their
// saved setting. A row added or removed here also needs kAttributeCount changed in the class.
constexpr AttributeRow kRows[] = {
    kVersion,
    E("puvAlign", "puval", 0, kAlign),
    E("puvLayout", "puvl", 0, kLayout),
    B("puvAdaptive", "puvad", true),
    F("puvScale", "puvs", 1.0f, {0.001, N, 0.5, 2.0}),
    I("puvSize", "puvsz", 1024, both(8, 8192, 512, 2048)),
    F("puvSpacing", "puvsp", 0.02f, both(0, 0.5, 0, 0.1)),
    B("puvUseHistory", "puvuh", false),
    S("pcbDoughDirectory", "pcdd"),
    S("pcbDoughFile", "pcdf", "$s_dough.pc"),
    S("pcbLuaFile", "pcblf"),
    I("pcbSource", "pcbs", 0, both(0, 1, 0, 1)),
    S("pcbInputFile", "pcbif"),
    S("pcbOutputDirectory", "pcbod"),
    S("pcbOutputFile", "pcbof", "$i_$s_baked.pc"),
    C("iblRigEnvShader", "irenv", 0, 0, 0),
    S("iblRigLightSet", "irls", "nimbalLightRig"),
    B("iblRigEmitDiffuse", "ired", true),
    B("iblRigEmitSpecular", "ires", true),
    I("iblRigSamples", "irsp", 100, {0, N, 0, 300}),
    F("iblRigIntensity", "iriy", 1.0f, both(0, G, 0, 2.0)),
    B("iblRigShadows", "irsh", false),
    F("iblRigShadowAngle", "irsa", 0.0f, both(0, 360, 0, 360)),
    I("iblRigShadowRays", "irsr", 1, both(0, G, 0, 100000)),
    B("iblRigEmitPhotons", "irep", false),
    I("iblRigCausticsPhotons", "ircp", 10000, both(0, G, 0, 100000)),
    I("iblRigGlobalPhotons", "irgp", 10000, both(0, G, 0, 100000)),
    I("iblRigPhotonEnergy", "irpe", 10000, both(0, G, 0, 100000)),
    C("trTexture", "trtx", 0, 0, 0),
    S("trSourceUvSet", "trsuv"),
    S("trTargetUvSet", "trtuv"),
    S("trDirectory", "trd"),
    S("trFile", "trf", "resampled_$s.$e"),
    I("trWidth", "trw", 512, {0, N, 0, 2048}),
    I("trHeight", "trh", 512, {0, N, 0, 2048}),
    E("trFileFormat", "trff", 0, kFileFormat),
    I("trEdgeDilation", "tred", 2, {0, N, 0, 10}),
    C("trBackgroundColor", "trbgc", 0, 0, 0),
    I("uvsaMinResX", "uvsamnx", 32, minOnly(1)),
    I("uvsaMaxResX", "uvsamxx", 1024, minOnly(1)),
    I("uvsaMinResY", "uvsamny", 32, minOnly(1)),
    I("uvsaMaxResY", "uvsamxy", 1024, minOnly(1)),
    B("uvsaPower2", "uvsap2", false),
    B("uvsaQuadratic", "uvsaqua", false),
    F("uvsaUvPadding", "uvsapuv", 0.0f, both(0, 1, 0, 1)),
};
// Compares only the number of rows, so it catches a forgotten count but not two rows that changed
// places.
static_assert(std::size(kRows) == kxrUIOptionsNode::kAttributeCount);

// This copy, not kRows, is what the node type uses. It has static storage because the type
// returned by table() goes on using the rows after the call.
constexpr std::array<AttributeRow, std::size(kRows)> kNamedRows = allNamed(kRows);

} // namespace

const NodeType& kxrUIOptionsNode::table() {
    // Built at compile time and shared by all calls, so the returned reference stays valid. The
    // empty second argument means that no attribute is declared to affect another.
    static constexpr NodeType type = noOutputs(kNamedRows, {});
    return type;
}

} // namespace kx::nodes
