/*
 * Rescales the values of a baked layer so that they span 0 to 1, measured per shape or over the
 * image. A first sweep finds the instance under each baked pixel and gathers its value ranges;
 * these are widened where too narrow and united into an image range. A second sweep writes the
 * rescaled pixels to a new custom-float layer, which takes the old one's place and name. The
 * ranges stay in instanceRanges, from which storeMinMaxData builds the record attached to the
 * frame.
 */
#include "frontend/ShapeNormalizationFilter.h"

#include "config/MinMaxSettings.h"
#include "core/Log.h"
#include "frame/Frame.h"
#include "frame/LinearMemoryLayerCF.h"
#include "frame/CFFromColorLayer.h"
#include "frame/LayerCacheGCT.h"
#include "frame/post/BakeLayerCaches.h"
#include "frontend/interfaces/RenderIOInterface.h"
#include "raytrace/UVLookup.h"
#include "scene/Instance.h"

#include <algorithm>
#include <limits>
#include <memory>

namespace kx {

namespace {

// Narrower ranges are stretched to this span, so small differences are not blown up to full
// contrast: 0.40 to 0.42 becomes 0.40 to 0.45, and 0.42 maps to about 0.4 instead of 1.
constexpr float kMinimumSpan = 0.05f;

// Channels come in groups of four, the last of each being alpha: 3, 7, 11 and so on.
bool isAlphaChannel(int32_t c) { return (c + 1) % 4 == 0; }

void merge(ShapeNormalizationFilter::Range& into, const ShapeNormalizationFilter::Range& range) {
    into.first = std::min(into.first, range.first);
    into.second = std::max(into.second, range.second);
}

} // namespace

ShapeNormalizationFilter::ShapeNormalizationFilter(const UVLookup* lookup, const std::string& passName,
                                                   const std::string& depthName, bool minMax, bool perChannel,
                                                   bool perShape, const Region& pixelRegion)
    : FrameCommand("Shape Normalization Filter", INFO, false), lookup(lookup), passName(passName),
      depthName(depthName), minMax(minMax), perChannel(perChannel), perShape(perShape), pixelRegion(pixelRegion) {}

// The neutral start for merge. With minMax both ends are inverted, so the first value sets them;
// without it the low end is fixed at 0 and only the maximum is measured. For values from 0.2 to
// 0.8, 0.4 then maps to 0.4 / 0.8 = 0.5, but with minMax to 0.2 / 0.6 = 0.33.
ShapeNormalizationFilter::Range ShapeNormalizationFilter::startRange() const {
    constexpr float largest = std::numeric_limits<float>::max();
    return Range(minMax ? largest : 0.0f, -largest);
}

bool ShapeNormalizationFilter::execute(Frame& frame, const std::vector<LayerObserver*>& observers,
                                       RenderIOInterface& io) {
    std::unique_ptr<CFFromColorLayer> colorView;
    CustomFloatLayer* source = frame.getCustomFloatLayer(passName);
    if (LayerT<Color>* color = frame.getColorLayer(passName)) {
        // The view lets a colour layer be read as float channels like a custom-float one, so the
        // rest of the method needs only one path.
        colorView = std::make_unique<CFFromColorLayer>("temp", color);
        source = colorView.get();
    }
    const Vec2<int> size = frame.getResolution();
    const int32_t W = size.x;
    const int32_t H = size.y;
    const int32_t N = source ? source->getNumChannels() : 0;
    // Three rows of 64-pixel tiles of N floats.
    const auto budget =
        static_cast<uint32_t>(std::clamp<int64_t>(int64_t{W} * N * 192, 5000000, 100000000));
    const auto depth = openDepthCache(frame, depthName, budget);
    if (!source || !depth) {
        printMessage(ERROR, kChannelGeneral, "Source layer %s not found in shape normalization filter",
                     passName.c_str());
        return false;
    }
    LayerCacheGCCFT<kLayerCacheReadOnly> values(*source, budget, kBakeFilterTileShift);
    const size_t pairs = perChannel ? static_cast<size_t>(N) : 1;
    const float w = static_cast<float>(W);
    const float h = static_cast<float>(H);
    UVLookupCache cache;
    // Gives the instance whose UV triangle covers a pixel, or null. The lookup gets the pixel's
    // centre and its box: with no region offset and a width of 4, x = 1 has its centre at 0.375
    // and its box from 0.25 to 0.5.
    const auto instanceAt = [&](int32_t x, int32_t y) -> const Instance* {
        if (!lookup) return nullptr;
        const float X = static_cast<float>(x + pixelRegion.x0);
        const float Y = static_cast<float>(y + pixelRegion.y0);
        const Vec2<float> point((X + 0.5f) / w, (Y + 0.5f) / h);
        const Vec2<float> lo(X / w, Y / h);
        const Vec2<float> hi(X / w + 1.0f / w, Y / h + 1.0f / h);
        UVTriangleEntry hit;
        if (!lookup->findTriangle(point, hit, cache, &lo, &hi)) return nullptr;
        return hit.instance;
    };
    // Here a "Z" of exactly 0 counts as empty.
    const auto baked = [&](int32_t x, int32_t y) { return *depth->getPixel(x, y) > 0.0f; };

    // Ranges of an earlier execute must not leak into this one.
    instanceRanges.clear();
    for (int32_t y = 0; y < H; ++y) {
        io.setProgress(0.5f * static_cast<float>(y) / h);
        for (int32_t x = 0; x < W; ++x) {
            if (!baked(x, y)) continue;
            const Instance* instance = instanceAt(x, y);
            if (!instance) {
                printMessage(DEBUG, kChannelGeneral, "No instance found in sampled pixel %d, %d", x, y);
                continue;
            }
            std::vector<Range>& entry = instanceRanges[instance];
            if (entry.empty()) entry.assign(pairs, startRange());
            const float* texel = values.getPixel(x, y);
            Range running = startRange();
            for (int32_t c = 0; c < N; ++c) {
                if (isAlphaChannel(c)) continue;
                if (minMax) running.first = std::min(running.first, texel[c]);
                running.second = std::max(running.second, texel[c]);
                // Per channel, the running range is merged and restarted after each colour
                // channel. Otherwise it grows over all of them and is merged once below, so that
                // one scale serves the whole pixel.
                if (perChannel) {
                    merge(entry[static_cast<size_t>(c)], running);
                    running = startRange();
                }
            }
            if (!perChannel) merge(entry[0], running);
        }
    }

    std::vector<Range> imageRange(pairs, startRange());
    for (auto& [instance, entry] : instanceRanges) {
        for (size_t i = 0; i < entry.size(); ++i) {
            Range& pair = entry[i];
            // The negated test also catches a difference that is NaN.
            if (!(pair.second - pair.first >= kMinimumSpan)) pair.second = pair.first + kMinimumSpan;
            // Without minMax the low end keeps its starting 0.
            if (minMax) imageRange[i].first = std::min(imageRange[i].first, pair.first);
            imageRange[i].second = std::max(imageRange[i].second, pair.second);
        }
    }

    auto result = std::make_unique<LinearMemoryLayerCF>(passName, Vec2<int>(W, H), N);
    result->addObservers(observers);
    bool intact = true;
    {
        LayerCacheGCCFT<kLayerCacheWriteOnly> out(*result, budget, kBakeFilterTileShift);
        std::vector<float> target(static_cast<size_t>(N), 0.0f);
        for (int32_t y = 0; y < H; ++y) {
            io.setProgress(0.5f * static_cast<float>(y) / h + 0.5f);
            for (int32_t x = 0; x < W; ++x) {
                // Pixels that were not baked are written as 0 in every channel, alpha included.
                std::fill(target.begin(), target.end(), 0.0f);
                if (baked(x, y)) {
                    const std::vector<Range>* ranges = &imageRange;
                    if (perShape) {
                        // A pixel without an instance finds no entry, since null is never stored
                        // as a key, and falls back to the image range. Such pixels were not
                        // measured, so their results can lie outside 0 to 1.
                        const auto found = instanceRanges.find(instanceAt(x, y));
                        if (found != instanceRanges.end()) ranges = &found->second;
                    }
                    const float* texel = values.getPixel(x, y);
                    for (int32_t c = 0; c < N; ++c) {
                        if (isAlphaChannel(c)) {
                            target[static_cast<size_t>(c)] = texel[c];
                            continue;
                        }
                        // The equality test below still matters after the widening: at 10000000 a
                        // float cannot hold an added 0.05, so both ends stay equal and the
                        // division would be by 0.
                        const Range& r = (*ranges)[perChannel ? static_cast<size_t>(c) : 0];
                        target[static_cast<size_t>(c)] =
                            r.second == r.first ? 1.0f : (texel[c] - r.first) / (r.second - r.first);
                    }
                }
                out.setPixel(x, y, target.data());
            }
        }
        // Flushed before the result is handed over; on a failure the frame keeps its old layer.
        intact = out.flush() && values.flush() && depth->flush();
    }
    if (!intact) return false;
    // The new layer has the same name, which must be free before addLayer can take it.
    frame.deleteLayer(passName);
    colorView.reset();
    if (!frame.addLayer(result.get())) return false;
    // The frame holds the layer from here on, so the pointer gives it up only after addLayer has
    // succeeded.
    static_cast<void>(result.release());
    storeMinMaxData(frame, imageRange);
    return true;
}

void ShapeNormalizationFilter::storeMinMaxData(Frame& frame, const std::vector<Range>& imageRange) const {
    auto root = std::make_unique<MinMaxRoot>();
    for (const auto& [instance, entry] : instanceRanges) {
        MinMax shape;
        shape.shape.set(instance->getName());
        // Channel 0 is never alpha, so it can start the shape's overall range, which the loop
        // widens by the other colour channels.
        shape.minVal.set(entry[0].first);
        shape.maxVal.set(entry[0].second);
        for (size_t p = 0; p < entry.size(); ++p) {
            // Skipping alpha packs the components: with 8 channels there are 6, and component 3
            // belongs to channel 4.
            if (isAlphaChannel(static_cast<int32_t>(p))) continue;
            if (perShape) {
                CompMinMax component;
                component.minVal.set(entry[p].first);
                component.maxVal.set(entry[p].second);
                shape.ComponentMinMaxVec.addClone(component);
            }
            shape.minVal.set(std::min(shape.minVal.get(), entry[p].first));
            shape.maxVal.set(std::max(shape.maxVal.get(), entry[p].second));
        }
        root->minMaxVec.addClone(shape);
    }
    // Components are stored once, at the level that did the scaling: with each shape when perShape
    // is set, otherwise here for the image.
    if (!perShape) {
        for (size_t p = 0; p < imageRange.size(); ++p) {
            if (isAlphaChannel(static_cast<int32_t>(p))) continue;
            CompMinMax component;
            component.minVal.set(imageRange[p].first);
            component.maxVal.set(imageRange[p].second);
            root->imgMinMaxVec.addClone(component);
        }
    }
    frame.setData("MinMaxData", root.release());
}

} // namespace kx
