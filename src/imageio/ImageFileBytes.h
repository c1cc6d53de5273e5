// What the image readers share for handling outside input: whole-file
// loading, bounded little- and big-endian reads, the size limits every
// header passes before anything is allocated, the requested-rectangle
// check and the store of an 8-bit RGBA image through a serializer.
#pragma once

#include "core/Vec.h"
#include "imageio/ImageReader.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace kx {

// Largest image a reader accepts: 2^30 pixels (32768 x 32768), so that
// pixel counts and byte offsets of any accepted image fit in 64 bits with
// room and a hostile header cannot ask for terabytes.
inline constexpr int64_t kMaxImagePixels = int64_t(1) << 30;

// True when both sides are at least 1, fit in an int and their product
// (taken in 64 bits) is at most kMaxImagePixels.
[[nodiscard]] bool imageSizeAcceptable(int64_t width, int64_t height);

// True when lower..upper is a non-empty rectangle inside a width x height image.
[[nodiscard]] bool rectangleInsideImage(const Vec2<int>& lower, const Vec2<int>& upper, int width,
                                        int height);

// Reads the whole file into `bytes`; false when it cannot be opened or read.
[[nodiscard]] bool readWholeFile(const std::string& fileName, std::vector<uint8_t>& bytes);

// A zero-filled array of `count` elements, or null when memory is short.
template <typename T>
std::unique_ptr<T[]> allocateZeroed(size_t count) {
    return std::unique_ptr<T[]>(new (std::nothrow) T[count]());
}

// The factory step shared by readers constructed as (file name, success,
// bits per channel, grayscale, alpha): the reader when it reports success,
// else null.
template <typename Reader>
ImageReader* createCheckedReader(const std::string& fileName, ImageFormatInfo& info) {
    bool ok = false;
    std::unique_ptr<Reader> reader(
        new Reader(fileName, ok, info.bitsPerChannel, info.grayscale, info.alpha));
    return ok ? reader.release() : nullptr;
}

// Reads from a byte range without ever passing its end: a read beyond it
// gives zeros and marks the reader failed.
class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : data(data), size(size) {}

    [[nodiscard]] bool ok() const { return !failed; }
    [[nodiscard]] size_t position() const { return pos; }
    [[nodiscard]] size_t remaining() const { return size - pos; }
    // Moves to `offset`; false (and failed) when it lies beyond the end.
    bool seek(size_t offset);
    // Skips `count` bytes; false (and failed) when fewer remain.
    bool skip(size_t count);
    // Copies `count` bytes to `out`; false (zeros and failed) when fewer remain.
    bool read(void* out, size_t count);
    // A pointer to the next `count` bytes, moved past; null (and failed) when fewer remain.
    const uint8_t* take(size_t count);

    uint8_t u8();
    uint16_t u16le();
    uint32_t u32le();
    uint16_t u16be();
    uint32_t u32be();

private:
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    bool failed = false;
};

// Stores pixel (x, y) of an 8-bit RGBA image (4 bytes a pixel, row 0 at the
// bottom, `width` pixels a row) through `serializer` for y from lower.y and
// x from lower.x, one destination pixel after the other.
void storeRgba8Rectangle(const uint8_t* image, int width, const Vec2<int>& lower,
                         const Vec2<int>& upper, void* destination,
                         const ColorSerializer& serializer);

} // namespace kx
