// The block classes the own node tests convert host nodes with: the
// converter's, the utility blocks and the own node blocks.
#pragma once

#include "convert/BlockClassRegistry.h"
#include "convert/VexaShaderConverter.h"
#include "convert/materials/UtilityBlocks.h"
#include "convert/ownnodes/OwnNodeBlocks.h"

namespace owntest {

inline const kx::BlockClassRegistry& ownRegistry() {
    static const kx::BlockClassRegistry registry = [] {
        kx::BlockClassRegistry filled;
        kx::registerConvertBlocks(filled);
        kx::registerUtilityBlocks(filled);
        kx::registerOwnNodeBlocks(filled);
        return filled;
    }();
    return registry;
}

} // namespace owntest
