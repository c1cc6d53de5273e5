// Registration of the utility blocks: arithmetic, remapping, colour-space
// and sampling nodes.
#pragma once

namespace kx {

class BlockClassRegistry;

// Adds the utility block classes under their node-type codes (21 to 38, 50 to 52, 79 to 82, 102).
// Called on the main thread while a registry is filled, before converting.
void registerUtilityBlocks(BlockClassRegistry& registry);

} // namespace kx
