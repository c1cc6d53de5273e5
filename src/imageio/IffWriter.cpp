/*
 * Writes a colour layer, with an optional depth layer, to an IFF file one row at a time. writeIff
 * checks the sizes, opens the library file on a staged path and passes it to writeLines, which
 * sends type, size and sample width, then the header, then the rows from y = 0 up. The file is
 * closed before the staged file is committed, and the commit is reached after both writing and
 * closing have succeeded.
 */
#include "imageio/IffWriter.h"

#include "core/Log.h"
#include "core/MersenneTwister.h"
#include "frame/Layer.h"
#include "frame/RegionOps.h"
#include "iff/VexaIff.h"
#include "core/StagedFile.h"

#include <vector>

namespace {

// Every library result must be 0; the first that is not ends the write.
bool writeLines(vexa::IffFile* file, kx::LayerT<kx::Color>& color, kx::LayerT<float>* depth,
                bool alpha, bool dither) {
    const int width = color.getResolution().x, height = color.getResolution().y;
    int type = vexa::kIffTypeRGB;
    if (alpha) type |= vexa::kIffTypeAlpha;
    if (depth) type |= vexa::kIffTypeDepth;
    if (vexa::iffSetType(file, type) != 0 || vexa::iffSetSize(file, width, height) != 0 ||
        vexa::iffSetBytesPerChannel(file, 1) != 0 || vexa::iffPutHeader(file) != 0)
        return false;

    // Made once for the whole image, not once a row, and from a fixed seed, so every file starts
    // from the same generator state.
    kx::MersenneTwister generator(kIffDitherSeed);
    std::vector<kx::Color> colors(static_cast<size_t>(width));
    std::vector<float> z(depth ? size_t(width) : 0);
    // Four bytes a pixel whether or not alpha was asked for; `alpha` changes the type set above,
    // not the layout of the line.
    std::vector<uint8_t> line(size_t(width) * 4);
    for (int y = 0; y < height; ++y) {
        const kx::Region row = kx::makeRegion(0, y, width, y + 1);
        color.readRegion(row, colors.data(), width);
        for (int x = 0; x < width; ++x) {
            kx::Color c = colors[size_t(x)];
            colorQuantize8Bit(c, generator, dither);
            uint8_t* p = line.data() + 4 * size_t(x);
            // Quantisation has to come before these casts: they drop any fraction, and converting
            // a float whose whole part does not fit in a uint8_t is undefined.
            p[0] = static_cast<uint8_t>(c.b);
            p[1] = static_cast<uint8_t>(c.g);
            p[2] = static_cast<uint8_t>(c.r);
            p[3] = static_cast<uint8_t>(c.a);
        }
        if (depth) {
            depth->readRegion(row, z.data(), width);
            // A depth of 4 becomes -0.25, while 0.00005 is not above the threshold and becomes 0,
            // which also keeps zero out of the division. A NaN fails the comparison and becomes 0
            // too.
            for (float& v : z) v = v > 0.0001f ? -1.0f / v : 0.0f;
        }
        if (vexa::iffWriteLine(file, line.data(), depth ? z.data() : nullptr) != 0) return false;
    }
    return vexa::iffEndLines(file) == 0;
}

} // namespace

bool writeIff(const std::string& fileName, kx::LayerT<kx::Color>& color, kx::LayerT<float>* depth,
              bool alpha, bool dither) {
    constexpr int channel = kx::kChannelShading;
    // writeLines reads both layers with row regions built from the colour layer's size, so a depth
    // layer of another size must be turned away here, before any file is opened.
    if (depth && !(depth->getResolution() == color.getResolution())) {
        printMessage(kx::ERROR, channel, "Depth layer %s does not match layer %s in %s",
                     depth->getName().c_str(), color.getName().c_str(), fileName.c_str());
        return false;
    }
    kx::StagedFile staged(fileName);
    vexa::IffFile* file = vexa::iffOpen(staged.path().c_str(), "wb");
    if (!file) {
        printMessage(kx::ERROR, channel, "Could not open output file: %s", fileName.c_str());
        return false;
    }
    const bool written = writeLines(file, color, depth, alpha, dither);
    // Kept apart from the test below so that the file is closed even when writing failed; inside
    // that condition, a false `written` would skip the close.
    const bool closed = vexa::iffClose(file) == 0;
    if (!written || !closed || !staged.commit()) {
        printMessage(kx::ERROR, channel, "Could not write output file: %s", fileName.c_str());
        return false;
    }
    return true;
}

bool writeIffColor(const std::string& fileName, kx::LayerT<kx::Color>& color, bool alpha,
                   bool dither) {
    return writeIff(fileName, color, nullptr, alpha, dither);
}
