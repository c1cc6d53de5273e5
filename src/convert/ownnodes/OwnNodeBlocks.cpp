/*
 * Fills a registry with the plug-in's own node types, pairing the type code of each block class
 * with a factory that builds it. The code and the factory both come from the class named in one
 * add call, so a further type needs its header and one more line in registerOwnNodeBlocks.
 */
#include "convert/ownnodes/OwnNodeBlocks.h"

#include "convert/BlockClassRegistry.h"
#include "convert/NodeTypeTable.h"
#include "convert/ownnodes/AshikhminShirley.h"
#include "convert/ownnodes/BssrdfShader.h"
#include "convert/ownnodes/Dielectric.h"
#include "convert/ownnodes/LuaCode.h"
#include "convert/ownnodes/OcclusionNodes.h"
#include "convert/ownnodes/OrenNayar.h"
#include "convert/ownnodes/PhotonShaders.h"
#include "convert/ownnodes/RaySampler.h"
#include "convert/ownnodes/ShadowMask.h"
#include "convert/ownnodes/SimpleOwnNodes.h"
#include "convert/ownnodes/SurfaceThickness.h"
#include "convert/ownnodes/UVMappingVisualizer.h"

namespace kx {

namespace {

// Block must have a static kTypeCode, which is the only place its code is written: RaySampler, for
// example, is filed under 98.
template <typename Block>
void add(BlockClassRegistry& registry) {
    registry.add(Block::kTypeCode, makeBlock<Block>);
}

} // namespace

void registerOwnNodeBlocks(BlockClassRegistry& registry) {
    add<NormalMap>(registry);
    add<PolyColorPerVertex>(registry);
    add<SurfaceThickness>(registry);
    add<ShadowMask>(registry);
    add<UVMappingVisualizer>(registry);
    add<OutputShaderBackendNode>(registry);
    add<OrenNayarShaderNode>(registry);
    add<DielectricMaterialShader>(registry);
    add<AshikhminShirleyShader>(registry);
    add<BssrdfShader>(registry);
    add<LuaCode>(registry);
    add<OccSampler>(registry);
    add<VexaOccData>(registry);
    add<BasicPhotonShader>(registry);
    add<PhysicPhotonShader>(registry);
    add<DielectricPhotonShader>(registry);
    add<RaySampler>(registry);
}

} // namespace kx
