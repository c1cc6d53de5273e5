// Randomised scenes against a brute-force loop over every triangle.
#include "raytrace/Grid.h"

#include "GridTestSupport.h"
#include "core/MersenneTwister.h"
#include "raytrace/IntersectInstanceGrid.h"
#include "raytrace/IntersectSSETriangle.h"
#include "raytrace/RayKernel.h"
#include "raytrace/base/RayCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace {

using gridtest::makeRay;
using gridtest::V3;
using kx::RenderStats;

constexpr uint32_t kSingleSided = RenderStats::kDefault & ~RenderStats::kDoubleSided;

class Random {
public:
    explicit Random(uint32_t seed) : mt(seed) {}
    float uniform(float lo, float hi) { return lo + (hi - lo) * mt.nextFloat(); }
    // Drawn one statement at a time: the order in which a call's arguments
    // are evaluated is the compiler's choice, and every compiler must build
    // the same scene.
    V3 point(float r) {
        const float x = uniform(-r, r);
        const float y = uniform(-r, r);
        const float z = uniform(-r, r);
        return V3(x, y, z);
    }
    V3 direction() {
        const float z = uniform(-1, 1);
        const float phi = uniform(0, 2 * std::numbers::pi_v<float>);
        const float s = std::sqrt(std::max(0.0f, 1 - z * z));
        return V3(s * std::cos(phi), s * std::sin(phi), z);
    }

private:
    kx::MersenneTwister mt;
};

// Triangles of mixed sizes over (-5, 5)^3, a cluster of tiny ones that gets
// child grids, and a few large ones crossing many cells.
std::vector<V3> randomSoup(Random& random, int count) {
    std::vector<V3> corners;
    for (int t = 0; t < count; ++t) {
        const int kind = t % 10;
        const float size = kind == 0 ? 3.0f : kind < 4 ? 0.03f : random.uniform(0.1f, 1.0f);
        const V3 a = kind > 0 && kind < 4 ? V3(1, 1, 1) + random.point(0.5f) : random.point(5);
        corners.push_back(a);
        corners.push_back(a + random.point(size));
        corners.push_back(a + random.point(size));
    }
    return corners;
}

// Rays from anywhere in and around the scene, half of them aimed at a
// triangle so that most hit something.
std::vector<kx::Ray> randomRays(Random& random, const kx::Shape& shape, const kx::Mtx4<float>& m, int count) {
    std::vector<kx::Ray> rays;
    for (int i = 0; i < count; ++i) {
        const V3 origin = random.point(8);
        V3 direction = random.direction();
        if (i % 2) {
            const auto& t = shape.triangles[static_cast<size_t>(random.uniform(0, 0.999f) *
                                                                static_cast<float>(shape.triangles.size()))];
            direction = vec3Normalized(mtx4TransformPoint(m, t.getCentroid()) - origin);
        }
        rays.push_back(makeRay(origin, direction));
    }
    return rays;
}

struct Answer {
    bool hit = false;
    float distance = -1;
    const kx::Primitive* primitive = nullptr;
    const kx::Instance* instance = nullptr;
    float u = 0;
    float v = 0;
};

Answer ask(const kx::Intersectable& target, kx::Ray& ray, kx::RayCounter& counter) {
    kx::RayHit hit;
    Answer a;
    a.hit = target.intersect(ray, counter, hit, FLT_MAX, nullptr);
    if (a.hit) {
        a.distance = hit.distance;
        a.primitive = hit.primitive;
        a.instance = hit.instance;
        a.u = hit.u;
        a.v = hit.v;
    }
    return a;
}

Answer ask(const kx::Intersectable& target, kx::Ray ray) {
    kx::RayCounter counter;
    return ask(target, ray, counter);
}

// The nearest answer of all elements, each asked on its own.
template <typename Element>
Answer bruteForce(const std::vector<Element>& elements, kx::Ray ray) {
    kx::RayCounter counter;
    Answer best;
    for (const Element& e : elements) {
        const Answer a = ask(e, ray, counter);
        if (a.hit && (!best.hit || a.distance < best.distance)) best = a;
    }
    return best;
}

// The grid must give the brute-force answer bit for bit, except where the
// per-cell limit let it stop at a hit up to one cell epsilon behind the
// nearest (a nearer one lying just beyond that cell's exit).
template <typename Element>
void expectOracleAnswers(const kx::Grid& grid, const std::vector<Element>& elements,
                         const std::vector<kx::Ray>& rays, const char* what) {
    int hits = 0;
    int behind = 0;
    const float eps = std::max(0.001f, 1e-5f * grid.getCellSize().length());
    for (size_t r = 0; r < rays.size(); ++r) {
        const Answer expected = bruteForce(elements, rays[r]);
        const Answer got = ask(grid, rays[r]);
        ASSERT_EQ(got.hit, expected.hit) << what << " ray " << r << " " << rays[r].toString();
        if (!got.hit) continue;
        ++hits;
        if (got.distance == expected.distance) {
            // Two triangles may be hit at exactly the same distance.
            if (got.primitive != expected.primitive) continue;
            EXPECT_EQ(got.u, expected.u) << what << " ray " << r;
            EXPECT_EQ(got.v, expected.v) << what << " ray " << r;
            continue;
        }
        ++behind;
        EXPECT_GT(got.distance, expected.distance) << what << " ray " << r;
        EXPECT_LE(got.distance, expected.distance + 2 * eps) << what << " ray " << r;
    }
    EXPECT_GT(hits, static_cast<int>(rays.size()) / 3) << what << ": the rays must mostly hit";
    EXPECT_LE(behind, static_cast<int>(rays.size()) / 100) << what;
}

// Every field of two hit records alike, bit for bit.
bool sameRecord(const kx::RayHit& a, const kx::RayHit& b) {
    return a.primitive == b.primitive && a.instance == b.instance && a.source == b.source &&
           std::bit_cast<uint32_t>(a.distance) == std::bit_cast<uint32_t>(b.distance) &&
           std::bit_cast<uint32_t>(a.u) == std::bit_cast<uint32_t>(b.u) &&
           std::bit_cast<uint32_t>(a.v) == std::bit_cast<uint32_t>(b.v) && a.hasNormal == b.hasNormal;
}

TEST(GridOracle, WorldSpaceGridGivesTheNearestHitOfAllTriangles) {
    Random random(2024);
    auto shape = gridtest::makeTriangleShape(randomSoup(random, 3000));
    kx::Mtx4<float> m = kx::Mtx4<float>().setTranslation(0.5f, -1, 2) * kx::Mtx4<float>().setRotationY(0.7f);
    const kx::Instance instance("soup", m, shape.get(), nullptr, RenderStats(kSingleSided));
    const std::vector<kx::Ray> rays = randomRays(random, *shape, m, 1500);

    std::vector<kx::IntersectTriangle> triangles;
    std::vector<kx::IntersectSSETriangle> lanes;
    for (size_t i = 0; i < shape->triangles.size(); ++i) {
        triangles.push_back(gridtest::makeElement(instance, i, m));
        lanes.emplace_back();
        lanes.back().add(triangles.back());
    }
    const auto single = gridtest::buildTriangleGrid(instance, m, false);
    expectOracleAnswers(*single, triangles, rays, "one triangle at a time");
    const auto packed = gridtest::buildTriangleGrid(instance, m, true);
    expectOracleAnswers(*packed, lanes, rays, "4-wide packs");
}

// What one world-space triangle gives a ray, and whether that is sure:
// hits near an edge, at grazing angles or right at the origin may fall
// either way when computed in another space. A grazing ray turns a small
// error across the plane into a large one along it, so the edge margin
// grows as the ray flattens, and a nearly flat ray may even see the
// triangle's facing flip; such hits are never sure.
struct Candidate {
    float t;
    bool sure;
};

bool candidateOf(const kx::Ray& ray, const V3& a, const V3& b, const V3& c, bool singleSided, Candidate& out) {
    float t, u, v;
    const V3 e1 = b - a;
    const V3 e2 = c - a;
    kx::triangleRayParameters(ray.origin, ray.direction, a, e1, e2, t, u, v);
    const float margin = std::min(u, std::min(v, 1 - u - v));
    const float facing = ray.direction.dot(vec3Normalized(vec3Cross(e1, e2)));
    const float flat = 1 + 0.01f / std::max(std::fabs(facing), 1e-6f);
    if (!(margin > -1e-4f * flat) || !(t > -1e-3f * flat)) return false;
    if (singleSided && facing > 1e-2f) return false;
    out.t = t;
    out.sure = margin > 1e-4f * flat && std::fabs(facing) > 1e-2f && t > 1e-3f;
    return true;
}

TEST(GridOracle, InstancedShapeGridsAgreeWithTheTrianglesInTheWorld) {
    Random random(7);
    auto shape = gridtest::makeTriangleShape(randomSoup(random, 1000));
    const kx::Mtx4<float> identity;
    // The shape grid holds object-space triangles pointing at the first
    // instance; the others reach it through their own instance elements.
    struct Placement {
        kx::Mtx4<float> m;
        uint32_t flags;
    };
    const Placement placements[] = {
        {kx::Mtx4<float>().setTranslation(-6, 0, 0), RenderStats::kDefault},
        {kx::Mtx4<float>().setTranslation(5, 2, 0) * kx::Mtx4<float>().setRotationZ(1.1f) *
             kx::Mtx4<float>().setScale(2, 2, 2),
         kSingleSided},
        {kx::Mtx4<float>().setTranslation(0, -3, 6) * kx::Mtx4<float>().setRotationX(-0.4f) *
             kx::Mtx4<float>().setScale(0.5f, 0.5f, 0.5f),
         RenderStats::kDefault},
    };
    std::vector<std::unique_ptr<kx::Instance>> instances;
    for (const Placement& p : placements)
        instances.push_back(std::make_unique<kx::Instance>("copy", p.m, shape.get(), nullptr, RenderStats(p.flags)));
    const auto shapeGrid = gridtest::buildTriangleGrid(*instances[0], identity, true);

    auto store = std::make_unique<kx::PrimitiveStore>(0, 0, 0, 0, 0, instances.size(), false);
    for (const auto& instance : instances)
        ASSERT_NE(store->addInstanceElement(kx::IntersectInstanceGrid(shapeGrid.get(), instance.get())), nullptr);
    kx::Grid top(std::move(store), 1.0f, 25, 0, 4, true);
    top.subdivide();
    top.packSSE();

    // The world-space triangles of every instance.
    struct WorldTriangle {
        V3 a, b, c;
        bool singleSided;
        const kx::Instance* instance;
    };
    std::vector<WorldTriangle> world;
    for (const auto& instance : instances)
        for (const kx::Triangle& t : shape->triangles)
            world.push_back({mtx4TransformPoint(instance->getObjectToWorld(), t.getPosition(0)),
                             mtx4TransformPoint(instance->getObjectToWorld(), t.getPosition(1)),
                             mtx4TransformPoint(instance->getObjectToWorld(), t.getPosition(2)),
                             !instance->renderFlags.isDoubleSided(), instance.get()});

    int checked = 0;
    int hits = 0;
    const std::vector<kx::Ray> rays = randomRays(random, *shape, placements[1].m, 1500);
    for (size_t r = 0; r < rays.size(); ++r) {
        // The two nearest candidates: the nearest must be sure and clear.
        Candidate first{FLT_MAX, true};
        Candidate second{FLT_MAX, true};
        const kx::Instance* firstInstance = nullptr;
        for (const WorldTriangle& w : world) {
            Candidate c;
            if (!candidateOf(rays[r], w.a, w.b, w.c, w.singleSided, c)) continue;
            if (c.t < first.t) {
                second = first;
                first = c;
                firstInstance = w.instance;
            } else if (c.t < second.t) {
                second = c;
            }
        }
        if (firstInstance && (!first.sure || second.t - first.t < 1e-3f * (1 + first.t))) continue;
        ++checked;
        const Answer got = ask(top, rays[r]);
        ASSERT_EQ(got.hit, firstInstance != nullptr) << "ray " << r << " " << rays[r].toString();
        if (!got.hit) continue;
        ++hits;
        EXPECT_NEAR(got.distance, first.t, 1e-4f * (1 + first.t)) << "ray " << r;
        EXPECT_EQ(got.instance, firstInstance) << "ray " << r;
    }
    EXPECT_GT(checked, 1400) << "few rays may be left out as too close to call";
    EXPECT_GT(hits, checked / 3);
}

// Every kernel the processor runs gives the portable kernel's hit records
// bit for bit: world-space triangles with child grids, instanced shape grids
// (the override's flags), single- and double-sided faces, and an instance
// hidden from one ray type.
TEST(GridOracle, EveryKernelGivesThePortableKernelsHits) {
    Random random(4242);
    auto soup = gridtest::makeTriangleShape(randomSoup(random, 3000));
    const kx::Mtx4<float> m = kx::Mtx4<float>().setTranslation(0.5f, -1, 2) * kx::Mtx4<float>().setRotationY(0.7f);
    const kx::Instance world("soup", m, soup.get(), nullptr, RenderStats(kSingleSided));
    const auto worldGrid = gridtest::buildTriangleGrid(world, m, true);

    auto shape = gridtest::makeTriangleShape(randomSoup(random, 1000));
    const uint32_t hidden = RenderStats::kDefault & ~RenderStats::kVisibleInReflections;
    const kx::Instance copies[] = {
        {"a", kx::Mtx4<float>().setTranslation(-6, 0, 0), shape.get(), nullptr, RenderStats(kSingleSided)},
        {"b", kx::Mtx4<float>().setTranslation(5, 2, 0) * kx::Mtx4<float>().setScale(2, 2, 2), shape.get(), nullptr,
         RenderStats(hidden)},
        {"c", kx::Mtx4<float>().setRotationX(-0.4f), shape.get(), nullptr, RenderStats()},
    };
    const auto shapeGrid = gridtest::buildTriangleGrid(copies[0], kx::Mtx4<float>(), true);
    auto store = std::make_unique<kx::PrimitiveStore>(0, 0, 0, 0, 0, std::size(copies), false);
    for (const kx::Instance& copy : copies)
        ASSERT_NE(store->addInstanceElement(kx::IntersectInstanceGrid(shapeGrid.get(), &copy)), nullptr);
    kx::Grid top(std::move(store), 1.0f, 25, 0, 4, true);
    top.subdivide();
    top.packSSE();

    std::vector<kx::Ray> rays = randomRays(random, *soup, m, 1200);
    const std::vector<kx::Ray> more = randomRays(random, *shape, copies[1].getObjectToWorld(), 1200);
    rays.insert(rays.end(), more.begin(), more.end());
    for (size_t r = 0; r < rays.size(); r += 3) rays[r].type = kx::RayReflection;

    // Every field of the record, or nothing for a miss.
    const auto answers = [&](kx::RayKernel kernel, kx::Grid& grid) {
        grid.useKernel(kernel);
        shapeGrid->useKernel(kernel);
        std::vector<kx::RayHit> out;
        kx::RayCounter counter;
        for (kx::Ray ray : rays) {
            kx::RayHit hit;
            if (!grid.intersect(ray, counter, hit, FLT_MAX, nullptr)) hit = kx::RayHit{};
            out.push_back(hit);
        }
        return out;
    };
    for (kx::Grid* grid : {worldGrid.get(), &top}) {
        const std::vector<kx::RayHit> portable = answers(kx::RayKernel::Portable, *grid);
        EXPECT_GT(std::count_if(portable.begin(), portable.end(), [](const kx::RayHit& h) { return h.distance > 0; }),
                  static_cast<long>(rays.size() / 4));
        for (int k = 1; k < kx::kRayKernelCount; ++k) {
            const auto kernel = static_cast<kx::RayKernel>(k);
            if (!kx::rayKernelSupported(kernel)) continue;
            const std::vector<kx::RayHit> got = answers(kernel, *grid);
            ASSERT_EQ(grid->getKernel(), kernel);
            for (size_t r = 0; r < rays.size(); ++r)
                ASSERT_TRUE(sameRecord(got[r], portable[r])) << kx::rayKernelName(kernel) << " ray " << r;
        }
    }
}

// Cell by cell the same references, reference bounds and elements, child
// grids alike.
void expectSameCells(const kx::Grid& one, const kx::Grid& other) {
    ASSERT_EQ(one.getCellCount(), other.getCellCount());
    ASSERT_EQ(one.getHeldBytes(), other.getHeldBytes());
    for (int axis = 0; axis < 3; ++axis) ASSERT_EQ(one.getResolution(axis), other.getResolution(axis));
    for (uint64_t c = 0; c < one.getCellCount(); ++c) {
        const auto i = static_cast<int32_t>(c % static_cast<uint64_t>(one.getResolution(0)));
        const auto rest = c / static_cast<uint64_t>(one.getResolution(0));
        const auto j = static_cast<int32_t>(rest % static_cast<uint64_t>(one.getResolution(1)));
        const auto k = static_cast<int32_t>(rest / static_cast<uint64_t>(one.getResolution(1)));
        const kx::DynamicVoxel a = one.getCell(i, j, k);
        const kx::DynamicVoxel b = other.getCell(i, j, k);
        ASSERT_EQ(a.packRefs.size(), b.packRefs.size()) << "cell " << c;
        for (size_t r = 0; r < a.packRefs.size(); ++r) {
            ASSERT_EQ(a.packRefs[r], b.packRefs[r]) << "cell " << c;
            const size_t at = a.packRefs.firstLane() + r;
            const kx::ReferenceBlock& blockA = a.packRefs.blocks()[at / 4];
            const kx::ReferenceBlock& blockB = b.packRefs.blocks()[at / 4];
            for (int axis = 0; axis < 3; ++axis) {
                ASSERT_EQ(blockA.lo[axis][at % 4], blockB.lo[axis][at % 4]) << "cell " << c;
                ASSERT_EQ(blockA.hi[axis][at % 4], blockB.hi[axis][at % 4]) << "cell " << c;
            }
        }
        ASSERT_EQ(a.elements.size(), b.elements.size()) << "cell " << c;
        for (size_t e = 0; e < a.elements.size(); ++e) {
            ASSERT_EQ(a.elements[e]->getType(), b.elements[e]->getType()) << "cell " << c;
            if (a.elements[e]->getType() == kx::Intersectable::TypeGrid)
                expectSameCells(*static_cast<const kx::Grid*>(a.elements[e]),
                                *static_cast<const kx::Grid*>(b.elements[e]));
        }
    }
}

// Building on several threads gives the grid one thread builds: the same
// cells, references, codes and child grids, and the same hit records.
TEST(GridOracle, BuildThreadsGiveTheOneThreadGrid) {
    Random random(777);
    auto soup = gridtest::makeTriangleShape(randomSoup(random, 60000));
    const kx::Instance instance("soup", kx::Mtx4<float>(), soup.get(), nullptr, RenderStats(kSingleSided));
    const auto alone = gridtest::buildTriangleGrid(instance, kx::Mtx4<float>(), true);
    const auto shared = gridtest::buildTriangleGrid(instance, kx::Mtx4<float>(), true, 4, 25, 1.0f, 8);
    expectSameCells(*alone, *shared);

    const std::vector<kx::Ray> rays = randomRays(random, *soup, kx::Mtx4<float>(), 2000);
    kx::RayCounter counter;
    size_t hits = 0;
    for (kx::Ray ray : rays) {
        kx::Ray again = ray;
        kx::RayHit a;
        kx::RayHit b;
        const bool hitA = alone->intersect(ray, counter, a, FLT_MAX, nullptr);
        ASSERT_EQ(hitA, shared->intersect(again, counter, b, FLT_MAX, nullptr));
        if (!hitA) continue;
        ++hits;
        EXPECT_EQ(a.primitive, b.primitive);
        EXPECT_EQ(std::bit_cast<uint32_t>(a.distance), std::bit_cast<uint32_t>(b.distance));
        EXPECT_EQ(std::bit_cast<uint32_t>(a.u), std::bit_cast<uint32_t>(b.u));
        EXPECT_EQ(std::bit_cast<uint32_t>(a.v), std::bit_cast<uint32_t>(b.v));
    }
    EXPECT_GT(hits, rays.size() / 4);
}

// A ray with a limit gets the record the unlimited ray gets when that hit
// lies before the limit, and otherwise nothing at or beyond it.
TEST(GridOracle, LimitedRaysKeepTheHitsBeforeTheirLimit) {
    Random random(777);
    auto shape = gridtest::makeTriangleShape(randomSoup(random, 3000));
    const kx::Mtx4<float> m = kx::Mtx4<float>().setTranslation(0.5f, -1, 2) * kx::Mtx4<float>().setRotationY(0.7f);
    const kx::Instance instance("soup", m, shape.get(), nullptr, RenderStats(kSingleSided));
    const std::vector<kx::Ray> rays = randomRays(random, *shape, m, 1500);
    for (const bool packed : {false, true}) {
        const auto grid = gridtest::buildTriangleGrid(instance, m, packed);
        for (int k = 0; k < kx::kRayKernelCount; ++k) {
            const auto kernel = static_cast<kx::RayKernel>(k);
            if (!kx::rayKernelSupported(kernel)) continue;
            grid->useKernel(kernel);
            const std::string what = std::string(kx::rayKernelName(kernel)) + (packed ? " packed" : " single");
            kx::RayCounter counter;
            int hits = 0;
            for (size_t r = 0; r < rays.size(); ++r) {
                kx::Ray ray = rays[r];
                kx::RayHit unlimited;
                if (!grid->intersect(ray, counter, unlimited, FLT_MAX, nullptr)) {
                    for (const float limit : {1.0f, 20.0f}) {
                        kx::RayHit hit;
                        ray = rays[r];
                        EXPECT_FALSE(grid->intersect(ray, counter, hit, limit, nullptr)) << what << " ray " << r;
                    }
                    continue;
                }
                ++hits;
                kx::RayHit hit;
                // Just past the hit, and far past the grid: the walk tests
                // its limit at every step, at occupied cells, and never.
                for (const float limit : {std::nextafter(unlimited.distance, FLT_MAX), 1e6f}) {
                    ray = rays[r];
                    ASSERT_TRUE(grid->intersect(ray, counter, hit, limit, nullptr)) << what << " ray " << r;
                    EXPECT_TRUE(sameRecord(hit, unlimited)) << what << " ray " << r;
                }
                for (const float limit : {unlimited.distance, 0.5f * unlimited.distance}) {
                    ray = rays[r];
                    if (grid->intersect(ray, counter, hit, limit, nullptr)) {
                        EXPECT_LT(hit.distance, limit) << what << " ray " << r;
                    }
                }
            }
            EXPECT_GT(hits, static_cast<int>(rays.size()) / 3) << what;
        }
    }
}

// The occlusion query answers whether the nearest-hit query finds a hit, for
// every kernel and limit: limits just past, at and before the nearest hit,
// and ones the walk tests at every step, at occupied cells and never.
TEST(GridOracle, OccludedAnswersWhetherTheNearestHitQueryFindsAHit) {
    Random random(4242);
    auto shape = gridtest::makeTriangleShape(randomSoup(random, 3000));
    const kx::Mtx4<float> m = kx::Mtx4<float>().setTranslation(-0.5f, 1, 2) * kx::Mtx4<float>().setRotationY(0.3f);
    const kx::Instance instance("soup", m, shape.get(), nullptr, RenderStats(kSingleSided));
    const std::vector<kx::Ray> rays = randomRays(random, *shape, m, 1500);
    for (const bool packed : {false, true}) {
        const auto grid = gridtest::buildTriangleGrid(instance, m, packed);
        for (int k = 0; k < kx::kRayKernelCount; ++k) {
            const auto kernel = static_cast<kx::RayKernel>(k);
            if (!kx::rayKernelSupported(kernel)) continue;
            grid->useKernel(kernel);
            const std::string what = std::string(kx::rayKernelName(kernel)) + (packed ? " packed" : " single");
            kx::RayCounter counter;
            int blocked = 0;
            int open = 0;
            for (size_t r = 0; r < rays.size(); ++r) {
                kx::Ray ray = rays[r];
                kx::RayHit nearest;
                const float d = grid->intersect(ray, counter, nearest, FLT_MAX, nullptr) ? nearest.distance : 10.0f;
                for (const float limit : {std::nextafter(d, FLT_MAX), d, 0.5f * d, 1.0f, 20.0f, 1e6f, FLT_MAX}) {
                    ray = rays[r];
                    kx::RayHit hit;
                    const bool expected = grid->intersect(ray, counter, hit, limit, nullptr);
                    ray = rays[r];
                    ASSERT_EQ(grid->occluded(ray, counter, limit), expected) << what << " ray " << r << " limit " << limit;
                    ++(expected ? blocked : open);
                }
            }
            EXPECT_GT(blocked, static_cast<int>(rays.size())) << what;
            EXPECT_GT(open, static_cast<int>(rays.size())) << what;
        }
    }
}

// The environment variable picks the kernel when it names one the processor
// runs (the suite runs once with the portable kernel forced); otherwise the
// widest is used.
TEST(GridOracle, KernelChoiceFollowsTheEnvironment) {
    const char* asked = std::getenv("NIMBAL_RAY_KERNEL");
    kx::RayKernel expected = kx::bestRayKernel();
    for (int k = 0; asked && k < kx::kRayKernelCount; ++k) {
        const auto kernel = static_cast<kx::RayKernel>(k);
        if (std::strcmp(asked, kx::rayKernelName(kernel)) == 0 && kx::rayKernelSupported(kernel)) expected = kernel;
    }
    EXPECT_EQ(kx::chosenRayKernel(), expected);
    EXPECT_TRUE(kx::rayKernelSupported(kx::RayKernel::Portable));
    const auto shape = gridtest::makeTriangleShape({V3(0, 0, 0), V3(1, 0, 0), V3(0, 1, 0)});
    const kx::Instance instance("one", kx::Mtx4<float>(), shape.get(), nullptr, RenderStats());
    EXPECT_EQ(gridtest::buildTriangleGrid(instance, kx::Mtx4<float>(), true)->getKernel(), expected);
}

// Grids are shared by all render threads without locks: queries from
// several threads at once answer as one thread alone does.
TEST(GridOracle, ThreadsQueryOneGridAtOnce) {
    Random random(99);
    auto shape = gridtest::makeTriangleShape(randomSoup(random, 1000));
    const kx::Instance instance("soup", kx::Mtx4<float>(), shape.get(), nullptr, RenderStats());
    const auto grid = gridtest::buildTriangleGrid(instance, kx::Mtx4<float>(), true);
    const std::vector<kx::Ray> rays = randomRays(random, *shape, kx::Mtx4<float>(), 400);
    std::vector<float> alone;
    for (const kx::Ray& ray : rays) alone.push_back(ask(*grid, ray).distance);

    std::vector<std::vector<float>> answers(4);
    std::vector<std::thread> threads;
    for (auto& out : answers)
        threads.emplace_back([&] {
            kx::RayCounter counter;
            for (int pass = 0; pass < 5; ++pass) {
                out.clear();
                for (kx::Ray ray : rays) out.push_back(ask(*grid, ray, counter).distance);
            }
        });
    for (std::thread& t : threads) t.join();
    for (const auto& out : answers) EXPECT_EQ(out, alone);
}

} // namespace
