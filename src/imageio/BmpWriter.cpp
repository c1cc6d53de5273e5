/*
 * Writes a layer as an uncompressed bitmap of 24 or, with alpha, 32 bits per pixel. writeBMP works
 * out the sizes in 64 bits and refuses what the 32-bit header fields cannot hold, then sends the
 * headers and the rows packed by EightBitRows to the staged path. The commit comes last, after the
 * stream has closed without error.
 */
#include "imageio/ImageWriters.h"

#include "core/Log.h"
#include "frame/Layer.h"
#include "imageio/EightBitRows.h"
#include "core/StagedFile.h"

#include <fstream>

namespace {

// Shifting gives little-endian output on any host: 54 in 4 bytes is 36 00 00 00 in hex. `bytes`
// may be at most 4, the size of the buffer.
void putLE(std::ostream& out, uint32_t value, int bytes) {
    char b[4];
    for (int i = 0; i < bytes; ++i) b[i] = static_cast<char>(value >> (8 * i));
    out.write(b, bytes);
}

// The 40-byte info header, field by field.
void writeBMPInfoHeader(std::ostream& out, int width, int height, int bitsPerPixel,
                        uint32_t imageSize) {
    putLE(out, 40, 4); // header size
    putLE(out, uint32_t(width), 4);
    putLE(out, uint32_t(height), 4); // positive: bottom row first
    putLE(out, 1, 2);                // planes
    putLE(out, uint32_t(bitsPerPixel), 2);
    putLE(out, 0, 4); // no compression
    putLE(out, imageSize, 4);
    putLE(out, 0, 4); // horizontal resolution
    putLE(out, 0, 4); // vertical resolution
    putLE(out, 0, 4); // colours used
    putLE(out, 0, 4); // important colours
}

} // namespace

bool writeBMP(const std::string& fileName, kx::LayerT<kx::Color>& layer, bool alpha,
              const kx::ColorCorrectionSettingsBase& correction, bool dither) {
    const int width = layer.getResolution().x, height = layer.getResolution().y;
    // Negative sizes count as 0 here, so the casts cannot wrap before the test below refuses them.
    const uint64_t pixelBytes = uint64_t(width < 0 ? 0 : width) * (alpha ? 4 : 3);
    // Rounds up to a multiple of 4: 5 pixels of 3 bytes are 15, and 18 with its low two bits
    // cleared is 16.
    const uint64_t paddedRow = (pixelBytes + 3) & ~uint64_t(3);
    const uint64_t imageSize = paddedRow * uint64_t(height < 0 ? 0 : height);
    // 54 is the 14-byte file header plus the 40-byte info header; the sum has to fit the file-size
    // field.
    if (width < 0 || height < 0 || 54 + imageSize > 0xffffffffu) {
        printMessage(kx::ERROR, kx::kChannelGeneral,
                     "Layer %s of %d x %d pixels is too large for %s", layer.getName().c_str(),
                     width, height, fileName.c_str());
        return false;
    }
    kx::StagedFile staged(fileName);
    std::ofstream out(staged.path(), std::ios::binary | std::ios::trunc);
    if (!out) {
        printMessage(kx::ERROR, kx::kChannelShading, "Could not open output file: %s",
                     fileName.c_str());
        return false;
    }

    out.write("BM", 2);
    putLE(out, uint32_t(54 + imageSize), 4);
    putLE(out, 0, 2);
    putLE(out, 0, 2);
    putLE(out, 54, 4); // offset of the pixel data
    writeBMPInfoHeader(out, width, height, alpha ? 32 : 24, uint32_t(imageSize));
    // A stream stays failed after an error, so one test covers all the header writes.
    if (!out) {
        printMessage(kx::ERROR, kx::kChannelGeneral, "Error writing BMP header");
        return false;
    }

    // Rows are padded with zeros to a multiple of 4 bytes.
    kx::EightBitRows rows(layer, alpha, kx::ByteOrder::BGR, correction, dither, 1,
                          size_t(paddedRow));
    // Layer row 0 goes out first and so becomes the bottom row of the picture.
    for (int y = 0; y < height; ++y) {
        out.write(reinterpret_cast<const char*>(rows.pack(y)), std::streamsize(paddedRow));
        if (!out) {
            printMessage(kx::ERROR, kx::kChannelGeneral, "Error writing BMP data line %d", y);
            return false;
        }
    }
    // Closing flushes the last buffered bytes, which can still fail, so the stream is tested once
    // more before the commit.
    out.close();
    if (!out || !staged.commit()) {
        printMessage(kx::ERROR, kx::kChannelShading, "Could not write output file: %s",
                     fileName.c_str());
        return false;
    }
    return true;
}
