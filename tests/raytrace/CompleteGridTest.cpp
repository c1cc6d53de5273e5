/*
 * Builds small scenes in memory, constructs a CompleteGrid over each and checks what it reports:
 * hits, misses, distances, primitive and shape grid counts, log text and progress calls. Each test
 * fills a GridScene with settings, shapes and placed instances before calling build, because the
 * grid does its work in its constructor. The randomised suite compares ray answers with a
 * brute-force loop in double precision, while the other tests use rows of flat triangles whose hit
 * distances can be worked out by hand. Two pieces of process-wide state are touched, the motion
 * blur handler and the geometry log channel, and small scope objects put them back.
 */
#include "raytrace/CompleteGrid.h"

#include "config/ADSSettings.h"
#include "core/Log.h"
#include "DisplacementFakes.h"
#include "frontend/interfaces/RenderIOInterface.h"
#include "GridTestSupport.h"
#include "raytrace/base/Ray.h"
#include "raytrace/base/RayCounter.h"
#include "raytrace/Grid.h"
#include "scene/Instance.h"
#include "scene/motion/MotionBlurHandler.h"
#include "scene/PerspectiveCamera.h"
#include "scene/Scene.h"
#include "scene/Shape.h"
#include "scene/TrianglePrimitive.h"
#include "shading/interfaces/MaterialInterface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using V3 = kx::Vec3<float>;
using gridtest::makeRay;
using gridtest::makeTriangleShape;

// A scene assembled through the scene database, and the grid settings.
struct GridScene {
    // The raw pointer is taken before the move because the unique_ptr is empty afterwards. The
    // scene owns the shape from then on, so the returned pointer must not outlive the fixture.
    kx::Shape* addShape(std::unique_ptr<kx::Shape> shape) {
        kx::Shape* raw = shape.get();
        scene.addShape(std::move(shape));
        return raw;
    }
    // Returns a non-owning pointer by the same pattern as addShape. Tests later look instances up
    // by index in scene.getInstance, so the order of the place calls matters.
    kx::Instance* place(const std::string& name, kx::Shape* shape, const kx::Mtx4<float>& m = kx::Mtx4<float>(),
                        kx::MaterialInterface* material = nullptr) {
        auto instance = std::make_unique<kx::Instance>(name, m, shape, material, kx::RenderStats());
        kx::Instance* raw = instance.get();
        scene.addInstance(std::move(instance), {}, 2);
        return raw;
    }
    // The grid is given the addresses of this fixture's scene and settings, so declare the grid
    // after the fixture, which destroys it first. Settings changed or instances placed after this
    // call played no part in the build.
    [[nodiscard]] std::unique_ptr<kx::CompleteGrid> build(bool needUndisplaced = false,
                                                          const kx::CompleteGrid::NameSet* only = nullptr,
                                                          const kx::CompleteGrid::NameSet* excluded = nullptr,
                                                          kx::RenderIOInterface* io = nullptr) const {
        return std::make_unique<kx::CompleteGrid>(&scene, &settings, io, needUndisplaced, only, excluded);
    }

    kx::Scene scene;
    kx::ADSSettings settings;
};

// `count` triangles of about `size` around random centres in a cube of
// half width `spread`.
std::vector<V3> randomSoup(std::mt19937& rng, size_t count, float spread, float size) {
    // Triangles may overlap, cross each other or be very thin, which suits a comparison with brute
    // force but rules out hand-computed results.
    std::uniform_real_distribution<float> centre(-spread, spread);
    std::uniform_real_distribution<float> offset(-size, size);
    std::vector<V3> corners;
    for (size_t i = 0; i < count; ++i) {
        // C++ leaves the order in which these three arguments are evaluated open, so even a fixed
        // seed may give other coordinates under another compiler. Checks must not depend on exact
        // positions.
        const V3 c(centre(rng), centre(rng), centre(rng));
        // Each corner strays from the centre by up to `size` per axis, so a triangle can span up
        // to twice that. A spread of 1.5 with size 0.3 keeps the corners within about 1.8 of the
        // origin on each axis.
        for (int k = 0; k < 3; ++k) corners.push_back(c + V3(offset(rng), offset(rng), offset(rng)));
    }
    return corners;
}

// `count` small triangles side by side along x, each at x = i.
std::vector<V3> triangleRow(size_t count) {
    std::vector<V3> corners;
    for (size_t i = 0; i < count; ++i) {
        const float x = static_cast<float>(i);
        // The triangles lie in the plane z = 0 with legs of 0.5, leaving gaps between neighbours.
        // The point (0.1, 0.1) used by many rays is well inside triangle 0, with barycentric
        // weights 0.2, 0.2 and 0.6.
        corners.insert(corners.end(), {V3(x, 0, 0), V3(x + 0.5f, 0, 0), V3(x, 0.5f, 0)});
    }
    return corners;
}

kx::Mtx4<float> translation(float x, float y, float z) {
    kx::Mtx4<float> m;
    m.setTranslation(x, y, z);
    return m;
}

// Rotation about a random axis, a scale (per axis when `uniform` is false),
// then a translation.
kx::Mtx4<float> randomPlacement(std::mt19937& rng, bool uniform) {
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::uniform_real_distribution<float> scale(0.5f, 2.0f);
    // Adding 1.5 keeps z between 0.5 and 2.5 before normalising, so the axis cannot have zero
    // length.
    V3 axis(unit(rng), unit(rng), unit(rng) + 1.5f);
    vec3Normalize(axis);
    kx::Mtx4<float> rotation;
    mtx4SetAxisRotation(rotation, axis, 3.0f * unit(rng));
    // The uniform case draws one scale and the other case three, so changing the flag for one
    // placement also shifts every random number drawn after it.
    const float s = scale(rng);
    kx::Mtx4<float> scaling;
    if (uniform)
        scaling.setScale(s, s, s);
    else
        scaling.setScale(s, scale(rng), scale(rng));
    // The rightmost factor acts on a point first. Swapping the factors would scale or rotate the
    // translation as well.
    return translation(4.0f * unit(rng), 4.0f * unit(rng), 4.0f * unit(rng)) * rotation * scaling;
}

// ---------------------------------------------------------------- the oracle

struct D3 {
    double x, y, z;
};
// Widening float to double is exact, so the oracle's own rounding stays far below the 1e-4
// tolerances that judge allows.
D3 toD3(const V3& v) { return {v.x, v.y, v.z}; }
D3 sub(const D3& a, const D3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
D3 cross(const D3& a, const D3& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double dot(const D3& a, const D3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// One triangle's answer in double precision: the ray parameter and how far
// inside the triangle the crossing lies (the smallest barycentric weight;
// negative outside).
struct Crossing {
    // The default of -1 stands for no crossing, and judge drops it with its test for a positive t.
    double t = -1;
    double margin = -1;
};

// Uses the Möller-Trumbore method, where u and v are the weights of b and c, and a gets the rest.
// For o = (0.1, 0.1, 1), d = (0, 0, -1) and corners (0, 0, 0), (0.5, 0, 0), (0, 0.5, 0), det is
// 0.25, u and v are 0.2, t is 1 and the margin is min(0.2, 0.2, 0.6) = 0.2.
Crossing crossTriangle(const D3& o, const D3& d, const D3& a, const D3& b, const D3& c) {
    const D3 e1 = sub(b, a);
    const D3 e2 = sub(c, a);
    const D3 p = cross(d, e2);
    const double det = dot(p, e1);
    // A determinant near zero means the ray runs parallel to the plane or the triangle has almost
    // no area, and dividing by it would give meaningless weights. Only the size is tested, not the
    // sign, so crossings from either side count.
    if (std::fabs(det) < 1e-14) return {};
    const D3 s = sub(o, a);
    const double u = dot(s, p) / det;
    const D3 q = cross(s, e1);
    const double v = dot(q, d) / det;
    // t is measured in lengths of d, so it equals a distance only when the direction is
    // normalised.
    return {dot(q, e2) / det, std::min({u, v, 1.0 - u - v})};
}

// The brute-force loop over every triangle of every listed instance, in
// world space.
struct Oracle {
    struct WorldTriangle {
        D3 a, b, c;
        // Instances of one shape share the same Triangle objects, so only the triangle and
        // instance pointers together identify an entry.
        const kx::Triangle* triangle;
        const kx::Instance* instance;
    };

    // Stores addresses of triangles inside the shapes, so the shapes must stay alive and their
    // triangle lists unchanged while the oracle is used. The corners are moved to world space
    // here, once, so that judge can use the world ray directly.
    explicit Oracle(const std::vector<const kx::Instance*>& instances) {
        for (const kx::Instance* instance : instances)
            for (const kx::Triangle& t : instance->shape->triangles)
                triangles.push_back({toD3(instance->transformPoint(t.getPosition(0))),
                                     toD3(instance->transformPoint(t.getPosition(1))),
                                     toD3(instance->transformPoint(t.getPosition(2))), &t, instance});
    }

    // Empty when the grid's answer is one a correct caster may give: a miss
    // only when no triangle is crossed clearly inside, a hit only on a
    // triangle crossed at that distance with no clear crossing before it.
    // Crossings within `edge` of a triangle's border may go either way.
    [[nodiscard]] std::string judge(const kx::Ray& ray, bool found, const kx::RayHit& hit) const {
        constexpr double edge = 1e-4;
        const D3 o = toD3(ray.origin);
        const D3 d = toD3(ray.direction);
        // The tolerance is 1e-4 up to a distance of 1 and grows in proportion beyond it, because
        // float error grows with distance. A hit at 10 gets 0.001. On a miss hit.distance is not
        // read.
        const double tolerance = found ? 1e-4 * std::max(1.0, static_cast<double>(hit.distance)) : 0.0;
        bool reportedCrossed = false;
        for (const WorldTriangle& w : triangles) {
            const Crossing c = crossTriangle(o, d, w.a, w.b, w.c);
            // Written as a negated comparison so that a NaN is skipped too, along with crossings
            // behind or right at the origin.
            if (!(c.t > 1e-4)) continue;
            const bool clear = c.margin >= edge;
            if (!found && clear) return "missed a clear crossing at " + std::to_string(c.t);
            // A clear crossing must be nearer by more than the tolerance to count against the hit.
            // With a hit at 10, one at 9.9995 is accepted as a tie and one at 9.99 is reported.
            if (found && clear && c.t < hit.distance - tolerance)
                return "hit at " + std::to_string(hit.distance) + " behind a clear crossing at " + std::to_string(c.t);
            // The reported triangle may be crossed slightly outside its border, by the same `edge`
            // that keeps a border crossing from being clear. Without this slack, a hit on an edge
            // shared by two triangles could be judged wrong by rounding alone.
            if (found && w.triangle == hit.primitive && w.instance == hit.instance && c.margin >= -edge &&
                std::fabs(c.t - hit.distance) <= tolerance)
                reportedCrossed = true;
        }
        // Can only be decided after the loop, since the reported triangle may be anywhere in the
        // list.
        if (found && !reportedCrossed) return "reported a triangle the ray does not cross there";
        return {};
    }

    std::vector<WorldTriangle> triangles;
};

// ---------------------------------------------------------------- randomised

struct OracleCase {
    // Becomes the suffix of the test name, so it must be unique and use only characters that
    // GoogleTest accepts there.
    const char* name;
    int instancing;
    bool useSSE;
    // The number of shape grids the build must create, which shows that the intended instancing
    // path was really taken.
    size_t shapeGrids;
};

class CompleteGridOracle : public ::testing::TestWithParam<OracleCase> {};

// Three shapes: 600 triangles placed three times (instanced under
// AutoDetect), 1500 placed once, 100 placed four times (below the
// threshold); one placement stretches unevenly.
TEST_P(CompleteGridOracle, AgreesWithBruteForceOnRandomRays) {
    const OracleCase& param = GetParam();
    // The fixed seed makes runs repeatable. Shapes, placements and rays all draw from this one
    // generator in turn, so an added draw changes everything after it.
    std::mt19937 rng(20240611);
    GridScene fixture;
    fixture.settings.useInstancing.set(param.instancing);
    fixture.settings.useSSE.set(param.useSSE);
    kx::Shape* shared = fixture.addShape(makeTriangleShape(randomSoup(rng, 600, 1.5f, 0.3f), "shared"));
    kx::Shape* single = fixture.addShape(makeTriangleShape(randomSoup(rng, 1500, 5.0f, 0.5f), "single"));
    kx::Shape* small = fixture.addShape(makeTriangleShape(randomSoup(rng, 100, 1.0f, 0.4f), "small"));
    std::vector<const kx::Instance*> placed;
    for (int i = 0; i < 3; ++i)
        placed.push_back(fixture.place("shared" + std::to_string(i), shared, randomPlacement(rng, i != 2)));
    placed.push_back(fixture.place("single", single, translation(0.5f, -0.25f, 0.125f)));
    for (int i = 0; i < 4; ++i)
        placed.push_back(fixture.place("small" + std::to_string(i), small, randomPlacement(rng, true)));

    const auto grid = fixture.build();
    EXPECT_EQ(grid->getShapeGridCount(), param.shapeGrids);
    EXPECT_EQ(grid->getShapeUndisplacedGridCount(), 0u);
    const Oracle oracle(placed);

    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    // The range includes both ends, hence the minus one. The list holds 3 * 600 + 1500 + 4 * 100 =
    // 3700 triangles.
    std::uniform_int_distribution<size_t> pick(0, oracle.triangles.size() - 1);
    kx::RayCounter counter;
    int hits = 0;
    const int rayCount = 1200;
    for (int r = 0; r < rayCount; ++r) {
        const V3 origin(9.0f * unit(rng), 9.0f * unit(rng), 9.0f * unit(rng));
        V3 direction(unit(rng), unit(rng), unit(rng));
        if (r % 2 == 0) {
            // Aimed at a triangle, so that most of these rays hit something.
            const Oracle::WorldTriangle& w = oracle.triangles[pick(rng)];
            // The centroid has weights of one third each, as far from the borders as a point can
            // be, so rounding it to float does not normally move it out of the triangle. Another
            // triangle may still stand in front, which also makes a hit.
            const V3 target(static_cast<float>((w.a.x + w.b.x + w.c.x) / 3),
                            static_cast<float>((w.a.y + w.b.y + w.c.y) / 3),
                            static_cast<float>((w.a.z + w.b.z + w.c.z) / 3));
            direction = target - origin;
        }
        // Normalising makes the oracle's t comparable with the grid's hit distance.
        vec3Normalize(direction);
        kx::Ray ray = makeRay(origin, direction);
        kx::RayHit hit;
        const bool found = grid->intersect(ray, hit, counter);
        if (found) ++hits;
        // The return value and the distance must tell the same story: a miss leaves a negative
        // distance.
        EXPECT_EQ(found, hit.distance >= 0.0f);
        const std::string verdict = oracle.judge(ray, found, hit);
        ASSERT_TRUE(verdict.empty()) << "ray " << r << " " << ray.toString() << ": " << verdict;
        EXPECT_EQ(ray.sseBuffer, nullptr);
    }
    // The bound is 480 of 1200. The 600 aimed rays should nearly all hit, so this leaves slack and
    // still catches a run in which agreement comes mainly from misses.
    EXPECT_GT(hits, rayCount * 4 / 10);
    // The counter must advance once per query, whether or not the ray hit.
    EXPECT_EQ(counter.getRayCount(kx::RayPrimary), static_cast<uint32_t>(rayCount));
    counter.reset();
}

// Under AutoDetect only the 600-triangle shape qualifies: the 1500-triangle one has a single use
// and the 100-triangle one is too small. Always gives all three shapes a grid and Never gives
// none. The oracle's answer must not depend on the mode or on SSE.
INSTANTIATE_TEST_SUITE_P(Settings, CompleteGridOracle,
                         ::testing::Values(OracleCase{"AutoDetectSSE", kx::InstancingAutoDetect, true, 1},
                                           OracleCase{"AutoDetectScalar", kx::InstancingAutoDetect, false, 1},
                                           OracleCase{"AlwaysSSE", kx::InstancingAlways, true, 3},
                                           OracleCase{"NeverScalar", kx::InstancingNever, false, 0}),
                         [](const ::testing::TestParamInfo<OracleCase>& info) { return info.param.name; });

// ---------------------------------------------------------------- instancing

TEST(CompleteGrid, InstancingFollowsTheSettingAndTheShapesUse) {
    // The first three rows pin both sides of the AutoDetect rule, which needs at least 500
    // triangles and at least two uses. The last row requires an unknown mode to act like Never.
    const struct {
        const char* name;
        int mode;
        size_t triangles;
        int instances;
        bool shared;
    } cases[] = {
        {"AutoDetect, 499 triangles, ten uses", kx::InstancingAutoDetect, 499, 10, false},
        {"AutoDetect, 500 triangles, two uses", kx::InstancingAutoDetect, 500, 2, true},
        {"AutoDetect, 500 triangles, one use", kx::InstancingAutoDetect, 500, 1, false},
        {"Always, one use", kx::InstancingAlways, 3, 1, true},
        {"Never, five uses", kx::InstancingNever, 500, 5, false},
        {"a value outside the table", 7, 500, 5, false},
    };
    for (const auto& c : cases) {
        GridScene fixture;
        fixture.settings.useInstancing.set(c.mode);
        kx::Shape* shape = fixture.addShape(makeTriangleShape(triangleRow(c.triangles)));
        for (int i = 0; i < c.instances; ++i)
            fixture.place("i" + std::to_string(i), shape, translation(0, 0, static_cast<float>(-2 * i)));
        const auto grid = fixture.build();
        // Uses are counted in every mode, even when each one ends up as a copy.
        EXPECT_EQ(grid->getInstanceCount(shape), c.instances) << c.name;
        for (const auto& instance : fixture.scene.getInstances())
            EXPECT_EQ(grid->shouldInstance(*instance), c.shared) << c.name;
        EXPECT_EQ(grid->getShapeGridCount(), c.shared ? 1u : 0u) << c.name;
        EXPECT_EQ(grid->getShapeGrid(shape) != nullptr, c.shared) << c.name;
        // A shared shape's triangles count once, copies once per use.
        const int expected = static_cast<int>(c.triangles) * (c.shared ? 1 : c.instances);
        // For example, 499 triangles used ten times count 4990 as copies, while 500 triangles used
        // twice count 500 when shared.
        EXPECT_EQ(grid->getPrimitiveCount(), expected) << c.name;

        // Every use is hit where it stands, reporting itself.
        kx::RayCounter counter;
        for (int i = 0; i < c.instances; ++i) {
            const float z = static_cast<float>(-2 * i);
            // Each ray starts 1 in front of its use and is limited to 1.5, while the next use lies
            // 3 away. A hit can therefore only come from the intended use.
            kx::Ray ray = makeRay(V3(0.1f, 0.1f, z + 1.0f), V3(0, 0, -1));
            kx::RayHit hit;
            ASSERT_TRUE(grid->intersect(ray, hit, 1.5f, counter)) << c.name << " use " << i;
            EXPECT_EQ(hit.instance, fixture.scene.getInstance(static_cast<uint32_t>(i))) << c.name;
            // Copied or shared, the hit must name the shape's own triangle, so callers cannot tell
            // the two apart.
            EXPECT_EQ(hit.primitive, &shape->triangles[0]) << c.name;
            EXPECT_NEAR(hit.distance, 1.0f, 1e-5f) << c.name;
        }
        counter.reset();
    }
}

TEST(CompleteGrid, ScaledInstanceReportsWorldDistances) {
    GridScene fixture;
    fixture.settings.useInstancing.set(kx::InstancingAlways);
    kx::Shape* shape = fixture.addShape(makeTriangleShape({V3(-1, -1, 0), V3(1, -1, 0), V3(0, 1, 0)}));
    kx::Mtx4<float> scale;
    scale.setScale(2, 2, 2);
    fixture.place("big", shape, translation(0, 0, -3) * scale);
    const auto grid = fixture.build();
    kx::RayCounter counter;
    kx::Ray ray = makeRay(V3(0, 0, 5), V3(0, 0, -1));
    kx::RayHit hit;
    ASSERT_TRUE(grid->intersect(ray, hit, counter));
    // The triangle ends up at z = -3, which is 8 from z = 5. In the shape's own space, shrunk by
    // the scale of 2, the distance would be 4, so a missing conversion would show here.
    EXPECT_NEAR(hit.distance, 8.0f, 1e-5f);
    // The limit is in world units too.
    EXPECT_FALSE(grid->intersect(ray, hit, 7.9f, counter));
    // The same hit object still held 8 from the first query, so this also checks that a miss
    // overwrites the distance.
    EXPECT_EQ(hit.distance, -1.0f);
    counter.reset();
}

// No instancing mode is set here, so the shape grid counts rely on the default setting sharing a
// 500-triangle shape once it has two uses.
TEST(CompleteGrid, NamesFilterTheCollectedInstances) {
    GridScene fixture;
    kx::Shape* shape = fixture.addShape(makeTriangleShape(triangleRow(500)));
    for (int i = 0; i < 3; ++i) fixture.place("i" + std::to_string(i), shape, translation(0, 0, -2.0f * i));
    const kx::CompleteGrid::NameSet excluded = {"i1"};
    const kx::CompleteGrid::NameSet only = {"i0", "i1"};
    // In the last row i1 is on both lists and must be absent: exclusion wins over inclusion.
    const struct {
        const char* name;
        const kx::CompleteGrid::NameSet* only;
        const kx::CompleteGrid::NameSet* excluded;
        bool present[3];
    } cases[] = {
        {"excluded", nullptr, &excluded, {true, false, true}},
        {"only", &only, nullptr, {true, true, false}},
        {"both", &only, &excluded, {true, false, false}},
    };
    for (const auto& c : cases) {
        const auto grid = fixture.build(false, c.only, c.excluded);
        // Two listed uses remain, so the shape is shared by them.
        const int listed = static_cast<int>(std::count(c.present, c.present + 3, true));
        // Filtered instances must not count as uses. With both lists one use remains, so the shape
        // gets no grid of its own.
        EXPECT_EQ(grid->getInstanceCount(shape), listed) << c.name;
        EXPECT_EQ(grid->getShapeGridCount(), listed >= 2 ? 1u : 0u) << c.name;
        kx::RayCounter counter;
        for (int i = 0; i < 3; ++i) {
            // The limit of 1.5 used below stops short of the next use, 3 away. A filtered use
            // therefore gives a miss instead of a hit on the one behind it.
            kx::Ray ray = makeRay(V3(0.1f, 0.1f, -2.0f * i + 1.0f), V3(0, 0, -1));
            kx::RayHit hit;
            const bool found = grid->intersect(ray, hit, 1.5f, counter);
            EXPECT_EQ(found, c.present[i]) << c.name << " use " << i;
            if (found) {
                EXPECT_EQ(hit.instance, fixture.scene.getInstance(static_cast<uint32_t>(i))) << c.name;
            }
        }
        counter.reset();
    }
}

// An instance's flags changed after the build (as a bake's envelopes are)
// decide what sees it once the grid takes them again, wherever its
// triangles lie: packed copies, a shared shape's grid, or unpacked.
TEST(CompleteGrid, RenderFlagsChangedAfterTheBuildAreSeenOnceTaken) {
    const struct {
        const char* name;
        int instancing;
        bool sse;
    } cases[] = {
        {"packed copies", kx::InstancingNever, true},
        {"shared shape", kx::InstancingAlways, true},
        {"unpacked copies", kx::InstancingNever, false},
    };
    for (const auto& c : cases) {
        GridScene fixture;
        fixture.settings.useInstancing.set(c.instancing);
        fixture.settings.useSSE.set(c.sse);
        kx::Shape* shape = fixture.addShape(makeTriangleShape(triangleRow(500)));
        kx::Instance* changed = fixture.place("changed", shape);
        kx::Instance* kept = fixture.place("kept", shape, translation(0, 0, -2));
        auto grid = fixture.build();
        // Replaces the whole set of flags, so the instance loses its visibility to primary and
        // shadow rays and gains it for envelope rays.
        changed->renderFlags = kx::RenderStats(kx::RenderStats::kVisibleToEnvelope | kx::RenderStats::kDoubleSided);
        // Has to follow the change to the instance, and needs no rebuild of the grid.
        grid->refreshRenderFlags();
        kx::RayCounter counter;
        for (const uint8_t type : {kx::RayPrimary, kx::RayShadow, kx::RayEnvelope}) {
            SCOPED_TRACE(std::string(c.name) + ", " + kx::rayTypeName(type));
            // Only envelope rays meet the changed use; the others pass on to
            // the kept one behind it, which envelope rays do not see.
            kx::Ray ray = makeRay(V3(0.1f, 0.1f, 1.0f), V3(0, 0, -1), type);
            kx::RayHit hit;
            // The limit of 5 reaches both uses, at distances 1 and 3, so the ray type alone
            // decides which one answers.
            ASSERT_TRUE(grid->intersect(ray, hit, 5.0f, counter));
            EXPECT_EQ(hit.instance, type == kx::RayEnvelope ? changed : kept);
            EXPECT_NEAR(hit.distance, type == kx::RayEnvelope ? 1.0f : 3.0f, 1e-5f);
        }
        counter.reset();
    }
}

// ---------------------------------------------------------------- refusals

size_t countOf(const std::string& text, const std::string& what) {
    // The search restarts one character after each find, so overlapping matches count too: "aa"
    // occurs twice in "aaa".
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(CompleteGrid, DisplacedInstancesAreCopiedWithAWarningPerPassAsShells) {
    // The displacement and the material are declared outside the loop so that they outlive the
    // instances and grids that refer to them.
    fakes::MethodDisplacement renderTime(kx::DisplacementMethodInterface::kRenderTime);
    kx::MaterialInterface displaced("displaced", nullptr, nullptr, &renderTime);
    for (const int mode : {kx::InstancingAlways, kx::InstancingAutoDetect}) {
        GridScene fixture;
        fixture.settings.useInstancing.set(mode);
        kx::Shape* bumpy = fixture.addShape(makeTriangleShape(triangleRow(500), "bumpy"));
        fixture.place("rough", bumpy, translation(0, 0, 0), &displaced);
        fixture.place("smooth", bumpy, translation(0, 0, -2));
        testing::internal::CaptureStdout();
        const auto grid = fixture.build(true);
        const std::string out = testing::internal::GetCapturedStdout();
        // A second capture is needed because asking shouldInstance about the displaced use logs
        // the warning again. Keeping it apart from the build's output lets both be counted
        // exactly.
        testing::internal::CaptureStdout();
        EXPECT_FALSE(grid->shouldInstance(*fixture.scene.getInstance(0)));
        // Only the displaced use is refused, not its shape. Under AutoDetect this requires the
        // copied use to count still towards the two uses that sharing needs.
        EXPECT_TRUE(grid->shouldInstance(*fixture.scene.getInstance(1)));
        EXPECT_EQ(countOf(testing::internal::GetCapturedStdout(), "(rough)"), 1u);
        EXPECT_EQ(countOf(out, "[WARNING]  Instancing and Render Time Displacement Mapping is not compatible, the "
                               "shape will be copied (rough)\n"),
                  2u)
            << out;
        EXPECT_EQ(countOf(out, "[ERROR]"), 0u) << out;
        EXPECT_EQ(countOf(out, "smooth"), 0u) << out;

        // The shared shape once, the displaced copy twice (shell and flat).
        EXPECT_EQ(grid->getPrimitiveCount(), 1500);
        // The flat variant was asked for and a displaced instance exists.
        EXPECT_TRUE(grid->needsUndisplaced());
        // Different addresses prove that a separate flat grid exists, which the undisplaced
        // queries below then use.
        EXPECT_NE(&grid->getUndisplacedGrid(), &grid->getGrid());

        // The fake displaces by 0: both grids see the copy at its place.
        kx::RayCounter counter;
        kx::RayHit hit;
        kx::Ray atRough = makeRay(V3(0.1f, 0.1f, 1), V3(0, 0, -1));
        ASSERT_TRUE(grid->intersect(atRough, hit, 1.5f, counter));
        EXPECT_EQ(hit.instance, fixture.scene.getInstance(0));
        EXPECT_NEAR(hit.distance, 1.0f, 1e-4f);
        ASSERT_TRUE(grid->intersectUndisplaced(atRough, hit, 1.5f, counter));
        EXPECT_EQ(hit.instance, fixture.scene.getInstance(0));
        // Starts between the two uses, beyond the displaced one, so that only the smooth use lies
        // ahead, at distance 1.
        kx::Ray atSmooth = makeRay(V3(0.1f, 0.1f, -1), V3(0, 0, -1));
        ASSERT_TRUE(grid->intersect(atSmooth, hit, 1.5f, counter));
        EXPECT_EQ(hit.instance, fixture.scene.getInstance(1));
        ASSERT_TRUE(grid->intersectUndisplaced(atSmooth, hit, 1.5f, counter));
        EXPECT_EQ(hit.instance, fixture.scene.getInstance(1));
        counter.reset();
    }
}

// Covers the two kinds of displacement that must not prevent sharing: one applied before
// tessellation, and one that has no method at all.
TEST(CompleteGrid, PreTessellatedDisplacementIsPlainGeometry) {
    fakes::MethodDisplacement preTessellated(kx::DisplacementMethodInterface::kPreTessellation);
    fakes::NullDisplacement withoutMethod("plain");
    kx::MaterialInterface tessellated("tessellated", nullptr, nullptr, &preTessellated);
    kx::MaterialInterface plain("plain", nullptr, nullptr, &withoutMethod);
    GridScene fixture;
    // Always is needed because a shape of two triangles is far below the AutoDetect threshold.
    fixture.settings.useInstancing.set(kx::InstancingAlways);
    kx::Shape* shape = fixture.addShape(makeTriangleShape(triangleRow(2)));
    fixture.place("a", shape, translation(0, 0, 0), &tessellated);
    fixture.place("b", shape, translation(0, 0, -2), &plain);
    testing::internal::CaptureStdout();
    const auto grid = fixture.build(true);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(countOf(out, "[WARNING]"), 0u) << out;
    EXPECT_EQ(countOf(out, "[ERROR]"), 0u) << out;
    EXPECT_EQ(grid->getShapeGridCount(), 1u);
    // Asked for, but nothing is displaced: the top grid answers both queries.
    EXPECT_FALSE(grid->needsUndisplaced());
    EXPECT_EQ(&grid->getUndisplacedGrid(), &grid->getGrid());
}

// Puts the process-wide motion blur handler back as it was.
class HandlerRestorer {
public:
    // Copies the whole handler by value, so the object must be created before the test calls init.
    // The destructor also runs when a failed ASSERT leaves the test early.
    HandlerRestorer() : saved(kx::MotionBlurHandler::instance()) {}
    ~HandlerRestorer() { kx::MotionBlurHandler::instance() = saved; }

private:
    kx::MotionBlurHandler saved;
};

TEST(CompleteGrid, MovingInstancesAreCopiedAsMotionSteps) {
    // The camera is declared before the restorer and so is destroyed after it. The handler, which
    // is given the camera's address, is put back while the camera still exists.
    const kx::PerspectiveCamera camera("cam", kx::Mtx4<float>(), kx::CameraEnvironment(), 1.5707964f, 1.5707964f,
                                       kx::Vec2<float>(0, 0), 0, 0, 1.0f, 1.0f);
    const HandlerRestorer restorer;
    ASSERT_TRUE(kx::MotionBlurHandler::instance().init(2, &camera, 100, 100, true));

    GridScene fixture;
    fixture.settings.useInstancing.set(kx::InstancingAlways);
    kx::Shape* shape = fixture.addShape(makeTriangleShape(triangleRow(3)));
    kx::Instance* moving = fixture.place("mover", shape, translation(0, 0, -5));
    // Together with the starting placement this gives row positions starting at x = 0, 1 and 2. A
    // ray at x = 0.1 can meet the row only at its starting position.
    moving->setMotionMatrices({translation(1, 0, -5), translation(2, 0, -5)});
    fixture.place("still", shape, translation(0, 0, -10));
    testing::internal::CaptureStdout();
    const auto grid = fixture.build();
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(countOf(out, "[WARNING]  Instancing and 3D Motion Blur is not compatible, the shape will be copied "
                           "(mover)\n"),
              2u)
        << out;
    // Three motion triangles plus the shared shape's three.
    EXPECT_EQ(grid->getPrimitiveCount(), 6);
    // The still use keeps the shape's shared grid even though the moving use was copied.
    EXPECT_EQ(grid->getShapeGridCount(), 1u);

    kx::RayCounter counter;
    kx::RayHit hit;
    kx::Ray atStart = makeRay(V3(0.1f, 0.1f, 0), V3(0, 0, -1));
    ASSERT_TRUE(grid->intersect(atStart, hit, counter));
    EXPECT_EQ(hit.instance, moving);
    EXPECT_NE(hit.primitive, &shape->triangles[0]); // the motion triangle that wraps it
    EXPECT_NEAR(hit.distance, 5.0f, 1e-5f);
    // The query marks the caller's ray, which is why the Environment ray below is a fresh one.
    EXPECT_TRUE(atStart.flags & kx::Ray::kFlagDynamic);

    // An Environment ray is not traced by intersect, but the occlusion query
    // walks it through the cells (setting the dynamic mark in moving ones),
    // where every element rejects it.
    kx::Ray environment = makeRay(V3(0.1f, 0.1f, 0), V3(0, 0, -1), kx::RayEnvironment);
    // A stale positive value, so that the -1 below proves the call wrote the distance although it
    // traced nothing.
    hit.distance = 3.0f;
    EXPECT_FALSE(grid->intersect(environment, hit, counter));
    EXPECT_EQ(hit.distance, -1.0f);
    // A clear mark shows that no moving cell was visited. The occlusion query after it sets the
    // mark on the same ray, so this order of checks matters.
    EXPECT_FALSE(environment.flags & kx::Ray::kFlagDynamic);
    EXPECT_FALSE(grid->intersectUndisplaced(environment, hit, FLT_MAX, counter));
    EXPECT_TRUE(environment.flags & kx::Ray::kFlagDynamic);
    // Both queries are counted, including the one that returned without tracing.
    EXPECT_EQ(counter.getRayCount(kx::RayEnvironment), 2u);
    counter.reset();
}

// ---------------------------------------------------------------- reporting

class RecordingIO final : public kx::RenderIOInterface {
public:
    // Returns false so that the build runs to its end. The question is recorded too, so the exact
    // comparison in the test would also fail if the build asked it.
    bool isAborted() override {
        calls.emplace_back("aborted?");
        return false;
    }
    void setLabel(const std::string& title) override { calls.push_back("label " + title); }
    void beginProgress() override { calls.emplace_back("begin"); }
    void endProgress() override { calls.emplace_back("end"); }
    // std::to_string prints six decimals, which is why the expected list holds texts such as
    // "progress 0.250000".
    void setProgress(float fraction) override { calls.push_back("progress " + std::to_string(fraction)); }
    std::vector<std::string> calls;
};

TEST(CompleteGrid, ProgressBracketsBothPhases) {
    GridScene fixture;
    kx::Shape* shape = fixture.addShape(makeTriangleShape(triangleRow(2)));
    for (int i = 0; i < 4; ++i) fixture.place("i" + std::to_string(i), shape, translation(0, 0, -1.0f * i));
    RecordingIO io;
    (void)fixture.build(false, nullptr, nullptr, &io);
    // With four instances the insertion phase reports i / 4 for each one and ends without reaching
    // 1, while the building phase reports both 0 and 1. The whole list is compared, so an extra or
    // reordered call fails.
    const std::vector<std::string> expected = {
        "begin",
        "label Inserting Shapes into ADS",
        "progress 0.000000",
        "progress 0.250000",
        "progress 0.500000",
        "progress 0.750000",
        "end",
        "begin",
        "label Building ADS structure",
        "progress 0.000000",
        "progress 1.000000",
        "end",
    };
    EXPECT_EQ(io.calls, expected);
}

// Shows VERBOSE lines on the geometry channel while it lives.
// The log text with the build time of "Building ADS: hh:mm:ss.hh" replaced
// by "TIME" once its form is checked; the text unchanged when that fails.
std::string withoutBuildTime(const std::string& out) {
    const std::string label = "Building ADS: ";
    const size_t at = out.find(label);
    // 11 is the length of hh:mm:ss.hh. Checking the size first ensures that the later substr calls
    // get a full time text.
    if (at == std::string::npos || out.size() < at + label.size() + 11) return out;
    const std::string time = out.substr(at + label.size(), 11);
    for (size_t i = 0; i < time.size(); ++i) {
        const bool digit = time[i] >= '0' && time[i] <= '9';
        // Positions 2 and 5 must be colons, position 8 a point and the rest digits, so
        // "00:00:01.25" passes. Anything else returns the text unchanged, and the caller's
        // comparison then fails with the real output visible.
        if ((i == 2 || i == 5) ? time[i] != ':' : i == 8 ? time[i] != '.' : !digit) return out;
    }
    return out.substr(0, at + label.size()) + "TIME" + out.substr(at + label.size() + 11);
}

class VerboseGeometry {
public:
    // The mask is read in the initialiser, before the body enables VERBOSE. Reading it later would
    // save the changed state.
    VerboseGeometry() : saved(kx::MessageLog::instance().channelMask(kx::kChannelGeometry)) {
        kx::MessageLog::instance().setChannelTypeEnabled(kx::kChannelGeometry, kx::VERBOSE, true);
    }
    ~VerboseGeometry() {
        // Restores only the VERBOSE bit and leaves the channel's other message types as they are.
        kx::MessageLog::instance().setChannelTypeEnabled(kx::kChannelGeometry, kx::VERBOSE,
                                                         (saved & kx::VERBOSE) != 0);
    }

private:
    uint32_t saved;
};

TEST(CompleteGrid, EmptySceneReportsNothingBuiltAndMissesEverything) {
    const VerboseGeometry verbose;
    GridScene fixture;
    testing::internal::CaptureStdout();
    const auto grid = fixture.build(true);
    const std::string out = testing::internal::GetCapturedStdout();
    // The complete text is compared, so an empty grid must print no voxel statistics after the two
    // counts.
    EXPECT_EQ(withoutBuildTime(out), "[BENCH]    Building ADS: TIME\n"
                                     "[INFO]     Built CompleteGrid with 0 primitives\n"
                                     "[VERBOSE]  Number of shape grids      : 0\n"
                                     "[VERBOSE]  Number of shape base grids : 0\n");
    EXPECT_FALSE(grid->needsUndisplaced());
    BBox box;
    grid->getBounds(box);
    // With nothing to enclose, the bounds must collapse to the origin rather than stay as an
    // inverted or infinite box.
    EXPECT_EQ(box.min, V3(0, 0, 0));
    EXPECT_EQ(box.max, V3(0, 0, 0));
    kx::RayCounter counter;
    kx::Ray ray = makeRay(V3(0, 0, 0), V3(0, 0, -1));
    kx::RayHit hit;
    // Preset to a positive value before each query, so that the -1 afterwards must come from the
    // query itself.
    hit.distance = 2.0f;
    EXPECT_FALSE(grid->intersect(ray, hit, counter));
    EXPECT_EQ(hit.distance, -1.0f);
    hit.distance = 2.0f;
    EXPECT_FALSE(grid->intersectUndisplaced(ray, hit, 10.0f, counter));
    EXPECT_EQ(hit.distance, -1.0f);
    // Queries against an empty grid still count as rays.
    EXPECT_EQ(counter.getRayCount(kx::RayPrimary), 2u);
    counter.reset();
}

TEST(CompleteGrid, ReportCountsPrimitivesAndShapeGridsThenGridStatistics) {
    const VerboseGeometry verbose;
    GridScene fixture;
    kx::Shape* shared = fixture.addShape(makeTriangleShape(triangleRow(500), "shared"));
    kx::Shape* once = fixture.addShape(makeTriangleShape(triangleRow(7), "once"));
    fixture.place("a", shared, translation(0, 0, 0));
    fixture.place("b", shared, translation(0, 0, -2));
    fixture.place("c", once, translation(0, 3, 0));
    testing::internal::CaptureStdout();
    const auto grid = fixture.build();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string report = "[BENCH]    Building ADS: TIME\n"
                               "[INFO]     Built CompleteGrid with 507 primitives\n"
                               "[VERBOSE]  Number of shape grids      : 1\n"
                               "[VERBOSE]  Number of shape base grids : 0\n"
                               "[VERBOSE]  Number of voxels                    : ";
    // Only the beginning is compared because the voxel figures that follow depend on how the grid
    // divides space. The total of 507 is the shared shape's 500 counted once plus 7 for the single
    // use.
    EXPECT_EQ(withoutBuildTime(out).substr(0, report.size()), report) << out;
    // Two grids exist here, the top one and the shared shape's, yet the statistics must appear for
    // just one.
    EXPECT_EQ(countOf(out, "[VERBOSE]  Max elements in a voxel             : "), 1u) << out;
    BBox box;
    grid->getBounds(box);
    BBox top;
    grid->getGrid().getBounds(top);
    // The bounds of the complete grid must be those of its top grid, which encloses the shared
    // uses as well as the copied triangles.
    EXPECT_EQ(box.min, top.min);
    EXPECT_EQ(box.max, top.max);
}

} // namespace
