// Scatter maps: the albedo table, the sample budget, where the UV and the
// triangle methods place their samples and what each sample carries, and
// the dipole lookup against a direct evaluation over the map's samples.
#include "convert/ownnodes/ScatterMap.h"

#include "raytrace/RenderContext.h"
#include "raytrace/ShaderContext.h"
#include "raytrace/base/Ray.h"
#include "raytrace/hit/Intersection.h"
#include "scene/Instance.h"
#include "scene/Shape.h"
#include "scene/VertexList.h"
#include "support/CapturedOutput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace {

using V2 = kx::Vec2<float>;
using V3 = kx::Vec3<float>;

// Total diffuse reflectance of the dipole at reduced albedo a (index 1.3).
double dipoleReflectance(double a) {
    const double eta = 1.3;
    const double F = -1.440 / (eta * eta) + 0.710 / eta + 0.668 + 0.0636 * eta;
    const double A = (1 + F) / (1 - F);
    const double s = std::sqrt(3 * (1 - a));
    return a / 2 * (1 + std::exp(-4.0 / 3.0 * A * s)) * std::exp(-s);
}

TEST(ScatterAlbedoTable, EntriesInvertTheDipoleReflectanceOnAForwardTableOfAHundredSteps) {
    EXPECT_EQ(kx::reducedAlbedoEntry(0), 0.0f);
    // The telling rows the subsurface renders were made with, to 1e-6. Entry
    // 1000, for instance, lies between Rd(0.97) = 0.486187 and
    // Rd(0.98) = 0.547505: 0.97 + 0.01 (0.5 - 0.486187) / 0.061318 =
    // 0.972253 (the exact inverse would be 0.972582).
    const std::pair<int, float> rows[] = {
        {1, 0.005589f}, {100, 0.385319f}, {500, 0.861224f}, {1000, 0.972253f}, {2000, 0.999999f}};
    for (const auto& [i, value] : rows) EXPECT_NEAR(kx::reducedAlbedoEntry(i), value, 1e-6f) << i;
    // Between two steps of the forward table the entries rise evenly: 999 to
    // 1001 all lie between the albedos 0.97 and 0.98.
    const float rise = kx::reducedAlbedoEntry(1000) - kx::reducedAlbedoEntry(999);
    EXPECT_NEAR(kx::reducedAlbedoEntry(1001) - kx::reducedAlbedoEntry(1000), rise, 1e-6f);
    // Everywhere within the forward table's step (0.01) of the exact
    // inverse, and within 5e-5 up to entry 500, where it rises gently.
    for (const int i : {1, 100, 500, 1000, 1500, 1900, 1999}) {
        const double a = kx::reducedAlbedoEntry(i);
        const double tolerance = i <= 500 ? 5e-5 : 0.01;
        EXPECT_LT(dipoleReflectance(a - tolerance), i / 2000.0) << i;
        EXPECT_GT(dipoleReflectance(std::min(a + tolerance, 1.0)), i / 2000.0) << i;
    }
    // Only the last entry, at a reflectance of 1, is held below 1, where the
    // profile would be singular: 1999 lies at 0.99 + 0.01 (0.9995 -
    // 0.644525) / 0.355475 = 0.999986.
    EXPECT_NEAR(kx::reducedAlbedoEntry(1999), 0.999986f, 1e-6f);
}

TEST(ScatterAlbedoTable, ReflectancesIndexByTruncationClampedToTheTable) {
    const float inf = std::numeric_limits<float>::infinity();
    const std::pair<float, int> cases[] = {{1.0f, 2000},  {0.5f, 1000}, {0.25049f, 500}, {0.0004f, 0}, {1.5f, 2000},
                                           {-0.3f, 0},    {inf, 2000},  {-inf, 0},       {std::nanf(""), 0}};
    for (const auto& [reflectance, entry] : cases)
        EXPECT_EQ(kx::reducedAlbedo(reflectance), kx::reducedAlbedoEntry(entry)) << reflectance;
}

TEST(ScatterSampleBudget, AreaOverTheDipoleFootprintTimesDensityUpToTheCap) {
    struct Case {
        double area;
        float length;
        float albedo;
        float density;
        uint32_t expected;
    };
    // Length 1 and albedo 0.25: X = 1.5, a footprint of 7.0686.
    const Case cases[] = {
        {100, 1, 0.25f, 1, 14},
        {100, 1, 0.25f, 0.5f, 7},
        {100, 1, 0.25f, 2.5f, 35},
        // The footprints are counted before the density applies.
        {7, 1, 0.25f, 100, 0},
        {1e12, 1, 0.25f, 1, 10000000},
        {100, 0, 0.25f, 1, 10000000},
        {100, 1, 0.25f, -1, 0},
        {100, 1, 0.25f, std::nanf(""), 0},
        {std::nan(""), 1, 0.25f, 1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kx::scatterSampleBudget(c.area, c.length, c.albedo, c.density), c.expected)
            << c.area << " " << c.length << " " << c.density;
}

TEST(ScatterTrianglePoints, CentroidsOfTheFourWaySplits) {
    const std::pair<float, size_t> counts[] = {{0, 1}, {1, 1}, {2, 1}, {4, 1}, {5, 4}, {16, 4}, {17, 16}, {64, 16}};
    for (const auto& [wanted, points] : counts) {
        std::vector<V2> out;
        kx::triangleSamplePoints(wanted, out);
        EXPECT_EQ(out.size(), points) << wanted;
    }
    std::vector<V2> one;
    kx::triangleSamplePoints(0, one);
    EXPECT_NEAR(one[0].x, 1.0f / 3.0f, 1e-7f);
    EXPECT_NEAR(one[0].y, 1.0f / 3.0f, 1e-7f);
    // The children in their order: corner p, middle, corner q, corner r.
    std::vector<V2> four;
    kx::triangleSamplePoints(5, four);
    const V2 expected[] = {V2(1.0f / 6, 1.0f / 6), V2(1.0f / 3, 1.0f / 3), V2(2.0f / 3, 1.0f / 6),
                           V2(1.0f / 6, 2.0f / 3)};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(four[i].x, expected[i].x, 1e-6f) << i;
        EXPECT_NEAR(four[i].y, expected[i].y, 1e-6f) << i;
    }
}

// A material whose light at a sample depends on its position, and which
// records what the map shaded.
class FakeSource final : public kx::ScatterSourceInterface {
public:
    [[nodiscard]] const kx::ScatterParameters& getScatterParameters() const override { return parameters; }
    [[nodiscard]] kx::Color sampleIrradiance(kx::ShaderContext& context) const override {
        const V3 p = context.intersection->position;
        ++calls;
        // The primary ray from one unit above the sample along the normal.
        const V3 above = context.ray->origin - p;
        if (std::fabs(above.length() - 1.0f) > 1e-4f || (above + context.ray->direction).length() > 1e-4f ||
            context.ray->type != kx::RayPrimary)
            ++badRays;
        return kx::Color(1.0f + p.x, 2.0f, 0.5f + 0.1f * p.y, 1.0f);
    }
    kx::ScatterParameters parameters;
    mutable int calls = 0;
    mutable int badRays = 0;
};

// Triangles from a list of corners (three per triangle) facing +z, with
// `uvs` as their one UV set when given.
struct Mesh {
    Mesh(const std::vector<V3>& corners, const std::vector<V2>* uvs, const kx::Mtx4<float>& toWorld = {}) {
        auto list = std::make_unique<kx::VertexList>(corners.size(), uvs ? 1 : 0);
        std::vector<uint32_t> indices;
        for (uint32_t i = 0; i < corners.size(); ++i) {
            list->setVertex(i, corners[i], V3(0, 0, 1));
            if (uvs) list->setUVTangent(i, 0, (*uvs)[i], V3(1, 0, 0), V3(0, 1, 0));
            indices.push_back(i);
        }
        std::vector<kx::MaterialInterface*> materials(corners.size() / 3, nullptr);
        shape = kx::Shape::createTriangles("mesh", std::move(list), indices, materials);
        instance = std::make_unique<kx::Instance>("meshInstance", toWorld, shape.get(), nullptr, kx::RenderStats());
    }
    std::unique_ptr<kx::Shape> shape;
    std::unique_ptr<kx::Instance> instance;
};

// A W x W square at z = 0 from the origin, its UVs x / W and y / W.
Mesh square(float W, bool withUVs) {
    const std::vector<V3> corners = {V3(0, 0, 0), V3(W, 0, 0), V3(W, W, 0), V3(0, 0, 0), V3(W, W, 0), V3(0, W, 0)};
    std::vector<V2> uvs;
    for (const V3& c : corners) uvs.emplace_back(c.x / W, c.y / W);
    return Mesh(corners, withUVs ? &uvs : nullptr);
}

std::vector<kx::ScatterSample> samplesOf(const kx::ScatterMap& map) {
    const kx::ScatterSample* first = nullptr;
    size_t count = 0;
    map.getSamples(first, count);
    return first ? std::vector<kx::ScatterSample>(first, first + count) : std::vector<kx::ScatterSample>();
}

class ScatterMapTest : public ::testing::Test {
protected:
    kx::RenderContext context{kx::RenderContext::Options{.noCaches = true}};
    FakeSource source;
};

TEST_F(ScatterMapTest, UVSamplesSitNearInteriorLatticePointsTheSameEachTime) {
    // A 4 x 4 square: 61 footprints at reflectance 0.5, times 3: n = 13.
    const Mesh mesh = square(4.0f, true);
    source.parameters.triDist = false;
    source.parameters.sampleDensity = 3.0f;
    const uint32_t budget = kx::scatterSampleBudget(16.0, 1.0f, kx::reducedAlbedo(0.5f), 3.0f);
    const int n = static_cast<int>(std::sqrt(static_cast<double>(budget)));
    ASSERT_EQ(n, 13);
    std::string log;
    std::unique_ptr<kx::SimpleScatterMap> map;
    log = testsupport::captureOutput([&] { map = std::make_unique<kx::SimpleScatterMap>(*mesh.instance, source, context); });
    EXPECT_NE(log.find("Creating scatter map..."), std::string::npos) << log;
    EXPECT_NE(log.find("Scatter map contains 144 samples"), std::string::npos) << log;
    const std::vector<kx::ScatterSample> samples = samplesOf(*map);
    ASSERT_EQ(samples.size(), 144u);
    EXPECT_EQ(source.badRays, 0);
    std::set<std::pair<int, int>> lattice;
    float widest = 0.0f;
    for (const kx::ScatterSample& s : samples) {
        const float u = s.position.x / 4.0f * n;
        const float v = s.position.y / 4.0f * n;
        const int F = static_cast<int>(std::lround(u));
        const int G = static_cast<int>(std::lround(v));
        EXPECT_GE(std::min(F, G), 1);
        EXPECT_LE(std::max(F, G), n - 1);
        // At most a quarter cell from the lattice point.
        EXPECT_LE(std::fabs(u - static_cast<float>(F)), 0.25f + 1e-4f);
        EXPECT_LE(std::fabs(v - static_cast<float>(G)), 0.25f + 1e-4f);
        widest = std::max({widest, std::fabs(u - static_cast<float>(F)), std::fabs(v - static_cast<float>(G))});
        lattice.emplace(F, G);
        // Every sample shares the area; its flux is its light times that area.
        EXPECT_NEAR(s.area, 16.0f / 144.0f, 1e-6f);
        EXPECT_NEAR(s.flux.x, (1.0f + s.position.x) * s.area, 1e-5f);
        EXPECT_NEAR(s.flux.y, 2.0f * s.area, 1e-5f);
    }
    EXPECT_EQ(lattice.size(), 144u);
    EXPECT_GT(widest, 0.2f) << "the points are jittered";
    // A fixed seed: the same instance and material place the same samples.
    const kx::SimpleScatterMap again(*mesh.instance, source, context);
    const std::vector<kx::ScatterSample> second = samplesOf(again);
    ASSERT_EQ(second.size(), samples.size());
    for (size_t i = 0; i < samples.size(); ++i) EXPECT_EQ((second[i].position - samples[i].position).length(), 0.0f);
}

TEST_F(ScatterMapTest, DegenerateMeshesGiveAMapWithoutSamplesOrAMessage) {
    struct Case {
        const char* what;
        bool withUVs;
        bool triDist;
        float width;
        const char* message;
    };
    const Case cases[] = {
        {"no UVs for the UV method", false, false, 4.0f, "has no UVs"},
        {"no area", true, true, 0.0f, "contains 0 samples"},
        {"too few samples for a grid", true, false, 0.5f, "contains 0 samples"},
    };
    for (const Case& c : cases) {
        const Mesh mesh = square(c.width, c.withUVs);
        source.parameters.triDist = c.triDist;
        std::unique_ptr<kx::SimpleScatterMap> map;
        const std::string log = testsupport::captureOutput(
            [&] { map = std::make_unique<kx::SimpleScatterMap>(*mesh.instance, source, context); });
        EXPECT_NE(log.find(c.message), std::string::npos) << c.what << "\n" << log;
        EXPECT_TRUE(samplesOf(*map).empty()) << c.what;
        const V3 e = map->radiantExitance(V3(0.1f, 0.1f, 0));
        EXPECT_EQ(e.x + e.y + e.z, 0.0f) << c.what;
    }
}

TEST_F(ScatterMapTest, TriangleSamplesAreCentroidsSharingTheirTrianglesWorldArea) {
    // Triangles of object area 2, 0.5 and 0 under a scale of 2: world areas
    // 8, 2 and 0; a budget of 20 wants 16, 4 and 0 samples: 4, 1 and 1.
    const std::vector<V3> corners = {V3(0, 0, 0), V3(2, 0, 0), V3(0, 2, 0),  V3(3, 0, 0),  V3(4, 0, 0),
                                     V3(3, 1, 0), V3(5, 5, 0), V3(5, 5, 0), V3(5, 5, 0)};
    kx::Mtx4<float> scale;
    scale(0, 0) = scale(1, 1) = scale(2, 2) = 2.0f;
    const Mesh mesh(corners, nullptr, scale);
    source.parameters.sampleDensity = 0.53f;
    ASSERT_EQ(kx::scatterSampleBudget(10.0, 1.0f, kx::reducedAlbedo(0.5f), 0.53f), 20u);
    const kx::SimpleScatterMap map(*mesh.instance, source, context);
    const std::vector<kx::ScatterSample> samples = samplesOf(map);
    ASSERT_EQ(samples.size(), 6u);
    EXPECT_EQ(source.badRays, 0);
    const V2 bary[] = {V2(1.0f / 6, 1.0f / 6), V2(1.0f / 3, 1.0f / 3), V2(2.0f / 3, 1.0f / 6), V2(1.0f / 6, 2.0f / 3)};
    for (int i = 0; i < 4; ++i) {
        // Corner 0 at the origin, corners 1 and 2 at (4, 0) and (0, 4).
        const V3 want(4.0f * bary[i].x, 4.0f * bary[i].y, 0.0f);
        EXPECT_LT((samples[static_cast<size_t>(i)].position - want).length(), 1e-5f) << i;
        EXPECT_NEAR(samples[static_cast<size_t>(i)].area, 2.0f, 1e-5f) << i;
    }
    EXPECT_LT((samples[4].position - V3(2.0f * 10.0f / 3.0f, 2.0f / 3.0f, 0.0f)).length(), 1e-5f);
    EXPECT_NEAR(samples[4].area, 2.0f, 1e-5f);
    // The triangle without area still gets its centroid, with no area.
    EXPECT_LT((samples[5].position - V3(10, 10, 0)).length(), 1e-5f);
    EXPECT_EQ(samples[5].area, 0.0f);
    EXPECT_EQ(samples[5].flux.x, 0.0f);
}

TEST_F(ScatterMapTest, DipoleLookupMatchesADirectSumOverTheSamples) {
    const Mesh mesh = square(2.0f, true);
    source.parameters.diffuseRefl = kx::Color(0.3f, 0.5f, 0.8f, 1.0f);
    source.parameters.scatterLength = kx::Color(0.25f, 0.5f, 1.0f, 1.0f);
    source.parameters.scatterLengthScale = 2.0f;
    source.parameters.sampleDensity = 0.5f;
    // Accuracy 0 opens every node: the lookup sums each sample.
    source.parameters.accuracy = 0.0f;
    const kx::SimpleScatterMap map(*mesh.instance, source, context);
    const std::vector<kx::ScatterSample> samples = samplesOf(map);
    ASSERT_GT(samples.size(), 20u);
    const double rd[3] = {0.3, 0.5, 0.8};
    const double length[3] = {0.5, 1.0, 2.0};
    for (const V3& x : {V3(1, 1, 0), V3(0.2f, 1.7f, 0), V3(3, -1, 0.5f)}) {
        const V3 got = map.radiantExitance(x);
        for (uint16_t c = 0; c < 3; ++c) {
            const double sigma = 1.0 / length[c];
            const double alpha = kx::reducedAlbedo(static_cast<float>(rd[c]));
            const double zr = std::sqrt(3.0 * (1.0 - alpha)) / sigma;
            const double zv = zr * (1.0 + 4.0 * (1.0 + 0.44476284) / (1.0 - 0.44476284) / 3.0);
            double sum = 0.0;
            for (const kx::ScatterSample& s : samples) {
                const double r2 = (s.position - x).lengthSquared();
                const double dr = std::sqrt(zr * zr + r2);
                const double dv = std::sqrt(zv * zv + r2);
                const double R = (zr * (sigma + 1.0 / dr) * std::exp(-sigma * dr) / (dr * dr) +
                                  zv * (sigma + 1.0 / dv) * std::exp(-sigma * dv) / (dv * dv)) /
                                 (4.0 * 3.14159265358979323846);
                sum += R * s.flux[c];
            }
            // The profile's constants 0.5552373 and 2.2483897.
            const double want = sum * 0.5552373 * 2.2483897;
            EXPECT_NEAR(got[c], want, 1e-4 * want + 1e-9) << c << " at " << x.x << ", " << x.y;
        }
    }
    // Through a hit record: the same colour with alpha 0.
    kx::Intersection hit;
    hit.position = V3(1, 1, 0);
    kx::Ray ray;
    kx::Color out;
    map.lookup(out, ray, hit);
    EXPECT_FLOAT_EQ(out.g, map.radiantExitance(V3(1, 1, 0)).y);
    EXPECT_EQ(out.a, 0.0f);
}

} // namespace
