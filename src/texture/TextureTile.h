// One tile of a cached texture level: where its texels are, how they are
// addressed and when they were last read. The tile never allocates, fills
// or frees texel memory; the tile allocator attaches and detaches it.
#pragma once

#include "texture/TexelTypes.h"

#include <cstdint>

namespace kx {

// What the tile allocator asks of a tile. Guarded by the level and
// allocator locks; the tile has no lock of its own.
class TextureTileBase {
public:
    TextureTileBase() = default;
    TextureTileBase(const TextureTileBase&) = default;
    TextureTileBase& operator=(const TextureTileBase&) = default;
    virtual ~TextureTileBase() = default;

    // Points the tile at a slot of an allocator block.
    virtual void attachTexels(void* memory) = 0;
    // Forgets the slot; frees nothing.
    virtual void detachTexels() = 0;
    // Bytes of a full tile (also where the tile hangs over the level's edge).
    [[nodiscard]] virtual int32_t byteSize() const = 0;
    [[nodiscard]] virtual bool isResident() const = 0;

    // The allocator's age counter at the latest read of one of the tile's
    // texels; 0 when made.
    int32_t lastUse = 0;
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

    void attachTexels(void* memory) override { texels = static_cast<Texel*>(memory); }
    void detachTexels() override { texels = nullptr; }
    [[nodiscard]] int32_t byteSize() const override { return tileWidth * tileHeight * texelBytes; }
    [[nodiscard]] bool isResident() const override { return texels != nullptr; }

    [[nodiscard]] const int32_t& getRowShift() const { return rowShift; }
    [[nodiscard]] Texel* getTexels() const { return texels; }
    // Stamps the tile and gives the address of in-tile texel (u, v) of a
    // resident tile; u and v are not checked.
    Texel* texelAt(int u, int v, int32_t stamp) {
        lastUse = stamp;
        return texels + (u + (v << rowShift));
    }

private:
    // The owner's tile size, copied when the prototype tile is made.
    int32_t tileWidth;
    int32_t tileHeight;
    int32_t rowShift;
    Texel* texels = nullptr;
};

} // namespace kx
