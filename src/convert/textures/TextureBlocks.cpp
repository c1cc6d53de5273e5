#include "convert/textures/TextureBlocks.h"

#include "convert/BlockClassRegistry.h"
#include "convert/textures/VexaLayeredTexture.h"

namespace kx {

void registerTextureBlocks(BlockClassRegistry& registry) {
    registry.add(kVexaLayeredTextureCode, makeBlock<VexaLayeredTexture>);
}

} // namespace kx
