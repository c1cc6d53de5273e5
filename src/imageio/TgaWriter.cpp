/*
 * Writes a layer as an uncompressed Targa image: an 18-byte header, then 8-bit BGR or BGRA rows
 * without padding. The bytes go to the path a StagedFile gives, and it is committed only after the
 * stream has closed without an error. Failures return false with an ERROR naming the requested
 * file.
 */
#include "imageio/ImageWriters.h"

#include "core/Log.h"
#include "frame/Layer.h"
#include "imageio/EightBitRows.h"
#include "core/StagedFile.h"

#include <fstream>

bool writeTGA(const std::string& fileName, kx::LayerT<kx::Color>& layer, bool alpha,
              const kx::ColorCorrectionSettingsBase& correction, bool dither) {
    constexpr int channel = kx::kChannelShading; // image writer messages
    const int width = layer.getResolution().x, height = layer.getResolution().y;
    // The header holds 16-bit sizes; a larger layer would be stored wrapped.
    if (width < 0 || height < 0 || width > 65535 || height > 65535) {
        printMessage(kx::ERROR, channel, "Layer %s of %d x %d pixels is too large for %s",
                     layer.getName().c_str(), width, height, fileName.c_str());
        return false;
    }
    kx::StagedFile staged(fileName);
    std::ofstream out(staged.path(), std::ios::binary | std::ios::trunc);
    if (!out) {
        printMessage(kx::ERROR, channel, "Could not open output file: %s", fileName.c_str());
        return false;
    }

    uint8_t header[18] = {};
    header[2] = 2; // uncompressed true-colour
    // Sizes are stored low byte first: a width of 300 gives 44 here and 1 in the next byte.
    header[12] = static_cast<uint8_t>(width);
    header[13] = static_cast<uint8_t>(width >> 8);
    header[14] = static_cast<uint8_t>(height);
    header[15] = static_cast<uint8_t>(height >> 8);
    header[16] = alpha ? 32 : 24;
    header[17] = alpha ? 8 : 0; // attribute bits; origin bottom left
    out.write(reinterpret_cast<const char*>(header), sizeof header);

    kx::EightBitRows rows(layer, alpha, kx::ByteOrder::BGR, correction, dither, 16, 0);
    const std::streamsize rowBytes = std::streamsize(width) * (alpha ? 4 : 3);
    // Rows go out with y ascending, which has to agree with the bottom-left origin declared in
    // header[17].
    for (int y = 0; y < height; ++y)
        out.write(reinterpret_cast<const char*>(rows.pack(y)), rowBytes);
    // Closing flushes the last buffered bytes, so a full disk shows in the stream state before the
    // commit is tried.
    out.close();
    if (!out || !staged.commit()) {
        printMessage(kx::ERROR, channel, "Could not write output file: %s", fileName.c_str());
        return false;
    }
    return true;
}
