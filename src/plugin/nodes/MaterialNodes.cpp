// The surface materials, the subsurface material and the photon shaders:
// their attribute rows in the order they are added, and their dependencies.
#include "plugin/nodes/ShadingNodes.h"

#include "plugin/nodes/AttributeRows.h"

namespace kx::nodes {

namespace {

using namespace rows;

// compute writes this value to outColor whatever the inputs hold. Three of the materials here use
// it, and the subsurface one uses kBlack.
constexpr std::array<float, 3> kGrey = {0.5f, 0.5f, 0.5f};
constexpr std::array<float, 3> kBlack = {0, 0, 0};

// Exponents and indices of the two glossy lobes.
constexpr Limits kPhongExp = {0.01, N, 0.1, 1000};
constexpr Limits kDegrees = both(0, 360, 0, 360);

// Row order is also the order of addition and the index into the class's handles, so a row
// inserted here shifts every handle after it. The four rows ending in Ref repeat the defaults and
// limits of rotation, phongExpU, phongExpV and ior; change both sets together if they are to stay
// alike.
constexpr AttributeRow kAshikhminRows[] = {
    kVersion,
    in(C("diffuse", "d", 0.8f, 0.8f, 0.8f)),
    in(C("specular", "s", 0.5f, 0.5f, 0.5f)),
    in(C("reflectivity", "r", 0.5f, 0.5f, 0.5f)),
    in(F("rotation", "rot", 0, kDegrees)),
    in(F("phongExpU", "peu", 1, kPhongExp)),
    in(F("phongExpV", "pev", 100, kPhongExp)),
    in(F("ior", "i", 6, hard(1, 20))),
    in(I("maxGlossyRays", "gr", 9, {1, N, 1, 100})),
    in(C("normalCamera", "nc", 0, 0, 0)),
    out(C("outColor", "oc")),
    in(F("rotationRef", "rotr", 0, kDegrees)),
    in(F("phongExpURef", "peur", 1, kPhongExp)),
    in(F("phongExpVRef", "pevr", 100, kPhongExp)),
    in(F("iorRef", "iorr", 6, hard(1, 20))),
    in(B("matchSpec", "msp", true)),
    in(C("reflectedColor", "rc", 0, 0, 0)),
    in(B("attenuateReflections", "ar", false)),
    in(F("attenuationStart", "as", 10, {0, N, N, 50})),
    in(F("attenuationEnd", "ae", 15, {0, N, N, 50})),
};
// The 18 inputs named here are every row but version and outColor. Adjacent literals are joined
// into one string, so the space after rotationRef has to stay: without it the two neighbouring
// names would merge into one that has no row, and the static_assert below would stop the build.
constexpr Affects kAshikhminAffects[] = {
    {"diffuse specular reflectivity rotation phongExpU phongExpV ior maxGlossyRays normalCamera rotationRef "
     "phongExpURef phongExpVRef iorRef matchSpec reflectedColor attenuateReflections attenuationStart attenuationEnd",
     "outColor"},
};

// The medium of the dielectric material, which its photon shader shares.
constexpr AttributeRow kInteriorAttenuation = in(C("interiorAttenuationConstant", "iac", 1, 1, 1));
// The default indices differ, 1.5 inside against 1 outside, so a new node starts with a real
// boundary between two media.
constexpr AttributeRow kInteriorIndex = in(F("interiorRefractiveIndex", "iri", 1.5f, soft(0, 2)));
constexpr AttributeRow kExteriorAttenuation = in(C("exteriorAttenuationConstant", "eac", 1, 1, 1));
constexpr AttributeRow kExteriorIndex = in(F("exteriorRefractiveIndex", "eri", 1, soft(0, 2)));
constexpr AttributeRow kIgnoreNormals = in(B("ignoreNormals", "in", false));
// Only the photon shader's dependencies use this list. The material spells out the same five names
// again in kDielectricInputs, so renaming a medium row means editing both strings.
constexpr const char* kMedium = "interiorAttenuationConstant interiorRefractiveIndex exteriorAttenuationConstant "
                                "exteriorRefractiveIndex ignoreNormals";

// `version` comes last on this one.
constexpr AttributeRow kDielectricRows[] = {
    kInteriorAttenuation,
    kInteriorIndex,
    kExteriorAttenuation,
    kExteriorIndex,
    kIgnoreNormals,
    in(F("phongCoefficient", "pc", 0, soft(0, 100))),
    in(F("specularScale", "ss", 1, soft(0, 100))),
    out(C("outColor", "oc")),
    out(C("outTransparency", "ot")),
    kVersion,
};
// The five medium names, followed by the two rows that only the material has.
constexpr const char* kDielectricInputs =
    "interiorAttenuationConstant interiorRefractiveIndex exteriorAttenuationConstant exteriorRefractiveIndex "
    "ignoreNormals phongCoefficient specularScale";
// One input list serves both outputs, which gives 7 x 2 = 14 declared dependencies.
constexpr Affects kDielectricAffects[] = {{kDielectricInputs, "outColor"}, {kDielectricInputs, "outTransparency"}};

// The numbers run from 0 to 61 without a gap and are what the attribute holds; the labels are only
// shown. Add new entries at the end, since renumbering would make an existing value select another
// material. materialIndex starts at 1, which is Felt.
constexpr EnumField kMeasuredMaterials[] = {
    {"Custom", 0},
    {"Felt", 1},
    {"Polyester", 2},
    {"Terrycloth", 3},
    {"Rough Plastic", 4},
    {"Leather", 5},
    {"Sandpaper", 6},
    {"Velvet", 7},
    {"Pebbles", 8},
    {"Frosted Glass", 9},
    {"Plaster A", 10},
    {"Plaster B", 11},
    {"Rough Paper", 12},
    {"Artificial Grass", 13},
    {"Roof Shingle", 14},
    {"Foil", 15},
    {"Cork", 16},
    {"Rough Tile", 17},
    {"Rug A", 18},
    {"Rug B", 19},
    {"Styrofoam", 20},
    {"Sponge", 21},
    {"Lambswool", 22},
    {"Lettuce Leaf", 23},
    {"Rabbit Fur", 24},
    {"Quarry Tile", 25},
    {"Loofa", 26},
    {"Insulation", 27},
    {"Crumpled Paper", 28},
    {"Polyester (Zoomed)", 29},
    {"Plaster B (Zoomed)", 30},
    {"Rough Paper (Zoomed)", 31},
    {"Roof Shingle (Zoomed)", 32},
    {"Slate A", 33},
    {"Slate B", 34},
    {"Spheres", 35},
    {"Limestone", 36},
    {"Brick A", 37},
    {"Ribbed Paper", 38},
    {"Human Skin", 39},
    {"Straw", 40},
    {"Brick B", 41},
    {"Corduroy", 42},
    {"Salt Crystals", 43},
    {"Linen", 44},
    {"Concrete A", 45},
    {"Cotton", 46},
    {"Stones", 47},
    {"Brown Bread", 48},
    {"Concrete B", 49},
    {"Concrete C", 50},
    {"Corn Husk", 51},
    {"White Bread", 52},
    {"Plant", 53},
    {"Wood A", 54},
    {"Orange Peel", 55},
    {"Wood B", 56},
    {"Peacock Feather", 57},
    {"Tree Bark", 58},
    {"Cracker A", 59},
    {"Cracker B", 60},
    {"Moss", 61},
};

// In alphabetical order of the long names, as scenes have them.
constexpr AttributeRow kOrenNayarRows[] = {
    in(C("ambientColor", "ambc", 0, 0, 0)),
    in(C("color", "c", 0.5f, 0.5f, 0.5f)),
    in(F("diffuse", "dc", 0.8f, soft(0, 1))),
    in(C("incandescence", "ic", 0, 0, 0)),
    E("materialIndex", "mi", 1, kMeasuredMaterials),
    in(C("normalCamera", "nc", 0, 0, 0)),
    out(C("outColor", "oc")),
    out(C("outGlowColor", "ogc")),
    out(C("outTransparency", "ot")),
    in(F("sigma", "si", 0.5f, soft(0, 2))),
    in(F("translucence", "tc", 0, soft(0, 1))),
    in(C("transparency", "it", 0, 0, 0)),
    kVersion,
};
// Kept apart from the table because outColor and outGlowColor both depend on exactly these eight
// names.
constexpr const char* kOrenNayarInputs =
    "ambientColor color incandescence materialIndex normalCamera sigma translucence transparency";
// outTransparency has a shorter list, so a change of sigma, for example, does not make it dirty.
// In all, 8 + 8 + 3 = 19 dependencies are declared.
constexpr Affects kOrenNayarAffects[] = {
    {kOrenNayarInputs, "outColor"},
    {kOrenNayarInputs, "outGlowColor"},
    {"materialIndex normalCamera transparency", "outTransparency"},
};

// The presets row starts at 0, Custom.
constexpr EnumField kPresets[] = {{"Custom", 0}, {"Apple", 1},  {"Cream", 2}, {"Ketchup", 3}, {"Marble", 4},
                                  {"Potato", 5}, {"Skimmilk", 6}, {"Skin1", 7}, {"Skin2", 8},   {"Wholemilk", 9}};
// The triDist row starts at 1, the triangle distribution, and not at the first field.
constexpr EnumField kTriDist[] = {{"Uv Distribution", 0}, {"Triangle Distribution", 1}};

// The scattering set-up is read once per render, so it takes no connection.
constexpr AttributeRow kSubsurfaceRows[] = {
    kVersion,
    in(C("color", "bc", 0.8f, 0.8f, 0.8f)),
    in(C("normalCamera", "nc", 0, 0, 0)),
    in(C("ambientColor", "ac", 0, 0, 0)),
    in(C("incandescence", "inc", 0, 0, 0)),
    E("presets", "pre", 0, kPresets),
    E("triDist", "trid", 1, kTriDist),
    unconnectable(in(C("diffuseRefl", "dr", 0.5f, 0.5f, 0.5f))),
    unconnectable(in(P("scatterLength", "sl", 1, 1, 1))),
    unconnectable(F("scatterLengthScale", "sls", 1, soft(0.001f, 10))),
    in(limited(C("intensity", "i", 1, 1, 1), hard(0, 1))),
    unconnectable(F("accuracy", "acc", 1, soft(0.001f, 5))),
    unconnectable(F("sampleDensity", "sd", 1, soft(0.001f, 10))),
    B("blockerEnabled", "be", false),
    unconnectable(in(C("blockerAbsorbColor", "bac", 0.5f, 0.5f, 0.5f))),
    unconnectable(F("blockerAbsorbIntensity", "bai", 1, soft(0, 10))),
    unconnectable(F("blockerAbsorbExponent", "bae", 0, soft(0, 3))),
    F("eccentricity", "ecc", 0.3f, {0.001f, N, N, 0.9999f}),
    F("specularRollOff", "spo", 0.7f, {0, N, N, 1}),
    in(C("specularColor", "sc", 0.5f, 0.5f, 0.5f)),
    F("reflectivity", "ref", 0, hard(0, 1)),
    in(C("reflectedColor", "rc", 0, 0, 0)),
    I("reflectionLimit", "rl", 1, {0, N, N, 10}),
    F("reflectionSpecularity", "rs", 1, {0, N, N, 1}),
    out(C("outColor", "oc")),
};
// The names need not follow the row order, because each one is looked up by its long name. Their
// order only decides the order in which the dependencies are declared.
constexpr Affects kSubsurfaceAffects[] = {
    {"color incandescence ambientColor normalCamera eccentricity specularRollOff specularColor reflectivity "
     "reflectedColor diffuseRefl scatterLength scatterLengthScale intensity sampleDensity blockerEnabled "
     "blockerAbsorbColor blockerAbsorbIntensity blockerAbsorbExponent",
     "outColor"},
};

// The basic and the physical photon shader differ only in their type names.
constexpr AttributeRow kPhotonRows[] = {
    kVersion,
    in(C("diffuse", "d", 0.5f, 0.5f, 0.5f)),
    in(C("specular", "s", 0, 0, 0)),
    in(C("transparency", "t", 0, 0, 0)),
    in(F("ior", "i", 1)),
    in(P("normalCamera", "nc")),
    out(C("outPhoton", "op")),
};
// These photon types compute nothing, so the dependencies serve only to pass a change of an input
// on to whatever is connected to outPhoton.
constexpr Affects kPhotonAffects[] = {{"diffuse specular transparency ior normalCamera", "outPhoton"}};

// Reusing the material's row constants keeps names, defaults and limits of the medium identical on
// both nodes. The rows read from left to right, line by line; version comes first here, unlike in
// the material.
constexpr AttributeRow kDielectricPhotonRows[] = {
    kVersion,       kInteriorAttenuation, kInteriorIndex,           kExteriorAttenuation,
    kExteriorIndex, kIgnoreNormals,       out(C("outPhoton", "op")),
};
// All five medium inputs affect the single output.
constexpr Affects kDielectricPhotonAffects[] = {{kMedium, "outPhoton"}};

// constantOutput looks up the row of outColor during compilation, here row 10 counted from 0, and
// a table without that row does not compile. The other outputs of these types are not written by
// compute, which answers them with kUnknownParameter. NodeType keeps spans, not copies, so the row
// and dependency arrays must have static storage, as they do at namespace scope.
constexpr NodeType kAshikhmin = constantOutput(kAshikhminRows, kAshikhminAffects, kGrey);
constexpr NodeType kDielectric = constantOutput(kDielectricRows, kDielectricAffects, kGrey);
constexpr NodeType kOrenNayar = constantOutput(kOrenNayarRows, kOrenNayarAffects, kGrey);
constexpr NodeType kSubsurface = constantOutput(kSubsurfaceRows, kSubsurfaceAffects, kBlack);
// The output index stays 0 and is not read, because compute returns success for a NoOutputs type
// before it looks at any handle.
constexpr NodeType kPhoton = noOutputs(kPhotonRows, kPhotonAffects);
constexpr NodeType kDielectricPhoton = noOutputs(kDielectricPhotonRows, kDielectricPhotonAffects);

// The class's count sizes its handle array, and initializeAttributes writes one handle per row
// without a bounds test. One row too many would write past the end, and one too few would leave a
// null handle. Adding a row therefore means raising the count in the class as well.
static_assert(std::size(kAshikhminRows) == kxrAshikhminShader::kAttributeCount);
static_assert(std::size(kDielectricRows) == kxrDielectricMaterialShader::kAttributeCount);
static_assert(std::size(kOrenNayarRows) == kxrOrenNayarShader::kAttributeCount);
static_assert(std::size(kSubsurfaceRows) == kxrSSSShader::kAttributeCount);
static_assert(std::size(kPhotonRows) == kxrBasicPhotonShader::kAttributeCount);
// The same rows are checked against the second class too, since each of the two photon classes
// states its own count.
static_assert(std::size(kPhotonRows) == kxrPhysicPhotonShader::kAttributeCount);
static_assert(std::size(kDielectricPhotonRows) == kxrDielectricPhotonShader::kAttributeCount);
// initializeNodeType skips a name that has no row without any message. This check turns a misspelt
// name into a build error instead of a dependency that is silently absent.
static_assert(affectsNameRows(kAshikhminRows, kAshikhminAffects) && affectsNameRows(kDielectricRows, kDielectricAffects) &&
              affectsNameRows(kOrenNayarRows, kOrenNayarAffects) &&
              affectsNameRows(kSubsurfaceRows, kSubsurfaceAffects) && affectsNameRows(kPhotonRows, kPhotonAffects) &&
              affectsNameRows(kDielectricPhotonRows, kDielectricPhotonAffects));

} // namespace

// TableNode asks for the table in initialize, postConstructor and compute, so each function
// returns a reference to a constant that lives as long as the plug-in is loaded.
const NodeType& kxrAshikhminShader::table() { return kAshikhmin; }
const NodeType& kxrDielectricMaterialShader::table() { return kDielectric; }
const NodeType& kxrOrenNayarShader::table() { return kOrenNayar; }
const NodeType& kxrSSSShader::table() { return kSubsurface; }
const NodeType& kxrBasicPhotonShader::table() { return kPhoton; }
// Sharing a table does not share attributes: TableNode is instantiated for each class, so each has
// its own static handles, filled by its own initialize.
const NodeType& kxrPhysicPhotonShader::table() { return kPhoton; }
const NodeType& kxrDielectricPhotonShader::table() { return kDielectricPhoton; }

} // namespace kx::nodes
