/*
 * Implements the shader node that displays baked maps in the viewport through a vertex and a
 * fragment program. One row table describes the attributes; initialize turns it into the shared
 * handle array, and the tables of uniforms, defines and dirty links find their handles there by
 * long name, so initialize has to run before a node is set up. Per-vertex light takes a separate
 * path: vertexLightArray loads the SH cloud on first use, gathers the lights through viewLights
 * and returns the evaluated colours from buffers the node keeps.
 */
#include "plugin/nodes/BakeVisualizer.h"

#include "core/Log.h"
#include "hwshading/BakeVisualizerPrograms.h"
#include "plugin/nodes/AttributeRows.h"
#include "pointcloud/PointCloud.h"
#include "vexa/VexaHelpers.h"

#include "vexa/VDag.h"
#include "vexa/VGlobal.h"
#include "vexa/VLights.h"
#include "vexa/VView.h"

#include <cmath>
#include <string_view>

namespace kx::nodes {

namespace {

using namespace rows;

constexpr Limits kUnit = both(0, 1, 0, 1);
constexpr EnumField kNormalSpaces[] = {{"Tangent Space", 0}, {"Object Space", 1}, {"World Space", 2}};
// Starts at 1, leaving out the tangent space that kNormalSpaces has at 0, so a number means the
// same space in both lists.
constexpr EnumField kShSpaces[] = {{"Object Space", 1}, {"World Space", 2}};
// viewLights compares vtxShCoordSys with a literal 1 and also falls back to 1, so this value has
// to stay in step with it.
constexpr short kShObjectSpace = 1;

// The float3 defaults in single precision: sqrt(2/3), 1/sqrt(3), -1/sqrt(6), 1/sqrt(2).
constexpr float kS23 = 0.816497f, kS13 = 0.577350f, kS16 = 0.408248f, kS12 = 0.707107f;

// A row's position is its slot in the handle array, and its long name is the lookup key. Renaming
// a row therefore means updating kUniforms, kDefines, kAffecting and the plug names read in loadSH
// and viewLights.
constexpr AttributeRow kRows[] = {
    kVersion,
    in(C("color", "ic", 0.5f, 0.5f, 0.5f)),
    in(F("alpha", "a", 1.0f, kUnit)),
    in(C("ambientColor", "am", 0, 0, 0)),
    in(C("incandescence", "ie", 0, 0, 0)),
    in(F("cosinePower", "cp", 20.0f, both(0, 100, 0, 100))),
    in(C("specularColor", "sc", 0.5f, 0.5f, 0.5f)),
    in(C("lightMap", "lm", 0, 0, 0)),
    in(F("heightMap", "hm", 0.0f, kUnit)),
    in(F("heightOffset", "ho", 0.0f, kUnit)),
    in(F("heightScale", "hs", 0.08f, both(0, 1, 0, 0.2))),
    in(C("normalMap", "nm", 0.5f, 0.5f, 1.0f)),
    in(C("dirOccScaleValues", "do", 0, 0, 0)),
    in(F3("dirOccVec1", "dv1", kS23, 0, kS13)),
    in(F3("dirOccVec2", "dv2", -kS16, kS12, kS13)),
    in(F3("dirOccVec3", "dv3", -kS16, -kS12, kS13)),
    in(F3("dirOccVec4", "dv4", 0, 0, 1)),
    in(C("rnm1", "rnm1", 0, 0, 0)),
    in(C("rnm2", "rnm2", 0, 0, 0)),
    in(C("rnm3", "rnm3", 0, 0, 0)),
    E("coordSys", "cs", 0, kNormalSpaces),
    in(S("vtxShInputFile", "vshif")),
    E("vtxShCoordSys", "vshcs", kShObjectSpace, kShSpaces),
    in(C("lightABC", "l0", 0, 0, 0)),
    in(C("lightDEF", "l1", 0, 0, 0)),
    in(C("glightABC", "gl0", 0, 0, 0)),
    in(C("glightDEF", "gl1", 0, 0, 0)),
    in(C("blightABC", "bl0", 0, 0, 0)),
    in(C("blightDEF", "bl1", 0, 0, 0)),
    in(F("transition", "tr", 0.1f, kUnit)),
    in(B("alphaEnabled", "ae", false)),
    in(B("ambientColorEnabled", "ace", false)),
    in(B("incandescenceEnabled", "iee", false)),
    in(B("lightMapEnabled", "lme", false)),
    in(B("specularColorEnabled", "sce", false)),
    in(B("heightMapEnabled", "hme", false)),
    in(B("normalMapEnabled", "nme", false)),
    in(B("directionalOcclusionEnabled", "doe", false)),
    in(B("rnmEnabled", "rnme", false)),
    in(B("vtxShEnabled", "vshe", false)),
    in(B("ptmEnabled", "pe", false)),
    in(B("rgbEnabled", "rgbe", false)),
    in(B("extractNormalEnabled", "ene", false)),
};
static_assert(std::size(kRows) == kxrHwBakeVisualizer::kAttributeCount);

// Which attribute feeds which fragment uniform; tag 1 marks the
// polynomial-texture-map colours.
struct UniformFeed {
    const char* uniform;
    // The long name of a row in kRows, resolved to a handle when postConstructor registers the
    // uniform.
    const char* attribute;
    int tag;
};
constexpr UniformFeed kUniforms[] = {
    {"ufColor", "color", 0},           {"ufAlpha", "alpha", 0},
    {"ufAmbient", "ambientColor", 0},  {"ufIncandescence", "incandescence", 0},
    {"ufCosinePower", "cosinePower", 0}, {"ufSpecular", "specularColor", 0},
    {"ufLightMap", "lightMap", 0},     {"ufHeightMap", "heightMap", 0},
    {"ufHeightOffset", "heightOffset", 0}, {"ufHeightScale", "heightScale", 0},
    {"ufNormal", "normalMap", 0},      {"ufDirOcc", "dirOccScaleValues", 0},
    {"ufDirOccVec1", "dirOccVec1", 0}, {"ufDirOccVec2", "dirOccVec2", 0},
    {"ufDirOccVec3", "dirOccVec3", 0}, {"ufDirOccVec4", "dirOccVec4", 0},
    {"ufRnm1", "rnm1", 0},             {"ufRnm2", "rnm2", 0},
    {"ufRnm3", "rnm3", 0},             {"ufNormalCoordSys", "coordSys", 0},
    {"ufPtmABC", "lightABC", 1},       {"ufPtmDEF", "lightDEF", 1},
    {"ufGPtmABC", "glightABC", 1},     {"ufGPtmDEF", "glightDEF", 1},
    {"ufBPtmABC", "blightABC", 1},     {"ufBPtmDEF", "blightDEF", 1},
    {"ufTransition", "transition", 0},
};
static_assert(std::size(kUniforms) == 27);

// Each define is paired with the bool row registered for it. These rows default to false, so a new
// node starts with the features switched off.
constexpr std::pair<const char*, const char*> kDefines[] = {
    {"ALPHA", "alphaEnabled"},
    {"AMBIENT", "ambientColorEnabled"},
    {"INCANDESCENCE", "incandescenceEnabled"},
    {"LIGHTMAP", "lightMapEnabled"},
    {"SPECULAR", "specularColorEnabled"},
    {"HEIGHTMAP", "heightMapEnabled"},
    {"NORMAL", "normalMapEnabled"},
    {"DIRECTIONALOCCLUSION", "directionalOcclusionEnabled"},
    {"RNM", "rnmEnabled"},
    {"VERTEXSH", "vtxShEnabled"},
    {"PTM", "ptmEnabled"},
    {"RGB", "rgbEnabled"},
    {"EXTRACTNORMAL", "extractNormalEnabled"},
};

// The attributes that dirty the output colour, in declaration order.
constexpr const char* kAffecting[] = {
    "color",      "alpha",      "ambientColor", "incandescence",     "cosinePower", "specularColor",
    "lightMap",   "heightMap",  "heightOffset", "heightScale",       "dirOccScaleValues",
    "dirOccVec1", "dirOccVec2", "dirOccVec3",   "dirOccVec4",        "rnm1",        "rnm2",
    "rnm3",       "normalMap",  "coordSys",     "vtxShInputFile",
};

// A direction (row vector) through the host's matrix, translation left out.
VVector transformDirection(const VVector& v, const VMatrix& m) {
    // Row 3 of the matrix, the translation, is not read. The x axis (1, 0, 0) comes out as row 0,
    // including any scale the matrix holds, so a caller that needs unit length has to normalise
    // the result.
    return VVector(v.x * m.m[0][0] + v.y * m.m[1][0] + v.z * m.m[2][0],
                   v.x * m.m[0][1] + v.y * m.m[1][1] + v.z * m.m[2][1],
                   v.x * m.m[0][2] + v.y * m.m[1][2] + v.z * m.m[2][2]);
}

// The reference points into the static array, and its slot holds a usable handle only once
// initialize has filled it.
const VObject& handle(std::string_view longName) {
    return kxrHwBakeVisualizer::attributes[rowIndex(kRows, longName)];
}

// The light's direction normalised (kept as it is without length), then
// reversed to point towards the light.
Vec3<float> towardsLight(const VVector& direction) {
    Vec3<float> d(float(direction.x), float(direction.y), float(direction.z));
    const float lengthSquared = d.x * d.x + d.y * d.y + d.z * d.z;
    // Guards the division below against a zero length. For (0, 0, -2) the squared length is 4 and
    // the scale 0.5, so the direction becomes (0, 0, -1) and the result (0, 0, 1).
    if (lengthSquared > 0.0f) {
        const float scale = float(1.0 / double(std::sqrt(lengthSquared)));
        d = Vec3<float>(d.x * scale, d.y * scale, d.z * scale);
    }
    return Vec3<float>(-d.x, -d.y, -d.z);
}

} // namespace

// One set of handles for the whole node type, in the order of kRows.
std::array<VObject, kxrHwBakeVisualizer::kAttributeCount> kxrHwBakeVisualizer::attributes;

void* kxrHwBakeVisualizer::creator() { return new kxrHwBakeVisualizer; }

VStatus kxrHwBakeVisualizer::initialize() {
    const VStatus status = initializeAttributes(kRows, attributes);
    if (!status) return status;
    // The attributes have to exist before they can be linked to the output, hence the early return
    // above. The result of a link is ignored, so a link that fails does not fail the type.
    for (const char* name : kAffecting) (void)attributeAffects(handle(name), VPxHwShaderNode::outColor);
    return VStatus::kSuccess;
}

kxrHwBakeVisualizer::~kxrHwBakeVisualizer() = default;

// The base class is set up first, then the program sources, uniforms, matrices and defines are
// registered for this node.
void kxrHwBakeVisualizer::postConstructor() {
    kxrHwShaderNode::postConstructor();
    existUnconnected(*this);
    setVertexProgramSource(bakeVisualizerVertexProgram);
    setFragmentProgramSource(bakeVisualizerFragmentProgram);
    for (const UniformFeed& feed : kUniforms) addFragmentUniform(feed.uniform, handle(feed.attribute), feed.tag);
    addVertexMatrix("ufModelViewMatrix", kModelView);
    addVertexMatrix("ufModelViewProjMatrix", kModelViewProjection);
    // The model-view matrix is registered a second time because vertex and fragment matrices are
    // added through separate calls.
    addFragmentMatrix("ufModelViewMatrix", kModelView);
    addFragmentMatrix("ufWorldModelMatrix", kObjectToWorld);
    for (const auto& [define, attribute] : kDefines) addDefine(define, handle(attribute));
}

// Writes plain black to the output colour, whatever the inputs hold; the baked maps reach the
// display through the registered programs instead.
VStatus kxrHwBakeVisualizer::compute(const VPlug& plug, VDataBlock& block) {
    // A request may name the whole colour or one of its components, whose parent is the colour.
    // Both are answered by writing all three channels.
    if (!(plug == VPxHwShaderNode::outColor) && !(plug.parent() == VPxHwShaderNode::outColor))
        return VStatus::kUnknownParameter;
    VDataHandle output = block.outputValue(VPxHwShaderNode::outColor);
    // A reference to the three floats in the data block, so the assignment below needs no separate
    // store.
    float(&color)[3] = output.asFloatVector();
    color[0] = color[1] = color[2] = 0.0f;
    output.setClean();
    return VStatus::kSuccess;
}

void kxrHwBakeVisualizer::loadSH() {
    // The old cloud and its layout are dropped together before anything can return early. An empty
    // file name thus leaves no cloud, and vertexLightArray then returns null.
    shCloud.reset();
    shLayout = {};
    const VFnDependencyNode fn(thisVObject());
    const std::string file = getStringPlugValue(fn, "vtxShInputFile", "").str();
    if (file.empty()) return;
    VFileObject resolver;
    (void)resolver.setRawFullName(VString(file));
    shCloud = loadShCloud(resolver.resolvedFullName().str(), shLayout);
}

// Loads first and redraws afterwards, so that the refreshed view can pick up the new cloud.
void kxrHwBakeVisualizer::reloadSH() {
    loadSH();
    // Without a view (batch) there is nothing to redraw.
    VStatus status;
    V3dView view = V3dView::active3dView(&status);
    if (status) (void)view.refresh(true, true);
}

// Collects the lights that the active view's lighting mode asks for. The list is empty without a
// view, when the mode cannot be read, or in a mode other than default, all or selected. Only
// directional lights are gathered from the scene or the selection.
std::vector<ShLight> kxrHwBakeVisualizer::viewLights(const VDagPath& shapePath) const {
    std::vector<ShLight> lights;
    VStatus status;
    V3dView view = V3dView::active3dView(&status);
    V3dView::LightingMode mode = V3dView::kLightAll;
    if (!status || !view.getLightingMode(mode)) return lights;

    if (mode == V3dView::kLightDefault) {
        // The view's headlight along the camera's z axis, as the view
        // gives it, in either space.
        VDagPath camera;
        VVector d(0, 0, 1);
        // If the camera cannot be read, the direction stays (0, 0, 1). It is used without the
        // reversal that towardsLight applies to scene lights.
        if (view.getCamera(camera)) d = transformDirection(d, camera.inclusiveMatrix());
        lights.push_back({Vec3<float>(float(d.x), float(d.y), float(d.z)), {1, 1, 1}});
        return lights;
    }
    std::vector<VDagPath> paths;
    if (mode == V3dView::kLightAll) {
        for (VItDag it(VItDag::kDepthFirst, VFn::kDirectionalLight); !it.isDone(); it.next()) {
            VDagPath path;
            if (it.getPath(path)) paths.push_back(path);
        }
    } else if (mode == V3dView::kLightSelected) {
        VSelectionList selection;
        (void)VGlobal::getActiveSelectionList(selection);
        for (VItSelectionList it(selection, VFn::kDirectionalLight); !it.isDone(); it.next()) {
            VDagPath path;
            if (it.getDagPath(path)) paths.push_back(path);
        }
    } else {
        return lights;
    }
    const bool objectSpace = getIntPlugValue(VFnDependencyNode(thisVObject()), "vtxShCoordSys", 1) == 1;
    // Takes world directions into the shape's own space, for use when the coefficients are in
    // object space.
    const VMatrix worldToObject = shapePath.inclusiveMatrixInverse();
    for (const VDagPath& path : paths) {
        VStatus attached;
        VFnDirectionalLight light(path, &attached);
        if (!attached) continue;
        VVector d = light.lightDirection(0, VTransformationMatrix::kWorld);
        // This has to come before towardsLight: a shape scaled by 2 halves the direction's length
        // here, and the normalisation there restores it.
        if (objectSpace) d = transformDirection(d, worldToObject);
        const VColor c = light.color();
        const float intensity = light.intensity();
        // Intensity is folded into the colour, so a channel of 0.5 at intensity 2 gives 1.
        lights.push_back({towardsLight(d), {c.r * intensity, c.g * intensity, c.b * intensity}});
    }
    return lights;
}

// Returns three floats per drawn vertex, or null when there is no matching cloud or its light
// cannot be evaluated. The pointer belongs to the node and is good only until a later call
// rewrites the buffer, so the caller must not free or keep it.
const float* kxrHwBakeVisualizer::vertexLightArray(const VDagPath& shapePath, int vertexCount,
                                                   const int* vertexIds) {
    if (!shLoaded) {
        // Set before the load, so a missing or failed file is not tried again on each call.
        shLoaded = true;
        loadSH();
    }
    int maxId = 0;
    // A null vertexIds skips the loop and leaves maxId at 0. Negative ids do not raise it either.
    for (int j = 0; vertexIds && j < vertexCount; ++j) maxId = std::max(maxId, vertexIds[j]);
    if (!shCloud || vertexCount <= 0) return nullptr;
    const size_t n = shCloud->getSampleCount();
    const bool sameCount = n == size_t(vertexCount);
    // The cloud must have one sample per drawn vertex or one per mesh vertex. A cube with 8
    // vertices drawn as 24 has a highest id of 7, so clouds of 24 or 8 samples pass; the 8 need
    // the ids to be mapped.
    if (!sameCount && (n != size_t(maxId) + 1 || !vertexIds)) return nullptr;
    if (shLayout.coefficients == 0) return nullptr;

    if (!evaluateVertexLight(*shCloud, shLayout, viewLights(shapePath), vertexLight)) return nullptr;
    // With equal counts the ids are ignored, so the samples must already be in draw order.
    if (sameCount) return vertexLight.data();

    // The cloud holds one sample per mesh vertex: each drawn vertex takes
    // its vertex's light; a negative id (no vertex) gets none.
    remappedVertexLight.resize(3 * size_t(vertexCount));
    for (int j = 0; j < vertexCount; ++j) {
        const int id = vertexIds[j];
        // The count check above ensures id is at most n - 1. If drawn vertex 5 has id 2, floats 15
        // to 17 are filled from floats 6 to 8.
        for (size_t c = 0; c < 3; ++c)
            remappedVertexLight[3 * size_t(j) + c] = id >= 0 ? vertexLight[3 * size_t(id) + c] : 0.0f;
    }
    return remappedVertexLight.data();
}

} // namespace kx::nodes
