/*
 * Reads IFF images through HostIffFile, with the file opened afresh for every decode. The
 * constructor opens it just to learn its size and format and closes it again; getPixels reopens
 * it, decodes the whole image, and converts the requested rectangle from BGRA bytes to colours for
 * the serializer. As the file can differ between the two, getPixels works from the size it has
 * just read, not from the stored width and height.
 */
#include "imageio/KXIffReader.h"

#include "core/Log.h"
#include "imageio/HostIffFile.h"
#include "imageio/PixelConversion.h"

#include <cstdio>

KXIffReader::KXIffReader(const std::string& fileName, bool& ok, int& bitsPerChannel,
                         bool& grayscale, bool& alpha)
    : fileName(fileName) {
    kx::HostIffFile file;
    ok = file.open(fileName) && file.getSize(width, height);
    // On failure the three format outputs keep the values the caller gave them.
    if (!ok) return;
    // Sample sizes are reported here without being judged: 1 byte gives 8 bits and 2 give 16.
    // Decoding is where anything but 1 byte is refused.
    bitsPerChannel = 8 * file.getBytesPerChannel();
    grayscale = file.isGrayscale();
    alpha = file.hasAlpha();
    file.close();
}

bool KXIffReader::getPixels(const kx::Vec2<int>& lower, const kx::Vec2<int>& upper,
                            void* destination, const kx::ColorSerializer& serializer) {
    // Image messages go to channel 3.
    constexpr int channel = kx::kChannelShading;
    kx::HostIffFile file;
    if (!file.open(fileName)) {
        printMessage(kx::ERROR, channel, "Error opening file %s in IffReader", fileName.c_str());
        return false;
    }
    int fileWidth = 0, fileHeight = 0;
    // The image is read before its size is asked for, and a failure of either gives the same
    // error.
    if (!file.readImage() || !file.getSize(fileWidth, fileHeight)) {
        printMessage(kx::ERROR, channel, "Error reading file %s in IffReader", fileName.c_str());
        return false;
    }
    const int bytes = file.getBytesPerChannel();
    if (bytes != 1) {
        printMessage(kx::ERROR, channel,
                     "Unsupported bytes per channel (%d) in file %s in IffReader", bytes,
                     fileName.c_str());
        return false;
    }
    const uint8_t* map = file.getPixelMap();
    if (!map) {
        printMessage(kx::ERROR, channel,
                     "Error reading file %s in IffReader (getPixelMap() returned 0)",
                     fileName.c_str());
        // Besides the logged error, the kinds the file claims to be go to stdout, flushed at once
        // so that they show even if the process ends soon after.
        if (file.isRGB()) std::fputs("ir.isRGB!\n", stdout);
        if (file.isGrayscale()) std::fputs("ir.isGrayscale!\n", stdout);
        if (file.hasAlpha()) std::fputs("ir.hasAlpha!\n", stdout);
        std::fflush(stdout);
        return false;
    }
    // The file may have changed since the constructor: check against its
    // own size.
    if (lower.x < 0 || lower.y < 0 || upper.x >= fileWidth || upper.y >= fileHeight ||
        lower.x > upper.x || lower.y > upper.y) {
        printMessage(kx::ERROR, channel,
                     "Pixel rectangle outside the image of file %s in IffReader", fileName.c_str());
        return false;
    }

    auto* out = static_cast<unsigned char*>(destination);
    const size_t step = size_t(serializer.getBytesPerPixel());
    for (int y = lower.y; y <= upper.y; ++y) {
        for (int x = lower.x; x <= upper.x; ++x) {
            // The stride is the width of the file as opened now, because the map was laid out with
            // it. With a width of 10, pixel (3, 2) starts at byte 4 * (2 * 10 + 3) = 92.
            const uint8_t* bgra = map + 4 * (size_t(y) * size_t(fileWidth) + size_t(x));
            // Swaps blue and red, as the map holds B, G, R, A and byteRgbaToColor is given R, G,
            // B, A.
            const uint8_t rgba[4] = {bgra[2], bgra[1], bgra[0], bgra[3]};
            kx::Color color;
            serializer.store(byteRgbaToColor(rgba, color), out);
            out += step;
        }
    }
    return true;
}

// Ignores the four option strings. The constructor writes straight into `info`, and a reader that
// reports failure is deleted here, so the caller receives either a usable reader to own or null.
kx::ImageReader* KXIffFactory::createReader(const std::string& fileName, const std::string&,
                                            const std::string&, const std::string&,
                                            const std::string&, kx::ImageFormatInfo& info) {
    bool ok = false;
    auto* reader = new KXIffReader(fileName, ok, info.bitsPerChannel, info.grayscale, info.alpha);
    if (ok) return reader;
    delete reader;
    return nullptr;
}
