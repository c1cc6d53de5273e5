#include "imageio/TiffReader.h"

#include "core/Log.h"
#include "imageio/ColorImporter.h"
#include "imageio/ImageFileBytes.h"

#include <tiffio.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <system_error>

namespace kx {

namespace {

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffFile = std::unique_ptr<TIFF, TiffCloser>;

struct TiffTags {
    uint32_t width = 0, height = 0;
    uint16_t bitsPerSample = 1, samplesPerPixel = 1, sampleFormat = SAMPLEFORMAT_UINT;
    uint16_t planarConfig = PLANARCONFIG_CONTIG;
    uint16_t compression = COMPRESSION_NONE;
};

bool readTags(TIFF* tiff, TiffTags& tags) {
    if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &tags.width) ||
        !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &tags.height))
        return false;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &tags.bitsPerSample);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &tags.samplesPerPixel);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &tags.planarConfig);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &tags.compression);
    if (tags.bitsPerSample == 32) TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &tags.sampleFormat);
    return imageSizeAcceptable(tags.width, tags.height);
}

// How many times its stored size the image's samples may take once
// decoded: raw samples are stored as they are, PackBits codes at most 128
// bytes in 2 and deflate expands at most 1032 times; an LZW code of at
// least 9 bits stands for at most 4096 bytes, and the other schemes are
// held to the same 4096 times, far beyond what real images reach.
uint64_t maxExpansion(uint16_t compression) {
    switch (compression) {
    case COMPRESSION_NONE: return 1;
    case COMPRESSION_PACKBITS: return 64;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return 1032;
    default: return 4096;
    }
}

// True when a file of `fileBytes` can hold the samples the tags declare;
// checked before the caller allocates for the image.
bool samplesFitFile(const TiffTags& tags, uint64_t fileBytes) {
    const uint64_t rowBits = uint64_t(tags.width) * tags.bitsPerSample * tags.samplesPerPixel;
    const uint64_t sampleBytes = (rowBits + 7) / 8 * tags.height;
    return sampleBytes <= maxExpansion(tags.compression) * fileBytes;
}

} // namespace

TiffReader::TiffReader(const std::string& fileName, bool& ok, int& bitsPerChannel,
                       bool& grayscale, bool& alpha)
    : fileName(fileName) {
    ok = false;
    TiffFile tiff(TIFFOpen(fileName.c_str(), "r"));
    if (!tiff) {
        printMessage(ERROR, kChannelShading, "Cannot open tiff file %s", fileName.c_str());
        return;
    }
    TiffTags tags;
    if (!readTags(tiff.get(), tags)) {
        printMessage(ERROR, kChannelShading, "Invalid image size in tiff file %s",
                     fileName.c_str());
        return;
    }
    std::error_code error;
    const std::uintmax_t fileBytes = std::filesystem::file_size(fileName, error);
    if (error || !samplesFitFile(tags, fileBytes)) {
        printMessage(ERROR, kChannelShading,
                     "Invalid image size in tiff file %s: %u x %u pixels cannot come from %llu bytes",
                     fileName.c_str(), unsigned(tags.width), unsigned(tags.height),
                     static_cast<unsigned long long>(error ? 0 : fileBytes));
        return;
    }
    width = int(tags.width);
    height = int(tags.height);
    bitsPerSample = tags.bitsPerSample;
    samplesPerPixel = tags.samplesPerPixel;
    floatingPoint = bitsPerSample == 32 && tags.sampleFormat == SAMPLEFORMAT_IEEEFP;
    bitsPerChannel = bitsPerSample;
    grayscale = samplesPerPixel < 3;
    alpha = samplesPerPixel == 2 || samplesPerPixel == 4;
    ok = true;
}

bool TiffReader::getPixels(const Vec2<int>& lower, const Vec2<int>& upper, void* destination,
                           const ColorSerializer& serializer) {
    constexpr int channel = kChannelGeneral;
    if (!rectangleInsideImage(lower, upper, width, height)) {
        printMessage(ERROR, channel, "Pixel rectangle outside the image of TIFF-file '%s'.",
                     fileName.c_str());
        return false;
    }
    TiffFile tiff(TIFFOpen(fileName.c_str(), "r"));
    if (!tiff) return false;
    TiffTags tags;
    if (!readTags(tiff.get(), tags) || int(tags.width) != width || int(tags.height) != height) {
        printMessage(ERROR, channel, "Reading TIFF-file '%s'.", fileName.c_str());
        return false;
    }
    const int spp = tags.samplesPerPixel;
    if (spp != 1 && spp != 3 && spp != 4) {
        printMessage(ERROR, channel, "TIFF-image '%s' has unsupported samples per pixel %d.",
                     fileName.c_str(), spp);
        return false;
    }
    // The scan line must hold exactly the pixels of one row: separate sample
    // planes and odd bit depths have another layout.
    const int bits = tags.bitsPerSample;
    const size_t pixelBytes = size_t(bits) * size_t(spp) / 8;
    const size_t rowBytes = pixelBytes * size_t(width);
    if (bits % 8 != 0 || (spp > 1 && tags.planarConfig != PLANARCONFIG_CONTIG) ||
        TIFFScanlineSize64(tiff.get()) != uint64_t(rowBytes)) {
        printMessage(ERROR, channel, "TIFF-image '%s' has an unsupported layout (%d bits, %d samples).",
                     fileName.c_str(), bits, spp);
        return false;
    }

    auto* out = static_cast<unsigned char*>(destination);
    const size_t step = size_t(serializer.getBytesPerPixel());
    const size_t rowPixels = size_t(upper.x - lower.x + 1);
    const bool direct = step == pixelBytes && serializer.isFloat() == floatingPoint &&
                        lower.x == 0 && upper.x == width - 1;
    std::unique_ptr<ColorImporter> importer;
    if (!direct) {
        importer.reset(createColorImporter(spp, bits / 8, floatingPoint));
        if (!importer) return false;
    }
    // Also takes the rows above the rectangle on the direct path.
    auto row = allocateZeroed<unsigned char>(rowBytes);
    if (!row) {
        printMessage(ERROR, channel, "Not enough memory for TIFF-file '%s'.", fileName.c_str());
        return false;
    }
    // File rows come top first and compressed strips only in order: read
    // from the top down to the rectangle's lowest row.
    for (int i = 0; i <= height - 1 - lower.y; ++i) {
        const int y = height - 1 - i;
        const bool kept = y <= upper.y;
        unsigned char* target = out + size_t(y - lower.y) * rowPixels * step;
        if (TIFFReadScanline(tiff.get(), direct && kept ? target : row.get(), uint32_t(i)) ==
            -1) {
            printMessage(ERROR, channel, "Reading TIFF-file '%s'.", fileName.c_str());
            return false;
        }
        if (!kept || direct) continue;
        for (int x = lower.x; x <= upper.x; ++x, target += step)
            serializer.store(importer->importColor(row.get() + size_t(x) * pixelBytes), target);
    }
    return true;
}

ImageReader* TiffFactory::createReader(const std::string& fileName, const std::string&,
                                       const std::string&, const std::string&, const std::string&,
                                       ImageFormatInfo& info) {
    return createCheckedReader<TiffReader>(fileName, info);
}

} // namespace kx
