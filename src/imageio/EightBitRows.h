// The common last step of the 8-bit writers: colours (already corrected)
// quantised with dithering and stored as bytes in the file's channel order.
#pragma once

#include "core/Color.h"
#include "core/MersenneTwister.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kx {

class ColorCorrectionInterface;
class ColorCorrectionSettingsBase;
template <typename T>
class LayerT;

// Seed of the dither generator of the 8-bit writers.
inline constexpr uint32_t kDitherSeed = 5489;

enum class ByteOrder { BGR, RGB };

// Quantises `count` colours with colorQuantize8Bit (four draws per pixel
// when dithering, alpha included) and stores 3 bytes per pixel, 4 with
// `alpha`. Returns the end of the bytes written.
inline uint8_t* packEightBitRow(const Color* colors, int count, bool alpha, ByteOrder order,
                                bool dither, MersenneTwister& generator, uint8_t* out) {
    for (int i = 0; i < count; ++i) {
        Color c = colors[i];
        colorQuantize8Bit(c, generator, dither);
        const uint8_t r = static_cast<uint8_t>(c.r), g = static_cast<uint8_t>(c.g),
                      b = static_cast<uint8_t>(c.b);
        *out++ = order == ByteOrder::BGR ? b : r;
        *out++ = g;
        *out++ = order == ByteOrder::BGR ? r : b;
        if (alpha) *out++ = static_cast<uint8_t>(c.a);
    }
    return out;
}

// The rows of a layer as bytes of an 8-bit file: read a band of rows at a
// time, corrected and packed with one dither generator for the whole file,
// so the draws follow the order in which rows are asked for. Only reads the
// layer; one writer uses it on one thread.
class EightBitRows {
public:
    // `bandRows` rows are read at once, from the first row asked for that
    // lies outside the band held; `rowBytes` (at least the packed pixels)
    // pads each row with zeros.
    EightBitRows(LayerT<Color>& layer, bool alpha, ByteOrder order,
                 const ColorCorrectionSettingsBase& correction, bool dither, int bandRows,
                 size_t rowBytes);
    ~EightBitRows();
    EightBitRows(const EightBitRows&) = delete;
    EightBitRows& operator=(const EightBitRows&) = delete;

    // The bytes of layer row `y` (0 to height - 1), valid until the next call.
    const uint8_t* pack(int y);

private:
    LayerT<Color>& layer;
    bool alpha;
    ByteOrder order;
    bool dither;
    int width;
    int height;
    int bandRows;
    int bandStart = -1;
    std::unique_ptr<ColorCorrectionInterface> corrector;
    MersenneTwister generator{kDitherSeed};
    std::vector<Color> band;
    std::vector<uint8_t> row;
};

} // namespace kx
