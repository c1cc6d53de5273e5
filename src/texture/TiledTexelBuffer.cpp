#include "texture/TiledTexelBuffer.h"

#include "core/Log.h"
#include "core/Mutex.h"
#include "imageio/ColorImporter.h"
#include "texture/TexelKernels.h"
#include "texture/TexelTypes.h"
#include "texture/TextureTile.h"

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace kx {

namespace {

template <typename T, int N>
class TiledTexelBuffer final : public TiledTexelBufferBase {
public:
    using Texel = ColorT<T, N>;
    using Tile = TextureTile<Texel>;

    TiledTexelBuffer(TiledExrReader* reader, const Vec2<int>& tileSize, TileAllocator* allocator)
        : TiledTexelBufferBase(allocator), tileWidth(tileSize.x), tileHeight(tileSize.y),
          tileWidthMask(tileSize.x - 1), tileHeightMask(tileSize.y - 1),
          tileWidthShift(tileShiftOf(tileSize.x)), tileHeightShift(tileShiftOf(tileSize.y)),
          width(std::max(reader->getWidth(), 0)), height(std::max(reader->getHeight(), 0)),
          reader(reader) {
        tilesAcross = width / tileWidth + (width % tileWidth ? 1 : 0);
        tilesDown = height / tileHeight + (height % tileHeight ? 1 : 0);
        // Made once and never resized: the allocator keeps pointers to
        // resident tiles.
        const Tile prototype(tileWidth, tileHeight, tileWidthShift);
        tiles.assign(size_t(tilesAcross) * size_t(tilesDown), prototype);
    }

    Color readTexel(Color& out, const Vec2<int>& xy) override {
        if (width <= 0 || height <= 0) return out = Color(0, 0, 0, 0);
        // Callers pass texels inside the level; others repeat rather than
        // address another tile.
        TileCursor cursor;
        return out = fetch(wrapIntoLevel(xy.x, width), wrapIntoLevel(xy.y, height), cursor);
    }

    void readBilinearTexels(const Vec2<int>& base, Color* out) override {
        if (width <= 0 || height <= 0) {
            std::fill(out, out + 4, Color(0, 0, 0, 0));
            return;
        }
        allocator->lockRead();
        TileCursor cursor;
        readBilinearQuad(base, Vec2<int>(width, height), [this, &cursor](int x, int y) { return fetch(x, y, cursor); },
                         out);
        allocator->unlockRead();
    }

    void accumulateEllipseTexels(const EllipseFootprint& footprint, Color& acc, float& sum) override {
        const Vec2<int> size(width, height);
        if (width <= 0 || height <= 0) {
            TileRows none(this);
            accumulateEllipse(footprint, size, none, acc, sum);
            return;
        }
        allocator->lockRead();
        TileRows rows(this);
        accumulateEllipse(footprint, size, rows, acc, sum);
        allocator->unlockRead();
    }

    void readTexels(const Vec2<int>&, const Vec2<int>&, Color*) override {}
    [[nodiscard]] Vec2<int> getSize() const override { return Vec2<int>(width, height); }
    int retain() override { return refCount.fetch_add(1) + 1; }
    void release() override {
        if (refCount.fetch_sub(1) == 1) delete this;
    }
    [[nodiscard]] uint64_t getMemoryUsage() const override { return 0; }
    [[nodiscard]] uint32_t getMaxAge() const override { return 0; }
    void addAge(int32_t) override {}
    void purgeOlderThan(uint32_t) override {}
    // Only the allocator's lock: it keeps a collection from taking tiles
    // away; the level's mutex is taken only to load a tile.
    void lockLevel(const Vec2<int>&, const Vec2<int>&) override { allocator->lockRead(); }
    void unlockLevel() override { allocator->unlockRead(); }
    [[nodiscard]] Vec2<int> getFormat() const override { return Vec2<int>(kTexelBits<T>, N); }

private:
    // The tile that the texels of one footprint read last: neighbouring
    // texels mostly share it, and then neither its lookup nor its stamp
    // repeats. Valid while the allocator's lock stays held.
    struct TileCursor {
        size_t index = SIZE_MAX;
        const Tile* tile = nullptr;
        const Texel* texels = nullptr;
    };

    // The address of texel (x, y) inside the level, its tile loaded first
    // when it is not filled yet; null when no memory could be had for the
    // tile. Runs with the allocator's lock held shared.
    const Texel* texelAddress(int x, int y, TileCursor& cursor) {
        const int tx = x >> tileWidthShift, ty = y >> tileHeightShift;
        const size_t index = size_t(tx) + size_t(tilesAcross) * size_t(ty);
        if (index != cursor.index && !enterTile(index, tx, ty, cursor)) return nullptr;
        return cursor.tile->texelAt(cursor.texels, x & tileWidthMask, y & tileHeightMask);
    }

    // Texel (x, y) inside the level; (0, 0, 0, 0) where its tile has no
    // memory.
    Color fetch(int x, int y, TileCursor& cursor) {
        const Texel* texel = texelAddress(x, y, cursor);
        return texel ? ColorImporterT<T, N>::toColor(texel->channel) : Color(0, 0, 0, 0);
    }

    // Points the cursor at tile `index`, loaded and stamped; false, the
    // cursor unchanged, when the tile could not be loaded. Out of line: the
    // texel reads around it stay small.
    [[gnu::noinline]] bool enterTile(size_t index, int tx, int ty, TileCursor& cursor) {
        Tile& tile = tiles[index];
        const Texel* texels = tile.filledTexels();
        if (!texels && !(texels = loadTile(tile, tx, ty))) return false;
        tile.stamp(allocator->getAge());
        cursor = TileCursor{index, &tile, texels};
        return true;
    }

    // The ellipse's runs: the rest of a tile's row within the level. The
    // level's geometry is copied in, and a filled tile is entered inline
    // (only a load leaves the loop), so that the rows of the sum keep
    // their values in registers.
    struct TileRows {
        using Texel = TiledTexelBuffer::Texel;
        explicit TileRows(TiledTexelBuffer* level)
            : level(level), tiles(level->tiles.data()), width(level->width), tileWidth(level->tileWidth),
              tileWidthMask(level->tileWidthMask), tileHeightMask(level->tileHeightMask),
              tileWidthShift(level->tileWidthShift), tileHeightShift(level->tileHeightShift),
              tilesAcross(level->tilesAcross) {}
        [[nodiscard]] int run(int x, int count) const {
            return std::min(count, std::min(tileWidth - (x & tileWidthMask), width - x));
        }
        const Texel* texels(int x, int y) {
            const int tx = x >> tileWidthShift, ty = y >> tileHeightShift;
            const size_t index = size_t(tx) + size_t(tilesAcross) * size_t(ty);
            if (index != cursor.index) [[unlikely]] {
                Tile& tile = tiles[index];
                const Texel* filled = tile.filledTexels();
                if (filled) {
                    tile.stamp(level->allocator->getAge());
                    cursor = TileCursor{index, &tile, filled};
                } else if (!level->enterTile(index, tx, ty, cursor)) {
                    return nullptr;
                }
            }
            return cursor.tile->texelAt(cursor.texels, x & tileWidthMask, y & tileHeightMask);
        }
        static Color toColor(const Texel& texel) { return ColorImporterT<T, N>::toColor(texel.channel); }

        TiledTexelBuffer* level;
        Tile* tiles;
        int32_t width, tileWidth, tileWidthMask, tileHeightMask, tileWidthShift, tileHeightShift, tilesAcross;
        TileCursor cursor;
    };

    // Under the level's mutex, so that a tile is loaded once; the texels
    // are published only once they are in the slot.
    const Texel* loadTile(Tile& tile, int tx, int ty) {
        KXMutexLock hold(levelMutex.get());
        if (const Texel* texels = tile.filledTexels()) return texels;
        if (!allocator->allocateTile(&tile)) return nullptr;
        // The slot may hold another texture's texels; a failed read must not
        // show them.
        std::memset(static_cast<void*>(tile.getTexels()), 0, size_t(tile.byteSize()));
        // The file holds halves; a truncating store would turn many bytes
        // into the next lower one.
        const ColorSerializerT<T, N, true> serializer;
        // The reader fills only the part of the box inside the level (the
        // rest reads as 0) and reports its own failures.
        (void)reader->getPixels(Vec2<int>(tx * tileWidth, ty * tileHeight),
                                Vec2<int>((tx + 1) * tileWidth - 1, (ty + 1) * tileHeight - 1),
                                tile.getTexels(), serializer);
        tile.markFilled();
        return tile.filledTexels();
    }

    int32_t tileWidth;
    int32_t tileHeight;
    int32_t tileWidthMask;
    int32_t tileHeightMask;
    int32_t tileWidthShift;
    int32_t tileHeightShift;
    int32_t width;
    int32_t height;
    std::atomic<int32_t> refCount{0};
    std::unique_ptr<TiledExrReader> reader;
    std::vector<Tile> tiles;
    int32_t tilesAcross = 0;
    int32_t tilesDown = 0;
    KXMutexHolder levelMutex{KXMutex::create(true, true)};
};

} // namespace

int tileShiftOf(int size) {
    for (int k = 0; k < 31; ++k)
        if ((int64_t(1) << k) >= size) return k;
    return 0;
}

TiledTexelBufferBase::~TiledTexelBufferBase() {
    if (nextLevel) nextLevel->release();
}

void TiledTexelBufferBase::setNextLevel(TexelBuffer* next) {
    nextLevel = next;
    if (next) next->retain();
}

bool TiledTexelBufferBase::getValueRange(const Vec2<int>& lower, const Vec2<int>& upper, float& minimum, float& maximum,
                                         bool alpha) {
    lockLevel(lower, upper);
    float lo = FLT_MAX, hi = -FLT_MAX;
    for (int y = lower.y; y <= upper.y; ++y)
        for (int x = lower.x; x <= upper.x; ++x) {
            Color c;
            readTexel(c, Vec2<int>(x, y));
            const float v = texelRangeValue(c, alpha);
            if (!(v >= lo)) lo = v;
            if (v > hi) hi = v;
        }
    unlockLevel();
    minimum = lo;
    maximum = hi;
    return true;
}

TiledTexelBufferBase* createTiledTexelBuffer(int bitsPerChannel, bool greyscale, bool alpha,
                                             TiledExrReader* reader, const Vec2<int>& tileSize,
                                             TileAllocator* allocator) {
    TiledTexelBufferBase* level = nullptr;
    const bool wide = bitsPerChannel == 16 || bitsPerChannel == 32;
    const bool hdr = wide && reader->isFloatingPoint();
    (void)dispatchTexelType(bitsPerChannel, hdr, channelCount(greyscale, alpha),
                            [&]<typename T, int N>() {
                                level = new TiledTexelBuffer<T, N>(reader, tileSize, allocator);
                            });
    return level;
}

} // namespace kx
