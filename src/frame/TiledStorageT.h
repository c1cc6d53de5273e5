// Where a tiled layer keeps its tiles while they are out of its cache.
#pragma once

#include "core/Vec.h"

#include <string>

namespace kx {

// Whole tiles in and out by tile column and row. A tile buffer holds tile
// width x tile height elements, row after row.
template <typename T>
class TiledStorageT {
public:
    virtual ~TiledStorageT() = default;
    // Stores the tile; false when it could not be written. `name` is the
    // layer's name, which a storage may ignore.
    [[nodiscard]] virtual bool writeTile(const std::string& name, int tileColumn, int tileRow,
                                         const T* source) = 0;
    // Loads the tile into `destination`; false when it could not be read.
    [[nodiscard]] virtual bool readTile(const std::string& name, int tileColumn, int tileRow,
                                        T* destination) = 0;
    // (tile width, tile height) in pixels.
    [[nodiscard]] virtual Vec2<int> getTileSize() const = 0;
};

} // namespace kx
