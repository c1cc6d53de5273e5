/*
 * Reads the top level of DXT-compressed DDS files as rectangles of pixels. The constructor checks
 * the header and records width, height and kind, on which every later getPixels call relies. Each
 * such call loads the file again, decodes only the block rows the rectangle touches into a buffer
 * four pixels high, and stores the wanted pixels through the serializer. File rows run from the
 * top and image rows from the bottom, so rows are flipped on the way.
 */
#include "imageio/DDSReader.h"

#include "core/Log.h"
#include "imageio/DXTDecompressor.h"
#include "imageio/ImageFileBytes.h"

#include <cstring>
#include <memory>
#include <vector>

namespace kx {

namespace {

constexpr int kChannel = kChannelGeneral;
constexpr size_t kDataOffset = 128;

// Bytes of the first level's blocks, row of blocks after row of blocks.
size_t levelBytes(int width, int height, int kind) {
    // A started block counts as a whole one: a 5 x 5 image needs 2 x 2 blocks, 32 bytes at 8 bytes
    // each. Widening to size_t comes first, so nothing is added or multiplied in int.
    const size_t bx = (size_t(width) + 3) / 4, by = (size_t(height) + 3) / 4;
    return bx * by * size_t(DXTDecompressor::blockBytes(kind));
}

} // namespace

DDSReader::DDSReader(const std::string& fileName, ImageFormatInfo& info, bool& ok)
    : fileName(fileName) {
    ok = false;
    std::vector<uint8_t> bytes;
    if (!readWholeFile(fileName, bytes)) {
        printMessage(ERROR, kChannel, "Failed to open DDS file");
        return;
    }
    ByteReader in(bytes.data(), bytes.size());
    char magic[5] = {0, 0, 0, 0, 0};
    in.read(magic, 4);
    if (std::memcmp(magic, "DDS ", 4) != 0) {
        for (char& c : magic)
            if (c != 0 && (c < 0x20 || c > 0x7e)) c = '?';
        printMessage(ERROR, kChannel, "Invalid Magic Number in DDS file (%s)", magic);
        return;
    }
    const uint32_t headerSize = in.u32le();
    if (headerSize != 124) {
        printMessage(ERROR, kChannel, "Invalid header size in DDS file (%d)", int(headerSize));
        return;
    }
    if (bytes.size() < kDataOffset) {
        printMessage(ERROR, kChannel, "DDS file %s is truncated", fileName.c_str());
        return;
    }
    in.u32le(); // flags
    const uint32_t h = in.u32le();
    const uint32_t w = in.u32le();
    // Fields are reached by position: the width ends at byte 20, and 56 more bytes lead to the
    // pixel format size at byte 76. The later skip of 24 goes from byte 88 to caps2 at 112.
    in.skip(12 + 44);
    const uint32_t formatSize = in.u32le();
    if (formatSize != 32) {
        printMessage(ERROR, kChannel, "Invalid pixel format structure size in DDS header (%d)",
                     int(formatSize));
        return;
    }
    const uint32_t formatFlags = in.u32le();
    char fourCC[4];
    in.read(fourCC, 4);
    in.skip(20 + 4);
    const uint32_t caps2 = in.u32le();
    if (caps2 & (0x200u | 0x200000u)) {
        printMessage(ERROR, kChannel, "Volume and cube map DDS files not supported");
        return;
    }
    // Without this flag, or with another code, kind keeps its initial 0 and the next test refuses
    // the file. DXT3 matches at index 2 and gives kind 3.
    if (formatFlags & 0x4u) {
        static const char* const kCodes[5] = {"DXT1", "DXT2", "DXT3", "DXT4", "DXT5"};
        for (int i = 0; i < 5; ++i)
            if (std::memcmp(fourCC, kCodes[i], 4) == 0) kind = i + 1;
    }
    if (kind == 0) {
        printMessage(ERROR, kChannel, "Reading of non compressed DDS files not supported");
        return;
    }
    if (!imageSizeAcceptable(w, h)) {
        printMessage(ERROR, kChannel, "Invalid image size %u x %u in DDS file %s", unsigned(w),
                     unsigned(h), fileName.c_str());
        return;
    }
    width = int(w);
    height = int(h);
    // The sizes are unsigned, so the first test keeps the subtraction from wrapping. An 8 x 8 DXT5
    // image has four 16-byte blocks and needs 128 + 64 = 192 bytes.
    if (bytes.size() < kDataOffset || bytes.size() - kDataOffset < levelBytes(width, height, kind)) {
        printMessage(ERROR, kChannel, "DDS file %s is truncated", fileName.c_str());
        return;
    }
    info.bitsPerChannel = 8;
    info.grayscale = false;
    info.alpha = true;
    ok = true;
}

bool DDSReader::getPixels(const Vec2<int>& lower, const Vec2<int>& upper, void* destination,
                          const ColorSerializer& serializer) {
    if (!rectangleInsideImage(lower, upper, width, height)) {
        printMessage(ERROR, kChannel, "Pixel rectangle outside the image of DDS file %s",
                     fileName.c_str());
        return false;
    }
    std::vector<uint8_t> bytes;
    if (!readWholeFile(fileName, bytes)) {
        printMessage(ERROR, kChannel, "Failed to open DDS file");
        return false;
    }
    // The file may have changed since the constructor: every block read is
    // checked, and a short file is refused before anything is stored.
    if (bytes.size() < kDataOffset || bytes.size() - kDataOffset < levelBytes(width, height, kind)) {
        printMessage(ERROR, kChannel, "DDS file %s is truncated", fileName.c_str());
        return false;
    }
    const auto decompressor = DXTDecompressor::create(kind);
    if (!decompressor) {
        printMessage(ERROR, kChannel, "Unsupported compression type in DDS file");
        return false;
    }
    // The buffer holds whole blocks and can be wider than the image: width 10 gives 3 blocks and a
    // stride of 12, and columns 10 and 11 are decoded but never stored.
    const int bx = (width + 3) / 4, by = (height + 3) / 4;
    const int stride = 4 * bx;
    auto buffer = allocateZeroed<Color>(size_t(stride) * 4);
    if (!buffer) {
        printMessage(ERROR, kChannel, "Not enough memory for DDS file %s", fileName.c_str());
        return false;
    }
    const size_t rowBlockBytes = size_t(bx) * size_t(DXTDecompressor::blockBytes(kind));
    ByteReader in(bytes.data(), bytes.size());
    auto* out = static_cast<unsigned char*>(destination);
    const size_t step = size_t(serializer.getBytesPerPixel());
    const size_t rowPixels = size_t(upper.x - lower.x + 1);
    // File rows count from the top: block row j holds file rows 4j to 4j + 3,
    // image rows height - 1 - 4j downwards.
    const int firstBlockRow = (height - 1 - upper.y) / 4;
    const int lastBlockRow = (height - 1 - lower.y) / 4;
    for (int j = firstBlockRow; j <= lastBlockRow && j < by; ++j) {
        in.seek(kDataOffset + size_t(j) * rowBlockBytes);
        for (int i = 0; i < bx; ++i)
            if (!decompressor->decompressBlock(in, buffer.get() + 4 * i, stride)) {
                printMessage(ERROR, kChannel, "DDS file %s is truncated", fileName.c_str());
                return false;
            }
        for (int k = 0; k < 4; ++k) {
            // Block row 2 of a 10-row image gives rows 1, 0, -1 and -2; the negative ones are
            // block padding and fall below lower.y.
            const int row = height - 1 - (4 * j + k);
            if (row < lower.y || row > upper.y) continue;
            const Color* source = buffer.get() + size_t(k) * size_t(stride);
            unsigned char* rowOut = out + size_t(row - lower.y) * rowPixels * step;
            for (int x = lower.x; x <= upper.x; ++x, rowOut += step)
                serializer.store(source[x], rowOut);
        }
    }
    return true;
}

ImageReader* DDSFactory::createReader(const std::string& fileName, const std::string&,
                                      const std::string&, const std::string&, const std::string&,
                                      ImageFormatInfo& info) {
    bool ok = false;
    ImageFormatInfo read;
    // The header goes into a local info, so the caller's changes only on success. A refused reader
    // is deleted here; a good one passes to the caller.
    std::unique_ptr<DDSReader> reader(new DDSReader(fileName, read, ok));
    if (!ok) return nullptr;
    info = read;
    return reader.release();
}

} // namespace kx
