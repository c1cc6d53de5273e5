// The OpenEXR writers of rendered layers: one colour layer as a tiled file,
// and every layer of a frame in one tiled file that marks which tiles hold
// anything but background.
//
// Both write 32-bit float channels, ZIP-compressed, single-level tiles, the
// image turned upside down (a file's row 0 is its top row). They read the
// layers one tile at a time through readRegion, so that layers in mapped
// storage are never copied whole. The file is written under a temporary name
// beside the target and moved into place when complete; a failure (the
// library's messages, a refused channel name, memory) is logged on the
// general channel and gives false, leaving an existing file as it was. Both
// run on the calling thread and keep no state.
#pragma once

#include "core/Color.h"

#include <string>

namespace kx {
class Frame;
template <typename T>
class LayerT;
} // namespace kx

// Name of the multi-layer file's string attribute: one '1' (active) or '0'
// character per 32 x 32 tile, tile rows from the top of the image, each row
// from the left.
inline constexpr const char* kActiveTilesAttribute = "KAXWORKS_ACTIVETILES_PLAIN_TEXT";

// `layer` in 64 x 64 tiles with the channels "R", "G", "B" and, with
// `alpha`, "A".
bool writeColorLayerExr(const std::string& fileName, kx::LayerT<kx::Color>& layer, bool alpha);

// Every layer of `frame` not excluded from files, in name order, in 32 x 32
// tiles: bool layers (as 0 and 1) and float layers as one channel named like
// the layer, colour layers as name.R, name.G, name.B (and name.A with
// `alpha`), custom-float layers as name0, name1, .... A tile is inactive in
// the attribute when the float layer "Z" averages -1 or less over it; every
// tile is written. False, with no file, for a frame without such layers or
// with a layer of unknown kind.
bool writeFrameTiledExr(const std::string& fileName, kx::Frame& frame, bool alpha);

// layerName + "." + letter.
[[nodiscard]] std::string makeColorChannelName(const std::string& layerName, char letter);
// layerName followed by the decimal index, no separator.
[[nodiscard]] std::string makeComponentChannelName(const std::string& layerName, int index);
