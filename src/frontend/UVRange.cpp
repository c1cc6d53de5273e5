/*
 * Chooses the rectangle of UV space a texture bake covers and works out the share of it that one
 * render region fills. computeBakeUVRange takes the box from the settings or, for the entire
 * range, folds the targets' stored bounds together through unionUVRange. mapRegionToUVRange scales
 * a region's edges linearly into such a box. Nothing is kept between calls.
 */
#include "frontend/UVRange.h"

#include "config/TextureBakeSettings.h"
#include "scene/Instance.h"
#include "scene/Shape.h"

#include <algorithm>

namespace kx {

namespace {

// A box of zero size still counts as valid; a reversed axis or a NaN edge does not, because both
// comparisons have to hold.
UVRangeBox makeBox(const Vec2<float>& min, const Vec2<float>& max) {
    return UVRangeBox{min, max, min.x <= max.x && min.y <= max.y};
}

float area(const UVRangeBox& box) { return (box.max.y - box.min.y) * (box.max.x - box.min.x); }

// The stored bounds of the default UV set of the instance's shape; an empty
// box when the shape has none for that set.
UVRangeBox targetBounds(const Instance& instance) {
    const Shape* shape = instance.shape;
    if (!shape || !shape->vertexList) return makeBox(Vec2<float>(), Vec2<float>());
    const uint64_t set = shape->vertexList->getDefaultUVSet();
    if (set >= shape->uvBounds.size()) return makeBox(Vec2<float>(), Vec2<float>());
    Vec2<float> min;
    Vec2<float> max;
    shape->getUVBounds(set, min, max);
    return makeBox(min, max);
}

} // namespace

UVRangeBox computeBakeUVRange(const std::vector<const Instance*>& targets, const TextureBakeSettingsBase& settings) {
    switch (settings.uvRange.get()) {
    case UVRangeEntire: {
        UVRangeBox range = makeBox(Vec2<float>(), Vec2<float>());
        bool first = true;
        for (const Instance* target : targets) {
            if (!target) continue;
            const UVRangeBox bounds = targetBounds(*target);
            // The union drops boxes without area, so an empty target does not pull the range to
            // the origin: (0, 0) to (0, 0) joined with (2, 2) to (3, 3) gives (2, 2) to (3, 3).
            range = first ? bounds : unionUVRange(range, bounds);
            first = false;
        }
        return range;
    }
    case UVRangeSpecified:
        return makeBox(Vec2<float>(settings.uMin.get(), settings.vMin.get()),
                       Vec2<float>(settings.uMax.get(), settings.vMax.get()));
    default:
        return makeBox(Vec2<float>(0.0f, 0.0f), Vec2<float>(1.0f, 1.0f));
    }
}

UVRangeBox mapRegionToUVRange(const UVRangeBox& range, const Region& full, const Region& region) {
    const float fullWidth = static_cast<float>(full.x1 - full.x0);
    const float fullHeight = static_cast<float>(full.y1 - full.y0);
    if (!(fullWidth > 0.0f) || !(fullHeight > 0.0f)) return UVRangeBox{range.min, range.max, false};
    const Vec2<float> scale((range.max.x - range.min.x) / fullWidth, (range.max.y - range.min.y) / fullHeight);
    // Offsets count from full's corner, so full need not start at 0. With full x 100 to 200, range
    // u 0 to 2 and region x 125 to 150, scale.x is 0.02 and u runs from 0.5 to 1.
    const Vec2<float> min(static_cast<float>(region.x0 - full.x0) * scale.x + range.min.x,
                          static_cast<float>(region.y0 - full.y0) * scale.y + range.min.y);
    const Vec2<float> max(static_cast<float>(region.x1 - full.x0) * scale.x + range.min.x,
                          static_cast<float>(region.y1 - full.y0) * scale.y + range.min.y);
    return makeBox(min, max);
}

UVRangeBox unionUVRange(const UVRangeBox& a, const UVRangeBox& b) {
    if (area(a) == 0.0f) return b;
    if (area(b) == 0.0f) return a;
    return makeBox(Vec2<float>(std::min(a.min.x, b.min.x), std::min(a.min.y, b.min.y)),
                   Vec2<float>(std::max(a.max.x, b.max.x), std::max(a.max.y, b.max.y)));
}

} // namespace kx
