/*
 * Maps host node type names to the block codes that drive conversion. A constant list is copied
 * once into an ordered map, which a function-local slot owns for the whole process. The first
 * request for the table builds it and registers the shader graph's implicit values; freeing
 * empties the slot, so the next request does both again. Nothing here locks, so building, freeing
 * and use have to stay on one thread.
 */
#include "convert/NodeTypeTable.h"

#include "shading/ImplicitNode.h"

#include <memory>
#include <utility>

namespace kx {

namespace {

// One name and its code. Several names may share a code, as "file" and "psdFileTex" share 13, so a
// code cannot be turned back into a single name.
struct Entry {
    const char* typeName;
    int code;
};

// Codes 75 and 91 have no name; 75 answers every name not listed.
constexpr Entry kEntries[] = {
    {"phong", 1}, {"phongE", 2}, {"blinn", 3}, {"checker", 4}, {"grid", 5}, {"noise", 6}, {"cloth", 7},
    {"fractal", 8}, {"ocean", 9}, {"place2dTexture", 10}, {"anisotropic", 11}, {"lambert", 12},
    {"file", 13}, {"psdFileTex", 13}, {"bump2d", 14}, {"ramp", 15}, {"mountain", 16},
    {"layeredTexture", 17}, {"place3dTexture", 18}, {"brownian", 19}, {"snow", 20}, {"samplerInfo", 21},
    {"reverse", 22}, {"blendColors", 23}, {"multiplyDivide", 24}, {"hsvToRgb", 25}, {"rgbToHsv", 26},
    {"luminance", 27}, {"vectorProduct", 28}, {"setRange", 29}, {"clamp", 30}, {"surfaceLuminance", 31},
    {"gammaCorrect", 32}, {"condition", 33}, {"contrast", 34}, {"remapColor", 35}, {"remapHsv", 36},
    {"remapValue", 37}, {"plusMinusAverage", 38}, {"stencil", 39}, {"water", 40}, {"bulge", 41},
    {"displacementShader", 42}, {"surfaceShader", 43}, {"layeredShader", 44}, {"rampShader", 45},
    {"useBackground", 46}, {"shadingMap", 47}, {"oceanShader", 48}, {"bump3d", 49},
    {"distanceBetween", 50}, {"time", 51}, {"unitConversion", 52}, {"unitToTimeConversion", 52},
    {"timeToUnitConversion", 52}, {"crater", 53}, {"marble", 54}, {"cloud", 55}, {"envCube", 56},
    {"envSky", 57}, {"envChrome", 58}, {"envSphere", 59}, {"envBall", 60}, {"solidFractal", 61},
    {"volumeNoise", 62}, {"granite", 63}, {"leather", 64}, {"wood", 65}, {"stucco", 66}, {"rock", 67},
    {"kxrOccSampler", 68}, {"kxrOccData", 69}, {"kxrBasicPhotonShader", 70},
    {"kxrPhysicPhotonShader", 71}, {"kxrDielectricPhotonShader", 72}, {"projection", 73},
    {"animCurveTL", 74}, {"animCurveTA", 74}, {"animCurveTT", 74}, {"animCurveTU", 74},
    {"animCurveUL", 74}, {"animCurveUA", 74}, {"animCurveUT", 74}, {"animCurveUU", 74},
    {"kxrBssrdfShader", 76}, {"dagNode", 77}, {"renderSphere", 77}, {"renderCone", 77},
    {"directedDisc", 77}, {"transform", 78}, {"clearCoat", 79}, {"tripleShadingSwitch", 80},
    {"doubleShadingSwitch", 81}, {"singleShadingSwitch", 82}, {"pointLight", 83}, {"spotLight", 84},
    {"directionalLight", 85}, {"areaLight", 86}, {"ambientLight", 87}, {"volumeLight", 88},
    {"camera", 89}, {"imagePlane", 90}, {"kxrOrenNayarShader", 92}, {"kxrAshikhminShader", 93},
    {"kxrDielectricShader", 94}, {"kxrNormalMap", 95}, {"kxrPolyColorPerVertex", 96},
    {"kxrSurfaceThickness", 97}, {"kxrRaySampler", 98}, {"lightInfo", 99}, {"lightFog", 100},
    {"movie", 101}, {"uvChooser", 102}, {"kxrLuaNode", 103}, {"kxrShadowMask", 104},
    {"kxrUVMappingVisualizer", 105}, {"kxrOutputShaderBackendNode", 106}, {"kxrHwBakeVisualizer", 107},
    {"hairSystem", 108}, {"FurDescription", 109}, {"follicle", 110},
};

// The slot is created on the first call, so it does not depend on the order in which other globals
// are initialised. It is returned by reference so that callers can fill or empty it.
std::unique_ptr<NodeTypeTable>& tableSlot() {
    static std::unique_ptr<NodeTypeTable> table;
    return table;
}

} // namespace

NodeTypeTable::NodeTypeTable() {
    // emplace keeps the first entry of a name, so a later duplicate in the list would be ignored
    // without notice.
    for (const Entry& entry : kEntries) codes.emplace(entry.typeName, entry.code);
}

int NodeTypeTable::lookup(std::string_view typeName) const {
    // The map's transparent comparison lets the view be searched without building a string.
    // "phong" gives 1, while "Phong" is not found and gives 75.
    const auto it = codes.find(typeName);
    return it == codes.end() ? kUnknownBlockCode : it->second;
}

const NodeTypeTable& getNodeTypeTable() {
    std::unique_ptr<NodeTypeTable>& table = tableSlot();
    if (!table) {
        table = std::make_unique<NodeTypeTable>();
        // Runs once per build of the table, so also again after the table was freed.
        registerImplicitValues();
    }
    return *table;
}

// References handed out earlier dangle from here on. Freeing an empty slot does nothing, and the
// implicit values are not touched.
void freeNodeTypeTable() { tableSlot().reset(); }

} // namespace kx
