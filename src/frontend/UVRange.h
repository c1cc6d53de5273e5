// The UV range a texture bake renders, and its mapping onto render regions.
#pragma once

#include "core/Region.h"
#include "core/Vec.h"

#include <vector>

namespace kx {

class Instance;
class TextureBakeSettingsBase;

// A float box in UV space; valid when min <= max on both axes.
struct UVRangeBox {
    Vec2<float> min;
    Vec2<float> max;
    bool valid = false;
};

// The range by the settings' uvRange: "Default" (and any unknown value) the
// unit square; "Entire" the union over the targets, in order, of the UV
// bounds of each shape's default UV set ((0, 0) to (0, 0) without targets;
// a shape without bounds for that set counts as empty); "Specified" the
// settings' (uMin, vMin) to (uMax, vMax).
[[nodiscard]] UVRangeBox computeBakeUVRange(const std::vector<const Instance*>& targets,
                                            const TextureBakeSettingsBase& settings);
// The part of `range` that `region` covers when `full` spans all of it.
// Invalid when `full` has no width or no height.
[[nodiscard]] UVRangeBox mapRegionToUVRange(const UVRangeBox& range, const Region& full, const Region& region);
// b when a has zero area, else a when b has, else the box over both.
[[nodiscard]] UVRangeBox unionUVRange(const UVRangeBox& a, const UVRangeBox& b);

} // namespace kx
