// A fast depth of field made from the finished colour image and its depth
// layer: every pixel is spread over its circle of confusion.
#pragma once

#include "core/Color.h"
#include "core/Region.h"
#include "core/Vec.h"
#include "frame/LayerCacheGCT.h"
#include "shading/interfaces/OutputShaderInterface.h"

#include <string>
#include <vector>

namespace kx {

// The output shader "PostDepthOfField" of a camera. Its run reads the
// colour layer and the float layer "Z" (below 0 where nothing was hit,
// which is blurred as if it lay at the greatest depth found), splats each
// pixel of the region as an anti-aliased disc into an accumulation layer
// with its weight, divides by the weights and puts the result in the colour
// layer's place: inside the region the blur, outside it zeros. Runs on the
// command thread; keeps no state between runs.
class PostDepthOfField final : public OutputShaderInterface {
public:
    // `focusDistance` in the units of "Z", `fovY` the full vertical field
    // of view in radians, `resolution` the output size in pixels.
    PostDepthOfField(float fStop, float focusDistance, float fovY, const Vec2<int>& resolution);

    // True when the blurred image replaced `layerName` and no abort was
    // asked for. On failure an ERROR says why; after the accumulation layer
    // was made, it stays in the frame (as layerName + "_2DDOF") and the
    // source is untouched. The region is clipped to the layers.
    [[nodiscard]] bool execute(Frame& frame, const Region& region, const std::string& layerName,
                               const std::vector<LayerObserver*>& observers, RenderIOInterface& io) override;

    // The circle of confusion of depth `z`, in pixels.
    [[nodiscard]] float circleOfConfusion(float z) const;
    [[nodiscard]] float getPixelScale() const { return pixelScale; }

private:
    float fStop;
    float focusDistance;
    float pixelScale; // tan(fovY) x 0.5 / height: the full angle, kept as the camera expects
};

} // namespace kx

namespace FastDOF {

using AccumulationCache = kx::LayerCacheGCT<kx::Color, kx::kLayerCacheReadWrite>;
using WeightCache = kx::LayerCacheGCT<float, kx::kLayerCacheReadWrite>;

// Adds one disc of radius `radius` around pixel (cx, cy), which lies in
// `region`, to `accumulation` (the colour times the weight) and `weights`,
// clipped to `region`: pixels inside get the full weight 1 / (pi r^2 + 1 +
// 4r), edge pixels a share by their coverage. An infinite or NaN radius
// draws nothing.
void drawCircle(int32_t cx, int32_t cy, float radius, const kx::Color& color, AccumulationCache& accumulation,
                WeightCache& weights, const kx::Region& region);

} // namespace FastDOF
