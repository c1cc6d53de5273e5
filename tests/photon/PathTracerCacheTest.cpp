// The path-tracer cache: its settings, the merge of new values, the four
// filters and the neighbour test, the prefilter (thread shares, abort), the
// file modes, and cache files written byte for byte, read back, or refused
// when damaged.
#include "PhotonTestSupport.h"
#include "support/LargestAllocation.h"

#include "photon/PathTracerCache.h"
#include "photon/PathTracerKdTree.h"
#include "photon/PathTracerPointCloud.h"
#include "raytrace/base/Ray.h"
#include "raytrace/hit/Intersection.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

using phtest::V3;

constexpr float kPi = 3.1415927f;

// A file that can't be opened gives an empty vector rather than an error, so callers check the
// size before they index into the bytes.
std::vector<uint8_t> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Opening for output empties the file first, so a shortened vector really leaves a shorter file.
// The stream closes on return, before anything reads the file back.
void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Copies the value's bytes because file offsets such as 31 are not aligned for a 4-byte access. T
// decides how many bytes are overwritten, and the caller must make sure that they fit in the
// vector.
template <class T>
void put(std::vector<uint8_t>& bytes, size_t offset, T value) {
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

// The counterpart of put(): T must be named by the caller, as nothing in the arguments gives it,
// and offset plus its size must lie inside the vector.
template <class T>
T get(const std::vector<uint8_t>& bytes, size_t offset) {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// A hit at a point with a normal, shaded in the fixture's render context.
struct Hit {
    // The context receives the addresses of this object's own ray and intersection. Members are
    // built in declaration order, so shading must stay declared last. Position and normal are
    // filled in afterwards, in the body. The Hit must outlive every use of its shading.
    Hit(kx::RenderContext* context, const V3& p, const V3& n) : shading(&intersection, &ray, context) {
        intersection.position = p;
        intersection.normal = n;
    }
    kx::Ray ray;
    kx::Intersection intersection;
    kx::ShaderContext shading;
};

// Tests change giSettings first, then call build(), then make(). A test that needs another file
// mode after build() sets it on world.handler, which make() passes to init().
struct CacheFixture : testing::Test {
    // The floor square spans [-1, 1] in x and y, so the GI box diagonal is
    // about 2.83 (a little more, for the 0.01 widening).
    CacheFixture() : world(1.0f) {
        world.giSettings.primaryIntegrator.set(kx::LightIntegratorNone);
        world.giSettings.secondaryIntegrator.set(kx::LightIntegratorPathTracer);
        world.giSettings.ptPointSize.set(0.1f);
        world.giSettings.ptPrecalcIrradiance.set(false);
    }
    void build() { world.build(); }
    // Gives a cache of the test's own, separate from the one the handler holds as its secondary
    // integrator. It needs the scene and handler, so build() comes first. Several caches can be
    // made in one test, for example a writer and then a reader of the same file.
    std::unique_ptr<kx::PathTracerCache> make() {
        auto cache = std::make_unique<kx::PathTracerCache>();
        EXPECT_TRUE(cache->init(world.scene, *world.handler));
        return cache;
    }
    void add(kx::PathTracerCache& cache, const V3& p, const V3& value, const V3& n = V3(0, 0, 1)) {
        Hit hit(world.context.get(), p, n);
        cache.addSample(hit.shading, value);
    }
    // Filter and size go in with each call, so one cache can be queried with all four filters
    // without being set up again.
    V3 evaluate(kx::PathTracerCache& cache, const V3& p, int filter, float size, const V3& n = V3(0, 0, 1)) {
        Hit hit(world.context.get(), p, n);
        const kx::PathTracerSamplingOptions options(filter, size);
        V3 out;
        cache.evaluate(hit.shading, &options, out);
        return out;
    }
    // Log output is captured only to keep it out of the test report; the result alone is passed
    // on. A cache can be finalized once, and a second call returns false.
    bool finalize(kx::PathTracerCache& cache) {
        bool ok = false;
        (void)phtest::captureOutput([&] { ok = cache.finalize(*world.context, io); });
        return ok;
    }

    phtest::PhotonScene world;
    phtest::TestIO io;
};

TEST_F(CacheFixture, SettingsGiveSpacingNormalCosineAndModes) {
    // A point size of 0 asks for a spacing derived from the scene: one hundredth of the box
    // diagonal.
    world.giSettings.ptPointSize.set(0.0f);
    world.giSettings.ptPrecalcIrradiance.set(true);
    world.giSettings.ptFilterType.set(kx::PathTracerFilterNone);
    build();
    auto cache = make();
    const BBox& box = cache->getBounds();
    EXPECT_FLOAT_EQ(cache->spacing(), 0.01f * (box.max - box.min).length());
    // The 2 x 2 floor is widened by 0.01 on each side to 2.02 x 2.02 x 0.02. Its diagonal is about
    // 2.857, so the spacing is about 0.0286.
    EXPECT_NEAR(cache->spacing(), 0.01f * std::sqrt(2.02f * 2.02f * 2 + 0.02f * 0.02f), 1e-5f);
    // The cosine of half the angle whose cosine is 0.707: about 45 degrees halved to 22.5, so
    // roughly 0.924.
    EXPECT_NEAR(cache->getNormalCosine(), std::cos(0.5f * std::acos(0.707f)), 1e-6f);
    // The None filter turns the precalculation off.
    EXPECT_FALSE(cache->isPrecalcRequested());
    EXPECT_TRUE(cache->getTracePaths());
    EXPECT_TRUE(cache->needsFramePrepass());
    EXPECT_TRUE(cache->needsFinalize());
    // Both start at 7 so that the zeros below prove getSizes() wrote them.
    int points = 7;
    int size = 7;
    EXPECT_EQ(cache->getSizes(points, size), 0);
    EXPECT_EQ(points, 0);
    EXPECT_EQ(size, 0);
}

TEST_F(CacheFixture, FactoryMakesThePathTracerCacheWithoutFallingBack) {
    // The handler creates its integrators during build(), so the output must be captured around
    // that call to catch a fallback message.
    const std::string out = phtest::captureOutput([&] { build(); });
    EXPECT_EQ(out.find("is not available"), std::string::npos) << out;
    ASSERT_NE(world.handler->getSecondary(), nullptr);
    EXPECT_EQ(world.handler->getSecondary()->getName(), "PathTracer");
    EXPECT_NE(dynamic_cast<kx::PathTracerCache*>(world.handler->getSecondary()), nullptr);
}

// Merging needs both a distance within the spacing of 0.1 and a similar normal. The fourth value
// lies only 0.02 from the first point but faces the other way, so it starts a point of its own.
TEST_F(CacheFixture, CloseValuesMergeAndOthersMakeNewPoints) {
    build();
    auto cache = make();
    add(*cache, V3(0, 0, 0), V3(1, 1, 1));
    add(*cache, V3(0.05f, 0, 0), V3(2, 0, 0));       // within the spacing: merged
    add(*cache, V3(0.3f, 0, 0), V3(1, 0, 0));        // farther: a new point
    add(*cache, V3(0.02f, 0, 0), V3(1, 0, 0), V3(0, 0, -1)); // facing away: a new point
    const auto& samples = cache->getCloud()->getSamples();
    ASSERT_EQ(samples.size(), 3u);
    // A point stores the sum of its values and their number, not the mean: (1, 1, 1) + (2, 0, 0)
    // gives red 3 and green 1 with a count of 2. Lookups do the division.
    const auto& merged = static_cast<const kx::PathTracerSample&>(*samples[0]);
    EXPECT_EQ(merged.numSamples, 2);
    EXPECT_FLOAT_EQ(merged.irradiance.x, 3.0f);
    EXPECT_FLOAT_EQ(merged.irradiance.y, 1.0f);
}

TEST_F(CacheFixture, EmptyCacheGivesTheDefaultColour) {
    world.giSettings.ptDefaultColor.set(kx::_RGB<float>(0.25f, 0.5f, 0.75f));
    build();
    auto cache = make();
    for (int filter = 0; filter < 4; ++filter) {
        const V3 out = evaluate(*cache, V3(0, 0, 0), filter, 3.0f);
        EXPECT_FLOAT_EQ(out.x, 0.25f);
        EXPECT_FLOAT_EQ(out.z, 0.75f);
    }
    // Finalizing without any points succeeds, and the default colour must still come back
    // afterwards. It is returned as set, without the factor pi that stored values get.
    EXPECT_TRUE(finalize(*cache));
    EXPECT_FALSE(finalize(*cache)) << "a second finalize";
    EXPECT_FLOAT_EQ(evaluate(*cache, V3(0, 0, 0), kx::PathTracerFilterBox, 3.0f).y, 0.5f);
}

// Two points: A at the origin holding three values, B at 0.2 holding one.
struct FilterCase {
    const char* name;
    int filter;
    float size;
    V3 query;
    float expected; // red of the answer
};

class Filters : public CacheFixture, public testing::WithParamInterface<FilterCase> {};

// The first three values lie within 0.01 of the origin and merge into A, with sum 6 and count 3.
// The fourth is 0.2 away, beyond the spacing, and becomes B with sum 10 and count 1.
TEST_P(Filters, GiveTheWeightedMeanTimesPi) {
    build();
    auto cache = make();
    add(*cache, V3(0, 0, 0), V3(1, 0, 0));
    add(*cache, V3(0.01f, 0, 0), V3(2, 0, 0));
    add(*cache, V3(0, 0.01f, 0), V3(3, 0, 0));
    add(*cache, V3(0.2f, 0, 0), V3(10, 0, 0));
    ASSERT_EQ(cache->getCloud()->getSamples().size(), 2u);
    ASSERT_TRUE(finalize(*cache));
    const FilterCase& c = GetParam();
    EXPECT_NEAR(evaluate(*cache, c.query, c.filter, c.size).x, c.expected, 1e-4f) << c.name;
}

// The weight falls with the squared distance, 1 - d^2 / r^2, and multiplies both the sum and the
// count, so A with its three values counts three times. The weights are about 0.972 and 0.75,
// giving 13.333 / 3.667 = 3.636, times pi.
float triangleMean() {
    // Query at 0.05 with r = 0.3: A at 0.05, B at 0.15.
    const float r2 = 0.09f;
    const float wa = 1.0f - 0.0025f / r2;
    const float wb = 1.0f - 0.0225f / r2;
    return kPi * (wa * 6.0f + wb * 10.0f) / (wa * 3.0f + wb * 1.0f);
}

// As for the triangle, but with the weight exp(-5 d^2 / r^2): about 0.870 for A and 0.287 for B.
// The nearer A pulls the mean down to about 2.79 before the factor pi.
float gaussMean() {
    const float r2 = 0.09f;
    const float wa = std::exp(-5.0f * 0.0025f / r2);
    const float wb = std::exp(-5.0f * 0.0225f / r2);
    return kPi * (wa * 6.0f + wb * 10.0f) / (wa * 3.0f + wb * 1.0f);
}

// The wide box takes in both points: (6 + 10) / (3 + 1) = 4. With radius 0.1, B at 0.2 drops out
// and 6 / 3 = 2 remains. The None filter returns the mean of the closest point alone, 10 for B or
// 2 for A. At size 0 even the point at the query itself is refused, because the radius is strict.
INSTANTIATE_TEST_SUITE_P(
    Cases, Filters,
    testing::Values(FilterCase{"box counts every value once", kx::PathTracerFilterBox, 3.0f, V3(0.05f, 0, 0),
                               kPi * 16.0f / 4.0f},
                    FilterCase{"box radius too small for B", kx::PathTracerFilterBox, 1.0f, V3(0.0f, 0, 0),
                               kPi * 6.0f / 3.0f},
                    FilterCase{"triangle", kx::PathTracerFilterTriangle, 3.0f, V3(0.05f, 0, 0), triangleMean()},
                    FilterCase{"gauss", kx::PathTracerFilterGauss, 3.0f, V3(0.05f, 0, 0), gaussMean()},
                    FilterCase{"nearest is B", kx::PathTracerFilterNone, 3.0f, V3(0.16f, 0, 0), kPi * 10.0f},
                    FilterCase{"nearest is A", kx::PathTracerFilterNone, 3.0f, V3(0.04f, 0, 0), kPi * 2.0f},
                    FilterCase{"size 0 finds nothing", kx::PathTracerFilterBox, 0.0f, V3(0, 0, 0), 0.0f}),
    [](const testing::TestParamInfo<FilterCase>& info) { return "Case" + std::to_string(info.index); });

TEST_F(CacheFixture, NeighbourTestRejectsPointsAboveTheQueryPlaneAndTurnedNormals) {
    build();
    auto cache = make();
    const float r2 = 1.0f;
    const V3 up(0, 0, 1);
    // 0.5 x dot(q - p, nq + np) with both normals up is (q - p).z.
    EXPECT_TRUE(cache->accepts(nullptr, V3(0, 0, 0), up, V3(0.1f, 0, 0.005f), up, r2, false));
    // A candidate may lie only slightly above the query's plane: 0.005 passes and 0.02 fails here.
    // Below the plane there is no such limit, as the -0.5 of the next check shows.
    EXPECT_FALSE(cache->accepts(nullptr, V3(0, 0, 0), up, V3(0.1f, 0, 0.02f), up, r2, false));
    EXPECT_TRUE(cache->accepts(nullptr, V3(0, 0, 0), up, V3(0.1f, 0, -0.5f), up, r2, false));
    // Normals 30 degrees apart fail the default threshold (22.5 degrees).
    EXPECT_FALSE(cache->accepts(nullptr, V3(0, 0, 0), up, V3(-0.1f, 0, 0), V3(0.5f, 0, 0.8660254f), r2, false));
    // This normal is turned by 15 degrees, inside the limit. The candidate sits at x = -0.1 so
    // that the plane test passes with the tilted normals too: for the 30 degree case it gives 0.5
    // x -0.1 x 0.5 = -0.025, where +0.1 would give +0.025 and fail for the wrong reason.
    EXPECT_TRUE(cache->accepts(nullptr, V3(0, 0, 0), up, V3(-0.1f, 0, 0), V3(0.2588190f, 0, 0.9659258f), r2, false));
    // The radius is strict.
    EXPECT_FALSE(cache->accepts(nullptr, V3(0, 0, 0), up, V3(1, 0, 0), up, r2, false));
}

TEST_F(CacheFixture, VisibilityTestSeesTheFloorBetweenTwoPoints) {
    build();
    // The floor lies in z = 0; points on either side see each other only
    // through it.
    Hit hit(world.context.get(), V3(0, 0, 0.5f), V3(0, 0, 1));
    // The line between these points crosses z = 0 at x = 0.05, well inside the floor square, and
    // is blocked.
    EXPECT_FALSE(kx::PathTracerCache::visible(hit.shading, V3(0, 0, 0.5f), V3(0, 0, 1), V3(0.1f, 0, -0.5f),
                                              V3(0, 0, 1), 0.001f));
    // Both points are at height 0.5, so the line runs parallel to the floor and nothing lies
    // between them.
    EXPECT_TRUE(kx::PathTracerCache::visible(hit.shading, V3(0, 0, 0.5f), V3(0, 0, 1), V3(0.3f, 0, 0.5f),
                                             V3(0, 0, 1), 0.001f));
}

TEST_F(CacheFixture, UniformLightGivesPiTimesTheRadiance) {
    // Radiance L from every direction of the hemisphere: irradiance pi L,
    // whichever filter reads the cache.
    build();
    auto cache = make();
    // A fixed seed gives the same points on every run. The scaling keeps them within [-0.8, 0.8],
    // inside the floor. Some merge, which changes no mean because all values are equal.
    kx::MersenneTwister random(3u);
    for (int i = 0; i < 400; ++i)
        add(*cache, V3(random.nextFloat() * 1.6f - 0.8f, random.nextFloat() * 1.6f - 0.8f, 0), V3(0.5f, 0.25f, 1.0f));
    ASSERT_TRUE(finalize(*cache));
    // A weighted mean of equal values is that value whatever the weights, so all four filters must
    // agree.
    for (int filter = 0; filter < 4; ++filter) {
        const V3 out = evaluate(*cache, V3(0.1f, -0.2f, 0), filter, 3.0f);
        EXPECT_NEAR(out.x, kPi * 0.5f, 1e-4f) << filter;
        EXPECT_NEAR(out.z, kPi * 1.0f, 1e-4f) << filter;
    }
}

struct PrecalcCase {
    unsigned threads;
    int points;
};

class Prefilter : public CacheFixture, public testing::WithParamInterface<PrecalcCase> {};

// The points are 0.13 apart, more than the spacing of 0.1, so none merge and sample i belongs to
// the i-th value added.
TEST_P(Prefilter, EveryPointIsFilteredOnceInTheOldOrder) {
    world.giSettings.ptPrecalcIrradiance.set(true);
    world.frameSettings.renderThreads.set(GetParam().threads);
    build();
    auto cache = make();
    ASSERT_TRUE(cache->isPrecalcRequested());
    for (int i = 0; i < GetParam().points; ++i)
        add(*cache, V3(-0.9f + 0.13f * static_cast<float>(i), 0, 0), V3(static_cast<float>(i), 0, 0));
    ASSERT_TRUE(finalize(*cache));
    // From here on evaluate() follows the precalculated values and not the options passed in. The
    // lookup at the end passes size 0, which without the prefilter would find nothing, and still
    // gets an answer.
    EXPECT_TRUE(cache->hasPrecalculated());
    const auto& samples = cache->getCloud()->getSamples();
    ASSERT_EQ(samples.size(), static_cast<size_t>(GetParam().points));
    // Each point now holds a finished mean with count 1, at its old index and position. This has
    // to hold for any number of threads, so their shares may neither overlap nor leave gaps.
    for (int i = 0; i < GetParam().points; ++i) {
        const auto& s = static_cast<const kx::PathTracerSample&>(*samples[static_cast<size_t>(i)]);
        EXPECT_EQ(s.numSamples, 1);
        EXPECT_FLOAT_EQ(s.position.x, -0.9f + 0.13f * static_cast<float>(i));
    }
    // The empty case ends here, since the checks below need points 3 to 7.
    if (GetParam().points < 8) return;
    // Spacing 0.1 and filter size 3: each point's box reaches its two
    // neighbours (0.13 and 0.26 away), so point 5 holds the mean of 3..7.
    const auto& fifth = static_cast<const kx::PathTracerSample&>(*samples[5]);
    // Points 3 and 7 are 0.26 away and inside the radius of 0.3, while 2 and 8 at 0.39 are
    // outside: (3 + 4 + 5 + 6 + 7) / 5 = 5.
    EXPECT_NEAR(fifth.irradiance.x, 5.0f, 1e-4f);
    // Lookups now take the nearest point within 3 x spacing.
    EXPECT_NEAR(evaluate(*cache, V3(-0.9f + 0.13f * 5.0f, 0, 0), kx::PathTracerFilterBox, 0.0f).x, kPi * 5.0f, 1e-3f);
    EXPECT_EQ(io.labels.back(), "Precalculating Path Tracer Irradiance");
}

// 13 points don't divide evenly among 2 or 8 threads, so the shares differ in size. A thread count
// of 0 must still filter everything, and the last case gives three threads no points at all.
INSTANTIATE_TEST_SUITE_P(Threads, Prefilter,
                         testing::Values(PrecalcCase{0, 13}, PrecalcCase{1, 13}, PrecalcCase{2, 13},
                                         PrecalcCase{8, 13}, PrecalcCase{3, 0}));

TEST_F(CacheFixture, AbortedPrefilterFailsTheFinalizeWithoutAHang) {
    world.giSettings.ptPrecalcIrradiance.set(true);
    world.giSettings.ptPointSize.set(0.001f);
    // The radius becomes 0.001 x 10000 = 10, wider than the whole floor. About 4000 lookups over
    // 4000 points make the work long enough for the abort to take effect before it is done.
    world.giSettings.ptFilterSize.set(10000.0f); // every lookup visits every point
    world.frameSettings.renderThreads.set(2u);
    build();
    auto cache = make();
    kx::MersenneTwister random(5u);
    const int n = 4000;
    for (int i = 0; i < n; ++i)
        add(*cache, V3(random.nextFloat() * 1.8f - 0.9f, random.nextFloat() * 1.8f - 0.9f, 0), V3(1, 1, 1));
    // Counted from the cloud rather than taken as n, because random points closer than the spacing
    // merge.
    const size_t made = cache->getCloud()->getSamples().size();
    // Set before finalize(), so the abort is already pending when the prefilter starts.
    io.aborted = true;
    EXPECT_FALSE(finalize(*cache));
    EXPECT_FALSE(cache->hasPrecalculated());
    // After an abort the cloud holds fewer points than were made, so the cache must not be used as
    // if it were complete.
    EXPECT_LT(cache->getCloud()->getSamples().size(), made);
}

// Three values are added but the second merges with the first, which leaves 2 points. The average
// of 1.5 is printed as 1, with its fraction dropped.
TEST_F(CacheFixture, StatisticsLines) {
    build();
    auto cache = make();
    add(*cache, V3(0, 0, 0), V3(1, 1, 1));
    add(*cache, V3(0.01f, 0, 0), V3(1, 1, 1));
    add(*cache, V3(0.5f, 0, 0), V3(1, 1, 1));
    std::ostringstream out;
    cache->printStatistics(out);
    EXPECT_EQ(out.str(), "PathTracer Cache Point Spacing    : 0.1\n"
                         "PathTracer Cached Points          : 2\n"
                         "PathTracer Average Rays per Point : 1\n");
}

// Puts a temporary path into the settings before any test calls build(). The file mode is left to
// each test.
struct FileFixture : CacheFixture {
    FileFixture() : file("pathtracer.ptc") { world.giSettings.ptFile.set(file.path); }
    phtest::TempFile file;
};

TEST_F(FileFixture, EmptyAndOnePointFilesAreByteExact) {
    world.giSettings.ptUseFile.set(kx::UseMapFileOverwrite);
    build();
    auto empty = make();
    ASSERT_TRUE(finalize(*empty));
    std::vector<uint8_t> bytes = fileBytes(file.path);
    // The header and point count take 64 bytes and the node count 4 more. Fields are packed
    // without padding: the version follows the 31-byte tag directly, the prefilter flag is the
    // byte at 59 and the point count starts at 60.
    ASSERT_EQ(bytes.size(), 68u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 31), "KXR brenvoscade pathtracercache");
    EXPECT_EQ(get<int32_t>(bytes, 31), 1);
    EXPECT_EQ(bytes[59], 0);
    EXPECT_EQ(get<int32_t>(bytes, 60), 0);
    EXPECT_EQ(get<int32_t>(bytes, 64), 0);

    auto one = make();
    add(*one, V3(0.25f, 0.5f, 0), V3(1, 2, 3));
    ASSERT_TRUE(finalize(*one));
    bytes = fileBytes(file.path);
    // One point adds 40 bytes and one tree node 16: 68 + 40 + 16 = 124. Within a point the
    // position starts at 0, the summed irradiance at 24 and the value count at 36.
    ASSERT_EQ(bytes.size(), 124u);
    EXPECT_EQ(get<int32_t>(bytes, 60), 1);
    EXPECT_FLOAT_EQ(get<float>(bytes, 64), 0.25f);
    EXPECT_FLOAT_EQ(get<float>(bytes, 64 + 24 + 8), 3.0f);
    EXPECT_EQ(get<int32_t>(bytes, 64 + 36), 1);
    // With the point stored, the node count moves from 64 to 104 and the single node starts at
    // 108.
    EXPECT_EQ(get<int32_t>(bytes, 104), 1);
    // The low three bits of a node's first word hold its kind and the rest a child index. Here
    // they are 3 with all index bits set: a leaf without a child. The two words after it give its
    // range of points, from 0 up to but not including 1.
    EXPECT_EQ(get<uint32_t>(bytes, 108), 0xFFFFFFFBu);
    EXPECT_EQ(get<int32_t>(bytes, 112), 0);
    EXPECT_EQ(get<int32_t>(bytes, 116), 1);
}

TEST_F(FileFixture, SavedCacheLoadsBackWithTheSameAnswers) {
    world.giSettings.ptUseFile.set(kx::UseMapFileOverwrite);
    world.giSettings.ptPrecalcIrradiance.set(true);
    build();
    auto first = make();
    kx::MersenneTwister random(11u);
    for (int i = 0; i < 300; ++i)
        add(*first, V3(random.nextFloat() * 1.8f - 0.9f, random.nextFloat() * 1.8f - 0.9f, 0),
            V3(random.nextFloat(), random.nextFloat(), 1.0f));
    ASSERT_TRUE(finalize(*first));
    const std::vector<uint8_t> saved = fileBytes(file.path);
    // The flag byte records that the stored values are prefiltered; the reader below relies on it
    // to skip the precalculation.
    EXPECT_EQ(saved[59], 1);

    // The new mode goes to the handler because the world is already built. make() then loads the
    // file during init(), with no separate call to load().
    world.handler->ptUseFile.set(kx::UseMapFileReuse);
    auto second = make();
    EXPECT_EQ(second->getUseFileMode(), kx::UseMapFileReuse);
    EXPECT_FALSE(second->getTracePaths());
    EXPECT_FALSE(second->isPrecalcRequested()) << "the file holds prefiltered values";
    ASSERT_TRUE(second->hasPrecalculated());
    for (int i = 0; i < 40; ++i) {
        // The query is stored first so that both caches are asked at the same place. The answers
        // are compared exactly, since the file keeps the floats' bits and must not alter the
        // tree's order.
        const V3 q(random.nextFloat() * 1.8f - 0.9f, random.nextFloat() * 1.8f - 0.9f, 0);
        const V3 a = evaluate(*first, q, kx::PathTracerFilterBox, 3.0f);
        const V3 b = evaluate(*second, q, kx::PathTracerFilterBox, 3.0f);
        EXPECT_EQ(a.x, b.x);
        EXPECT_EQ(a.y, b.y);
    }
    // A Reuse run leaves the file alone; saving the loaded cache gives the
    // same bytes.
    ASSERT_TRUE(finalize(*second));
    EXPECT_EQ(fileBytes(file.path), saved);
    phtest::TempFile copy("pathtracer-copy.ptc");
    bool ok = false;
    (void)phtest::captureOutput([&] { ok = second->save(copy.path); });
    ASSERT_TRUE(ok);
    EXPECT_EQ(fileBytes(copy.path), saved);

    // The header and the cloud can also be read on their own, without a cache or a scene.
    BBox box;
    bool flag = false;
    ASSERT_TRUE(kx::readPathTracerCacheHeader(file.path, box, flag));
    EXPECT_TRUE(flag);
    std::unique_ptr<kx::PathTracerPointCloud> cloud;
    ASSERT_TRUE(kx::readPathTracerCacheCloud(file.path, cloud));
    ASSERT_NE(cloud, nullptr);
    EXPECT_EQ(cloud->getSamples().size(), first->getCloud()->getSamples().size());
}

TEST_F(FileFixture, ReuseAndAppendOnPrefilteredFileFallsBackToReuse) {
    world.giSettings.ptUseFile.set(kx::UseMapFileOverwrite);
    world.giSettings.ptPrecalcIrradiance.set(true);
    build();
    auto first = make();
    add(*first, V3(0, 0, 0), V3(1, 1, 1));
    ASSERT_TRUE(finalize(*first));

    // Prefiltered points hold means with a count of 1, no longer sums of traced values, so new
    // values can't be added to them correctly. The cache therefore drops the append part and
    // traces no paths.
    world.handler->ptUseFile.set(kx::UseMapFileReuseAndAppend);
    std::unique_ptr<kx::PathTracerCache> second;
    const std::string out = phtest::captureOutput([&] { second = make(); });
    EXPECT_EQ(phtest::countOf(out, "Trying to reuse and append to a Path Tracer cache file that has precalculate "
                                   "irradiance, setting to only reuse!"),
              1)
        << out;
    EXPECT_EQ(second->getUseFileMode(), kx::UseMapFileReuse);
    EXPECT_FALSE(second->getTracePaths());
}

// The first run finds no file and switches to overwriting, which creates it. The second loads that
// point and merges a value 0.01 away into it: 1 + 3 = 4 with count 2, written back as a single
// point.
TEST_F(FileFixture, ReuseAndAppendAddsToTheLoadedSums) {
    world.giSettings.ptUseFile.set(kx::UseMapFileReuseAndAppend);
    build();
    auto first = make();
    EXPECT_EQ(first->getUseFileMode(), kx::UseMapFileOverwrite) << "no file yet";
    add(*first, V3(0, 0, 0), V3(1, 1, 1));
    ASSERT_TRUE(finalize(*first));
    auto second = make();
    EXPECT_EQ(second->getUseFileMode(), kx::UseMapFileReuseAndAppend);
    EXPECT_TRUE(second->getTracePaths());
    add(*second, V3(0.01f, 0, 0), V3(3, 3, 3));
    ASSERT_EQ(second->getCloud()->getSamples().size(), 1u);
    ASSERT_TRUE(finalize(*second));
    const std::vector<uint8_t> bytes = fileBytes(file.path);
    ASSERT_EQ(bytes.size(), 124u);
    EXPECT_FLOAT_EQ(get<float>(bytes, 64 + 24), 4.0f);
    EXPECT_EQ(get<int32_t>(bytes, 64 + 36), 2);
}

// One way to spoil a good file: four bytes at offset are replaced by value, then the file is cut
// to keep bytes.
struct FileDamage {
    const char* name;
    size_t offset;
    int32_t value;
    size_t keep; // 0 keeps every byte
    const char* message; // null: refused without one
};

class DamagedCacheFile : public FileFixture, public testing::WithParamInterface<FileDamage> {};

TEST_P(DamagedCacheFile, IsRefusedAndTheCacheStaysAsItWas) {
    world.giSettings.ptUseFile.set(kx::UseMapFileOverwrite);
    // The points are 0.03 apart, so this smaller spacing keeps all 60. The case offsets depend on
    // that number: 64 + 60 x 40 = 2464 is the node count, and the root node starts at 2468.
    world.giSettings.ptPointSize.set(0.01f); // no two of the points merge
    build();
    auto writer = make();
    for (int i = 0; i < 60; ++i) add(*writer, V3(-0.9f + 0.03f * static_cast<float>(i), 0, 0), V3(1, 1, 1));
    ASSERT_TRUE(finalize(*writer));
    std::vector<uint8_t> bytes = fileBytes(file.path);
    const FileDamage& d = GetParam();
    // The write comes before the cut. The two truncation cases write the version 1 that is already
    // there, so only the missing bytes make them invalid. The bound keeps put() inside the vector.
    if (d.offset + 4 <= bytes.size()) put(bytes, d.offset == 0 ? 0 : d.offset, d.value);
    // 500 bytes hold not quite 11 of the 60 promised points, and 40 bytes end inside the 64-byte
    // header.
    if (d.keep) bytes.resize(d.keep);
    writeBytes(file.path, bytes);

    // The mode is still Overwrite, so make() does not touch the damaged file and load() below is
    // the first to read it. The added point shows whether a failed load replaces what the cache
    // already held.
    auto reader = make();
    add(*reader, V3(0.5f, 0.5f, 0), V3(2, 2, 2));
    std::string out;
    bool loaded = true;
    const size_t largest = testsupport::largestAllocationOf(
        [&] { out = phtest::captureOutput([&] { loaded = reader->load(file.path); }); });
    EXPECT_FALSE(loaded);
    EXPECT_LT(largest, size_t(16) << 20) << "counts are checked against the bytes first";
    if (d.message) {
        EXPECT_NE(out.find(d.message), std::string::npos) << out;
    } else {
        // A file with a foreign tag is refused quietly, unlike one that has the right tag and bad
        // contents.
        EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
    }
    // The reader's own point is still there, with no tree and no prefilter flag. A refused load
    // must not leave half of the file's data behind.
    ASSERT_EQ(reader->getCloud()->getSamples().size(), 1u);
    EXPECT_EQ(reader->getKdTree(), nullptr);
    EXPECT_FALSE(reader->hasPrecalculated());
}

// 60 points: the points end at 64 + 2400; m follows there.
INSTANTIATE_TEST_SUITE_P(
    Files, DamagedCacheFile,
    testing::Values(FileDamage{"tag", 0, 0x21212121, 0, nullptr},
                    FileDamage{"version 2", 31, 2, 0, "old version number"},
                    FileDamage{"version 0", 31, 0, 0, "old version number"},
                    FileDamage{"point count past the end", 60, 61, 0, "damaged"},
                    FileDamage{"negative point count", 60, -1, 0, "damaged"},
                    FileDamage{"node count past the end", 64 + 2400, 1000, 0, "damaged"},
                    FileDamage{"root's right child outside", 64 + 2404, static_cast<int32_t>((50u << 3) | 0u), 0,
                               "damaged"},
                    FileDamage{"root leaf range past the points", 64 + 2404 + 8, 61, 0, "damaged"},
                    FileDamage{"truncated in the points", 31, 1, 500, "damaged"},
                    FileDamage{"truncated header", 31, 1, 40, "truncated"}),
    [](const testing::TestParamInfo<FileDamage>& info) { return "Case" + std::to_string(info.index); });

// Reuse normally stops path tracing. With nothing to reuse the cache would stay empty, so it
// switches to Overwrite and traces paths after all.
TEST_F(FileFixture, MissingFileIsReportedAndReuseFallsBackToOverwrite) {
    world.giSettings.ptUseFile.set(kx::UseMapFileReuse);
    build();
    std::unique_ptr<kx::PathTracerCache> cache;
    const std::string out = phtest::captureOutput([&] { cache = make(); });
    EXPECT_NE(out.find("Could not open file " + file.path + "!"), std::string::npos) << out;
    EXPECT_EQ(cache->getUseFileMode(), kx::UseMapFileOverwrite);
    EXPECT_TRUE(cache->getTracePaths());
}

} // namespace

namespace {

// A light leak radius of 0 asks for one derived from the path-tracer cache behind the primary
// integrator: spacing 0.1 x filter size 2.5 = 0.25.
TEST_F(CacheFixture, IrradianceCacheLightLeakRadiusIsSpacingTimesFilterSize) {
    world.giSettings.primaryIntegrator.set(kx::LightIntegratorFinalGather);
    world.giSettings.fgLightLeakReduction.set(true);
    world.giSettings.fgLightLeakRadius.set(0.0f);
    world.giSettings.ptFilterSize.set(2.5f);
    (void)phtest::captureOutput([&] { build(); });
    std::ostringstream out;
    world.handler->getPrimary()->printStatistics(out);
    EXPECT_NE(out.str().find("Light Leak Radius : 0.25"), std::string::npos) << out.str();
}

} // namespace
