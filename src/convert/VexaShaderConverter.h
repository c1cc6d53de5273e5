// Host shading nodes to shader blocks, lazily and by name: the block of a
// node is made once, by the class its type's code names, and cached before
// its references convert the upstream network, so a cycle ends at it. Once
// a request has converted its whole network, each input through which an
// output would read itself is cut and taken as unconnected, so that the
// render does not recurse round the cycle.
#pragma once

#include "convert/BlockClassRegistry.h"
#include "core/Wastable.h"
#include "shading/ReferenceCreator.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class VFnDependencyNode;

namespace kx {

class UVChooserInterface;

// Lives for one scene translation, on the host's main thread; the blocks it
// owns are read by the render threads afterwards.
class VexaShaderConverter : public Wastable, public ReferenceCreator {
public:
    // `registry` must outlive the converter; `textures` is handed to the
    // image-reading blocks and may be null.
    VexaShaderConverter(const BlockClassRegistry& registry, TextureFactory* textures, float gammaExponent);
    ~VexaShaderConverter() override;
    VexaShaderConverter(const VexaShaderConverter&) = delete;
    VexaShaderConverter& operator=(const VexaShaderConverter&) = delete;

    // The block of the host node `nodeName`, made with its upstream network
    // on first request and the same object after; null (with an ERROR) when
    // the host has no such node, even when a block was cached for it. An
    // input that closes a cycle of the network made is cut (WARNING naming
    // the connection's plugs) and holds the value the host has for it.
    [[nodiscard]] ShaderBlock* getBlock(const std::string& nodeName) override;
    // The cached block of that name, or null; converts nothing.
    [[nodiscard]] ShaderBlock* findBlock(const std::string& nodeName) const;
    // Drops the cache entry of `node`'s name without deleting the block,
    // which the caller (already holding it) now owns; true when there was one.
    bool removeBlock(const VFnDependencyNode& node);
    // The UV-chooser blocks in the order they were made (owned by the cache).
    [[nodiscard]] const std::vector<UVChooserInterface*>& uvChoosers() const { return choosers; }

private:
    [[nodiscard]] std::unique_ptr<ShaderBlock> makeBlock(const VFnDependencyNode& node, int code) const;
    // Cuts the inputs that close cycles among the blocks made by the request
    // that has just finished.
    void closeCycles();

    std::map<std::string, std::unique_ptr<ShaderBlock>> blocks;
    // The blocks made by the outermost request under way, in order made,
    // and how deep the requests are nested.
    std::vector<ShaderBlock*> newBlocks;
    int depth = 0;
    std::vector<UVChooserInterface*> choosers;
    const BlockClassRegistry& registry;
    BlockServices services;
};

} // namespace kx
