/*
 * Checks the volume noise classes through their shared evaluate methods and through single
 * octaves. The evaluate methods transform the point, call an octave function depthMax times with
 * growing frequency and shrinking weight, and finish the sum with the threshold. RecordingTexture
 * replaces the octaves to expose the points and times they receive, while the Perlin, billow and
 * cosine helpers are compared with values rebuilt from the noise functions and the random table.
 * Fields are set directly on each object, and those left alone keep their defaults. The last test
 * feeds non-finite and huge inputs to all three helpers.
 */
#include "convert/textures/VexaVolumeTexture.h"

#include "convert/textures/RandomTables.h"
#include "convert/textures/TextureNoise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <typeinfo>
#include <vector>

namespace {

using kx::Vec3;

// The generic loops with octaves that record where they were asked and
// answer a fixed value.
class RecordingTexture : public kx::VexaVolumeTexture {
public:
    // One octave request as the loop made it. Entries are stored in call order, so the index in
    // calls matches the octave when a single evaluation was recorded.
    struct Call {
        float x, y, z, time;
        int16_t octave;
    };
    float octave3d(float x, float y, float z, float time, int16_t octave) override {
        calls.push_back({x, y, z, time, octave});
        return answer;
    }
    float octave2d(float x, float y, float time, int16_t octave) override {
        // The 2D form has no z, so 0 is stored in its place.
        calls.push_back({x, y, 0.0f, time, octave});
        return answer;
    }
    std::vector<Call> calls;
    float answer = 0.5f;
};

TEST(VolumeNoise, NoOctavesGiveTheBareFinish) {
    struct Case {
        bool inflection;
        float threshold;
        float expected;
    };
    // Without inflection an empty sum becomes 0.5, the threshold is added and the result is capped
    // at 1: 0.5 + 0.8 gives 1. With inflection only the threshold remains, and -0.3 shows that it
    // is not raised to 0.
    const Case cases[] = {{false, 0.2f, 0.7f}, {true, 0.2f, 0.2f}, {false, 0.8f, 1.0f}, {true, -0.3f, -0.3f}};
    for (const Case& c : cases) {
        RecordingTexture generic;
        kx::VexaPerlinHelper perlin;
        kx::VexaCosHelper cosine;
        // The casts give the list a single element type; the three classes would otherwise be
        // different pointer types.
        for (kx::VexaVolumeTexture* t : {static_cast<kx::VexaVolumeTexture*>(&generic),
                                         static_cast<kx::VexaVolumeTexture*>(&perlin),
                                         static_cast<kx::VexaVolumeTexture*>(&cosine)}) {
            t->depthMax = 0;
            t->inflection = c.inflection;
            t->threshold = c.threshold;
            EXPECT_FLOAT_EQ(t->evaluate3d(0.3f, 0.4f, 0.5f, 0.0f), c.expected);
            EXPECT_FLOAT_EQ(t->evaluate2d(0.3f, 0.4f, 0.0f), c.expected);
        }
    }
}

TEST(VolumeNoise, GenericLoopScalesAndWeightsOctaves) {
    RecordingTexture t;
    t.depthMax = 3;
    t.inverseFrequencyRatio = 0.0f; // frequency ratio 0: factor 100000
    t.frequency = 2.0f;
    t.scale = Vec3<float>(1.0f, 2.0f, 4.0f);
    t.origin = Vec3<float>(0.5f, 0.0f, -1.0f);
    t.amplitude = 0.8f;
    t.ratio = 0.5f;
    const float value = t.evaluate3d(1.0f, 1.0f, 1.0f, 1.0f);
    ASSERT_EQ(t.calls.size(), 3u);
    // The first point is coordinate times frequency divided by scale, plus origin: x = 1 * 2 / 1 +
    // 0.5 = 2.5, y = 2 / 2 + 0 = 1, z = 2 / 4 - 1 = -0.5.
    EXPECT_FLOAT_EQ(t.calls[0].x, 2.5f);
    EXPECT_FLOAT_EQ(t.calls[0].y, 1.0f);
    EXPECT_FLOAT_EQ(t.calls[0].z, -0.5f);
    // The factor multiplies the whole point, origin included, once per octave; y therefore reaches
    // 100000 squared in the third.
    EXPECT_FLOAT_EQ(t.calls[1].x, 2.5f * 100000.0f);
    EXPECT_FLOAT_EQ(t.calls[2].y, 1e10f);
    // Time grows more slowly than space, by the square root of the factor.
    EXPECT_FLOAT_EQ(t.calls[1].time, std::sqrt(100000.0f));
    EXPECT_EQ(t.calls[2].octave, 2);
    // 0.5 (0.8 + 0.4 + 0.2) folded into [0, 1]: (0.7 + 1) / 2.
    EXPECT_FLOAT_EQ(value, 0.85f);
    // With inflection the absolute octave values add up unfolded.
    RecordingTexture folded;
    folded.depthMax = 2;
    folded.inflection = true;
    folded.amplitude = 1.0f;
    folded.ratio = 0.5f;
    folded.inverseFrequencyRatio = 0.5f;
    // The negative answer makes the absolute value visible: 0.4 * (1 + 0.5) = 0.6.
    folded.answer = -0.4f;
    EXPECT_FLOAT_EQ(folded.evaluate2d(1.0f, 1.0f, 0.0f), 0.6f);
    // An inverse ratio of 0.5 doubles the frequency for the second octave.
    EXPECT_FLOAT_EQ(folded.calls[1].x, 2.0f);
}

// Implosion moves a point along its line to the centre before the octaves see it. Amounts of
// 0.0001 or less in size leave it alone, and an amount of 1 puts it at distance 1 from the centre,
// wherever it started.
TEST(VolumeNoise, Implosion) {
    struct Case {
        float implode;
        bool unchanged;
    };
    for (const Case c : {Case{0.00005f, true}, Case{-0.0001f, true}, Case{1.0f, false}}) {
        RecordingTexture t;
        t.depthMax = 1;
        t.implode = c.implode;
        t.implodeCenter = Vec3<float>(1.0f, 2.0f, 3.0f);
        // The distances are 3, the square root of 65, and about 0.00005, which falls under the
        // limit near the centre.
        const Vec3<float> points[] = {{4.0f, 2.0f, 3.0f}, {1.0f, -5.0f, 7.0f}, {1.00005f, 2.0f, 3.0f}};
        for (const Vec3<float>& p : points) {
            // Cleared for each point, so that calls[0] belongs to the current one.
            t.calls.clear();
            t.evaluate3d(p.x, p.y, p.z, 0.0f);
            const Vec3<float> seen(t.calls[0].x, t.calls[0].y, t.calls[0].z);
            const float distance = (p - t.implodeCenter).length();
            // Points within 0.0001 of the centre never move.
            if (c.unchanged || distance <= 0.0001f) {
                // Exact equality holds because the default frequency, scale and origin leave the
                // coordinates as they are.
                EXPECT_EQ(seen, p);
            } else {
                EXPECT_NEAR((seen - t.implodeCenter).length(), 1.0f, 1e-6f);
            }
        }
    }
}

TEST(PerlinNoise, OctavesFollowTheTableDirections) {
    kx::VexaPerlinHelper perlin;
    // Octave 0 at time 0 has no displacement along its direction.
    EXPECT_EQ(perlin.octave3d(0.3f, 0.2f, 0.1f, 0.0f, 0), kx::noise3f(0.3f, 0.2f, 0.1f));
    // Octave 1 moves by 0.5 along the direction of entries 10-12.
    Vec3<float> u(float(kx::randomTableValue(10)), float(kx::randomTableValue(11)), float(kx::randomTableValue(12)));
    // Table entries give only a direction; it must have unit length before the 0.5 step is
    // applied.
    u = u * (1.0f / u.length());
    EXPECT_NEAR(perlin.octave3d(0.3f, 0.2f, 0.1f, 0.0f, 1),
                kx::noise3f(0.3f + 0.5f * u.x, 0.2f + 0.5f * u.y, 0.1f + 0.5f * u.z), 1e-6f);
    perlin.timeNoise = true;
    perlin.timeCells = 100;
    // With time noise the time becomes a fourth coordinate at a tenth of its value, 2.0 giving
    // 0.2, with timeCells passed on. Even octave 5 is then not displaced.
    EXPECT_EQ(perlin.octave3d(0.3f, 0.2f, 0.1f, 2.0f, 5), kx::noise4(0.3f, 0.2f, 0.1f, 0.2f, 100));
}

// An all-zero draw has no direction and cannot be normalised, so the next group of entries is
// tried.
TEST(PerlinNoise, DirectionDrawsSkipZeroEntries) {
    // Zero entries at 10-15: the three-component draw moves on twice, the
    // two-component one three times.
    auto lookup = [](int k) { return k >= 10 && k < 16 ? 0.0 : double(k); };
    int k = 10;
    const Vec3<float> u = kx::drawUnitDirection<3>(k, lookup);
    // The index is passed by reference and ends at the first entry used, not after the last, so a
    // caller has to move on by itself.
    EXPECT_EQ(k, 16);
    EXPECT_NEAR(u.x, 16.0f / std::sqrt(16.0f * 16 + 17 * 17 + 18 * 18), 1e-6f);
    k = 10;
    const Vec3<float> v = kx::drawUnitDirection<2>(k, lookup);
    EXPECT_EQ(k, 16);
    EXPECT_NEAR(v.length(), 1.0f, 1e-6f);
    // The two-component draw leaves z at zero.
    EXPECT_EQ(v.z, 0.0f);
}

// An inverse ratio of zero would mean division by zero, so it is limited to 0.00001, a factor of
// 100000. Both values must therefore give the identical result, with and without displacement.
TEST(PerlinNoise, FrequencyRatioZeroStaysFinite) {
    for (bool displaced : {false, true}) {
        kx::VexaPerlinHelper perlin;
        perlin.depthMax = 4;
        perlin.ratio = 0.5f;
        perlin.displaced = displaced;
        perlin.inverseFrequencyRatio = 0.0f;
        const float value = perlin.evaluate3d(0.3f, 0.7f, 0.2f, 1.0f);
        EXPECT_TRUE(std::isfinite(value));
        perlin.inverseFrequencyRatio = 0.00001f; // the same guarded factor
        EXPECT_EQ(perlin.evaluate3d(0.3f, 0.7f, 0.2f, 1.0f), value);
        EXPECT_TRUE(std::isfinite(perlin.evaluate2d(0.3f, 0.7f, 1.0f)));
    }
}

// The shape takes q, a squared distance that is 0 at the spot centre and 1 at its edge. Falloff 0
// gives 1 - sqrt(q), so 0.25 becomes 0.5; falloff 2 gives 1 - q, so 0.25 becomes 0.75. Falloff 3
// rises as 1.1 q to a peak of 1 at q = 1 / 1.1, then drops steeply to the edge. Falloff 5 gives 0.
TEST(BillowNoise, SpotShapes) {
    struct Case {
        int falloff;
        float q;
        float expected;
    };
    const Case cases[] = {
        {0, 0.25f, 0.5f},  {1, 0.25f, 0.5f},         {2, 0.25f, 0.75f},     {3, 0.5f, 0.55f},
        {3, 1.0f / 1.1f, 1.0f}, {3, 0.99999f, 0.00011f}, {1, 0.0f, 1.0f},    {5, 0.5f, 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(kx::VexaBillowHelper::spotShape(c.falloff, c.q), c.expected, 1e-5f) << c.falloff << " " << c.q;
}

// The cap of 2 - randomness fits the cases here: 1.5 at randomness 0.5, and 0 at 2, where no spot
// covers anything.
TEST(BillowNoise, ReachIsCappedByRandomness) {
    kx::VexaBillowHelper a;
    a.density = 3.0f;
    a.randomness = 0.5f; // reach min(3, 1.5)
    kx::VexaBillowHelper b = a;
    // The copy shares the randomness, and its density equals the cap, so both objects must agree
    // exactly.
    b.density = 1.5f;
    for (float x : {0.013f, 0.4f, 0.77f}) EXPECT_EQ(a.octave3d(x, 0.3f, 0.6f, 0.2f, 0), b.octave3d(x, 0.3f, 0.6f, 0.2f, 0));
    a.randomness = 2.0f; // reach 0
    EXPECT_EQ(a.octave3d(0.4f, 0.3f, 0.6f, 0.2f, 0), 0.0f);
    EXPECT_EQ(a.octave2d(0.4f, 0.3f, 0.2f, 0), 0.0f);
}

TEST(BillowNoise, UnjitteredSpotsAroundACellCorner) {
    // Without randomness every spot sits at its cell centre; with reach 2 the
    // eight cells around a corner cover it at q = 0.75.
    kx::VexaBillowHelper billow;
    billow.density = 2.0f;
    billow.randomness = 0.0f;
    billow.falloff = 2;
    // spotSum3d counts each covering spot in full, while octave3d weights it by the falloff, here
    // 1 - 0.75 = 0.25.
    EXPECT_FLOAT_EQ(billow.spotSum3d(0.0f, 0.0f, 0.0f, 0.3f), 8.0f);
    EXPECT_FLOAT_EQ(billow.octave3d(0.0f, 0.0f, 0.0f, 0.3f, 0), 8.0f * 0.25f);
    // In 2D four cells meet at the corner, and the squared distance to each centre is 0.25 + 0.25
    // = 0.5.
    EXPECT_FLOAT_EQ(billow.octave2d(0.0f, 0.0f, 0.3f, 0), 4.0f * 0.5f);
    // The corner is covered at q = 0.75 G: just inside reach 1.51, just outside 1.49.
    billow.density = 1.51f;
    EXPECT_FLOAT_EQ(billow.spotSum3d(0.0f, 0.0f, 0.0f, 0.3f), 8.0f);
    // q is the squared distance in cells times 2 / reach. At the corner that is 1.5 / reach: about
    // 0.993 for 1.51 and 1.007 for 1.49, and only values below 1 are covered.
    billow.density = 1.49f;
    EXPECT_FLOAT_EQ(billow.spotSum3d(0.0f, 0.0f, 0.0f, 0.3f), 0.0f);
    // At a cell centre with reach 1 only the cell's own spot covers it.
    billow.density = 1.0f;
    // Cells are 0.05 wide in these coordinates, so 0.025 is a centre. The nearest other centres
    // are one cell away, at q = 2.
    EXPECT_FLOAT_EQ(billow.spotSum3d(0.025f, 0.025f, 0.025f, 0.0f), 1.0f);
}

TEST(BillowNoise, LoopsNormaliseByTheWeightSum) {
    kx::VexaBillowHelper billow;
    billow.density = 2.0f;
    billow.randomness = 0.0f;
    billow.falloff = 2;
    billow.frequency = 0.0f; // every octave at the corner: offsets 0.021 ... stay near it
    billow.amplitude = 1.0f;
    billow.threshold = -5.0f;
    billow.depthMax = 0;
    // No octaves: nothing to normalise, the threshold alone.
    EXPECT_EQ(billow.evaluate3d(0.1f, 0.2f, 0.3f, 0.0f), -5.0f);
    EXPECT_EQ(billow.evaluateSpots3d(0.1f, 0.2f, 0.3f, 0.0f), -5.0f);
    EXPECT_EQ(billow.evaluate2d(0.1f, 0.2f, 0.0f), -5.0f);
    billow.threshold = 0.5f;
    // Unlike the Perlin and cosine finish, nothing is added to the threshold here; the extra 0.5
    // would give 1.
    EXPECT_EQ(billow.evaluate3d(0.1f, 0.2f, 0.3f, 0.0f), 0.5f);
    billow.depthMax = 1;
    billow.threshold = 0.0f;
    // The amplitude scales the sum but not the weight it is divided by, so 0.1 must survive in the
    // result.
    billow.amplitude = 0.1f;
    // One octave: its value at the offset point over a weight of 1.
    EXPECT_FLOAT_EQ(billow.evaluateSpots3d(0.0f, 0.0f, 0.0f, 0.0f),
                    0.1f * billow.spotSum3d(0.021f, 0.33f, 0.011f, 0.0f));
    billow.depthMax = 3;
    billow.ratio = 0.5f;
    billow.inverseFrequencyRatio = 0.0f;
    // A zero inverse ratio must stay finite in this loop as well.
    EXPECT_TRUE(std::isfinite(billow.evaluate3d(0.3f, 0.2f, 0.1f, 0.0f)));
}

// A wave uses four table values: three for its direction and one, times pi, for its phase.
// Position enters as 2 pi times the distance along the direction, and time as pi times its value.
TEST(CosineNoise, WavesAlongTableDirections) {
    kx::VexaCosHelper waves;
    waves.numWaves = 1;
    Vec3<float> u(float(kx::randomTableValue(0)), float(kx::randomTableValue(1)), float(kx::randomTableValue(2)));
    u = u * (1.0f / u.length());
    const double phase = kx::randomTableValue(3) * std::numbers::pi;
    const double expected = std::cos(phase + 2 * std::numbers::pi * (u.x * 0.3 + u.y * 0.2 + u.z * 0.1) +
                                     std::numbers::pi * 0.5);
    EXPECT_NEAR(waves.octave3d(0.3f, 0.2f, 0.1f, 0.5f, 0), expected, 1e-5);
    waves.numWaves = 0;
    // Without waves the sum is empty and the octave must be exactly 0.
    EXPECT_EQ(waves.octave3d(0.3f, 0.2f, 0.1f, 0.5f, 0), 0.0f);
    EXPECT_EQ(waves.octave2d(0.3f, 0.2f, 0.5f, 0), 0.0f);
}

TEST(VolumeNoise, NonFiniteInputsGiveFiniteResults) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    kx::VexaPerlinHelper perlin;
    // Displacement and time noise are switched on here, and the random options on the billow
    // below, so that their extra steps meet the bad values too.
    kx::VexaPerlinHelper displaced;
    displaced.displaced = true;
    displaced.timeNoise = true;
    kx::VexaBillowHelper billow;
    billow.randomness = 0.5f;
    billow.sizeRand = 0.5f;
    billow.spottyness = 0.5f;
    kx::VexaCosHelper cosine;
    cosine.numWaves = 3;
    kx::VexaVolumeTexture* kinds[] = {&perlin, &displaced, &billow, &cosine};
    // 3e38 is still a finite float, but the doubling for the second octave takes it past the
    // largest one, so it tests overflow inside the loop.
    const float bad[] = {nan, inf, -inf, 3e38f};
    for (kx::VexaVolumeTexture* t : kinds) {
        t->depthMax = 3;
        t->ratio = 0.5f;
        t->inverseFrequencyRatio = 0.5f;
        // One argument at a time is bad, so a failure points to the position or the time path of
        // the class named in the message.
        for (float v : bad) {
            EXPECT_TRUE(std::isfinite(t->evaluate3d(v, 0.2f, 0.3f, 0.1f))) << typeid(*t).name() << " " << v;
            EXPECT_TRUE(std::isfinite(t->evaluate3d(0.1f, 0.2f, 0.3f, v))) << typeid(*t).name() << " " << v;
            EXPECT_TRUE(std::isfinite(t->evaluateSpots3d(0.1f, v, 0.3f, 0.1f))) << typeid(*t).name() << " " << v;
            EXPECT_TRUE(std::isfinite(t->evaluate2d(0.1f, v, 0.1f))) << typeid(*t).name() << " " << v;
            EXPECT_TRUE(std::isfinite(t->evaluate2d(0.1f, 0.2f, v))) << typeid(*t).name() << " " << v;
        }
    }
}

} // namespace
