/*
 * Parses bitmap headers and decodes the pixel data into RGBA bytes. The constructor keeps only the
 * palette, the size and the format fields; getPixels reads the file afresh, decodes the whole
 * image into a temporary buffer and stores the requested rectangle from it. Both run
 * dataCanHoldImage first, and decode may only be called after it has passed for the same bytes.
 */
#include "imageio/BMPReader.h"

#include "core/Log.h"
#include "imageio/ImageFileBytes.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace kx {

namespace {

constexpr int kChannel = kChannelShading;

uint32_t swap32(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xff00u) | ((v << 8) & 0xff0000u) | (v << 24);
}

// One channel of a bit-field pixel as a byte: the mask's run of one bits
// moved to the byte's top. A zero mask gives 0; runs wider than 8 bits
// keep their top 8.
struct MaskField {
    uint32_t mask = 0;
    int shift = 0;
    int width = 0;

    // For 0x7c00 the shift is 10 and the width 5. A zero mask must return early, since the first
    // loop would find no one bit to stop at; the test against 32 keeps a mask that reaches the top
    // bit from shifting too far.
    explicit MaskField(uint32_t m) : mask(m) {
        if (m == 0) return;
        while (!((m >> shift) & 1u)) ++shift;
        while (shift + width < 32 && ((m >> (shift + width)) & 1u)) ++width;
    }
    [[nodiscard]] uint8_t extract(uint32_t pixel) const {
        if (mask == 0) return 0;
        const uint32_t v = (pixel & mask) >> shift;
        // A 5-bit 31 becomes 31 << 3 = 248, and a 10-bit 1023 becomes 1023 >> 2 = 255. Mask bits
        // beyond the first run land above bit 7, where the cast drops them.
        return width <= 8 ? uint8_t(v << (8 - width)) : uint8_t(v >> (width - 8));
    }
};

} // namespace

BMPReader::BMPReader(const std::string& fileName, bool& ok, int&, bool&, bool&)
    : fileName(fileName) {
    // Set first so that every early return below reports failure; only the last statement can turn
    // it true.
    ok = false;
    std::vector<uint8_t> bytes;
    if (!readWholeFile(fileName, bytes)) return;
    ByteReader in(bytes.data(), bytes.size());
    uint8_t magic[2];
    if (!in.read(magic, 2) || magic[0] != 'B' || magic[1] != 'M') return;
    in.skip(8);
    dataOffset = in.u32be();
    uint32_t headerSize = in.u32be();
    // Values are assembled first byte first; a header size that only makes
    // sense swapped marks the usual little-endian file.
    const bool little = headerSize >= 65537;
    // A little-endian 40 arrives here as 0x28000000, or 671088640, and swapping restores 40. The
    // two values already read need this; later fields go through u16 and u32, which pick the order
    // themselves.
    if (little) {
        dataOffset = swap32(dataOffset);
        headerSize = swap32(headerSize);
    }
    auto u16 = [&] { return little ? in.u16le() : in.u16be(); };
    auto u32 = [&] { return little ? in.u32le() : in.u32be(); };

    // Also for OS/2 headers: a count of 0 would make rows of no bytes.
    auto supportedBits = [](int bits) {
        return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
    };
    int64_t w = 0, h = 0;
    size_t paletteEntries = 0;
    size_t paletteEntryBytes = 4;
    if (headerSize == 12) {
        w = u16();
        h = u16();
        u16();
        bitsPerPixel = u16();
        if (!supportedBits(bitsPerPixel)) return;
        compression = 0;
        // This header has no count of used colours, so 256 entries are asked for. A 4-bit file may
        // store only 16; the loop below then takes the bytes after them as entries too, but no
        // 4-bit index reaches those.
        if (bitsPerPixel <= 8) paletteEntries = 256;
        paletteEntryBytes = 3;
    } else if (headerSize == 40) {
        // The cast to int32_t gives the stored value its sign before it is widened, so a top-down
        // height stays negative instead of becoming a large positive number.
        w = int32_t(u32());
        h = int32_t(u32());
        u16();
        bitsPerPixel = u16();
        if (!supportedBits(bitsPerPixel)) return;
        compression = u32();
        u32();
        in.skip(8);
        const uint32_t used = u32();
        u32();
        // The masks lie between the 40-byte header and the palette, so they have to be read here
        // for the palette loop to start at the right byte.
        if (compression == 3)
            for (uint32_t& m : masks) m = u32();
        // A count of 0 stands for the full palette, 1 << 4 = 16 entries at 4 bits.
        if (bitsPerPixel <= 8) paletteEntries = used == 0 ? size_t(1) << bitsPerPixel : used;
    } else {
        return;
    }
    // One test covers all the header reads above, which are not checked singly.
    if (!in.ok()) return;
    // Top-down files store a negative height; their rows are turned over.
    if (h < 0) {
        topFirst = true;
        // h has 64 bits, so even the lowest 32-bit height, -2147483648, can be negated without
        // overflow.
        h = -h;
    }
    if (!imageSizeAcceptable(w, h)) {
        printMessage(ERROR, kChannel, "Invalid image size in BMP file %s: %lld x %lld pixels", fileName.c_str(),
                     static_cast<long long>(w), static_cast<long long>(h));
        return;
    }
    width = int(w);
    height = int(h);
    // A file that ends early leaves the remaining entries at 0. Entries from 256 on are taken from
    // the data but not stored, as the table has no room for them.
    for (size_t i = 0; i < paletteEntries && in.remaining() >= paletteEntryBytes; ++i) {
        const uint8_t* e = in.take(paletteEntryBytes);
        if (i >= 256) continue;
        // Entries are stored blue, green, red; the table holds red first, so that putIndex can
        // copy an entry straight into the image.
        palette[i][0] = e[2];
        palette[i][1] = e[1];
        palette[i][2] = e[0];
        palette[i][3] = paletteEntryBytes == 4 ? e[3] : 0;
    }
    ok = dataCanHoldImage(bytes.size());
}

bool BMPReader::getPixels(const Vec2<int>& lower, const Vec2<int>& upper, void* destination,
                          const ColorSerializer& serializer) {
    if (!rectangleInsideImage(lower, upper, width, height)) {
        printMessage(WARNING, kChannel, "getPixels() failed for image %s", fileName.c_str());
        return false;
    }
    std::vector<uint8_t> bytes;
    if (!readWholeFile(fileName, bytes)) return false;
    if (!dataCanHoldImage(bytes.size())) return false; // the file may have changed
    // The zero fill matters: pixels that the data never describe, and the fourth byte of 16- and
    // 24-bit pixels, keep it.
    auto image = allocateZeroed<uint8_t>(4 * size_t(width) * size_t(height));
    if (!image) {
        printMessage(WARNING, kChannel, "Could not read image %s, out of memory",
                     fileName.c_str());
        return false;
    }
    if (!decode(bytes, image.get())) {
        printMessage(WARNING, kChannel, "getPixels() failed for image %s", fileName.c_str());
        return false;
    }
    storeRgba8Rectangle(image.get(), width, lower, upper, destination, serializer);
    return true;
}

bool BMPReader::dataCanHoldImage(size_t fileBytes) const {
    // Refused before anything is allocated, here or by the caller:
    // uncompressed rows that the file cannot hold, and run-length images
    // larger than their data can describe. A run codes at most 255 pixels
    // in 2 bytes, so real files stay below 128 pixels a byte; skips and an
    // early end can leave more undescribed, which small images may do freely.
    constexpr uint64_t kRlePixelsPerByte = 128;
    // This fixed allowance decides up to 131072 data bytes, where 128 pixels a byte also comes to
    // 16777216; beyond that the data size sets the limit.
    constexpr uint64_t kRleFreePixels = uint64_t(1) << 24;
    const bool rle = (compression == 1 && bitsPerPixel == 8) || (compression == 2 && bitsPerPixel == 4);
    // Rows are padded to 32 bits: 5 pixels of 24 bits are 120 bits, and (120 + 31) / 32 * 4 = 16
    // bytes. decode uses the same formula, and the two must stay equal.
    const uint64_t rowBytes = (uint64_t(width) * uint64_t(bitsPerPixel) + 31) / 32 * 4;
    // An offset past the end counts as no data; a plain subtraction would wrap to a huge size.
    const uint64_t dataBytes = fileBytes < dataOffset ? 0 : fileBytes - dataOffset;
    const uint64_t pixels = uint64_t(width) * uint64_t(height);
    // The division counts whole rows, padding included: 31 bytes hold only one row of 16.
    if (fileBytes >= dataOffset && (rle || dataBytes / rowBytes >= uint64_t(height)) &&
        (!rle || pixels <= std::max(kRleFreePixels, kRlePixelsPerByte * dataBytes)))
        return true;
    printMessage(ERROR, kChannel, "Invalid image size in BMP file %s: %d x %d pixels cannot come from %llu bytes",
                 fileName.c_str(), width, height, static_cast<unsigned long long>(dataBytes));
    return false;
}

bool BMPReader::decode(const std::vector<uint8_t>& bytes, uint8_t* image) {
    ByteReader in(bytes.data(), bytes.size());
    if (!in.seek(dataOffset)) return false;
    const size_t w = size_t(width), h = size_t(height);
    // Row y counted from the bottom of the image.
    auto pixelAt = [&](size_t x, size_t y) {
        // The buffer keeps the bottom row first, so the first stored row of a top-down file goes
        // to row h - 1.
        const size_t row = topFirst ? h - 1 - y : y;
        return image + 4 * (row * w + x);
    };
    auto putIndex = [&](size_t x, size_t y, unsigned index) {
        std::memcpy(pixelAt(x, y), palette[index & 0xff], 4);
    };

    // This condition must match the one in dataCanHoldImage, which exempts exactly these images
    // from the row-size test.
    if ((compression == 1 && bitsPerPixel == 8) || (compression == 2 && bitsPerPixel == 4)) {
        const bool rle8 = compression == 1;
        size_t x = 0, y = 0;
        while (y < h) {
            const uint8_t* pair = in.take(2);
            if (!pair) return false; // the data end before the image does
            const unsigned count = pair[0], value = pair[1];
            if (count > 0) {
                // x runs on past the right edge without wrapping, and the pixels there are
                // dropped. In 4-bit data the two halves of the value alternate: count 5 with 0x47
                // gives 4, 7, 4, 7, 4.
                for (unsigned k = 0; k < count; ++k, ++x)
                    if (x < w)
                        putIndex(x, y, rle8 ? value : (k % 2 == 0 ? value >> 4 : value & 0x0f));
                continue;
            }
            // A count of 0 introduces an escape: 0 ends the row, 1 ends the image, 2 moves the
            // position, and 3 or more is the length of a literal run.
            if (value == 0) {
                x = 0;
                ++y;
            } else if (value == 1) {
                break;
            } else if (value == 2) {
                const uint8_t* delta = in.take(2);
                if (!delta) return false;
                // With w = 10, a delta of (2, 1) from x = 4, y = 0 fills x 4 to 9 of row 0 and 0
                // to 5 of row 1, and goes on at x = 6. A target row outside the image is refused
                // before anything is filled.
                const size_t tx = x + delta[0], ty = y + delta[1];
                if (ty >= h) return false;
                // Skipped pixels take palette entry 0.
                for (; y < ty; ++y, x = 0)
                    for (; x < w; ++x) putIndex(x, y, 0);
                for (; x < std::min(tx, w); ++x) putIndex(x, y, 0);
                x = tx;
            } else {
                // Literal runs are padded to an even byte count: 5 pixels at 4 bits take (5 + 1) /
                // 2 = 3 bytes, and one more is skipped after the run.
                const size_t runBytes = rle8 ? value : (value + 1) / 2;
                const uint8_t* run = in.take(runBytes);
                if (!run) return false;
                for (unsigned k = 0; k < value; ++k, ++x) {
                    if (x >= w) continue;
                    const unsigned index =
                        rle8 ? run[k] : (k % 2 == 0 ? run[k / 2] >> 4 : run[k / 2] & 0x0f);
                    putIndex(x, y, index);
                }
                if (runBytes % 2 == 1) in.skip(1);
            }
        }
        return true;
    }

    // getPixels made sure that the rows are in the file.
    const size_t rowBytes = (w * size_t(bitsPerPixel) + 31) / 32 * 4;
    if (compression == 0 && bitsPerPixel <= 8) {
        const unsigned perByte = 8u / unsigned(bitsPerPixel);
        const unsigned maskBits = (1u << bitsPerPixel) - 1;
        for (size_t y = 0; y < h; ++y) {
            const uint8_t* row = in.take(rowBytes);
            for (size_t x = 0; x < w; ++x) {
                const unsigned byte = row[x / perByte];
                // The leftmost pixel sits in the highest bits: at 4 bits x = 0 shifts by 4 and x =
                // 1 by 0.
                const unsigned shift = 8 - unsigned(bitsPerPixel) * (1 + unsigned(x % perByte));
                putIndex(x, y, (byte >> shift) & maskBits);
            }
        }
    } else if (bitsPerPixel == 16 || (bitsPerPixel == 32 && compression == 3)) {
        uint32_t m[3] = {0, 0, 0};
        if (compression == 0 && bitsPerPixel == 16) {
            // Uncompressed 16-bit pixels have 5 bits a channel, red highest: 0x7c00 decodes to
            // (248, 0, 0).
            m[0] = 0x7c00, m[1] = 0x3e0, m[2] = 0x1f;
        } else if (compression == 3) {
            std::copy(masks, masks + 3, m);
        }
        const MaskField fields[3] = {MaskField(m[0]), MaskField(m[1]), MaskField(m[2])};
        for (size_t y = 0; y < h; ++y) {
            const uint8_t* row = in.take(rowBytes);
            for (size_t x = 0; x < w; ++x) {
                uint8_t* out = pixelAt(x, y);
                uint32_t pixel = 0;
                if (bitsPerPixel == 16) {
                    pixel = uint32_t(row[2 * x]) | (uint32_t(row[2 * x + 1]) << 8);
                } else {
                    const uint8_t* p = row + 4 * x;
                    pixel = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) |
                            (uint32_t(p[3]) << 24);
                    // The fourth byte is copied as it stands, whether or not a colour mask covers
                    // it.
                    out[3] = p[3];
                }
                for (int c = 0; c < 3; ++c) out[c] = fields[c].extract(pixel);
            }
        }
    } else if (compression == 0 && (bitsPerPixel == 24 || bitsPerPixel == 32)) {
        const size_t step = size_t(bitsPerPixel / 8);
        for (size_t y = 0; y < h; ++y) {
            const uint8_t* row = in.take(rowBytes);
            for (size_t x = 0; x < w; ++x) {
                const uint8_t* p = row + step * x;
                uint8_t* out = pixelAt(x, y);
                out[0] = p[2], out[1] = p[1], out[2] = p[0];
                if (step == 4) out[3] = p[3];
            }
        }
    }
    // Any other combination decodes nothing: the pixels stay 0.
    return true;
}

// The four option strings are unnamed and have no effect on the reader.
ImageReader* BMPFactory::createReader(const std::string& fileName, const std::string&,
                                      const std::string&, const std::string&, const std::string&,
                                      ImageFormatInfo& info) {
    return createCheckedReader<BMPReader>(fileName, info);
}

} // namespace kx
