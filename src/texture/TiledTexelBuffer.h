// Mip levels of a texture-cache file, brought into memory one tile at a
// time on the first read that touches the tile.
#pragma once

#include "imageio/TiledExrReader.h"
#include "texture/TexelBuffer.h"
#include "texture/TileAllocator.h"

namespace kx {

// The part of a cached level that does not depend on the texel type: the
// allocator serving its tiles and the link to the next coarser level.
class TiledTexelBufferBase : public TexelBuffer {
public:
    explicit TiledTexelBufferBase(TileAllocator* allocator) : allocator(allocator) {}
    // Releases the next level once.
    ~TiledTexelBufferBase() override;

    // Links and retains the next coarser level; once, while the cache opens
    // the file.
    void setNextLevel(TexelBuffer* next);
    [[nodiscard]] TexelBuffer* getNextLevel() const override { return nextLevel; }
    // Takes the level lock itself: callers must not hold it.
    bool getValueRange(const Vec2<int>& lower, const Vec2<int>& upper, float& minimum, float& maximum,
                       bool alpha) override;

protected:
    TexelBuffer* nextLevel = nullptr;
    TileAllocator* allocator;
};

// A new cached level owning `reader`, of the texel type the file records:
// 8 bits unsigned char; 16 bits half (the file's source was high dynamic
// range) or unsigned short; 32 bits float or unsigned int; any other count
// 8-bit RGBA. Tiles of `tileSize` (powers of two) served by `allocator`.
[[nodiscard]] TiledTexelBufferBase* createTiledTexelBuffer(int bitsPerChannel, bool greyscale,
                                                           bool alpha, TiledExrReader* reader,
                                                           const Vec2<int>& tileSize,
                                                           TileAllocator* allocator);

// The log2 of a power-of-two tile size: the smallest k below 31 with
// 2^k >= size, else 0.
[[nodiscard]] int tileShiftOf(int size);

} // namespace kx
