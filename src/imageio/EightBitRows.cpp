/*
 * Serves a layer as packed 8-bit rows: pack reads and corrects a whole band when the wanted row is
 * outside the one held, then quantises that single row into a buffer that each call reuses.
 */
#include "imageio/EightBitRows.h"

#include "frame/Layer.h"
#include "frame/RegionOps.h"
#include "imageio/ColorCorrection.h"

#include <algorithm>

namespace kx {

EightBitRows::EightBitRows(LayerT<Color>& layer, bool alpha, ByteOrder order,
                           const ColorCorrectionSettingsBase& correction, bool dither, int bandRows,
                           size_t rowBytes)
    : layer(layer), alpha(alpha), order(order), dither(dither), width(layer.getResolution().x),
      height(layer.getResolution().y), bandRows(std::max(bandRows, 1)),
      corrector(createColorCorrection(correction)) {
    const size_t columns = size_t(std::max(width, 0));
    band.resize(columns * size_t(this->bandRows));
    // Zeroed only here: pack overwrites just the pixel bytes, so the padding stays zero. Five RGB
    // pixels with rowBytes 16 leave one such byte.
    row.assign(std::max(rowBytes, columns * (alpha ? 4 : 3)), 0);
}

EightBitRows::~EightBitRows() = default;

const uint8_t* EightBitRows::pack(int y) {
    if (bandStart < 0 || y < bandStart || y >= bandStart + bandRows) {
        bandStart = y;
        layer.readRegion(makeRegion(0, y, width, std::min(y + bandRows, height)), band.data(),
                         width);
        // A last, shorter band corrects a few stale rows as well; they are
        // never packed.
        corrector->correctInPlace(band);
    }
    packEightBitRow(band.data() + size_t(y - bandStart) * size_t(width), width, alpha, order,
                    dither, generator, row.data());
    return row.data();
}

} // namespace kx
