#include "plugin/Registration.h"

#include "plugin/NodeTypeIds.h"
#include "plugin/commands/BatchRenderCommand.h"
#include "plugin/commands/RenderCommand.h"
#include "plugin/nodes/OptionsNode.h"

#include <array>

namespace kx {

namespace {

using namespace nodetypes;

constexpr const char* kSurface = "shader/surface";
constexpr const char* kUtility = "utility/general";

// Creators and initialisers are filled in as the node classes are built.
const std::array<NodeRegistration, 22> kNodes = {{
    {"kxrOptionsNode", &kxrOptionsNode, VPxNode::kDependNode, nullptr, nodes::kxrOptionsNode::creator,
     nodes::kxrOptionsNode::initialize},
    {"kxrUIOptionsNode", &kxrUIOptionsNode, VPxNode::kDependNode, nullptr, nullptr, nullptr},
    {"kxrBakeLayerManager", &kxrBakeLayerManager, VPxNode::kDependNode, nullptr, nullptr, nullptr},
    {"kxrBakeLayer", &kxrBakeLayer, VPxNode::kObjectSet, nullptr, nullptr, nullptr},
    {"kxrBssrdfShader", &kxrBssrdfShader, VPxNode::kDependNode, kSurface, nullptr, nullptr},
    {"kxrOccSampler", &kxrOccSampler, VPxNode::kDependNode, kSurface, nullptr, nullptr},
    {"kxrOccData", &kxrOccData, VPxNode::kDependNode, kUtility, nullptr, nullptr},
    {"kxrNormalMap", &kxrNormalMap, VPxNode::kDependNode, kUtility, nullptr, nullptr},
    {"kxrSurfaceThickness", &kxrSurfaceThickness, VPxNode::kDependNode, kUtility, nullptr, nullptr},
    {"kxrRaySampler", &kxrRaySampler, VPxNode::kDependNode, kUtility, nullptr, nullptr},
    {"kxrBasicPhotonShader", &kxrBasicPhotonShader, VPxNode::kDependNode, kUtility, nullptr, nullptr},
    {"kxrPhysicPhotonShader", &kxrPhysicPhotonShader, VPxNode::kDependNode, kUtility, nullptr, nullptr},
    {"kxrDielectricPhotonShader", &kxrDielectricPhotonShader, VPxNode::kDependNode, kUtility, nullptr, nullptr},
    {"kxrOrenNayarShader", &kxrOrenNayarShader, VPxNode::kDependNode, kSurface, nullptr, nullptr},
    {"kxrAshikhminShader", &kxrAshikhminShader, VPxNode::kDependNode, kSurface, nullptr, nullptr},
    {"kxrDielectricShader", &kxrDielectricShader, VPxNode::kDependNode, kSurface, nullptr, nullptr},
    {"kxrLuaNode", &kxrLuaNode, VPxNode::kDependNode, kUtility, nullptr, nullptr},
    {"kxrHwBakeVisualizer", &kxrHwBakeVisualizer, VPxNode::kHwShaderNode, kSurface, nullptr, nullptr},
    {"kxrShadowMask", &kxrShadowMask, VPxNode::kDependNode, kUtility, nullptr, nullptr},
    {"kxrPolyColorPerVertex", &kxrPolyColorPerVertex, VPxNode::kDependNode, kUtility, nullptr, nullptr},
    {"kxrUVMappingVisualizer", &kxrUVMappingVisualizer, VPxNode::kDependNode, kUtility, nullptr, nullptr},
    {"kxrOutputShaderBackendNode", &kxrOutputShaderBackendNode, VPxNode::kDependNode, kUtility, nullptr, nullptr},
}};

const std::array<ShapeRegistration, 1> kShapes = {{
    {"kxrPointCloudShape", &kxrPointCloudShape, nullptr, nullptr, nullptr},
}};

const std::array<CommandRegistration, 17> kCommands = {{
    {"kxrRenderCmd", kxrRenderCmd::creator, kxrRenderCmd::newSyntax, "kxrRenderCmd registerCommand() failed"},
    {"kxrBatchRenderCmd", kxrBatchRenderCmd::creator, kxrBatchRenderCmd::newSyntax, "kxrBatchRenderCmd registerCommand() failed"},
    {"kxrTextureBakeCmd", nullptr, nullptr, "kxrTextureBakeCmd registerCommand() failed"},
    {"kxrVertexBakeCmd", nullptr, nullptr, "kxrVertexBakeCmd registerCommand() failed"},
    {"kxrImportVertexColorsCmd", nullptr, nullptr, "kxrImportVertexColorsCmd registerCommand() failed"},
    {"kxrClearTextureCacheCmd", nullptr, nullptr, "kxrClearTextureCacheCmd registerCommand() failed"},
    {"kxrUVSACmd", nullptr, nullptr, "kxrUVSACmd registerCommand() failed"},
    {"kxrCreateSharedUVCmd", nullptr, nullptr, "kxrCreateSharedUVCmd registerCommand() failed"},
    {"kxrCacheTextureCmd", nullptr, nullptr, "kxrCacheTextureCmd registerCommand() failed"},
    {"kxrGetFileLayersCmd", nullptr, nullptr, "kxrGetFileLayersCmd kxrGetFileLayersCmd registerCommand() failed"},
    {"kxrDisplacementToPolyCmd", nullptr, nullptr, "kxrDisplacementToPolyCmd registerCommand() failed"},
    {"kxrInternalVar", nullptr, nullptr, "kxrInternalVar registerCommand() failed"},
    {"kxrIBLCmd", nullptr, nullptr, "kxrIBLCmd registerCommand() failed"},
    {"kxrPointCloudCmd", nullptr, nullptr, "kxrPointCloudCmd registerCommand() failed"},
    {"kxrRenderWindowCmd", kxrRenderWindowCmd::creator, kxrRenderWindowCmd::newSyntax, "kxrRenderWindowCmd registerCommand() failed"},
    {"kxrHwTextureCacheCmd", nullptr, nullptr, "kxrHwTextureCacheCmd registerCommand() failed"},
    {"kxrHwBakeVisualizerCmd", nullptr, nullptr, "kxrHwBakeVisualizerCmd registerCommand() failed"},
}};

const std::array<const char*, 17> kCommandRemoval = {
    "kxrUVSACmd",         "kxrCreateSharedUVCmd",     "kxrTextureBakeCmd",   "kxrVertexBakeCmd",
    "kxrImportVertexColorsCmd", "kxrRenderCmd",       "kxrBatchRenderCmd",   "kxrClearTextureCacheCmd",
    "kxrCacheTextureCmd", "kxrGetFileLayersCmd",      "kxrDisplacementToPolyCmd", "kxrIBLCmd",
    "kxrInternalVar",     "kxrPointCloudCmd",         "kxrRenderWindowCmd",  "kxrHwTextureCacheCmd",
    "kxrHwBakeVisualizerCmd",
};

const std::array<const VTypeId*, 23> kTypeRemoval = {
    &kxrBssrdfShader,     &kxrBasicPhotonShader, &kxrPhysicPhotonShader,   &kxrDielectricPhotonShader,
    &kxrOccSampler,       &kxrOccData,           &kxrOrenNayarShader,      &kxrAshikhminShader,
    &kxrDielectricShader, &kxrLuaNode,           &kxrHwBakeVisualizer,     &kxrShadowMask,
    &kxrNormalMap,        &kxrSurfaceThickness,  &kxrRaySampler,           &kxrPolyColorPerVertex,
    &kxrUVMappingVisualizer, &kxrOptionsNode,    &kxrUIOptionsNode,        &kxrBakeLayerManager,
    &kxrBakeLayer,        &kxrOutputShaderBackendNode, &kxrPointCloudShape,
};

} // namespace

const RegistrationTables& pluginRegistrations() {
    static const RegistrationTables tables{kNodes, kShapes, kCommands, kCommandRemoval, kTypeRemoval};
    return tables;
}

} // namespace kx
