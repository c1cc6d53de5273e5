// Block classes by node-type code. Each converter library offers a
// registration function that adds its classes; whoever converts (the scene
// translator, the query plug-in, tests) fills one registry with them before
// making a shader converter. Registration is explicit because static
// initialisers in static libraries are dropped at link time.
#pragma once

#include <map>
#include <memory>

class VFnDependencyNode;

namespace kx {

class ShaderBlock;
class TextureFactory;

// What every block constructor may take besides the host node.
struct BlockServices {
    float gammaExponent = 1.0f;
    TextureFactory* textures = nullptr; // not owned; for image-reading blocks
};

// Makes the block of `node`; never null.
using BlockMaker = std::unique_ptr<ShaderBlock> (*)(const VFnDependencyNode& node, const BlockServices& services);

// The maker of block classes constructed from (node, gamma exponent).
template <typename Block>
std::unique_ptr<ShaderBlock> makeBlock(const VFnDependencyNode& node, const BlockServices& services) {
    return std::make_unique<Block>(node, services.gammaExponent);
}

// Filled on the main thread before conversion, then only read.
class BlockClassRegistry {
public:
    // A later registration of the same code replaces the earlier one.
    void add(int code, BlockMaker maker) { makers[code] = maker; }
    // The maker of `code`, or null when no library registered one.
    [[nodiscard]] BlockMaker find(int code) const {
        const auto it = makers.find(code);
        return it == makers.end() ? nullptr : it->second;
    }

private:
    std::map<int, BlockMaker> makers;
};

// The classes of this library: the environments (cube 56, sky 57, chrome 58,
// sphere 59, ball 60), the DAG (77), transform (18 and 78), camera (89) and
// image-plane (90) blocks.
void registerConvertBlocks(BlockClassRegistry& registry);

} // namespace kx
