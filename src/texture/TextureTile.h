// One tile of a cached texture level: where its texels are, how they are
// addressed and when they were last read. The tile never allocates, fills
// or frees texel memory; the tile allocator attaches and detaches it.
#pragma once

#include "texture/TexelTypes.h"

#include <atomic>
#include <cstdint>

namespace kx {

// What the tile allocator asks of a tile. Attaching and filling run under
// the level's mutex, detaching under the allocator's lock held exclusively;
// reads of a filled tile take neither, only the allocator's lock shared.
// The tile has no lock of its own.
class TextureTileBase {
public:
    TextureTileBase() = default;
    TextureTileBase(const TextureTileBase& other) : lastUse(other.lastUse.load(std::memory_order_relaxed)) {}
    TextureTileBase& operator=(const TextureTileBase& other) {
        lastUse.store(other.lastUse.load(std::memory_order_relaxed), std::memory_order_relaxed);
        return *this;
    }
    virtual ~TextureTileBase() = default;

    // Points the tile at a slot of an allocator block.
    virtual void attachTexels(void* memory) = 0;
    // Forgets the slot; frees nothing.
    virtual void detachTexels() = 0;
    // Bytes of a full tile (also where the tile hangs over the level's edge).
    [[nodiscard]] virtual int32_t byteSize() const = 0;
    [[nodiscard]] virtual bool isLoaded() const = 0;

    // Stamps the tile as read at `age`; written only when it changes, so
    // that readers on many threads do not keep writing the same line.
    void stamp(int32_t age) {
        if (lastUse.load(std::memory_order_relaxed) != age) lastUse.store(age, std::memory_order_relaxed);
    }

    // The allocator's age counter at the latest read of one of the tile's
    // texels; 0 when made.
    std::atomic<int32_t> lastUse{0};
};

// The tile of texel type ColorT<T, N>. Rows of exactly tile-width texels,
// one after the other; in-tile texel (u, v) is element u + (v << rowShift).
template <typename Texel>
class TextureTile;

template <typename T, int N>
class TextureTile<ColorT<T, N>> final : public TextureTileBase {
public:
    using Texel = ColorT<T, N>;
    static constexpr int32_t texelBytes = int32_t(sizeof(Texel));

    TextureTile(int32_t tileWidth, int32_t tileHeight, int32_t rowShift)
        : tileWidth(tileWidth), tileHeight(tileHeight), rowShift(rowShift) {}
    TextureTile(const TextureTile& other)
        : TextureTileBase(other), tileWidth(other.tileWidth), tileHeight(other.tileHeight),
          rowShift(other.rowShift), texels(other.texels.load(std::memory_order_relaxed)),
          filled(other.filled.load(std::memory_order_relaxed)) {}
    TextureTile& operator=(const TextureTile& other) {
        TextureTileBase::operator=(other);
        tileWidth = other.tileWidth;
        tileHeight = other.tileHeight;
        rowShift = other.rowShift;
        texels.store(other.texels.load(std::memory_order_relaxed), std::memory_order_relaxed);
        filled.store(other.filled.load(std::memory_order_relaxed), std::memory_order_relaxed);
        return *this;
    }

    void attachTexels(void* memory) override {
        filled.store(nullptr, std::memory_order_relaxed);
        texels.store(static_cast<Texel*>(memory), std::memory_order_relaxed);
    }
    void detachTexels() override {
        filled.store(nullptr, std::memory_order_relaxed);
        texels.store(nullptr, std::memory_order_relaxed);
    }
    [[nodiscard]] int32_t byteSize() const override { return tileWidth * tileHeight * texelBytes; }
    [[nodiscard]] bool isLoaded() const override { return texels.load(std::memory_order_relaxed) != nullptr; }

    [[nodiscard]] const int32_t& getRowShift() const { return rowShift; }
    // The slot, filled or not; for the thread that fills it.
    [[nodiscard]] Texel* getTexels() const { return texels.load(std::memory_order_relaxed); }
    // Publishes the texels once the slot holds them: readers that take no
    // level lock see the tile only from here on.
    void markFilled() { filled.store(texels.load(std::memory_order_relaxed), std::memory_order_release); }
    // The filled texels, or null while the tile has none to read.
    [[nodiscard]] const Texel* filledTexels() const { return filled.load(std::memory_order_acquire); }
    // The address of in-tile texel (u, v) of filled texels; not checked.
    [[nodiscard]] const Texel* texelAt(const Texel* base, int u, int v) const { return base + (u + (v << rowShift)); }

private:
    // The owner's tile size, copied when the prototype tile is made.
    int32_t tileWidth;
    int32_t tileHeight;
    int32_t rowShift;
    std::atomic<Texel*> texels{nullptr};
    std::atomic<const Texel*> filled{nullptr};
};

} // namespace kx
