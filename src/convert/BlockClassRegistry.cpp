#include "convert/BlockClassRegistry.h"

#include "convert/VexaDagNodes.h"
#include "convert/VexaImagePlaneShader.h"

namespace kx {

namespace {

template <typename Block>
std::unique_ptr<ShaderBlock> make(const VFnDependencyNode& node, const BlockServices& services) {
    return std::make_unique<Block>(node, services.gammaExponent);
}

} // namespace

void registerConvertBlocks(BlockClassRegistry& registry) {
    registry.add(18, make<VexaTransformNode>); // place3dTexture
    registry.add(77, make<VexaDagNode>);
    registry.add(78, make<VexaTransformNode>);
    registry.add(89, make<VexaCameraNode>);
    registry.add(90, make<VexaImagePlaneShader>);
}

} // namespace kx
