/*
 * Lists the scene's render settings as one constant table and builds a host node type on it.
 * initialize() passes kRows and the static array handles to the shared helper
 * initializeAttributes, and attributes() gives out the same kRows, so the settings created and the
 * settings read come from one list. An instance adds no data members here: creator() allocates it,
 * postConstructor() finishes its setup, and compute() has nothing to work out. The table's length
 * is tied at compile time to kAttributeCount, which also sizes handles, so rows and count have to
 * change together.
 */
#include "plugin/nodes/OptionsNode.h"

#include "plugin/nodes/AttributeRows.h"

#include <new>

namespace kx::nodes {

namespace {

using namespace rows;

// A field pairs a label with the number that stands for it, and a row's default is that number,
// not a position in the table. fileNameFormat defaults to 1, thus "name.ext (Single Frame)".
// Labels may be reworded freely, but a changed number would give a stored setting another meaning.
constexpr EnumField kFileNameFormat[] = {{"name (Single Frame)", 0}, {"name.ext (Single Frame)", 1},
                                         {"name.#.ext", 2},          {"name.ext.#", 3},
                                         {"name.#", 4},              {"name#.ext", 5}};
// The renderer row starts at 0, "Rendering".
constexpr EnumField kRenderer[] = {{"Rendering", 0}, {"Baking", 1}};
// The file suffix does not identify an entry: 3, 4 and 5 all write tif, and 2 and 7 both write
// exr. Code that picks a format has to go by the number. The default, 6, is the Vexa IFF entry.
constexpr EnumField kImageFormat[] = {
    {"Targa (tga)", 0},  {"Portable Pixelmap (ppm)", 1}, {"OpenEXR (exr)", 2},  {"TIFF (tif)", 3},
    {"TIFF16 (tif)", 4}, {"TIFF32 (tif)", 5},            {"Vexa IFF (iff)", 6}, {"OpenEXR MultiLayer (exr)", 7},
    {"Windows Bitmap (bmp)", 8}, {"PNG (png)", 9}};
// The tileScheme row starts at 0, "Hilbert".
constexpr EnumField kTileScheme[] = {{"Hilbert", 0}, {"Left To Right", 1}, {"Concentric", 2}, {"Random", 3}};
// The number is the base-2 logarithm of the tile's edge: the default 5 stands for 1 << 5 = 32
// pixels, and 7 for 128. A new size must be a power of two to fit this scheme. kTextureTileSize
// below stores the edge itself, so the two tables are not interchangeable.
constexpr EnumField kTileSize[] = {{"16x16", 4}, {"32x32", 5}, {"64x64", 6}, {"128x128", 7}};
// Listed with 1 ahead of 0, so position and number differ: the default 1 is "Render All", the
// first entry.
constexpr EnumField kRenderAll[] = {{"Render All", 1}, {"Render Active", 0}};
// The rtAlgorithm row starts at 0, "Small Scenes".
constexpr EnumField kRtAlgorithm[] = {{"Small Scenes", 0}, {"Large Scenes", 1}};
// The default of primaryIntegrator is 4, "Final Gather", a choice the secondary table does not
// offer.
constexpr EnumField kPrimaryIntegrator[] = {{"None", 0},        {"Photon Map", 1},   {"Dynamic Photon Map", 2},
                                            {"Path Tracer", 3}, {"Final Gather", 4}, {"Monte Carlo", 5}};
// Numbered like kPrimaryIntegrator with 4 left out, so a number names the same integrator in both
// tables. Monte Carlo therefore stays 5 although it is the fifth entry; closing the gap would make
// it read as Final Gather in code that shares the numbering.
constexpr EnumField kSecondaryIntegrator[] = {
    {"None", 0}, {"Photon Map", 1}, {"Dynamic Photon Map", 2}, {"Path Tracer", 3}, {"Monte Carlo", 5}};
// The clampMaterials row starts at 0, no clamping.
constexpr EnumField kClampMaterials[] = {{"None", 0}, {"Component", 1}, {"Intensity", 2}};
// Shared by the caustics, global and dynamic photon map rows, so an entry added here appears in
// all three. Each of them starts at 0, "Off".
constexpr EnumField kPhotonMapUseFile[] = {{"Off", 0}, {"Overwrite", 1}, {"Reuse", 2}};
// The globalPhotonMapAlgorithm row starts at 0, the grid based entry.
constexpr EnumField kGlobalPhotonAlgorithm[] = {{"Grid Based Photon Mapping", 0}, {"Standard Photon Mapping", 1}};
// Works as a switch for globalPhotonMapOverrideMinDepth: it starts at 0, "Default", while the
// depth itself sits in the separate row globalPhotonMapMinDepth.
constexpr EnumField kOverrideMinDepth[] = {{"Default", 0}, {"Specified", 1}};
// The fgUseCache row starts at 1, so final gathering begins with the irradiance cache and not with
// brute force, which is 0.
constexpr EnumField kFgUseCache[] = {{"Off (Brute Force)", 0}, {"Irradiance", 1}, {"Radiance SH", 2}};
// Numbers 0 to 2 agree with kPhotonMapUseFile; 3 and 4 are extra modes of the final gather file.
constexpr EnumField kFgUseFile[] = {
    {"Off", 0}, {"Overwrite", 1}, {"Reuse", 2}, {"Reuse and append", 3}, {"Precalc. for animation", 4}};
// Zero means no filter here, so Box is 1, the default of ptFilterType. In kAaFilter Box is 0 and
// Gauss is 3 in both, so a number must not be carried from one table to the other without
// checking.
constexpr EnumField kPtFilterType[] = {{"None", 0}, {"Box", 1}, {"Triangle", 2}, {"Gauss", 3}};
// Agrees with kFgUseFile for 0 to 2, but 3 means "Reuse and refine" here and "Reuse and append"
// there, which is why the path tracer has a table of its own.
constexpr EnumField kPtUseFile[] = {{"Off", 0}, {"Overwrite", 1}, {"Reuse", 2}, {"Reuse and refine", 3}};
// There is no "None" entry: the default 0 is already the box filter. The filter's width comes from
// the separate rows aaFilterSizeX and aaFilterSizeY.
constexpr EnumField kAaFilter[] = {{"Box", 0},         {"Triangle", 1}, {"Cubic", 2},   {"Gauss", 3},
                                   {"Catmull-Rom", 4}, {"Lanczos", 5},  {"Mitchell", 6}};
// Shared by rtEnvironment and giEnvironment, two independent rows that both start at 1, "Camera
// Background". Renumbering an entry therefore affects ray-traced and global-illumination
// environments alike.
constexpr EnumField kEnvironment[] = {
    {"None", 0}, {"Camera Background", 1}, {"Sky Light", 2}, {"Image Based Lighting", 3}};
// The number is the edge in pixels, so the default of textureTileSize is written 32 and not as a
// position or a logarithm.
constexpr EnumField kTextureTileSize[] = {
    {"16x16", 16}, {"32x32", 32}, {"64x64", 64}, {"128x128", 128}, {"256x256", 256}};
// The textureCompressionType row starts at 3, "ZIP".
constexpr EnumField kCompression[] = {{"None", 0}, {"RLE", 1}, {"PIZ", 2}, {"ZIP", 3}};
// The outputCorrection row starts at 0, so no correction is chosen at first even though
// gammaOutput already holds 2.2.
constexpr EnumField kOutputCorrection[] = {{"None", 0}, {"Gamma", 1}, {"SRGB", 2}};

// One row per attribute: long name, short name, then for most kinds a default and a range. The
// option readers look settings up by long name and scene files hold the short ones, so neither may
// be renamed lightly. In an enum row the default is a number from its label table, as in tileSize,
// where 5 selects "32x32". Several settings work in pairs of separate rows, such as
// memLimitEnabled with memLimit or the minimum and maximum sample rates; nothing in the table
// itself ties the two values together.
constexpr AttributeRow kRows[] = {
    // General and output settings.
    kVersion,
    B("useInstancing", "ins", true),
    I("fileNamePadding", "fpa", 1),
    E("fileNameFormat", "naf", 1, kFileNameFormat),
    B("memLimitEnabled", "mle", false),
    I("memLimit", "ml", 400, hard(0, 2048)),
    I("recursionDepth", "rcd", 4, both(0, 10, 0, 4)),
    I("recursionThreshold", "rct", 25, both(0, 1e9, 0, 200)),
    F("vertexMergeThreshold", "vmt", 0.001f, minOnly(0)),
    B("useSSE", "sse", true),
    B("renderLayers", "rl", false),
    B("renderPasses", "rp", false),
    B("globalPasses", "gp", false),
    B("outputToSubdirs", "ots", false),
    B("debugPrint", "dpr", false),
    B("verbosePrint", "vpr", false),
    B("progressPrint", "ppr", true),
    B("warningPrint", "wpr", true),
    B("infoPrint", "ipr", true),
    B("benchmarkPrint", "bpr", true),
    B("errorPrint", "epr", true),
    B("debugFile", "def", false),
    E("renderer", "ren", 0, kRenderer),
    E("imageFormat", "imf", 6, kImageFormat),
    F("startFrame", "sf", 1),
    F("endFrame", "ef", 10),
    F("frameStep", "fs", 1),
    B("animation", "ani", false),
    S("fileNamePrefix", "fnp"),
    I("width", "w", 640, minOnly(2)),
    I("height", "h", 480, minOnly(2)),
    F("aspectRatio", "ar", 1.333f, minOnly(0)),
    B("aspectLock", "al", false),
    B("defaultLight", "dl", true),
    E("tileScheme", "tsc", 0, kTileScheme),
    E("tileSize", "tsz", 5, kTileSize),
    B("autoThreads", "ath", true),
    I("renderThreads", "rth", 2, both(1, 32, 1, 8)),
    E("renderAll", "all", 1, kRenderAll),
    S("customExtension", "cx"),
    B("customExtensionEnabled", "cxe", false),
    S("preRenderVel", "prr"),
    S("postRenderVel", "por"),
    E("rtAlgorithm", "rta", 0, kRtAlgorithm),
    // Ray tracing.
    I("rtMaxRayDepth", "rd", 6, both(0, 1e9, 0, 20)),
    I("rtReflections", "rfl", 2, both(0, 1e9, 0, 10)),
    I("rtRefractions", "rfr", 4, both(0, 1e9, 0, 10)),
    I("rtShadows", "rs", 2, both(0, 1e9, 0, 10)),
    I("rtGITransparency", "rtgt", 2, both(0, 1e9, 0, 10)),
    F("rtBias", "rb", 0, both(-1000000, 1000000, 0, 1)),
    B("rtAlwaysShadowOpac", "raso", true),
    B("rtQualityLimits", "qlim", false),
    // The short names of these two carry each other's initials; scene files
    // hold them so.
    I("rtMaxShadowRays", "rmgr", 1, both(1, 1000000, 1, 30)),
    I("rtMaxGlossyRays", "rmsr", 1, both(1, 1000000, 1, 30)),
    I("rtMinShadowRays", "rmisr", 0, both(0, 1000000, 0, 30)),
    // Global-illumination switches, integrators and scales.
    B("enableGI", "gi", false),
    B("enableCaustics", "cau", false),
    E("primaryIntegrator", "pli", 4, kPrimaryIntegrator),
    E("secondaryIntegrator", "sli", 0, kSecondaryIntegrator),
    B("renderGIPrepassOnly", "rgi", false),
    I("prepassMinSampleRate", "ppmn", -4, both(-5, 0, -5, 0)),
    I("prepassMaxSampleRate", "ppmx", 0, both(-5, 0, -5, 0)),
    I("eyeRayIntegrator", "eyi", 0),
    I("reflRayIntegrator", "rli", 0),
    I("refrRayIntegrator", "rri", 0),
    I("glossyRayIntegrator", "gli", 0),
    F("primaryIntensity", "pin", 1, both(0, 1e7, 0, 2)),
    F("primarySaturation", "psa", 1, both(0, 1e7, 0, 2)),
    F("secondaryIntensity", "sin", 1, both(0, 1e7, 0, 2)),
    F("secondarySaturation", "ssa", 1, both(0, 1e7, 0, 2)),
    F("causticsIntensity", "cin", 1, both(0, 1e7, 0, 2)),
    F("causticsSaturation", "csa", 1, both(0, 1e7, 0, 2)),
    F("diffuseBoost", "dfb", 1, both(0, 1e7, 0, 2)),
    F("specularScale", "sps", 1, both(0, 1e7, 0, 2)),
    F("emissiveScale", "ems", 1, both(0, 1e7, 0, 2)),
    E("clampMaterials", "clm", 0, kClampMaterials),
    // Caustics photon map.
    F("causticsPhotonMapAccuracy", "cpa", 1, both(0, 1e9, 0, 2)),
    F("causticsPhotonMapRadius", "cpr", 0, minOnly(0)),
    E("causticsPhotonMapUseFile", "cuf", 0, kPhotonMapUseFile),
    S("causticsPhotonMapFile", "cf"),
    I("causticsPhotonMapMaxDepth", "cxd", 5, both(0, 1e9, 0, 20)),
    B("causticsPhotonMapVisualize", "cpvz", false),
    // Global photon map.
    E("globalPhotonMapAlgorithm", "gia", 0, kGlobalPhotonAlgorithm),
    I("globalPhotonMapGridCells", "ggc", 100000, both(0, 1e9, 0, 1000000)),
    F("globalPhotonMapAccuracy", "gpa", 1, both(0, 1e9, 0, 2)),
    F("globalPhotonMapRadius", "gpr", 0, minOnly(0)),
    E("globalPhotonMapUseFile", "giuf", 0, kPhotonMapUseFile),
    S("globalPhotonMapFile", "gf"),
    B("globalPhotonMapPrecalcIrradiance", "gpi", false),
    I("globalPhotonMapPrecalcStep", "gps", 4, both(1, 1e9, 1, 10)),
    I("globalPhotonMapMaxDepth", "gxd", 5, both(0, 1e9, 0, 20)),
    I("globalPhotonMapMinDepth", "gid", 1, both(0, 1e9, 0, 20)),
    E("globalPhotonMapOverrideMinDepth", "goi", 0, kOverrideMinDepth),
    B("globalPhotonMapVisualize", "gpvz", false),
    B("globalPhotonMapCacheDirectLight", "gpcd", true),
    // Dynamic photon map.
    P("dynamicPhotonMapPreviewLightDirection", "dpmpld", 1, 1, 1),
    I("dynamicPhotonMapTotalPhotons", "dpmtp", 400000, both(0, 1e9, 0, 2000000)),
    I("dynamicPhotonMapGridCells", "dpmgc", 100000, both(1, 1e8, 1, 1000000)),
    F("dynamicPhotonMapAccuracy", "dpma", 1, both(0, 1e9, 0, 2)),
    F("dynamicPhotonMapRadius", "dpmr", 0, minOnly(0)),
    E("dynamicPhotonMapUseFile", "duf", 0, kPhotonMapUseFile),
    S("dynamicPhotonMapFile", "df"),
    I("dynamicPhotonMapMinDepth", "dpmid", 0, both(0, 1000, 0, 10)),
    I("dynamicPhotonMapMaxDepth", "dpmxd", 5, both(0, 1000, 0, 10)),
    I("dynamicPhotonMapSHBands", "dpmshb", 4, both(1, 10, 1, 10)),
    I("dynamicPhotonMapSHGatherCells", "dpmshgc", 100, both(1, 5000, 1, 500)),
    // Final gather.
    B("fgPreview", "fgpw", true),
    E("fgUseCache", "fguc", 1, kFgUseCache),
    I("fgRays", "fgr", 300, both(10, 1e9, 10, 10000)),
    I("fgDepth", "fgd", 1, both(1, 100, 1, 3)),
    I("fgInterpolationPoints", "fgip", 15, both(1, 1e9, 1, 30)),
    I("fgEstimatePoints", "fgep", 15, both(1, 1e9, 1, 30)),
    F("fgContrastThreshold", "fgct", 0.1f, both(0.001f, 1e9, 0.001f, 1)),
    F("fgNormalThreshold", "fgnt", 0.2f, both(0, 1, 0, 1)),
    F("fgGradientThreshold", "fggt", 0.5f, both(0, 1, 0, 1)),
    F("fgMaxRayLength", "fgrl", 0, minOnly(0)),
    B("fgClampRadiance", "fgcr", false),
    B("fgCheckVisibility", "fgcv", false),
    I("fgCheckVisibilityDepth", "fgcvd", 1, both(1, 100, 1, 3)),
    S("fgFile", "fgf"),
    E("fgUseFile", "fguf", 0, kFgUseFile),
    B("fgLightLeakReduction", "fgl", false),
    F("fgLightLeakRadius", "fglr", 0, minOnly(0)),
    B("fgExploitFrameCoherence", "fgfc", false),
    F("fgMaxMovement", "fgmm", 5, minOnly(0)),
    B("fgVisualize", "fgvz", false),
    B("fgCacheDirectLight", "fgcd", false),
    B("fgUseLegacy", "fgul", false),
    F("fgAccuracy", "fgac", 1, both(0, 1e9, 0, 2)),
    F("fgSmooth", "fgsm", 1, both(0.001f, 1e9, 0.001f, 2)),
    B("fgDisableMinRadius", "fgdm", false),
    F("fgAttenuationStart", "fgst", 0, minOnly(0)),
    F("fgAttenuationStop", "fgsp", 0, minOnly(0)),
    F("fgFalloffExponent", "fgfe", 1, minOnly(0)),
    F("fgAOInfluence", "fgaoi", 0, both(0, 1, 0, 1)),
    F("fgAOScale", "fgaos", 1, both(0, N, 0, 2)),
    F("fgAOMaxDistance", "fgaomd", 0, minOnly(0)),
    F("fgAOContrast", "fgaoc", 1, both(0, N, 0, 2)),
    B("fgAOVisualize", "fgaov", false),
    // Path tracer.
    B("ptPreview", "ptpw", true),
    F("ptAccuracy", "pta", 1, both(0, N, 0.001f, 10)),
    I("ptDepth", "ptd", 5, both(1, 40, 1, 20)),
    F("ptPointSize", "ptps", 0, minOnly(0)),
    B("ptCheckVisibility", "ptcv", false),
    E("ptFilterType", "ptft", 1, kPtFilterType),
    F("ptFilterSize", "ptfs", 3, both(0, 1e9, 0, 10)),
    E("ptUseFile", "ptuf", 0, kPtUseFile),
    S("ptFile", "ptf"),
    B("ptVisualize", "ptvz", false),
    B("ptCacheDirectLight", "ptcd", true),
    C("ptDefaultColor", "ptdc", 0, 0, 0),
    F("ptConservativeEnergyLimit", "ptcel", 0.95f, hard(0.001f, 1)),
    B("ptPrecalcIrradiance", "ptpi", true),
    // Monte Carlo.
    I("mcRays", "mcr", 16, both(1, 1e9, 1, 200)),
    I("mcDepth", "mcd", 1, both(1, 100, 1, 3)),
    F("mcMaxRayLength", "mcrl", 0, minOnly(0)),
    // Anti-aliasing.
    I("aaMinSampleRate", "aamn", -2, both(-4, 4, -4, 4)),
    I("aaMaxSampleRate", "aamx", 0, both(-4, 4, -4, 4)),
    F("aaContrast", "aact", 0.1f, both(0, 1, 0, 1)),
    B("aaDiagnose", "aad", false),
    B("aaHardEdges", "aahe", false),
    B("aaClamp", "aacp", false),
    F("aaMinValue", "aamnv", 0),
    F("aaMaxValue", "aamxv", 1),
    E("aaFilter", "aaft", 0, kAaFilter),
    F("aaFilterSizeX", "aafx", 1, both(1, 1e9, 1, 3)),
    F("aaFilterSizeY", "aafy", 1, both(1, 1e9, 1, 3)),
    // Environments and the sky light; these and the image-based light name
    // the attribute when their addition fails.
    named(E("rtEnvironment", "rtenv", 1, kEnvironment)),
    named(B("rtEnvironmentEye", "rtee", true)),
    named(B("rtEnvironmentRefl", "rterl", true)),
    named(B("rtEnvironmentRefr", "rterr", true)),
    named(F("rtEnvironmentIntensity", "rtei", 1, both(0, 1e9, 0, 2))),
    named(E("giEnvironment", "gienv", 1, kEnvironment)),
    named(F("giEnvironmentIntensity", "giei", 1, both(0, 1e9, 0, 2))),
    named(F("giEnvironmentPrimaryScale", "gieps", 1, both(0, 1e9, 0, 2))),
    named(F("giEnvironmentSecondaryScale", "giess", 1, both(0, 1e9, 0, 2))),
    named(C("skyLightShader", "skls", 0.75f, 0.875f, 1)),
    // Image-based lighting.
    named(S("iblImageFile", "iif")),
    named(B("iblEmitLight", "iel", false)),
    named(I("iblSamples", "isp", 100, both(0, N, 0, 300))),
    named(F("iblIntensity", "iiy", 1, both(0, 1e9, 0, 2))),
    named(B("iblEmitDiffuse", "ied", true)),
    named(B("iblEmitSpecular", "ies", true)),
    named(B("iblShadows", "ish", true)),
    named(F("iblBandingVsNoise", "ibn", 1, both(0, 1, 0, 1))),
    named(F("iblSpecularBoost", "isb", 1, both(0, 1e9, 0, 32))),
    named(F("iblTurnDome", "itd", 0, both(-360, 360, -180, 180))),
    named(B("iblSwapYZ", "iyz", false)),
    named(B("iblVisualize", "ivz", false)),
    named(F("iblGIEnvBlur", "igeb", 0, both(0, 1, 0, 1))),
    named(B("iblEmitPhotons", "iep", false)),
    named(I("iblGlobalPhotons", "igp", 10000, both(0, 1e9, 0, 100000))),
    named(I("iblCausticsPhotons", "icp", 10000, both(0, 1e9, 0, 100000))),
    named(I("iblPhotonEnergy", "ipe", 10000, both(0, 1e9, 0, 100000))),
    // Up axis, light links and tangent space.
    B("yAxis", "yax", false),
    B("ignoreLightLinks", "igl", false),
    B("tsOddUVFlipping", "tsouvf", true),
    B("tsVertexOrthogonalization", "tsvo", true),
    B("tsVertexNormalization", "tsvn", true),
    B("tsIntersectionOrthogonalization", "tsio", true),
    B("tsIntersectionNormalization", "tsin", true),
    // Texture cache.
    B("enableTextureCache", "etc", false),
    B("readOnlyCache", "roc", false),
    E("textureTileSize", "tts", 32, kTextureTileSize),
    I("textureCacheSize", "tcs", 300, both(1, N, 50, 600)),
    I("minimumTextureSize", "mts", 1, both(0, N, N, 100)),
    E("textureCompressionType", "tct", 3, kCompression),
    S("textureCacheDirectory", "tcd", "//nimbal/textureCache"),
    // Premultiplication, gamma and dither.
    B("preMultiply", "prm", true),
    F("preMultiplyThreshold", "prmt", 0, both(0, 1, 0, 1)),
    B("inputGammaCorrection", "igc", false),
    E("outputCorrection", "ogc", 0, kOutputCorrection),
    F("gammaInput", "gin", 2.2f, both(0, 10, 1, 4)),
    F("gammaOutput", "gout", 2.2f, both(0, 10, 1, 4)),
    B("dither", "dit", true),
    // Tone mapping and bloom: stored with the scene only.
    B("enableTonemap", "etm", false),
    B("tonemapAutoMinMax", "tmamm", true),
    F("tonemapMin", "tmi", 0, both(0, 1000000, 0, 50)),
    F("tonemapMax", "tma", 10, both(0, 1000000, 0, 50)),
    F("tonemapSaturation", "tmsa", 0.5f, both(0, 10, 0, 2)),
    F("tonemapPreScale", "tmps", 1, both(0.0001f, 10000, 0.01f, 10)),
    B("enableBloom", "ebm", false),
    F("composeScale1", "cs1", 1, both(N, N, 0.01f, 1)),
    F("composeScale2", "cs2", 1, both(N, N, 0.01f, 1)),
    F("targetLuminance", "tal", 0.5f, both(N, N, 0.01f, 4)),
    I("bloomRadius", "blr", 10, both(N, N, 1, 50)),
    I("bloomStep", "bls", 1, both(N, N, 1, 5)),
    F("brightnessThreshold", "brt", 0.6f, both(N, N, 0.1f, 3)),
    // The output shader: a connection point, its colour is not read.
    C("outputShader", "ops", 0, 0, 0),
};
// Stops the build when a row is added or removed without adjusting kAttributeCount in the header.
// A 230th row, for example, does not compile until the constant says 230, and handles then grows
// with it.
static_assert(std::size(kRows) == kxrOptionsNode::kAttributeCount);

} // namespace

// Storage for the static member, shared by all nodes of this type. It has one slot per row and is
// handed to initializeAttributes by initialize(), its one use here.
std::array<VObject, kxrOptionsNode::kAttributeCount> kxrOptionsNode::handles;

// Returns null when memory runs out instead of letting an exception escape into the host. The
// caller receives the pointer; nothing here keeps or deletes it.
void* kxrOptionsNode::creator() { return new (std::nothrow) kxrOptionsNode; }

// Static, so it needs no node to exist. The helper's status goes back unchanged, which lets the
// caller see a failed attribute.
VStatus kxrOptionsNode::initialize() { return initializeAttributes(kRows, handles); }

// The one setup step a node gets here, since creator() merely allocates. It runs on the
// constructed object because the helper is given the node itself.
void kxrOptionsNode::postConstructor() { existUnconnected(*this); }

// Neither parameter is read: no row is derived from another, so there is nothing to write to the
// data block, and any plug is answered with success. A derived attribute would need real work here
// and a declared dependency as well.
VStatus kxrOptionsNode::compute(const VPlug&, VDataBlock&) { return VStatus::kSuccess; }

// A view of the static table, not a copy, so it costs nothing to call and callers need not free
// it. Its length equals kAttributeCount.
std::span<const AttributeRow> kxrOptionsNode::attributes() { return kRows; }

} // namespace kx::nodes
