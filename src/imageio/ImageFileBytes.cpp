/*
 * Loads files for the image readers, parses their bytes within bounds and stores decoded RGBA
 * rectangles. In ByteReader, the fixed-width getters go through read, and read goes through take,
 * which checks the bounds. The failed flag is set on an overrun and not cleared again, even by a
 * later good seek, so a parser can make a run of reads and test ok() once at the end.
 */
#include "imageio/ImageFileBytes.h"

#include "imageio/ImageReader.h"
#include "imageio/PixelConversion.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

namespace kx {

bool imageSizeAcceptable(int64_t width, int64_t height) {
    // Bounding both sides by INT_MAX first keeps the 64-bit product below from overflowing. 65536
    // x 16384 is exactly 2^30 and passes; 65536 x 16385 does not.
    if (width < 1 || height < 1 || width > INT_MAX || height > INT_MAX) return false;
    return width * height <= kMaxImagePixels;
}

bool rectangleInsideImage(const Vec2<int>& lower, const Vec2<int>& upper, int width, int height) {
    // Both corners are inclusive, so lower == upper is one pixel, and in a 4 x 4 image upper may
    // be at most (3, 3). The upper checks bound lower as well, since lower <= upper.
    return lower.x >= 0 && lower.y >= 0 && lower.x <= upper.x && lower.y <= upper.y &&
           upper.x < width && upper.y < height;
}

bool readWholeFile(const std::string& fileName, std::vector<uint8_t>& bytes) {
    bytes.clear();
    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, Closer> file(std::fopen(fileName.c_str(), "rb"));
    if (!file) return false;
    // One read of the whole size where the file can tell it, then whatever
    // follows (a file that grows meanwhile, or a pipe).
    try {
        // When seeking fails, as on a pipe, or the size comes back as 0 or -1, nothing is read
        // here and the loop below does all the work.
        if (std::fseek(file.get(), 0, SEEK_END) == 0) {
            const long size = std::ftell(file.get());
            std::rewind(file.get());
            if (size > 0) {
                bytes.resize(size_t(size));
                // The outer resize trims the vector to what was really read, so a short read
                // leaves no zero padding at the end.
                bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file.get()));
            }
        }
        uint8_t chunk[65536];
        for (;;) {
            const size_t got = std::fread(chunk, 1, sizeof chunk, file.get());
            bytes.insert(bytes.end(), chunk, chunk + got);
            // A short read means either the end of the file or an error; ferror tells them apart
            // at the end. An empty file therefore gives true with no bytes.
            if (got < sizeof chunk) break;
        }
    } catch (const std::bad_alloc&) {
        bytes.clear();
        return false;
    }
    return !std::ferror(file.get());
}

bool ByteReader::seek(size_t offset) {
    // An offset equal to the size is allowed and leaves nothing remaining. Keeping pos <= size is
    // what stops remaining() from wrapping round.
    if (offset > size) {
        failed = true;
        pos = size;
        return false;
    }
    pos = offset;
    return true;
}

bool ByteReader::skip(size_t count) {
    // Compared with remaining() because pos + count could wrap for a huge count taken from a file.
    if (count > remaining()) {
        failed = true;
        pos = size;
        return false;
    }
    pos += count;
    return true;
}

bool ByteReader::read(void* out, size_t count) {
    const uint8_t* p = take(count);
    if (!p) {
        std::memset(out, 0, count);
        return false;
    }
    std::memcpy(out, p, count);
    return true;
}

// The pointer leads into the caller's bytes, not a copy, so it is good only while they live and
// stay in place.
const uint8_t* ByteReader::take(size_t count) {
    if (count > remaining()) {
        failed = true;
        pos = size;
        return nullptr;
    }
    const uint8_t* p = data + pos;
    pos += count;
    return p;
}

uint8_t ByteReader::u8() {
    uint8_t b[1];
    read(b, 1);
    return b[0];
}

uint16_t ByteReader::u16le() {
    uint8_t b[2];
    read(b, 2);
    return uint16_t(b[0] | (b[1] << 8));
}

uint32_t ByteReader::u32le() {
    uint8_t b[4];
    read(b, 4);
    // Each byte is widened before its shift: a plain uint8_t promotes to int, where a byte of 0x80
    // or more shifted by 24 would reach the sign bit. The bytes 78 56 34 12 (hex) give 0x12345678.
    return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}

uint16_t ByteReader::u16be() {
    uint8_t b[2];
    read(b, 2);
    return uint16_t((b[0] << 8) | b[1]);
}

uint32_t ByteReader::u32be() {
    uint8_t b[4];
    read(b, 4);
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}

// Makes no bounds check, so the rectangle must already lie inside the image. The output is packed
// without row gaps: a 3 x 2 rectangle fills six destination pixels in a row.
void storeRgba8Rectangle(const uint8_t* image, int width, const Vec2<int>& lower,
                         const Vec2<int>& upper, void* destination,
                         const ColorSerializer& serializer) {
    auto* out = static_cast<unsigned char*>(destination);
    const size_t step = size_t(serializer.getBytesPerPixel());
    Color color;
    for (int y = lower.y; y <= upper.y; ++y) {
        // The casts keep the offset out of int arithmetic, since an image of 2^30 pixels takes
        // 2^32 bytes.
        const uint8_t* row = image + 4 * size_t(y) * size_t(width);
        for (int x = lower.x; x <= upper.x; ++x) {
            serializer.store(byteRgbaToColor(row + 4 * size_t(x), color), out);
            out += step;
        }
    }
}

} // namespace kx
