// Copying a rectangle of a frame's layers into new layers of the
// rectangle's size.
#pragma once

#include "core/Region.h"

#include <string>

namespace kx {
class Frame;
class Layer;
} // namespace kx

// Bool, float and colour layers are cropped into tiled layers with 64 x 64
// tiles, custom-float layers into linear layers of the same channel count,
// whatever the kind of the source. Failures print an ERROR on the general
// channel. The region lies inside the source layers; its valid flag is not
// read. Called on the command thread; each crop holds one band of 64 rows
// of the region in memory at a time.
namespace FrameUtils {

// A new layer named `name`, of resolution (x1 - x0, y1 - y0), holding that
// region of the frame's layer `name`; owned by the caller, in no frame and
// without observers. Null when the layer is missing, of an unknown kind,
// the region is inverted or the copy could not be stored.
[[nodiscard]] kx::Layer* crop(kx::Frame& frame, const kx::Region& region, const std::string& name);

// Resets `destination` to the region's size, then gives it the cropped
// layer `name` of `source` alone (nothing when the crop failed). The two
// frames must differ.
void crop(kx::Frame& source, kx::Frame& destination, const kx::Region& region, const std::string& name);

// Resets `destination` to the region's size, then gives it a cropped copy
// of every layer of `source`, in name order; a layer whose crop fails is
// reported and left out. The two frames must differ.
void crop(kx::Frame& source, kx::Frame& destination, const kx::Region& region);

} // namespace FrameUtils
