/*
 * Defines the plug-in's type ids as constants and a table that pairs each with its name. The
 * registration tables and kAllTypeIds hold the ids' addresses, which are valid before the ids are
 * constructed, so the order in which files are initialized does not matter to them. The values are
 * read later, when the entries register and remove types.
 */
#include "plugin/NodeTypeIds.h"

namespace kx::nodetypes {

// Each number must stay unique: builtRow in PluginEntry.cpp matches rows by number, not by
// address, so a shared number could find the wrong row. The header's extern declarations give
// these constants external linkage; without them a namespace-scope const would be private to this
// file.
const VTypeId kxrOptionsNode(0x107D80);
const VTypeId kxrNormalMap(0x107D8A);
const VTypeId kxrSurfaceThickness(0x107D8B);
const VTypeId kxrOccSampler(0x107D8C);
const VTypeId kxrOccData(0x107D8E);
const VTypeId kxrBasicPhotonShader(0x107D90);
const VTypeId kxrBssrdfShader(0x107D91);
const VTypeId kxrOrenNayarShader(0x107D92);
const VTypeId kxrRaySampler(0x107D93);
const VTypeId kxrPhysicPhotonShader(0x107D95);
const VTypeId kxrAshikhminShader(0x107D96);
const VTypeId kxrShadowMask(0x107D97);
const VTypeId kxrDielectricShader(0x107D98);
const VTypeId kxrDielectricPhotonShader(0x107D99);
const VTypeId kxrPolyColorPerVertex(0x107D9A);
const VTypeId kxrLuaNode(0x107D9B);
// Listed in kAllTypeIds but in neither the node nor the shape table, so pluginRegistrations does
// not offer it to the host.
const VTypeId kxrColorBalance(0x107D9F);
const VTypeId kxrUIOptionsNode(0x107DA3);
const VTypeId kxrBakeLayerManager(0x107DA4);
const VTypeId kxrBakeLayer(0x107DA5);
const VTypeId kxrUVMappingVisualizer(0x107DA8);
const VTypeId kxrOutputShaderBackendNode(0x107DA9);
const VTypeId kxrHwBakeVisualizer(0x107DAA);
const VTypeId kxrPointCloudShape(0x107DAB);

VObject kxrColorBalanceHandles[3];

// Pointers only: this table depends on no other global's value at load.
const std::array<NamedTypeId, 24> kAllTypeIds = {{
    {"kxrOptionsNode", &kxrOptionsNode},
    {"kxrNormalMap", &kxrNormalMap},
    {"kxrSurfaceThickness", &kxrSurfaceThickness},
    {"kxrOccSampler", &kxrOccSampler},
    {"kxrOccData", &kxrOccData},
    {"kxrBasicPhotonShader", &kxrBasicPhotonShader},
    {"kxrBssrdfShader", &kxrBssrdfShader},
    {"kxrOrenNayarShader", &kxrOrenNayarShader},
    {"kxrRaySampler", &kxrRaySampler},
    {"kxrPhysicPhotonShader", &kxrPhysicPhotonShader},
    {"kxrAshikhminShader", &kxrAshikhminShader},
    {"kxrShadowMask", &kxrShadowMask},
    {"kxrDielectricShader", &kxrDielectricShader},
    {"kxrDielectricPhotonShader", &kxrDielectricPhotonShader},
    {"kxrPolyColorPerVertex", &kxrPolyColorPerVertex},
    {"kxrLuaNode", &kxrLuaNode},
    {"kxrColorBalance", &kxrColorBalance},
    {"kxrUIOptionsNode", &kxrUIOptionsNode},
    {"kxrBakeLayerManager", &kxrBakeLayerManager},
    {"kxrBakeLayer", &kxrBakeLayer},
    {"kxrUVMappingVisualizer", &kxrUVMappingVisualizer},
    {"kxrOutputShaderBackendNode", &kxrOutputShaderBackendNode},
    {"kxrHwBakeVisualizer", &kxrHwBakeVisualizer},
    {"kxrPointCloudShape", &kxrPointCloudShape},
}};

} // namespace kx::nodetypes
