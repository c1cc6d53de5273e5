#include "gi/RadianceCache.h"

#include "core/Geometry.h"
#include "gi/Distributor.h"
#include "gi/GatherServices.h"
#include "gi/IntegratorFactory.h"
#include "gi/RadianceCacheLi.h"
#include "gi/RadianceCacheLiOld.h"
#include "gi/RadianceCacheOld.h"
#include "gi/SampleCacheLi.h"
#include "GITestSupport.h"
#include "shading/interfaces/EnvironmentShaderInterface.h"
#include "shading/SphericalHarmonics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using gitest::captureOutput;
using gitest::putWord;
using gitest::readBytes;
using gitest::writeBytes;
using V3 = kx::Vec3<float>;

constexpr float kPi = 3.14159265f;
// The band-0 coefficient (divided by pi, as records keep them) of a radiance
// of 1 from every direction.
constexpr float kUnitBand0 = 1.1283792f;

V3 unit(const V3& v) { return v * (1.0f / v.length()); }

// The nine signless basis values at `d`.
std::vector<float> basisAt(const V3& d) {
    std::vector<float> y;
    EXPECT_TRUE(kx::evalSHBasisDirection(y, unit(d), 3, true));
    return y;
}

float evalSet(const float* c, const V3& d) {
    const std::vector<float> y = basisAt(d);
    float sum = 0.0f;
    for (int j = 0; j < 9; ++j) sum += c[j] * y[static_cast<size_t>(j)];
    return sum;
}

// Directions spread over the sphere, for comparing functions.
std::vector<V3> probeDirections() {
    std::vector<V3> out;
    for (int i = 0; i < 7; ++i)
        for (int j = 0; j < 11; ++j) {
            const float z = -0.9f + 1.8f * static_cast<float>(i) / 6.0f;
            const float phi = 0.3f + 2.0f * kPi * static_cast<float>(j) / 11.0f;
            const float s = std::sqrt(1.0f - z * z);
            out.emplace_back(s * std::cos(phi), s * std::sin(phi), z);
        }
    return out;
}

// ---------------------------------------------------------------- fits

std::vector<V3> cellDirections(uint32_t resolution) {
    const kx::Distributor* d = kx::getDistributor(1, 6.2831855f, resolution);
    std::vector<V3> out;
    if (!d) return out;
    for (int32_t i = 0; i < d->cellCount; ++i) out.push_back(d->cells[static_cast<size_t>(i)].direction);
    return out;
}

// A band-limited field sampled at a gather's cells comes back as its own
// coefficients, whatever the grid, once the grid can hold nine of them.
TEST(RadianceProjection, FitsBandLimitedFieldsExactly) {
    const float fields[][9] = {
        {1, 0, 0, 0, 0, 0, 0, 0, 0},
        {0.5f, 0, 0, 0.8f, 0, 0, 0, 0, 0},
        {0.2f, -0.3f, 0.4f, 0.1f, 0.25f, -0.15f, 0.35f, 0.05f, -0.45f},
    };
    for (const uint32_t resolution : {20u, 60u, 180u}) {
        const std::vector<V3> cells = cellDirections(resolution);
        kx::FloatMatrix fit;
        ASSERT_TRUE(kx::RadianceProjections::fitDirections(cells, fit)) << resolution;
        ASSERT_EQ(fit.getCols(), cells.size());
        for (const auto& field : fields) {
            for (uint32_t j = 0; j < 9; ++j) {
                float c = 0.0f;
                for (uint32_t i = 0; i < cells.size(); ++i) c += fit.at(j, i) * evalSet(field, cells[i]);
                EXPECT_NEAR(c, field[j], 2e-4f) << "resolution " << resolution << " coefficient " << j;
            }
        }
    }
}

// Too few cells, or two rows that cannot tell the band-2 zonal function
// from a constant, leave A A^T singular: the fit is refused, not used.
TEST(RadianceProjection, RefusesGridsThatCannotHoldNineCoefficients) {
    kx::FloatMatrix fit;
    EXPECT_EQ(cellDirections(6).size(), 3u);
    EXPECT_FALSE(kx::RadianceProjections::fitDirections(cellDirections(6), fit));
    EXPECT_EQ(cellDirections(12).size(), 12u);
    EXPECT_FALSE(kx::RadianceProjections::fitDirections(cellDirections(12), fit));
    EXPECT_FALSE(kx::RadianceProjections::fitDirections({V3(0, 0, 1)}, fit));
}

// One fit per cell count: ray counts of one grid share it, other counts
// get their own, and too few rays raise the grid with a warning.
TEST(RadianceProjection, OneFitPerCellCountAndTooFewRaysAreRaised) {
    kx::RadianceProjections projections;
    const kx::RadianceProjections::Fit* hundred = nullptr;
    const std::string quiet = captureOutput([&] { hundred = projections.forRays(100); });
    EXPECT_EQ(quiet, "");
    ASSERT_NE(hundred, nullptr);
    EXPECT_EQ(hundred->resolution, 60u);
    EXPECT_EQ(hundred->cells, 52);
    EXPECT_EQ(hundred->matrix.getCols(), 52u);
    EXPECT_EQ(projections.forRays(101), hundred) << "the same cells";
    const kx::RadianceProjections::Fit* more = projections.forRays(300);
    ASSERT_NE(more, nullptr);
    EXPECT_EQ(more->cells, 200);
    EXPECT_EQ(more->matrix.getCols(), 200u);

    const kx::RadianceProjections::Fit* few = nullptr;
    const std::string warned = captureOutput([&] { few = projections.forRays(5); });
    ASSERT_NE(few, nullptr);
    EXPECT_GE(few->cells, 27);
    EXPECT_NE(warned.find("[WARNING]"), std::string::npos) << warned;
    EXPECT_EQ(captureOutput([&] { EXPECT_EQ(projections.forRays(5), few); }), "") << "warned once";
}

// ---------------------------------------------------------------- records

struct Record {
    V3 position;
    float level = 1.0f; // radiance from every direction
    int32_t group = 0;
    V3 normal{0, 0, 1};
    float occlusion = 0.0f;
    float ugradient = 0.0f; // band-0 change per unit along u
};

void fill(kx::RadianceSample& s, const Record& r) {
    std::memset(s.rvalues, 0, sizeof s.rvalues);
    std::memset(s.gvalues, 0, sizeof s.gvalues);
    std::memset(s.bvalues, 0, sizeof s.bvalues);
    std::memset(s.ugradvalues, 0, sizeof s.ugradvalues);
    std::memset(s.vgradvalues, 0, sizeof s.vgradvalues);
    s.position = r.position;
    s.normal = s.facenormal = r.normal;
    vec3OrthonormalBasis(r.normal, s.ugrad, s.vgrad);
    s.rvalues[0] = r.level * kUnitBand0;
    s.gvalues[0] = 2 * r.level * kUnitBand0;
    s.bvalues[0] = 3 * r.level * kUnitBand0;
    s.ugradvalues[0] = r.ugradient;
    s.radius = 1.0f;
    s.occlusion = r.occlusion;
    s.groupid = r.group;
}

// A hit at the origin facing +z on instance 0, and caches around it.
class RadianceLookups : public gitest::GIFixture {
protected:
    RadianceLookups() : cache(BBox(V3(-10, -10, -10), V3(10, 10, 10))), old(BBox(V3(-10, -10, -10), V3(10, 10, 10)), false) {
        hit.position = V3(0, 0, 0);
        hit.normal = hit.geometricNormal = V3(0, 0, 1);
        (void)makeHandler();
    }
    void add(const Record& r) {
        kx::RadianceSample* s = cache.newSample();
        fill(*s, r);
        cache.insert(s);
    }
    void addOld(const Record& r, float radius) {
        kx::RadianceSample* s = old.newSample();
        fill(*s, r);
        s->radius = radius;
        old.insert(s);
    }

    kx::RadianceCache cache;
    kx::RadianceCacheOld old;
};

// A record of a linear field in a tilted frame, turned into the query
// frame, still describes the same function of world directions.
TEST_F(RadianceLookups, RotationKeepsTheFunctionOfWorldDirections) {
    kx::RadianceSample s;
    fill(s, {V3(0, 0, 0)});
    s.facenormal = unit(V3(0.3f, -0.5f, 0.8f));
    vec3OrthonormalBasis(s.facenormal, s.ugrad, s.vgrad);
    const float c[9] = {0.7f, 0.2f, -0.4f, 0.3f, 0.1f, 0.05f, -0.2f, 0.15f, 0.1f};
    std::memcpy(s.rvalues, c, sizeof c);
    for (const V3& n : {V3(0, 0, 1), unit(V3(1, 1, 0.2f)), unit(V3(-0.2f, 0.1f, -1))}) {
        const kx::RadianceQueryFrame frame(n);
        kx::RadianceCoefficients rotated;
        kx::rotateIntoQueryFrame(s, s.facenormal, frame, kx::radianceCoefficientsOf(s), rotated);
        for (const V3& d : probeDirections()) {
            const V3 inSample(s.ugrad.dot(d), s.vgrad.dot(d), s.facenormal.dot(d));
            const V3 inQuery(frame.t1.dot(d), frame.t2.dot(d), frame.n.dot(d));
            EXPECT_NEAR(evalSet(rotated.r, inQuery), evalSet(c, inSample), 1e-4f) << d.x << " " << d.y << " " << d.z;
        }
    }
}

// The irradiance of an all-round radiance of 1 is pi for any normal; the
// occlusion takes its share by the AO influence.
TEST_F(RadianceLookups, SampleIrradianceOfAUniformField) {
    kx::RadianceSample s;
    fill(s, {V3(0, 0, 0), 1.0f, 0, unit(V3(0.2f, 0.3f, 1)), 0.5f});
    for (const V3& n : {V3(0, 0, 1), V3(1, 0, 0), unit(V3(-1, 2, -3))}) {
        const V3 e = kx::sampleIrradiance(s, n, 0.0f);
        EXPECT_NEAR(e.x, kPi, 1e-4f);
        EXPECT_NEAR(e.z, 3 * kPi, 1e-4f);
        EXPECT_NEAR(kx::sampleIrradiance(s, n, 0.5f).x, kPi * 0.75f, 1e-4f);
    }
    EXPECT_NEAR(kx::frameIrradiance(s).y, 2 * kPi, 1e-4f);
}

// Each row: the records, then what the estimate (capacity 3) and the
// interpolation (capacity 15) make of them.
struct LookupCase {
    const char* name;
    std::vector<Record> records;
    bool estimates;
    bool interpolates;
    float level; // interpolated radiance, when it interpolates
};

const LookupCase kLookupCases[] = {
    {"FewerThanTheCapacity", {{V3(1, 0, 0)}, {V3(0, 2, 0)}}, false, true, 1.0f},
    {"AgreeingRecords", {{V3(1, 0, 0)}, {V3(0, 2, 0)}, {V3(-3, 0, 0)}}, true, true, 1.0f},
    // weights 0.75, 0.5 and 0 of the farthest
    {"InterpolationWeighsByDistance", {{V3(1, 0, 0), 1}, {V3(0, 2, 0), 3}, {V3(-4, 0, 0), 100}}, false, true,
     (0.75f * 1 + 0.5f * 3) / 1.25f},
    {"OtherInstanceCountsOnlyForInterpolation", {{V3(1, 0, 0)}, {V3(0, 2, 0)}, {V3(-3, 0, 0), 1, 1}}, false, true,
     1.0f},
    {"NormalBeyondTheLimitIsNoCandidate", {{V3(1, 0, 0)}, {V3(0, 2, 0)}, {V3(-3, 0, 0), 1, 0, V3(1, 0, 0)}}, false,
     true, 1.0f},
    {"OneCandidate", {{V3(1, 0, 0)}}, false, false, 0.0f},
    // every weight is 0: neither may divide by the total
    {"EqualDistances", {{V3(1, 0, 0)}, {V3(-1, 0, 0), 9}, {V3(0, 1, 0)}}, false, false, 0.0f},
    {"DisagreeingRecords", {{V3(1, 0, 0), 1}, {V3(0, 2, 0), 6}, {V3(-3, 0, 0), 1}}, false, true,
     (2.0f / 3 * 1 + 1.0f / 3 * 6) / 1.0f},
};

class RadianceLookupCases : public RadianceLookups, public ::testing::WithParamInterface<LookupCase> {};

TEST_P(RadianceLookupCases, EstimateAndInterpolation) {
    const LookupCase& c = GetParam();
    for (const Record& r : c.records) add(r);
    kx::RadianceSample out;
    EXPECT_EQ(cache.estimateLookup(*context, 5, 3, 0.5f, 0.1f, nullptr), c.estimates);
    EXPECT_EQ(cache.estimateLookup(*context, 5, 3, 0.5f, 0.1f, &out), c.estimates) << "with an answer asked";
    if (c.estimates) {
        EXPECT_NEAR(out.rvalues[0], kUnitBand0, 1e-5f);
    }
    out.rvalues[0] = -1;
    ASSERT_EQ(cache.interpolateLookup(*context, 5, 15, 0.5f, 0.1f, 0.5f, out), c.interpolates);
    if (!c.interpolates) {
        EXPECT_EQ(out.rvalues[0], -1.0f) << "a failed lookup writes nothing";
        return;
    }
    EXPECT_NEAR(out.rvalues[0], c.level * kUnitBand0, 1e-4f);
    EXPECT_NEAR(out.bvalues[0], 3 * c.level * kUnitBand0, 1e-4f);
    EXPECT_EQ(out.position, hit.position);
    EXPECT_EQ(out.normal, hit.normal);
    EXPECT_NEAR(kx::frameIrradiance(out).x, c.level * kPi, 1e-3f);
}

INSTANTIATE_TEST_SUITE_P(Records, RadianceLookupCases, ::testing::ValuesIn(kLookupCases),
                         [](const ::testing::TestParamInfo<LookupCase>& info) { return std::string(info.param.name); });

// Records move to the query point along their gradients; the move is
// limited by the gradient threshold relative to the band-0 luminance, and
// not limited where that luminance is (almost) zero.
TEST_F(RadianceLookups, ExtrapolationFollowsTheClampedGradient) {
    struct Case {
        float level;
        float gradient;
        float threshold;
    };
    const Case cases[] = {{1.0f, 0.1f, 10.0f}, {1.0f, 0.1f, 0.05f}, {0.0f, 0.1f, 0.05f}};
    for (const Case& c : cases) {
        kx::RadianceSample s;
        fill(s, {V3(0, 0, 0), c.level, 0, V3(0, 0, 1), 0, c.gradient});
        const V3 point = s.ugrad * 2.0f;
        const kx::RadianceQueryFrame frame(V3(0, 0, 1));
        kx::RadianceCoefficients moved;
        kx::extrapolateIntoQueryFrame(s, point, s.facenormal, c.threshold, frame, moved);
        // At a point 2 along u the band-0 move is 0.2 unclamped; the
        // band-0 luminance weighs the three channels 1, 2, 3.
        const float lum = c.level * kUnitBand0 * (0.299f + 2 * 0.587f + 3 * 0.114f);
        float expected = c.level * kUnitBand0 + 0.2f;
        if (lum > 1e-5f && 0.2f / lum > c.threshold) expected = c.level * kUnitBand0 + c.threshold * lum;
        EXPECT_NEAR(moved.r[0], expected, 1e-5f) << c.level << " " << c.threshold;
        EXPECT_NEAR(moved.g[0] - 2 * c.level * kUnitBand0, expected - c.level * kUnitBand0, 1e-5f);
    }
}

// The legacy store: the first record whose reach covers the point answers;
// records behind the point, of other instances, beyond their radius or
// (for interpolation) without weight do not.
TEST_F(RadianceLookups, LegacyCoverAndInterpolation) {
    const float area = 1.0f; // s = 1: radii between 1.5 and 10
    kx::RadianceSample out;
    EXPECT_FALSE(old.findCovering(*context, 1, 1, 0.5f, area, &out));
    addOld({V3(0, 0, 0.5f), 7}, 2.0f);  // in front of the point
    addOld({V3(1, 0, 0), 5, 1}, 2.0f);  // another instance
    addOld({V3(3, 0, 0), 4}, 2.0f);     // beyond its radius
    EXPECT_FALSE(old.findCovering(*context, 1, 1, 0.5f, area, &out));
    addOld({V3(-1, 0, 0), 2}, 4.0f);
    ASSERT_TRUE(old.findCovering(*context, 1, 1, 0.5f, area, &out));
    EXPECT_NEAR(out.rvalues[0], 2 * kUnitBand0, 1e-5f);
    // Accuracy 4 quarters the reach: 1 / 4 * 4 = 1 is not below 1.
    EXPECT_FALSE(old.findCovering(*context, 4, 1, 0.5f, area, nullptr));

    // Interpolation has no group test and reaches twice as far:
    // d / R / (2 smooth) gives weights 0.75 (another instance), 0.25 and
    // 0.875.
    ASSERT_TRUE(old.interpolate(*context, 1, 1, 0.5f, area, out));
    EXPECT_NEAR(out.rvalues[0], (0.75f * 5 + 0.25f * 4 + 0.875f * 2) / 1.875f * kUnitBand0, 1e-4f);
    EXPECT_FALSE(old.interpolate(*context, 1, 0, 0.5f, area, out)) << "a smoothing of 0 reaches nothing";
}

// ---------------------------------------------------------------- integrators

// Radiance by direction, in world space.
class FieldEnvironment final : public kx::EnvironmentShaderInterface {
public:
    explicit FieldEnvironment(std::function<V3(const V3&)> field)
        : kx::EnvironmentShaderInterface("field"), field(std::move(field)) {}
    kx::Color environmentColor(kx::ShaderContext& context) const override {
        const V3 v = field(context.ray->direction);
        return kx::Color(v.x, v.y, v.z, 1);
    }

    std::function<V3(const V3&)> field;
};

// A plane at z = 0 facing up under an environment, with the radiance cache
// as primary final gather of the default 300 rays (200 cells, whose fit of
// the horizon's step stays within 3 % of the continuous answer).
class RadianceIntegrators : public gitest::GIFixture {
protected:
    RadianceIntegrators() : sky([](const V3&) { return V3(1, 2, 3); }) {
        settings.enableGI.set(true);
        settings.primaryIntegrator.set(kx::LightIntegratorFinalGather);
        settings.secondaryIntegrator.set(kx::LightIntegratorNone);
        settings.fgUseCache.set(kx::FinalGatherCacheRadianceSH);
        settings.fgRays.set(300u);
        hit.position = V3(0.25f, 0.25f, 0);
        hit.normal = hit.geometricNormal = V3(0, 0, 1);
        ray.direction = unit(V3(1, 0, -1));
        ray.dOdx = V3(0.01f, 0, 0);
        ray.dOdy = V3(0, 0.01f, 0);
    }

    kx::GlobalIlluminationHandler& build() {
        kx::GlobalIlluminationHandler& h = makeHandler(&realFactory);
        context->extraEnvironments = std::make_unique<kx::ShaderContext::EnvironmentSet>();
        context->extraEnvironments->insert(&sky);
        return h;
    }
    kx::RadianceCacheLiBase& integrator() { return dynamic_cast<kx::RadianceCacheLiBase&>(*handler->getPrimary()); }

    const kx::IntegratorFactory realFactory;
    FieldEnvironment sky;
};

// The handler gets both kinds from the base factory by the legacy switch.
TEST_F(RadianceIntegrators, FactoryMakesTheCurrentAndTheLegacyCache) {
    for (const bool legacy : {false, true}) {
        settings.fgUseLegacy.set(legacy);
        kx::GlobalIlluminationHandler& h = build();
        ASSERT_NE(h.getPrimary(), nullptr);
        EXPECT_EQ(h.getPrimary()->getName(), legacy ? "RadianceCacheL" : "RadianceCache");
        EXPECT_EQ(integrator().getFileName(), settings.fgFile.get());
    }
}

// A glossy plane under a sky of constant radiance above the horizon: the
// lobe cos(w . r) about a reflection direction r at angle t from the
// normal gathers pi (1 + cos t) / 2 of it (the lower half is not traced),
// which the first two bands of the sky hold exactly; irradiance along the
// normal is pi.
TEST_F(RadianceIntegrators, GlossyPlaneUnderAKnownSky) {
    for (const bool legacy : {false, true}) {
        settings.fgUseLegacy.set(legacy);
        build();
        V3 e;
        (void)captureOutput([&] { handler->computeIndirect(*context, e); });
        EXPECT_NEAR(e.x, kPi, 0.03f * kPi) << legacy;
        EXPECT_NEAR(e.z, 3 * kPi, 0.09f * kPi) << legacy;

        // The world-space coefficients come through the run's gather service,
        // the way the radiosity-normal-map pass asks for them.
        float sh[3][9];
        const kx::GatherServices services;
        services.computeIndirectSH(*context, sh[0], sh[1], sh[2], 3);
        for (const float t : {0.0f, 0.5f, 1.0f, 1.4f}) {
            for (const float phi : {0.0f, 2.0f}) {
                const V3 r(std::sin(t) * std::cos(phi), std::sin(t) * std::sin(phi), std::cos(t));
                kx::_RGB<float> lobe;
                kx::shIrradianceRGB(lobe, r, sh[0], sh[1], sh[2]);
                const float expected = kPi * (1 + std::cos(t)) / 2;
                EXPECT_NEAR(lobe.r, expected, 0.03f * kPi) << legacy << " t " << t;
                EXPECT_NEAR(lobe.g, 2 * expected, 0.06f * kPi) << legacy << " t " << t;
            }
        }
    }
}

// A smoothed normal tilted off the face, away from all geometry: the
// record's coefficients are fitted in the gather's frame about the face
// normal, and only the side above the shading normal is traced, so the
// world-space coefficients hold a sky of constant radiance over the
// hemisphere about the shading normal.
TEST_F(RadianceIntegrators, WorldCoefficientsOfATiltedNormalKeepTheGatherFrame) {
    for (const bool legacy : {false, true}) {
        settings.fgUseLegacy.set(legacy);
        const V3 shading = unit(V3(0.8f, 0, 0.6f));
        hit.position = V3(0.25f, 0.25f, 3);
        hit.geometricNormal = V3(1, 0, 0);
        hit.normal = shading;
        build();
        float sh[3][9];
        const kx::GatherServices services;
        (void)captureOutput([&] { services.computeIndirectSH(*context, sh[0], sh[1], sh[2], 3); });
        for (const V3& r : {shading, V3(1, 0, 0), V3(0, 0, 1), unit(V3(-0.8f, 0.3f, 0.6f))}) {
            kx::_RGB<float> lobe;
            kx::shIrradianceRGB(lobe, r, sh[0], sh[1], sh[2]);
            const float expected = kPi * (1 + r.dot(shading)) / 2;
            EXPECT_NEAR(lobe.r, expected, 0.03f * kPi) << legacy << " " << r.x << "," << r.y << "," << r.z;
        }
    }
}

// The second record near the first is interpolated, not gathered again;
// a shape whose override gathers another ray count is fitted with its own
// cells and gives the same answer.
TEST_F(RadianceIntegrators, InterpolatesRecordsAndFitsOverriddenRayCounts) {
    setOverrides(special, [](kx::ShapeGIOverrides& o) {
        o.fgOverride.set(true);
        o.fgRays.set(40);
        o.fgInterpolationPoints.set(15.0f);
        o.fgEstimatePoints.set(0.0f); // no widening ratio: k = 0, not a division by zero
    });
    build();
    auto& current = dynamic_cast<kx::RadianceCacheLi&>(integrator());
    V3 e;
    (void)captureOutput([&] {
        handler->computeIndirect(aim(kx::RayPrimary, plain), e);
        hit.position = V3(0.3f, 0.25f, 0);
        handler->computeIndirect(*context, e);
    });
    EXPECT_EQ(current.getCache().getSampleCount(), 2u);
    hit.position = V3(0.27f, 0.25f, 0);
    handler->computeIndirect(*context, e);
    EXPECT_EQ(current.getCache().getSampleCount(), 2u) << "interpolated";
    EXPECT_NEAR(e.y, 2 * kPi, 0.06f * kPi);

    hit.position = V3(5, 5, 0);
    (void)captureOutput([&] { handler->computeIndirect(aim(kx::RayPrimary, special), e); });
    EXPECT_EQ(current.getCache().getSampleCount(), 3u);
    EXPECT_NE(current.getProjections().forRays(40), current.getProjections().forRays(100));
    EXPECT_NEAR(e.x, kPi, 0.03f * kPi);
    EXPECT_NEAR(e.z, 3 * kPi, 0.09f * kPi);
}

// Deeper rays: no bounce integrator with fgDepth 1, so the secondary
// answers evaluate and the SH form gives zeros; fewer than three bands
// are never written past.
TEST_F(RadianceIntegrators, DeeperRaysAndSmallArrays) {
    build();
    ray.diffuseDepth = 1;
    V3 e(7, 7, 7);
    integrator().evaluate(*context, nullptr, e);
    EXPECT_EQ(e, V3(0, 0, 0)) << "the direct-light secondary has no indirect light";
    float sh[3][9];
    std::fill(&sh[0][0], &sh[0][0] + 27, 5.0f);
    integrator().evaluateSH(*context, nullptr, sh[0], sh[1], sh[2], 3);
    for (const float v : sh[0]) EXPECT_EQ(v, 0.0f);
    ray.diffuseDepth = 0;
    float small[3][4];
    integrator().evaluateSH(*context, nullptr, small[0], small[1], small[2], 2);
    for (const float v : small[2]) EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(integrator().getBounceIntegrator(), nullptr);
}

// Records made inside the prepass window (a frame prepass, or a bake's
// rounds) stay invisible until a flush; the window's end flushes what is
// left. The legacy cache holds back the same way.
TEST_F(RadianceIntegrators, PendingRecordsWaitForTheFlush) {
    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "current");
        settings.fgUseLegacy.set(legacy);
        build();
        const kx::PointCloud& cache =
            legacy ? static_cast<const kx::PointCloud&>(dynamic_cast<kx::RadianceCacheLiOld&>(integrator()).getCache())
                   : static_cast<const kx::PointCloud&>(dynamic_cast<kx::RadianceCacheLi&>(integrator()).getCache());
        (void)events.fireEvent(kx::GatherEventHandler::kPrepassStart);
        hit.renderFlags |= kx::RenderStats::kReceivesGI;
        hit.position = V3(0.25f, 0.25f, 0);
        sample().diffuse = kx::Color(0.5f, 0.5f, 0.5f, 1);
        V3 out(0, 0, 0);
        (void)captureOutput([&] { events.gather(*context, &hit, &out); });
        EXPECT_NEAR(out.x, kPi, 0.03f * kPi) << "the new record's irradiance";
        EXPECT_EQ(cache.getSampleCount(), 0u);
        (void)events.fireEvent(kx::GatherEventHandler::kPrepassPass);
        EXPECT_EQ(cache.getSampleCount(), 1u);
        hit.position = legacy ? V3(3, 3, 0) : V3(0.3f, 0.3f, 0);
        (void)captureOutput([&] { events.gather(*context, &hit, &out); });
        EXPECT_EQ(cache.getSampleCount(), 1u);
        (void)events.fireEvent(kx::GatherEventHandler::kPrepassEnd);
        EXPECT_EQ(cache.getSampleCount(), 2u);
        sample().diffuse = kx::Color(0, 0, 0, 1);
        hit.position = V3(-3, -3, 0);
        events.gather(*context, &hit, &out);
        EXPECT_EQ(cache.getSampleCount(), 2u) << "a black albedo makes no record";
    }
}

// ---------------------------------------------------------------- files

class RadianceFiles : public RadianceIntegrators {
protected:
    RadianceFiles() {
        folder = std::filesystem::temp_directory_path() /
                 ("nimbal-radiance-" + std::to_string(getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        settings.fgFile.set((folder / "scene.cache").string());
    }
    ~RadianceFiles() override { std::filesystem::remove_all(folder); }

    // Gathers records at `count` points.
    void gatherRecords(int count) {
        (void)captureOutput([&] {
            for (int i = 0; i < count; ++i) {
                hit.position = V3(0.1f + 0.5f * static_cast<float>(i), 0.2f, 0);
                V3 e;
                handler->computeIndirect(*context, e);
            }
        });
    }

    std::filesystem::path folder;
};

// Saved, loaded into another integrator and saved again, the file comes
// back byte for byte, at fgFile exactly; every record's fields survive.
TEST_F(RadianceFiles, RoundTripIsByteExact) {
    for (const bool legacy : {false, true}) {
        settings.fgUseLegacy.set(legacy);
        build();
        gatherRecords(3);
        const std::string first = (folder / "first").string();
        std::string printed = captureOutput([&] { EXPECT_TRUE(integrator().saveCache(first)); });
        EXPECT_NE(printed.find("3 radiance samples stored in file"), std::string::npos) << printed;

        build();
        printed = captureOutput([&] { EXPECT_TRUE(integrator().loadCache(first)); });
        EXPECT_NE(printed.find("3 radiance samples loaded from file"), std::string::npos) << printed;
        int points = 0;
        int size = 0;
        EXPECT_EQ(integrator().getSizes(points, size), 3);
        EXPECT_EQ(size, 3 * 252); // 62 floats and a group id each
        const std::string second = (folder / "second").string();
        (void)captureOutput([&] { ASSERT_TRUE(integrator().saveCache(second)); });
        EXPECT_EQ(readBytes(first), readBytes(second)) << legacy;

        kx::RadianceCache back;
        ASSERT_TRUE(kx::readCacheFile(second, back));
        ASSERT_EQ(back.getSampleCount(), 3u);
        const auto& s = static_cast<const kx::RadianceSample&>(*back.getSamples()[1]);
        EXPECT_EQ(s.position, V3(0.6f, 0.2f, 0));
        EXPECT_NEAR(kx::frameIrradiance(s).x, kPi, 0.03f * kPi);
        EXPECT_GT(s.radius, 0.0f);
        EXPECT_EQ(s.groupid, 0);
        EXPECT_FALSE(integrator().saveCache(""));
        EXPECT_FALSE(integrator().loadCache(""));
    }
}

// The job's events load and save by the file mode, at fgFile itself.
TEST_F(RadianceFiles, JobEventsFollowTheFileMode) {
    settings.fgUseFile.set(kx::UseMapFileReuseAndAppend);
    build();
    gatherRecords(2);
    (void)captureOutput([&] { (void)events.fireEvent(kx::GatherEventHandler::kJobTeardown); });
    ASSERT_TRUE(std::filesystem::exists(settings.fgFile.get()));
    // Registrations stay for the handler's life: a second job gets its own.
    kx::GatherEventHandler second;
    kx::RadianceCacheLi next(&second, handler->getSecondary());
    (void)next.init(scene, *handler);
    (void)captureOutput([&] { (void)second.fireEvent(kx::GatherEventHandler::kJobSetup); });
    EXPECT_EQ(next.getCache().getSampleCount(), 2u);
}

// Damaged or foreign files are refused with an ERROR and leave the records
// in memory as they were.
struct Damage {
    const char* name;
    void (*apply)(std::string& bytes);
};

const Damage kDamages[] = {
    {"Empty", [](std::string& b) { b.clear(); }},
    {"CutInALastRecord", [](std::string& b) { b.resize(b.size() - 9); }},
    {"HeaderOnly", [](std::string& b) { b.resize(120); }},
    {"OtherSampleType", [](std::string& b) { putWord(b, 68, 2); }},
    {"Garbage", [](std::string& b) { b.assign(400, '\x33'); }},
};

class DamagedRadianceFile : public RadianceFiles, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedRadianceFile, IsRefusedWithAnError) {
    build();
    gatherRecords(2);
    const std::string path = (folder / "damaged").string();
    (void)captureOutput([&] { ASSERT_TRUE(integrator().saveCache(path)); });
    std::string bytes = readBytes(path);
    GetParam().apply(bytes);
    writeBytes(path, bytes);
    build();
    gatherRecords(1);
    const std::string printed = captureOutput([&] { EXPECT_FALSE(integrator().loadCache(path)); });
    EXPECT_NE(printed.find("[ERROR]"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("loaded from file"), std::string::npos);
    EXPECT_EQ(dynamic_cast<kx::RadianceCacheLi&>(integrator()).getCache().getSampleCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedRadianceFile, ::testing::ValuesIn(kDamages),
                         [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

} // namespace
