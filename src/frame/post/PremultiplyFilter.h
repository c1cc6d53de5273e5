// The post filter that divides a rendered layer by its alpha after taking
// out the share of the background colour.
#pragma once

#include "core/Color.h"
#include "frame/LayerCacheGCT.h"
#include "frame/post/PostFilter.h"

#include <memory>
#include <string>
#include <vector>

namespace kx {

class Layer;

// Works on a colour layer, or on each group of four channels of a
// custom-float layer (a short last group reads alpha 1, so it passes
// unchanged). The result is built in a new layer named after the source
// with "_premultiply" appended, which finish puts in the source's place.
// Pixels with alpha above the threshold become ((c - background x (1 - a))
// / a, a); the others are copied. Source and result are reached through
// layer caches of 64 x 64 tiles that hold three rows of tiles of the frame.
class PremultiplyFilter final : public PostFilter {
public:
    PremultiplyFilter(const std::string& sourceName, float threshold, const Color& background);
    ~PremultiplyFilter() override;

    // Makes the result layer (a tiled colour layer, or a linear custom-float
    // layer of the source's channel count) unless the frame already has one
    // of that kind under its name, and attaches the observers to it. False
    // when the source or the result layer is missing or of another kind
    // (an ERROR for a missing source).
    bool init(Frame& frame, const std::vector<LayerObserver*>& observers) override;
    // Any pixel of the frame, in any order; false outside it or before init.
    bool process(int32_t x, int32_t y) override;
    // Writes every cached tile of the result back, deletes the source and
    // renames the result to the source's name. False, leaving both layers
    // in the frame, when the result or the source lost pixels in storage.
    bool finish(Frame& frame, const std::vector<LayerObserver*>& observers) override;

    [[nodiscard]] const std::string& getOutputName() const { return outputName; }
    // Bytes of pixels each cache may hold, set by init: three rows of 64 x
    // 64 colour tiles across `width`, within 5,000,000 and 100,000,000.
    [[nodiscard]] static uint32_t cacheBudgetFor(int32_t width);

private:
    using ReadCache = LayerCacheGCT<Color, kLayerCacheReadOnly>;
    using WriteCache = LayerCacheGCT<Color, kLayerCacheWriteOnly>;

    [[nodiscard]] Color premultiplied(const Color& c) const;
    // Deletes the caches and adaptors; release lets the write caches paste
    // their tiles back, discard drops them.
    void release();
    void discard();

    // Paired by index: one pair for a colour source, one per group of four
    // channels (over the adaptors) for a custom-float source.
    std::vector<std::unique_ptr<ReadCache>> readCaches;
    std::vector<std::unique_ptr<WriteCache>> writeCaches;
    std::vector<std::unique_ptr<Layer>> adaptors;
    std::string sourceName;
    std::string outputName;
    int32_t tileShift = 6;
    uint32_t cacheBudget = 0;
    float threshold;
    Color background;
    Vec2<int> resolution;
};

} // namespace kx
