/*
 * Copies a mip chain into one tiled OpenEXR file, level by level and tile by tile. The entry point
 * at the end derives the pixel type and channels from the source's format, builds the header and
 * passes the open file to writeLevels, which fills one reused tile buffer and points OpenEXR at
 * it. Errors in the chain's shape and errors from OpenEXR reach the same handler as exceptions.
 * The staged file is committed after the output file object is gone, so the move sees a closed
 * file.
 */
#include "texture/TextureCacheFile.h"

#include "core/Log.h"
#include "core/StagedFile.h"

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIntAttribute.h>
#include <OpenEXR/ImfThreading.h>
#include <OpenEXR/ImfTileDescription.h>
#include <OpenEXR/ImfTiledOutputFile.h>

#include <Imath/half.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <vector>

namespace kx {

namespace {

constexpr int kChannel = kChannelShading;

// A value outside 0 to 2, negative ones included, selects ZIP, so no setting is refused.
Imf::Compression compressionOf(int setting) {
    switch (setting) {
    case 0: return Imf::NO_COMPRESSION;
    case 1: return Imf::RLE_COMPRESSION;
    case 2: return Imf::PIZ_COMPRESSION;
    default: return Imf::ZIP_COMPRESSION;
    }
}

// The one tile of pixels that is being written.
class ColorBuffer {
public:
    virtual ~ColorBuffer() = default;
    // The first pixel's red, green, blue and alpha channel.
    [[nodiscard]] virtual char* getR() = 0;
    [[nodiscard]] virtual char* getG() = 0;
    [[nodiscard]] virtual char* getB() = 0;
    [[nodiscard]] virtual char* getA() = 0;
    // Both strides are in bytes, the unit OpenEXR slices use.
    [[nodiscard]] virtual size_t getPixelStride() const = 0;
    [[nodiscard]] virtual size_t getRowStride() const = 0;
    // Row and column count from the tile's own first pixel, not from the level's.
    virtual void setColor(int row, int column, const Color& c) = 0;
};

// One tile of RGBA pixels of `Element` (float or half), interleaved.
template <typename Element>
class ColorBufferT final : public ColorBuffer {
public:
    // The factors are widened before multiplying, so the element count is not formed in int. A 64
    // x 64 tile holds 16384 elements.
    ColorBufferT(int width, int height) : width(width), pixels(size_t(width) * size_t(height) * 4) {}
    [[nodiscard]] char* getR() override { return channel(0); }
    [[nodiscard]] char* getG() override { return channel(1); }
    [[nodiscard]] char* getB() override { return channel(2); }
    [[nodiscard]] char* getA() override { return channel(3); }
    // For half this is 4 x 2 = 8 bytes, which makes a row of a 64 pixel wide tile 512 bytes.
    [[nodiscard]] size_t getPixelStride() const override { return 4 * sizeof(Element); }
    [[nodiscard]] size_t getRowStride() const override { return size_t(width) * getPixelStride(); }
    void setColor(int row, int column, const Color& c) override {
        Element* p = pixels.data() + (size_t(row) * size_t(width) + size_t(column)) * 4;
        p[0] = Element(c.r);
        // With half elements this conversion rounds, and a magnitude beyond half's range becomes
        // infinity.
        p[1] = Element(c.g);
        p[2] = Element(c.b);
        p[3] = Element(c.a);
    }

private:
    [[nodiscard]] char* channel(int c) { return reinterpret_cast<char*>(pixels.data() + c); }
    int width;
    std::vector<Element> pixels;
};

struct ChannelSource {
    const char* name;
    char* (ColorBuffer::*address)(); // the channel in the colour buffer
};

// `Element` must be the C++ type matching `type` (half for HALF, float for FLOAT), because OpenEXR
// reads the buffer's raw bytes. `tileSize` must equal the header's tile description, or the tiles
// would cover other pixels than those gathered here.
template <typename Element>
void writeLevels(Imf::TiledOutputFile& file, TexelBuffer* source, const Vec2<int>& tileSize,
                 const std::vector<ChannelSource>& channels, Imf::PixelType type) {
    const int tw = tileSize.x, th = tileSize.y;
    ColorBufferT<Element> buffer(tw, th);
    int level = 0;
    for (TexelBuffer* current = source; current; current = current->getNextLevel(), ++level) {
        // Tested before the file is asked for this level's size, which has no meaning past its
        // last level.
        if (level >= file.numLevels())
            throw std::runtime_error("the chain has more levels than the file");
        const Vec2<int> size = current->getSize();
        if (size.x != file.levelWidth(level) || size.y != file.levelHeight(level))
            throw std::runtime_error("a level's size differs from the file's");
        const int W = size.x, H = size.y;
        for (int ty = 0; ty < file.numYTiles(level); ++ty)
            for (int tx = 0; tx < file.numXTiles(level); ++tx) {
                {
                    // Held while one tile is gathered and released before writeTile, so
                    // compression and disk work run without it.
                    TexelLevelLock hold(current);
                    // Tiles at the right and bottom edges stop at the level's border. At width 100
                    // with 64 pixel tiles, tile 1 gathers x = 64 to 99; the rest of the buffer
                    // keeps old pixels, which OpenEXR does not store because they lie outside the
                    // level.
                    for (int y = ty * th; y < std::min(H, (ty + 1) * th); ++y)
                        for (int x = tx * tw; x < std::min(W, (tx + 1) * tw); ++x) {
                            Color c;
                            // Turns the rows over: with H = 4, file row 0 takes texel row 3 and
                            // file row 3 takes texel row 0.
                            current->readTexel(c, Vec2<int>(x, H - 1 - y));
                            buffer.setColor(y - ty * th, x - tx * tw, c);
                        }
                }
                // The slices address the tile buffer by absolute pixel
                // coordinates of this tile; the base lies outside the buffer,
                // so it is formed as an integer.
                const intptr_t offset = intptr_t(ty) * th * intptr_t(buffer.getRowStride()) +
                                        intptr_t(tx) * tw * intptr_t(buffer.getPixelStride());
                Imf::FrameBuffer frame;
                for (const ChannelSource& channel : channels) {
                    // With 64 x 64 half tiles, tile (1, 2) has the offset 2 x 64 x 512 + 64 x 8 =
                    // 66048 bytes. OpenEXR adds the same amount for pixel (64, 128), which
                    // therefore lands on the buffer's first pixel.
                    char* base = reinterpret_cast<char*>(
                        reinterpret_cast<intptr_t>((buffer.*channel.address)()) - offset);
                    frame.insert(channel.name, Imf::Slice(type, base, buffer.getPixelStride(),
                                                          buffer.getRowStride(), 1, 1, 0.0));
                }
                // Set again for each tile, since the base moves with the tile's position.
                file.setFrameBuffer(frame);
                file.writeTile(tx, ty, level);
            }
    }
    // A chain that ends early would leave levels without tiles, so it counts as a failure too.
    if (level != file.numLevels()) throw std::runtime_error("the chain has fewer levels than the file");
}

} // namespace

bool writeTextureCacheFile(TexelBuffer* source, const Vec2<int>& tileSize,
                           const std::string& fileName, int compression) {
    const Vec2<int> size = source->getSize();
    const Vec2<int> format = source->getFormat();
    const int bits = format.x, n = format.y;
    if (size.x <= 0 || size.y <= 0 || tileSize.x <= 0 || tileSize.y <= 0) {
        printMessage(ERROR, kChannel, "Cannot cache an empty texture in %s", fileName.c_str());
        return false;
    }
    // Sources of 8 and 16 bits become HALF, 32 bits FLOAT.
    const Imf::PixelType type = bits <= 16 ? Imf::HALF : Imf::FLOAT;
    std::vector<ChannelSource> channels;
    if (n >= 3) {
        channels = {{"R", &ColorBuffer::getR}, {"G", &ColorBuffer::getG}, {"B", &ColorBuffer::getB}};
        if (n == 4) channels.push_back({"A", &ColorBuffer::getA});
    } else {
        // Grey is the red of the colour a grey level reads back as; a grey
        // level with alpha keeps its alpha, so the file is not refused.
        channels = {{"Y", &ColorBuffer::getR}};
        if (n == 2) channels.push_back({"A", &ColorBuffer::getA});
    }

    // Declared outside the try block because both the handler and the commit below use it.
    StagedFile staged(fileName);
    try {
        {
            Imf::Header header(size.x, size.y, 1.0f, Imath::V2f(0, 0), 1.0f, Imf::INCREASING_Y,
                               compressionOf(compression));
            for (const ChannelSource& channel : channels)
                header.channels().insert(channel.name, Imf::Channel(type));
            // ROUND_UP gives the sizes of the factory's (w + 1) / 2 halving: 5 x 3, 3 x 2, 2 x 1,
            // 1 x 1. Rounding down would make level 1 of that file 2 x 1, and the size check in
            // writeLevels would throw.
            header.setTileDescription(Imf::TileDescription(unsigned(tileSize.x), unsigned(tileSize.y),
                                                           Imf::MIPMAP_LEVELS, Imf::ROUND_UP));
            // Marks the file as a cache file: without it a lookup rejects the file and a flush
            // leaves it on disk.
            header.insert("TCVersion", Imf::IntAttribute(kTextureCacheVersion));
            // Kept because HALF alone does not tell an 8 bit source from a 16 bit one.
            header.insert("TCSourceBPC", Imf::IntAttribute(bits));
            header.insert("TCSourceHDR", Imf::IntAttribute(bits >= 16 ? 1 : 0));
            Imf::TiledOutputFile file(staged.path().c_str(), header, Imf::globalThreadCount());
            if (type == Imf::HALF)
                writeLevels<Imath::half>(file, source, tileSize, channels, type);
            else
                writeLevels<float>(file, source, tileSize, channels, type);
            // The file is finished here, inside the try, so that a failure
            // while closing it is caught.
        }
    } catch (const std::exception& e) {
        printMessage(ERROR, kChannel, "Error writing texture cache file %s: %s", fileName.c_str(),
                     staged.withTargetName(e.what()).c_str());
        return false;
    }
    if (!staged.commit()) {
        printMessage(ERROR, kChannel, "Error moving texture cache file into place: %s",
                     fileName.c_str());
        return false;
    }
    return true;
}

} // namespace kx
