/*
 * Checks the two filter size components separately, so a bad width leaves a good height as set,
 * then allocates the filter class that the settings select.
 */
#include "sampling/Filter.h"

#include "config/AASettings.h"
#include "core/Log.h"

namespace kx {

namespace {

float usableSize(float size, const char* axis) {
    // NaN fails the comparison and infinity fails isfinite, so both end as 1, as 0 and -2 do.
    if (size > 0.0f && std::isfinite(size)) return size;
    printMessage(WARNING, kChannelGeneral, "filterSize %s %f is not a positive size, using 1", axis, size);
    return 1.0f;
}

} // namespace

Filter* createSampleFilter(const AASettingsBase& settings) {
    const float width = usableSize(settings.filterSize.get().x, "x");
    const float height = usableSize(settings.filterSize.get().y, "y");
    switch (settings.filter.get()) {
    case FilterBox: return new BoxFilter(width, height);
    case FilterTriangle: return new TriangleFilter(width, height);
    default: return new GaussFilter(width, height);
    }
}

} // namespace kx
