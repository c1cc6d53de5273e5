/*
 * Lists, as constant tables, what the plug-in registers with the host and in which order it is
 * removed, and hands them out through pluginRegistrations. initializePlugin walks the nodes, then
 * the shapes, then the commands, each in table order; uninitializePlugin walks kCommandRemoval and
 * then kTypeRemoval. A registration row joins the host's name for a type or command to the static
 * functions of its class. A new one needs a row in its registration table and an entry in the
 * matching removal list, or it stays registered after an unload.
 */
#include "plugin/Registration.h"

#include "plugin/NodeTypeIds.h"
#include "plugin/commands/BatchRenderCommand.h"
#include "plugin/commands/DisplacementToPolyCommand.h"
#include "plugin/commands/HwBakeVisualizerCommand.h"
#include "plugin/commands/HwTextureCacheCommand.h"
#include "plugin/commands/IBLRigCommand.h"
#include "plugin/commands/ImportVertexColorsCommand.h"
#include "plugin/commands/PointCloudCommand.h"
#include "plugin/commands/RenderCommand.h"
#include "plugin/commands/TextureBakeCommand.h"
#include "plugin/commands/UVLayoutCommands.h"
#include "plugin/commands/UtilityCommands.h"
#include "plugin/commands/VertexBakeCommand.h"
#include "plugin/nodes/BakeVisualizer.h"
#include "plugin/nodes/InterfaceNodes.h"
#include "plugin/nodes/OptionsNode.h"
#include "plugin/nodes/PointCloudShape.h"
#include "plugin/nodes/ShadingNodes.h"

#include <array>

namespace kx {

namespace {

using namespace nodetypes;

// Classification texts for the node rows; a row with nullptr instead registers without one. The
// host's names and the class names can differ: kxrBssrdfShader is made by nodes::kxrSSSShader, and
// kxrNormalMap by nodes::kxrNormalShader. In a row, &kxrNormalMap means the id, reached through
// the using directive above, while the classes need their nodes:: prefix.
constexpr const char* kSurface = "shader/surface";
constexpr const char* kUtility = "utility/general";

// Creators and initialisers are filled in as the node classes are built.
const std::array<NodeRegistration, 22> kNodes = {{
    {"kxrOptionsNode", &kxrOptionsNode, VPxNode::kDependNode, nullptr, nodes::kxrOptionsNode::creator,
     nodes::kxrOptionsNode::initialize},
    {"kxrUIOptionsNode", &kxrUIOptionsNode, VPxNode::kDependNode, nullptr, nodes::kxrUIOptionsNode::creator,
     nodes::kxrUIOptionsNode::initialize},
    {"kxrBakeLayerManager", &kxrBakeLayerManager, VPxNode::kDependNode, nullptr,
     nodes::kxrBakeLayerManager::creator, nodes::kxrBakeLayerManager::initialize},
    {"kxrBakeLayer", &kxrBakeLayer, VPxNode::kObjectSet, nullptr, nodes::kxrBakeLayer::creator,
     nodes::kxrBakeLayer::initialize},
    {"kxrBssrdfShader", &kxrBssrdfShader, VPxNode::kDependNode, kSurface,
     nodes::kxrSSSShader::creator, nodes::kxrSSSShader::initialize},
    {"kxrOccSampler", &kxrOccSampler, VPxNode::kDependNode, kSurface,
     nodes::kxrOccSampler::creator, nodes::kxrOccSampler::initialize},
    {"kxrOccData", &kxrOccData, VPxNode::kDependNode, kUtility,
     nodes::kxrOccData::creator, nodes::kxrOccData::initialize},
    {"kxrNormalMap", &kxrNormalMap, VPxNode::kDependNode, kUtility,
     nodes::kxrNormalShader::creator, nodes::kxrNormalShader::initialize},
    {"kxrSurfaceThickness", &kxrSurfaceThickness, VPxNode::kDependNode, kUtility,
     nodes::kxrSurfaceThicknessShader::creator, nodes::kxrSurfaceThicknessShader::initialize},
    {"kxrRaySampler", &kxrRaySampler, VPxNode::kDependNode, kUtility,
     nodes::kxrRaySampler::creator, nodes::kxrRaySampler::initialize},
    {"kxrBasicPhotonShader", &kxrBasicPhotonShader, VPxNode::kDependNode, kUtility,
     nodes::kxrBasicPhotonShader::creator, nodes::kxrBasicPhotonShader::initialize},
    {"kxrPhysicPhotonShader", &kxrPhysicPhotonShader, VPxNode::kDependNode, kUtility,
     nodes::kxrPhysicPhotonShader::creator, nodes::kxrPhysicPhotonShader::initialize},
    {"kxrDielectricPhotonShader", &kxrDielectricPhotonShader, VPxNode::kDependNode, kUtility,
     nodes::kxrDielectricPhotonShader::creator, nodes::kxrDielectricPhotonShader::initialize},
    {"kxrOrenNayarShader", &kxrOrenNayarShader, VPxNode::kDependNode, kSurface,
     nodes::kxrOrenNayarShader::creator, nodes::kxrOrenNayarShader::initialize},
    {"kxrAshikhminShader", &kxrAshikhminShader, VPxNode::kDependNode, kSurface,
     nodes::kxrAshikhminShader::creator, nodes::kxrAshikhminShader::initialize},
    {"kxrDielectricShader", &kxrDielectricShader, VPxNode::kDependNode, kSurface,
     nodes::kxrDielectricMaterialShader::creator, nodes::kxrDielectricMaterialShader::initialize},
    {"kxrLuaNode", &kxrLuaNode, VPxNode::kDependNode, kUtility,
     nodes::kxrLuaNode::creator, nodes::kxrLuaNode::initialize},
    {"kxrHwBakeVisualizer", &kxrHwBakeVisualizer, VPxNode::kHwShaderNode, kSurface,
     nodes::kxrHwBakeVisualizer::creator, nodes::kxrHwBakeVisualizer::initialize},
    {"kxrShadowMask", &kxrShadowMask, VPxNode::kDependNode, kUtility,
     nodes::kxrShadowMask::creator, nodes::kxrShadowMask::initialize},
    {"kxrPolyColorPerVertex", &kxrPolyColorPerVertex, VPxNode::kDependNode, kUtility,
     nodes::kxrPolyColorPerVertex::creator, nodes::kxrPolyColorPerVertex::initialize},
    {"kxrUVMappingVisualizer", &kxrUVMappingVisualizer, VPxNode::kDependNode, kUtility,
     nodes::kxrUVMappingVisualizer::creator, nodes::kxrUVMappingVisualizer::initialize},
    {"kxrOutputShaderBackendNode", &kxrOutputShaderBackendNode, VPxNode::kDependNode, kUtility,
     nodes::kxrOutputShaderBackendNode::creator, nodes::kxrOutputShaderBackendNode::initialize},
}};

// Shapes have a table of their own because registerShape takes a UI creator where registerNode
// takes a kind and a classification. Their removal is not separate: the id stands last in
// kTypeRemoval.
const std::array<ShapeRegistration, 1> kShapes = {{
    {"kxrPointCloudShape", &kxrPointCloudShape, nodes::kxrPointCloudShape::creator, nodes::kxrPointCloudShape::initialize,
     nodes::kxrPointCloudShapeUI::creator},
}};

// kCommandRemoval repeats these names and must match them letter for letter: commandBuilt compares
// them exactly, and a misspelt removal name is passed over without a message, leaving the command
// registered. The last text is logged when registering the row fails, after which no later row is
// tried. Two names differ from their class: kxrInternalVar is made by kxrInternalVarCmd and
// kxrPointCloudCmd by kxrPointCloudBakeCmd.
const std::array<CommandRegistration, 17> kCommands = {{
    {"kxrRenderCmd", kxrRenderCmd::creator, kxrRenderCmd::newSyntax, "kxrRenderCmd registerCommand() failed"},
    {"kxrBatchRenderCmd", kxrBatchRenderCmd::creator, kxrBatchRenderCmd::newSyntax, "kxrBatchRenderCmd registerCommand() failed"},
    {"kxrTextureBakeCmd", kxrTextureBakeCmd::creator, kxrTextureBakeCmd::newSyntax, "kxrTextureBakeCmd registerCommand() failed"},
    {"kxrVertexBakeCmd", kxrVertexBakeCmd::creator, kxrVertexBakeCmd::newSyntax, "kxrVertexBakeCmd registerCommand() failed"},
    {"kxrImportVertexColorsCmd", kxrImportVertexColorsCmd::creator, kxrImportVertexColorsCmd::newSyntax,
     "kxrImportVertexColorsCmd registerCommand() failed"},
    {"kxrClearTextureCacheCmd", kxrClearTextureCacheCmd::creator, kxrClearTextureCacheCmd::newSyntax, "kxrClearTextureCacheCmd registerCommand() failed"},
    {"kxrUVSACmd", kxrUVSACmd::creator, kxrUVSACmd::newSyntax, "kxrUVSACmd registerCommand() failed"},
    {"kxrCreateSharedUVCmd", kxrCreateSharedUVCmd::creator, kxrCreateSharedUVCmd::newSyntax, "kxrCreateSharedUVCmd registerCommand() failed"},
    {"kxrCacheTextureCmd", kxrCacheTextureCmd::creator, kxrCacheTextureCmd::newSyntax, "kxrCacheTextureCmd registerCommand() failed"},
    {"kxrGetFileLayersCmd", kxrGetFileLayersCmd::creator, kxrGetFileLayersCmd::newSyntax, "kxrGetFileLayersCmd kxrGetFileLayersCmd registerCommand() failed"},
    {"kxrDisplacementToPolyCmd", kxrDisplacementToPolyCmd::creator, kxrDisplacementToPolyCmd::newSyntax, "kxrDisplacementToPolyCmd registerCommand() failed"},
    {"kxrInternalVar", kxrInternalVarCmd::creator, kxrInternalVarCmd::newSyntax, "kxrInternalVar registerCommand() failed"},
    {"kxrIBLCmd", kxrIBLCmd::creator, kxrIBLCmd::newSyntax, "kxrIBLCmd registerCommand() failed"},
    {"kxrPointCloudCmd", kxrPointCloudBakeCmd::creator, kxrPointCloudBakeCmd::newSyntax, "kxrPointCloudCmd registerCommand() failed"},
    {"kxrRenderWindowCmd", kxrRenderWindowCmd::creator, kxrRenderWindowCmd::newSyntax, "kxrRenderWindowCmd registerCommand() failed"},
    {"kxrHwTextureCacheCmd", kxrHwTextureCacheCmd::creator, kxrHwTextureCacheCmd::newSyntax, "kxrHwTextureCacheCmd registerCommand() failed"},
    {"kxrHwBakeVisualizerCmd", kxrHwBakeVisualizerCmd::creator, kxrHwBakeVisualizerCmd::newSyntax,
     "kxrHwBakeVisualizerCmd registerCommand() failed"},
}};

// Names the same 17 commands as kCommands in another order. The stated size must equal the number
// of names: with fewer, the array fills up with null pointers, and commandBuilt would get a
// string_view made from null, which is undefined; with more, the code does not compile.
const std::array<const char*, 17> kCommandRemoval = {
    "kxrUVSACmd",         "kxrCreateSharedUVCmd",     "kxrTextureBakeCmd",   "kxrVertexBakeCmd",
    "kxrImportVertexColorsCmd", "kxrRenderCmd",       "kxrBatchRenderCmd",   "kxrClearTextureCacheCmd",
    "kxrCacheTextureCmd", "kxrGetFileLayersCmd",      "kxrDisplacementToPolyCmd", "kxrIBLCmd",
    "kxrInternalVar",     "kxrPointCloudCmd",         "kxrRenderWindowCmd",  "kxrHwTextureCacheCmd",
    "kxrHwBakeVisualizerCmd",
};

// Holds the 22 node types and the one shape, 23 in all; of the 24 ids in kAllTypeIds only
// kxrColorBalance is absent, as it has no row above. The order is not the reverse of registration:
// kxrOptionsNode, registered first, is the 18th to go. A size larger than the list would leave
// null pointers, which uninitialize would dereference.
const std::array<const VTypeId*, 23> kTypeRemoval = {
    &kxrBssrdfShader,     &kxrBasicPhotonShader, &kxrPhysicPhotonShader,   &kxrDielectricPhotonShader,
    &kxrOccSampler,       &kxrOccData,           &kxrOrenNayarShader,      &kxrAshikhminShader,
    &kxrDielectricShader, &kxrLuaNode,           &kxrHwBakeVisualizer,     &kxrShadowMask,
    &kxrNormalMap,        &kxrSurfaceThickness,  &kxrRaySampler,           &kxrPolyColorPerVertex,
    &kxrUVMappingVisualizer, &kxrOptionsNode,    &kxrUIOptionsNode,        &kxrBakeLayerManager,
    &kxrBakeLayer,        &kxrOutputShaderBackendNode, &kxrPointCloudShape,
};

} // namespace

// Gives both entries the same object, so that loading and unloading work from the same rows.
const RegistrationTables& pluginRegistrations() {
    // Built on the first call, not at load. The node and shape members are spans into the arrays
    // above, not copies, so those arrays need the static storage they have here.
    static const RegistrationTables tables{kNodes, kShapes, kCommands, kCommandRemoval, kTypeRemoval};
    return tables;
}

} // namespace kx
