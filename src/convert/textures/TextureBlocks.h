// Registration of the texture blocks of this library with a converter's
// block registry.
#pragma once

namespace kx {

class BlockClassRegistry;

// Adds the texture classes: the layered texture (17).
void registerTextureBlocks(BlockClassRegistry& registry);

} // namespace kx
