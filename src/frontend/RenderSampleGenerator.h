// The camera form of the sample generator: an image sample becomes a camera
// ray, traced into the scene's grid.
#pragma once

#include "core/Vec.h"
#include "sampling/TileRenderer.h"

namespace kx {

class Camera;
class CompleteGrid;

// Lives on the stack of the front-end step that renders and outlives its
// command list. Read-only after construction: every render thread calls
// generate at once, writing only what it is handed.
class RenderSampleGenerator final : public SampleGenerator {
public:
    // `resolution` is the frame's size in pixels; neither object is owned.
    RenderSampleGenerator(const Camera& camera, const CompleteGrid& grid, Vec2<int> resolution);

    // The camera ray through the pixel position (x + 0.5, y + 0.5) scaled
    // to [0, 1]^2, with the sample's lens position, time and sequence number
    // and differentials of one pixel; a sample with flag bit 0 marks the ray
    // and its ancestors dynamic. The ray is traced and counted in the
    // context's ray counter; a hit is converted into `intersection` with the
    // sample's raster position. Always true.
    bool generate(const ImageSample& sample, Ray& ray, Intersection& intersection, RayHit& hit,
                  RenderContext& context) override;

    [[nodiscard]] Vec2<float> getInvResolution() const { return invResolution; }

private:
    const Camera& camera;
    const CompleteGrid& grid;
    Vec2<float> invResolution;
};

} // namespace kx
