/*
 * Enters this library's block makers into the caller's registry, keyed by node-type code. Codes 18
 * and 78 share the transform block, and a code that was already registered gets the maker given
 * here.
 */
#include "convert/BlockClassRegistry.h"

#include "convert/VexaDagNodes.h"
#include "convert/VexaEnvironments.h"
#include "convert/VexaImagePlaneShader.h"

namespace kx {

void registerConvertBlocks(BlockClassRegistry& registry) {
    registry.add(18, makeBlock<VexaTransformNode>); // place3dTexture
    registry.add(56, makeBlock<VexaEnvCube>);
    registry.add(57, makeBlock<VexaEnvSky>);
    registry.add(58, makeBlock<VexaEnvChrome>);
    registry.add(59, makeBlock<VexaEnvSphere>);
    registry.add(60, makeBlock<VexaEnvBall>);
    registry.add(77, makeBlock<VexaDagNode>);
    registry.add(78, makeBlock<VexaTransformNode>);
    registry.add(89, makeBlock<VexaCameraNode>);
    registry.add(90, makeBlock<VexaImagePlaneShader>);
}

} // namespace kx
