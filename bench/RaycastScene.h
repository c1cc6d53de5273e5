// The ray-casting benchmark scene: a displaced sphere of 1,000,000
// triangles, one coherent (camera) and one incoherent (random) set of
// 1,048,576 rays. Shared by the benchmark and the comparison programs, so
// that every caster gets the same triangles and the same rays.
#pragma once

#include "config/ADSSettings.h"
#include "core/Vec.h"
#include "raytrace/CompleteGrid.h"
#include "raytrace/RenderContext.h"
#include "scene/Scene.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kx {
class Shape;
}

namespace raycastscene {

using V3 = kx::Vec3<float>;

constexpr uint32_t kSegmentsAround = 1000;
constexpr uint32_t kSegmentsPoleToPole = 500;
constexpr uint32_t kImageSize = 1024;
constexpr size_t kIncoherentRays = 1048576;

// Vertex (i, j) at j * around + i, positions computed in double precision;
// triangle 2 (j around + i) + 0 or 1, those collapsing at the poles kept.
struct Mesh {
    std::vector<V3> positions;
    std::vector<uint32_t> indices; // three per triangle
};
[[nodiscard]] Mesh makeMesh();
// The mesh as a shape, normals along the positions.
[[nodiscard]] std::unique_ptr<kx::Shape> makeShape(const Mesh& mesh);

struct RaySet {
    const char* name;
    std::vector<V3> origins;
    std::vector<V3> directions;
};
// Through the pixel centres of a 1024 x 1024 pinhole camera at (0, 0, 3)
// looking down -z with a vertical field of view of 45 degrees.
[[nodiscard]] RaySet makeCoherentRays();
// Origins uniform in the cube [-1.5, 1.5]^3, directions uniform on the
// sphere, five draws of a standard MT19937 (seed 5489) per ray.
[[nodiscard]] RaySet makeIncoherentRays();

// The mesh as one double-sided instance in a scene, and grids over it.
struct BenchScene {
    BenchScene();
    // A new grid over the scene, binned on `threads` threads, and the seconds it took.
    [[nodiscard]] std::unique_ptr<kx::CompleteGrid> buildGrid(double& seconds, uint32_t threads) const;

    Mesh mesh;
    kx::Scene scene;
    kx::ADSSettings settings;
};

// Casts the whole set through `grid` on `threadCount` threads, each with
// its own render context, rays handed out in chunks; rays per second. Each
// ray's hit distance (-1 for a miss) lands in `distances`.
double castOnThreads(const kx::CompleteGrid& grid, const RaySet& rays, uint32_t threadCount,
                     std::vector<float>& distances);

// Casts ranges of a set through `grid` on the calling thread, with a render
// context of its own: for measurements that alternate with another caster
// ray range by ray range.
class RangeCaster {
public:
    explicit RangeCaster(const kx::CompleteGrid& grid);
    // Rays [begin, end) of `rays`; each hit distance (-1 for a miss) lands in
    // `distances`.
    void cast(const RaySet& rays, size_t begin, size_t end, float* distances);

private:
    uint32_t serials = 0;
    kx::RenderContext context;
};

// Hits and the sum of their distances, in ray order (-1 is a miss).
struct Tally {
    uint64_t hits = 0;
    double sum = 0;
};
[[nodiscard]] Tally tally(const std::vector<float>& distances);

// CPU seconds of the whole process so far: on a shared machine the wall
// clock of a one-thread run also counts the time others' work took the core.
[[nodiscard]] double processCpuSeconds();
// Resident bytes of the process (0 where /proc is not available).
[[nodiscard]] uint64_t residentBytes();

} // namespace raycastscene
