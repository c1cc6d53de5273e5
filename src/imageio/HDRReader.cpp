/*
 * Decodes Radiance RGBE images, writing pixels through the caller's serializer. Constructing a
 * reader parses only the header and resolution line to learn the size, then closes the file; a
 * pixel request reopens it, parses them again and decodes scan lines in order from the top. Both
 * go through one helper that leaves the stream at the first scan line. Each line passes through an
 * integer buffer and then a colour buffer, from which only the requested columns are stored.
 */
#include "imageio/HDRReader.h"

#include "core/Log.h"
#include "imageio/ImageFileBytes.h"
#include "imageio/PixelConversion.h"

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace kx {

namespace {

constexpr int kChannel = kChannelHdr;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The header up to its empty line; false at the end of the file or for a
// pixel format other than RGBE.
bool readHeader(std::FILE* file) {
    char line[512];
    while (std::fgets(line, sizeof line, file)) {
        if (std::strcmp(line, "\n") == 0 || std::strcmp(line, "\r\n") == 0) return true;
        if (std::strncmp(line, "FORMAT=", 7) == 0) {
            const char* p = line + 7;
            while (*p == ' ' || *p == '\t') ++p;
            const size_t n = std::strcspn(p, " \t\r\n");
            // The length is compared too, so a longer word with the same beginning is refused; a
            // header without a FORMAT line passes.
            if (n != 15 || std::strncmp(p, "32-bit_rle_rgbe", 15) != 0) return false;
        }
    }
    return false;
}

// The positive decimal number after the last `letter` of `line`.
bool numberAfter(const char* line, char letter, long& value, const char*& where) {
    where = std::strrchr(line, letter);
    if (!where) return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtol(where + 1, &end, 10);
    // No digits leave `end` where parsing began, overflow of long sets errno, and the INT_MAX
    // bound keeps the caller's casts to int lossless. In "-Y 512 +X 1024" the Y number stops at
    // the space, giving 512.
    return end != where + 1 && errno == 0 && value > 0 && value <= INT_MAX;
}

// The resolution line: with Y first (the usual "-Y height +X width") scan
// lines run along X, else along Y. The signs are not used: the first scan
// line is always the top row.
bool readResolution(std::FILE* file, int& width, int& height) {
    char line[32];
    if (!std::fgets(line, sizeof line, file)) return false;
    long x = 0, y = 0;
    const char* xAt = nullptr;
    const char* yAt = nullptr;
    if (!numberAfter(line, 'X', x, xAt) || !numberAfter(line, 'Y', y, yAt)) return false;
    // Both pointers lie in `line`, so comparing them gives the order of the letters: "-Y 512 +X
    // 1024" is 1024 wide and 512 high, "+X 1024 -Y 512" is 512 wide and 1024 high.
    if (yAt < xAt) {
        width = int(x);
        height = int(y);
    } else {
        width = int(y);
        height = int(x);
    }
    return imageSizeAcceptable(width, height);
}

bool openAndReadHeader(const std::string& fileName, File& file, int& width, int& height) {
    file.reset(std::fopen(fileName.c_str(), "rb"));
    if (!file) {
        printMessage(ERROR, kChannel, "HDRI file %s could not be opened!", fileName.c_str());
        return false;
    }
    if (!readHeader(file.get()) || !readResolution(file.get(), width, height)) {
        printMessage(ERROR, kChannel, "Unable to load HDRImage");
        return false;
    }
    // Every scan line takes at least one 4-byte record, so a file cannot
    // hold more lines than a quarter of its data: refused before the caller
    // allocates for the image.
    const long start = std::ftell(file.get());
    long end = -1;
    if (start >= 0 && std::fseek(file.get(), 0, SEEK_END) == 0) end = std::ftell(file.get());
    // Failed calls end here too: `end` stays -1 if the end cannot be found, and a `start` of -1
    // makes the seek back fail. A height of 100 needs at least 400 bytes after the resolution
    // line.
    if (end < start || std::fseek(file.get(), start, SEEK_SET) != 0 || (end - start) / 4 < height) {
        printMessage(ERROR, kChannel, "Invalid image size %d x %d in HDRI file %s: more lines than its data hold",
                     width, height, fileName.c_str());
        return false;
    }
    return true;
}

// One scan line of `width` pixels into `rgbe` (four ints a pixel).
bool readScanline(std::FILE* file, int32_t* rgbe, int width) {
    int first[4];
    for (int& b : first) b = getc_unlocked(file);
    if (first[3] == EOF) {
        std::fputs("error: \n", stdout);
        return false;
    }
    // A run-length line opens with 2, 2 and then its width as high and low byte: 1024 is 2, 2, 4,
    // 0. Widths outside this range are read as flat pixels.
    if (width >= 8 && width <= 32767 && first[0] == 2 && first[1] == 2 && first[2] < 128) {
        if (first[2] * 256 + first[3] != width) return false;
        // The components follow one another as four separate planes of `width` values; `c` is the
        // slot filled within each pixel.
        for (int c = 0; c < 4; ++c) {
            int n = 0;
            while (n < width) {
                int count = getc_unlocked(file);
                if (count == EOF) return false;
                // Above 128 is a run: 131 followed by 7 stores 7 three times. Up to 128 is that
                // many literal bytes. Either is refused before it would write past the line, which
                // keeps `rgbe` within its four ints a pixel.
                if (count > 128) {
                    count -= 128;
                    const int value = getc_unlocked(file);
                    if (value == EOF || n + count > width) return false;
                    for (int k = 0; k < count; ++k) rgbe[4 * n++ + c] = value;
                } else {
                    if (n + count > width) return false;
                    for (int k = 0; k < count; ++k) {
                        const int value = getc_unlocked(file);
                        if (value == EOF) return false;
                        rgbe[4 * n++ + c] = value;
                    }
                }
            }
        }
        return true;
    }

    // Flat pixels with the old repeat marker 1, 1, 1, count.
    int previous[4] = {0, 0, 0, 0};
    int shift = 0;
    int n = 0;
    bool haveFirst = true;
    while (n < width) {
        int p[4];
        if (haveFirst) {
            // The four bytes read for the run-length test are already gone from the stream, so
            // they must serve as the first pixel.
            std::memcpy(p, first, sizeof p);
            haveFirst = false;
        } else {
            for (int& b : p) b = getc_unlocked(file);
            if (p[3] == EOF || p[0] == EOF || p[1] == EOF || p[2] == EOF) {
                std::fputs("error: \n", stdout);
                return false;
            }
        }
        if (p[0] == 1 && p[1] == 1 && p[2] == 1) {
            // Counts past the line's end are cut there; a long chain of
            // markers would otherwise shift beyond 64 bits.
            const int64_t repeat = shift >= 32 ? int64_t(width) : int64_t(p[3]) << shift;
            const int64_t count = std::min<int64_t>(repeat, width - n);
            for (int64_t k = 0; k < count; ++k, ++n) std::memcpy(rgbe + 4 * n, previous, 16);
            // Markers in a row give successively higher bytes of one count: 44 then 1 repeat 44 +
            // 256 = 300 pixels. An ordinary pixel starts the count over.
            shift += 8;
        } else {
            for (int c = 0; c < 4; ++c) rgbe[4 * n + c] = p[c];
            std::memcpy(previous, p, sizeof previous);
            ++n;
            shift = 0;
        }
    }
    return true;
}

} // namespace

HDRReader::HDRReader(const std::string& fileName, bool& ok) : fileName(fileName) {
    ok = false;
    if (fileName.empty()) {
        printMessage(ERROR, kChannel, "No HDRI file name given");
        return;
    }
    File file;
    ok = openAndReadHeader(fileName, file, width, height);
    // The size may already be set when the file is refused for holding too little data.
    if (!ok) width = height = 0;
}

bool HDRReader::getPixels(const Vec2<int>& lower, const Vec2<int>& upper, void* destination,
                          const ColorSerializer& serializer) {
    if (!rectangleInsideImage(lower, upper, width, height)) {
        printMessage(ERROR, kChannel, "Pixel rectangle outside the image of HDRI file %s",
                     fileName.c_str());
        return false;
    }
    File file;
    int fileWidth = 0, fileHeight = 0;
    if (!openAndReadHeader(fileName, file, fileWidth, fileHeight)) return false;
    // The file may have changed since the constructor.
    if (fileWidth != width || fileHeight != height) {
        printMessage(ERROR, kChannel, "Unable to read HDRImage %s", fileName.c_str());
        return false;
    }
    auto rgbe = allocateZeroed<int32_t>(4 * size_t(width));
    auto colors = allocateZeroed<Color>(size_t(width));
    if (!rgbe || !colors) {
        printMessage(ERROR, kChannel, "Not enough memory for HDR image %s", fileName.c_str());
        return false;
    }
    auto* out = static_cast<unsigned char*>(destination);
    const size_t step = size_t(serializer.getBytesPerPixel());
    const size_t rowPixels = size_t(upper.x - lower.x + 1);
    for (int i = 0; i < height; ++i) {
        const int row = height - 1 - i;
        if (row < lower.y) break;
        if (!readScanline(file.get(), rgbe.get(), width)) {
            printMessage(ERROR, kChannel, "Unable to read HDRImage %s", fileName.c_str());
            return false;
        }
        // Rows above the rectangle still have to be decoded, since only reading a line shows where
        // the next one begins.
        if (row > upper.y) continue;
        rgbeScanlineToColors(colors.get(), rgbe.get(), width, 1.0f);
        unsigned char* rowOut = out + size_t(row - lower.y) * rowPixels * step;
        for (int x = lower.x; x <= upper.x; ++x, rowOut += step) serializer.store(colors[x], rowOut);
    }
    return true;
}

// The four options are ignored, `info` is changed only on success, and the caller takes ownership
// of the returned reader.
ImageReader* HDRFactory::createReader(const std::string& fileName, const std::string&,
                                      const std::string&, const std::string&, const std::string&,
                                      ImageFormatInfo& info) {
    bool ok = false;
    std::unique_ptr<HDRReader> reader(new HDRReader(fileName, ok));
    if (!ok) return nullptr;
    info.bitsPerChannel = 16;
    return reader.release();
}

} // namespace kx
