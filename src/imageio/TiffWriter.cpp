/*
 * Writes a layer as an uncompressed RGB or RGBA TIFF with 8-bit, 16-bit or 32-bit float samples.
 * Layer rows count from the bottom and file rows from the top, so the image is read in bands of
 * kStripRows rows, each band is flipped while convertTiffRow turns it into samples, and the result
 * is written as one strip. The TIFF handle must be flushed and closed before the staged file is
 * committed. Any failure returns before that commit succeeds.
 */
#include "imageio/ImageWriters.h"

#include "core/Log.h"
#include "frame/Layer.h"
#include "frame/RegionOps.h"
#include "imageio/ColorCorrection.h"
#include "imageio/EightBitRows.h"
#include "core/StagedFile.h"

#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Serves as the RowsPerStrip tag, the band height and the divisor for strip numbers; these must
// stay equal, or strips land at the wrong rows.
constexpr int kStripRows = 10;

// One layer row into file samples R, G, B (, A) of the depth. The 8-bit
// dither generator starts afresh on every row, so all rows see the same
// draws.
void convertTiffRow(int depthCode, const kx::Color* row, uint8_t* destination, int width,
                    bool alpha, bool dither, const kx::ColorCorrectionInterface& corrector) {
    const int samples = alpha ? 4 : 3;
    if (depthCode == kTiffDepth8) {
        kx::MersenneTwister generator(kx::kDitherSeed);
        for (int x = 0; x < width; ++x) {
            // Only the 8-bit depth passes through the corrector and the dither; the other two
            // depths take the layer's values as they are.
            const kx::Color c = corrector.correctColor(row[x]);
            // Packing one pixel per call keeps a single generator running along the row, and the
            // returned pointer is where the next pixel starts.
            destination = kx::packEightBitRow(&c, 1, alpha, kx::ByteOrder::RGB, dither, generator,
                                              destination);
        }
    } else if (depthCode == kTiffDepth16) {
        for (int x = 0; x < width; ++x) {
            const float channels[4] = {row[x].r, row[x].g, row[x].b, row[x].a};
            for (int k = 0; k < samples; ++k) {
                // The cast below cuts off the fraction: 0.5 becomes 32767.5 and is stored as
                // 32767, while 1.5 is held to 65535.
                const float v = channels[k] * 65535.0f;
                // Values not above 0, NaN included, give 0.
                const uint16_t sample =
                    v > 0.0f ? static_cast<uint16_t>(std::min(v, 65535.0f)) : uint16_t(0);
                // Samples are copied in the machine's byte order, which is also the order libtiff
                // gives a file opened with plain "w".
                std::memcpy(destination, &sample, 2);
                destination += 2;
            }
        }
    } else {
        for (int x = 0; x < width; ++x) {
            // Copies the first 12 or 16 bytes of the pixel, so Color must begin with r, g, b, a as
            // consecutive floats.
            std::memcpy(destination, &row[x], size_t(samples) * 4);
            destination += size_t(samples) * 4;
        }
    }
}

// Closes the TIFF when the writer returns.
struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

} // namespace

bool writeTIFF(const std::string& fileName, kx::LayerT<kx::Color>& layer, bool alpha,
               const kx::ColorCorrectionSettingsBase& correction, bool dither, int depthCode) {
    constexpr int channel = kx::kChannelShading;
    int bits = 0;
    // The depth is checked before the staged file exists, so an unknown code creates no output.
    switch (depthCode) {
    case kTiffDepth8: bits = 8; break;
    case kTiffDepth16: bits = 16; break;
    case kTiffDepth32Float: bits = 32; break;
    default:
        printMessage(kx::ERROR, channel, "Unknown TIFF depth %d for %s", depthCode,
                     fileName.c_str());
        return false;
    }
    const int width = layer.getResolution().x, height = layer.getResolution().y;
    const int samples = alpha ? 4 : 3;
    kx::StagedFile staged(fileName);
    // Declared after `staged`, so on an early return the TIFF is closed before the staged file is
    // destroyed.
    std::unique_ptr<TIFF, TiffCloser> tiff(TIFFOpen(staged.path().c_str(), "w"));
    if (!tiff) {
        printMessage(kx::ERROR, channel, "Could not open output file: %s", fileName.c_str());
        return false;
    }
    TIFF* t = tiff.get();
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(height));
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    TIFFSetField(t, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_NONE));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_RGB));
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(kStripRows));
    TIFFSetField(t, TIFFTAG_ORIENTATION, uint16_t(ORIENTATION_TOPLEFT));
    TIFFSetField(
        t, TIFFTAG_SAMPLEFORMAT,
        uint16_t(depthCode == kTiffDepth32Float ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(samples));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(bits));
    // An RGB image has three colour samples; the fourth must be declared as extra, here as alpha
    // that is not multiplied into the colour.
    if (alpha) {
        const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, uint16_t(1), extra);
    }

    const std::unique_ptr<kx::ColorCorrectionInterface> corrector(
        createColorCorrection(correction));
    const size_t rowBytes = size_t(width) * size_t(samples) * size_t(bits / 8);
    std::vector<uint8_t> strip(rowBytes * kStripRows);
    std::vector<kx::Color> band(size_t(width) * kStripRows);
    for (int h = 0; h < height; h += kStripRows) {
        // The last strip may be short: a height of 25 gives file rows 0 to 9, 10 to 19 and 20 to
        // 24.
        const int last = std::min(h + kStripRows, height);
        // File rows h .. last - 1 are layer rows height - 1 - h down to
        // height - last.
        layer.readRegion(kx::makeRegion(0, height - last, width, height - h), band.data(), width);
        for (int n = 0; n < last - h; ++n) {
            // Flips the band: with height 25 and h = 20 it holds layer rows 0 to 4, and n = 0
            // takes band row 4 while n = 4 takes row 0.
            const int bandRow = (height - 1 - h - n) - (height - last);
            convertTiffRow(depthCode, band.data() + size_t(bandRow) * width,
                           strip.data() + size_t(n) * rowBytes, width, alpha, dither, *corrector);
        }
        // Passes only the bytes of the rows filled in this round, since a short last strip leaves
        // older rows at the end of the buffer.
        if (TIFFWriteEncodedStrip(t, uint32_t(h / kStripRows), strip.data(),
                                  tmsize_t(rowBytes * size_t(last - h))) == -1) {
            printMessage(kx::ERROR, channel, "Could not write output file: %s", fileName.c_str());
            return false;
        }
    }
    // TIFFClose reports nothing: flush first to see whether the directory
    // was written.
    const bool flushed = TIFFFlush(t) == 1;
    // Closes the file before the commit; `t` is dangling from here on.
    tiff.reset();
    if (!flushed || !staged.commit()) {
        printMessage(kx::ERROR, channel, "Could not write output file: %s", fileName.c_str());
        return false;
    }
    return true;
}
