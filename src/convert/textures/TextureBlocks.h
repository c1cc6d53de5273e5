// The block classes of this library, for the registry a converter is made
// with.
#pragma once

namespace kx {

class BlockClassRegistry;

// Adds the solid textures: volume noise (62), solid fractal (61), brownian
// (19), leather (64), granite (63), rock (67), marble (54, answering the
// plain block's code), cloud (55), stucco (66), crater (53, answering the
// plain block's code), snow (20), wood (65) and the layered texture (17);
// the 2D placement (10), bump2d (14), bump3d (49), and the file (13, also
// psdFileTex) and movie (101) textures, which take the run's texture factory.
void registerTextureBlocks(BlockClassRegistry& registry);

} // namespace kx
