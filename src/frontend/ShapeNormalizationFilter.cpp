#include "frontend/ShapeNormalizationFilter.h"

#include "config/MinMaxSettings.h"
#include "core/Log.h"
#include "frame/Frame.h"
#include "frame/LinearMemoryLayerCF.h"
#include "frame/post/BakeLayerImage.h"
#include "frontend/interfaces/RenderIOInterface.h"
#include "raytrace/UVLookup.h"
#include "scene/Instance.h"

#include <algorithm>
#include <limits>
#include <memory>

namespace kx {

namespace {

constexpr float kMinimumSpan = 0.05f;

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

ShapeNormalizationFilter::Range ShapeNormalizationFilter::startRange() const {
    constexpr float largest = std::numeric_limits<float>::max();
    return Range(minMax ? largest : 0.0f, -largest);
}

bool ShapeNormalizationFilter::execute(Frame& frame, const std::vector<LayerObserver*>& observers,
                                       RenderIOInterface& io) {
    BakeLayerImage source;
    std::vector<float> depth;
    if (!source.read(frame, passName) || !readDepthLayer(frame, depthName, depth)) {
        printMessage(ERROR, kChannelGeneral, "Source layer %s not found in shape normalization filter",
                     passName.c_str());
        return false;
    }
    const int32_t W = source.width;
    const int32_t H = source.height;
    const int32_t N = source.channels;
    const size_t pairs = perChannel ? static_cast<size_t>(N) : 1;
    const float w = static_cast<float>(W);
    const float h = static_cast<float>(H);
    UVLookupCache cache;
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
    const auto baked = [&](int32_t x, int32_t y) {
        return depth[static_cast<size_t>(y) * static_cast<size_t>(W) + static_cast<size_t>(x)] > 0.0f;
    };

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
            const float* values = source.texel(x, y);
            Range running = startRange();
            for (int32_t c = 0; c < N; ++c) {
                if (isAlphaChannel(c)) continue;
                if (minMax) running.first = std::min(running.first, values[c]);
                running.second = std::max(running.second, values[c]);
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
            if (!(pair.second - pair.first >= kMinimumSpan)) pair.second = pair.first + kMinimumSpan;
            if (minMax) imageRange[i].first = std::min(imageRange[i].first, pair.first);
            imageRange[i].second = std::max(imageRange[i].second, pair.second);
        }
    }

    auto result = std::make_unique<LinearMemoryLayerCF>(passName, Vec2<int>(W, H), N);
    result->addObservers(observers);
    std::vector<float> out(static_cast<size_t>(W) * static_cast<size_t>(H) * static_cast<size_t>(N), 0.0f);
    for (int32_t y = 0; y < H; ++y) {
        io.setProgress(0.5f * static_cast<float>(y) / h + 0.5f);
        for (int32_t x = 0; x < W; ++x) {
            if (!baked(x, y)) continue; // all zeros
            const std::vector<Range>* ranges = &imageRange;
            if (perShape) {
                const auto found = instanceRanges.find(instanceAt(x, y));
                if (found != instanceRanges.end()) ranges = &found->second;
            }
            const float* values = source.texel(x, y);
            float* target = out.data() + (static_cast<size_t>(y) * static_cast<size_t>(W) + static_cast<size_t>(x)) *
                                             static_cast<size_t>(N);
            for (int32_t c = 0; c < N; ++c) {
                if (isAlphaChannel(c)) {
                    target[c] = values[c];
                    continue;
                }
                const Range& r = (*ranges)[perChannel ? static_cast<size_t>(c) : 0];
                target[c] = r.second == r.first ? 1.0f : (values[c] - r.first) / (r.second - r.first);
            }
        }
    }
    result->pasteRegion(Region{0, 0, W, H, true}, out.data(), -1);
    frame.deleteLayer(passName);
    if (!frame.addLayer(result.get())) return false;
    static_cast<void>(result.release());
    storeMinMaxData(frame, imageRange);
    return true;
}

void ShapeNormalizationFilter::storeMinMaxData(Frame& frame, const std::vector<Range>& imageRange) const {
    auto root = std::make_unique<MinMaxRoot>();
    for (const auto& [instance, entry] : instanceRanges) {
        MinMax shape;
        shape.shape.set(instance->getName());
        shape.minVal.set(entry[0].first);
        shape.maxVal.set(entry[0].second);
        for (size_t p = 0; p < entry.size(); ++p) {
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
