// Registration of the blocks of the plug-in's own node types.
#pragma once

namespace kx {

class BlockClassRegistry;

// Adds the own node block classes of this library under their node-type
// codes. Called on the main thread while a registry is filled, before
// converting.
void registerOwnNodeBlocks(BlockClassRegistry& registry);

} // namespace kx
