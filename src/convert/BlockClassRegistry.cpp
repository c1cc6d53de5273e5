#include "convert/BlockClassRegistry.h"

#include "convert/VexaDagNodes.h"
#include "convert/VexaImagePlaneShader.h"

namespace kx {

void registerConvertBlocks(BlockClassRegistry& registry) {
    registry.add(18, makeBlock<VexaTransformNode>); // place3dTexture
    registry.add(77, makeBlock<VexaDagNode>);
    registry.add(78, makeBlock<VexaTransformNode>);
    registry.add(89, makeBlock<VexaCameraNode>);
    registry.add(90, makeBlock<VexaImagePlaneShader>);
}

} // namespace kx
