/*
 * Turns an image sample into a camera ray and traces it into the grid. The constructor keeps the
 * reciprocal of the frame size, which generate uses both to place the sample on the screen and to
 * shrink the ray's differentials. The results go only into the caller's ray, hit and intersection.
 */
#include "frontend/RenderSampleGenerator.h"

#include "raytrace/CompleteGrid.h"
#include "raytrace/ObjectDataCache.h"
#include "raytrace/RenderContext.h"
#include "raytrace/base/Ray.h"
#include "raytrace/hit/Intersection.h"
#include "raytrace/hit/IntersectionConverter.h"
#include "sampling/ImageSample.h"
#include "scene/Camera.h"

namespace kx {

namespace {

// A side of 0 pixels renders nothing; keep the factor finite anyway.
float inverse(int size) { return size > 0 ? 1.0f / static_cast<float>(size) : 0.0f; }

} // namespace

RenderSampleGenerator::RenderSampleGenerator(const Camera& camera, const CompleteGrid& grid, Vec2<int> resolution)
    : camera(camera), grid(grid), invResolution(inverse(resolution.x), inverse(resolution.y)) {}

bool RenderSampleGenerator::generate(const ImageSample& sample, Ray& ray, Intersection& intersection, RayHit& hit,
                                     RenderContext& context) {
    // On a frame 4 pixels wide, sample.x = 1 gives (1 + 0.5) * 0.25 = 0.375.
    const Vec2<float> screen((sample.x + 0.5f) * invResolution.x, (sample.y + 0.5f) * invResolution.y);
    camera.generateRay(screen, Vec2<float>(sample.lensU, sample.lensV), ray);
    ray.time = sample.time;
    if (sample.flags & 1) ray.setAncestorFlag();
    // The camera gives differentials per unit of the normalised position;
    // shading wants them per pixel.
    ray.dOdx = ray.dOdx * invResolution.x;
    ray.dDdx = ray.dDdx * invResolution.x;
    ray.dOdy = ray.dOdy * invResolution.y;
    ray.dDdy = ray.dDdy * invResolution.y;
    ray.sampleIndex = static_cast<uint32_t>(sample.sampleId);

    static_cast<void>(grid.intersect(ray, hit, context.getRayCounter()));
    // A negative distance means a miss: the result is still true, but `intersection` stays as the
    // caller passed it, so callers must look at `hit` first.
    if (hit.distance < 0.0f) return true;
    IntersectionConverter(hit, ray, intersection, context.settings, context.objectDataCache).convert();
    intersection.rasterPosition = Vec2<float>(sample.x, sample.y);
    return true;
}

} // namespace kx
