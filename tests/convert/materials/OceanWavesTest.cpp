// The wave model: octave counts and weights, the wavelength order, the ramp
// positions, advection, the coherent/band mix, foam, the band's slopes and
// determinism across threads. Ramps come from host remapValue nodes.
#include "convert/materials/OceanWaves.h"
#include "convert/textures/RandomTables.h"

#include "UtilityTest.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace {

using utilitytest::UtilityTest;
using utilitytest::zeroContext;

class OceanWavesTest : public UtilityTest {
protected:
    // A ramp linear from (0, v0) to (1, v1), owned by a fresh host node.
    const kx::VexaFloatRampAttribute& ramp(float v0, float v1) {
        const std::string n = "ramp" + std::to_string(ramps.size());
        vel("createNode remapValue -n " + n + "; setAttr " + n + ".value[0].value_Position 0; setAttr " + n +
            ".value[0].value_FloatValue " + std::to_string(v0) + "; setAttr " + n +
            ".value[0].value_Interp 1; setAttr " + n + ".value[1].value_Position 1; setAttr " + n +
            ".value[1].value_FloatValue " + std::to_string(v1) + "; setAttr " + n + ".value[1].value_Interp 1;");
        ramps.push_back(std::make_unique<kx::VexaFloatRampAttribute>());
        kx::ShaderBlock* owner = block(n);
        EXPECT_NE(owner, nullptr);
        if (owner) {
            EXPECT_TRUE(owner->link());
            EXPECT_TRUE(ramps.back()->link("value", *owner));
        }
        EXPECT_EQ(ramps.back()->getEntries().size(), 2u);
        EXPECT_NEAR(ramps.back()->evaluate(0.5f, zeroContext()), (v0 + v1) / 2, 1e-6f);
        return *ramps.back();
    }
    // Constant ramps: height, turbulence, peaking.
    kx::OceanWaves waves(float height, float turbulence, float peaking) {
        kx::OceanWaves w;
        w.waveHeight = &ramp(height, height);
        w.waveTurbulence = &ramp(turbulence, turbulence);
        w.wavePeaking = &ramp(peaking, peaking);
        return w;
    }
    static float heightOf(kx::OceanWaves w, float u, float v, float time, float* foam = nullptr) {
        w.prepare();
        float h = -1.0f;
        w.evaluate(zeroContext(), u, v, time, h, foam);
        return h;
    }
    std::vector<std::unique_ptr<kx::VexaFloatRampAttribute>> ramps;
};

// Equal wavelengths and no spread give every coherent octave the same wave,
// cos(0)·λ at the origin and time 0, so the height is h·λ·(sum of weights).
TEST_F(OceanWavesTest, OctaveCountsAndTheLastOctavesWeight) {
    struct Case {
        float numFrequencies;
        double weights;
    };
    const std::array<Case, 5> cases = {{{4.0f, 3.9999}, {2.5f, 2.4999}, {1.0f, 0.9999}, {0.00005f, 0}, {0, 0}}};
    for (const Case& c : cases) {
        kx::OceanWaves w = waves(1, 0, 0);
        w.waveLengthMin = w.waveLengthMax = 2.0f;
        w.numFrequencies = c.numFrequencies;
        EXPECT_NEAR(heightOf(w, 0, 0, 0), 0.125 * 2.0 * c.weights, 1e-5) << c.numFrequencies;
    }
}

TEST_F(OceanWavesTest, EqualWavelengthsIndexTheRampsByOctave) {
    kx::OceanWaves w = waves(0, 0, 0);
    w.waveHeight = &ramp(0, 1); // G_i = i / 3
    w.waveLengthMin = w.waveLengthMax = 2.0f;
    w.numFrequencies = 4.0f;
    EXPECT_NEAR(heightOf(w, 0, 0, 0), 0.125 * 2.0 * (0 + 1.0 / 3 + 2.0 / 3 + 0.9999), 1e-5);
}

TEST_F(OceanWavesTest, PrepareOrdersTheWavelengthsAndClampsScale) {
    kx::OceanWaves w = waves(1, 0.5f, 0.3f);
    w.waveLengthMin = 3.0f;
    w.waveLengthMax = 0.5f;
    w.scale = 0.0f;
    kx::OceanWaves prepared = w;
    EXPECT_NEAR(prepared.prepare(), std::exp(std::log(0.5 / 3.0) / 3.9999), 1e-6);
    EXPECT_EQ(prepared.waveLengthMin, 0.5f);
    EXPECT_EQ(prepared.waveLengthMax, 3.0f);
    EXPECT_EQ(prepared.scale, 0.0001f);
    kx::OceanWaves ordered = w;
    std::swap(ordered.waveLengthMin, ordered.waveLengthMax);
    for (float u : {0.0f, 1.3f, -7.5f}) EXPECT_EQ(heightOf(w, u, 2.0f, 1.5f), heightOf(ordered, u, 2.0f, 1.5f));
    w.scale = std::nanf("");
    w.prepare();
    EXPECT_EQ(w.scale, 0.0001f);
}

TEST_F(OceanWavesTest, ZeroWindLeavesTheFirstOctaveStill) {
    kx::OceanWaves w = waves(1, 0, 0);
    w.windU = w.windV = 0.0f;
    w.numFrequencies = 1.0f;
    w.waveLengthMin = w.waveLengthMax = 2.0f;
    // d = (0, 0): cos(0)·λ wherever and whenever.
    for (float t : {0.0f, 3.0f, 100.0f}) EXPECT_NEAR(heightOf(w, 5.0f, -2.0f, t), 0.125 * 2.0 * 0.9999, 1e-5);
}

TEST_F(OceanWavesTest, TurbulenceMixesTheCoherentWaveAndTheBand) {
    const float u = 0.7f, v = -1.9f, time = 2.0f, lambda = 1.5f;
    auto one = [&](float turbulence) {
        kx::OceanWaves w = waves(1, turbulence, 0);
        w.numFrequencies = 1.0f;
        w.waveLengthMin = w.waveLengthMax = lambda;
        return heightOf(w, u, v, time);
    };
    const double g = 0.125 * 0.9999;
    // Turbulence 1: the band alone, at (x + a·q, y + a·q) with q = 0.7 and a
    // the wind's advection.
    const float c = float(std::sqrt(double(lambda) * 9.81f * 0.15923566f));
    const float bx = u + c * time * 0.7f;
    EXPECT_NEAR(one(1.0f), g * kx::OceanWaves::sumWaveBand(bx, v, time, lambda, 0.8f * lambda, 1), 1e-5);
    // Turbulence 0.0001: no band, the coherent wave at weight 0.9999.
    const double coherent = std::cos((u + c * time) * (6.28f / lambda)) * lambda;
    EXPECT_NEAR(one(0.0001f), g * 0.9999 * coherent, 1e-5);
    EXPECT_NEAR(one(0.0f), g * coherent, 1e-5);
}

TEST_F(OceanWavesTest, FoamNeedsEmission) {
    kx::OceanWaves w = waves(8, 0.5f, 0.5f);
    w.numFrequencies = 3.0f;
    w.foamThreshold = 0.9f;
    float foam = -1.0f;
    w.foamEmission = 0.0001f;
    const float still = heightOf(w, 0.3f, 0.4f, 1.0f, &foam);
    EXPECT_EQ(foam, 0.0f);
    // Foam never changes the height, and with emission some point foams.
    w.foamEmission = 1.0f;
    EXPECT_EQ(heightOf(w, 0.3f, 0.4f, 1.0f, &foam), still);
    float most = 0.0f;
    for (int i = 0; i < 200; ++i) {
        heightOf(w, 0.05f * float(i), 0.4f, 1.0f, &foam);
        EXPECT_GE(foam, 0.0f);
        most = std::max(most, foam);
    }
    EXPECT_GT(most, 0.0f);
}

// The band's slopes weigh each component's derivative by 1/λ; at λ = 1
// they are the height's derivatives.
TEST_F(OceanWavesTest, BandSlopesAgreeWithCentralDifferences) {
    for (float x : {0.0f, 0.37f, -2.1f}) {
        float sx = 0, sy = 0;
        const float h = kx::OceanWaves::sumWaveBand(x, 0.8f, 1.25f, 1.0f, 1.0f, 37, &sx, &sy);
        const float e = 1e-3f;
        const double dx = (double(kx::OceanWaves::sumWaveBand(x + e, 0.8f, 1.25f, 1.0f, 1.0f, 37)) -
                           kx::OceanWaves::sumWaveBand(x - e, 0.8f, 1.25f, 1.0f, 1.0f, 37)) / (2 * e);
        const double dy = (double(kx::OceanWaves::sumWaveBand(x, 0.8f + e, 1.25f, 1.0f, 1.0f, 37)) -
                           kx::OceanWaves::sumWaveBand(x, 0.8f - e, 1.25f, 1.0f, 1.0f, 37)) / (2 * e);
        EXPECT_NEAR(sx, dx, 2e-2) << x;
        EXPECT_NEAR(sy, dy, 2e-2) << x;
        EXPECT_EQ(h, kx::OceanWaves::sumWaveBand(x, 0.8f, 1.25f, 1.0f, 1.0f, 37));
    }
}

// A band component whose random direction is shorter than 0.0001 adds
// nothing but still takes its wavelength step: over a table where only
// component j has a direction, (1, 0) with phase 0, the band is that one
// wave at λa·(λb/λa)^(j/15).
TEST_F(OceanWavesTest, SkippedBandComponentsStillStepTheWavelength) {
    struct ActiveTable {
        const float* const kept = kx::detail::activeRandomTable;
        ~ActiveTable() { kx::detail::activeRandomTable = kept; }
    } restore;
    std::vector<float> table(kx::kRandomTableSize);
    constexpr int kFirst = 100;
    for (int j : {0, 7, 15}) {
        SCOPED_TRACE(j);
        std::fill(table.begin(), table.end(), 0.0f);
        table[kFirst + 3 * j] = 1.0f;
        kx::detail::activeRandomTable = table.data();
        const double lambda = 2.0 * std::pow(0.25, j / 15.0);
        for (float x : {0.0f, 0.3f}) {
            float sx = 0, sy = 0;
            const float h = kx::OceanWaves::sumWaveBand(x, 0.7f, 0.0f, 2.0f, 0.5f, kFirst, &sx, &sy);
            const double a = x * 6.28 / lambda;
            EXPECT_NEAR(h, 0.25 * lambda * std::cos(a), 1e-5) << x;
            EXPECT_NEAR(sx, -0.25 * std::sin(a) * 6.28 / lambda, 1e-4) << x;
            EXPECT_EQ(sy, 0.0f) << x;
        }
    }
}

TEST_F(OceanWavesTest, SameHeightOnEveryThread) {
    kx::OceanWaves w = waves(1, 0.6f, 0.8f);
    w.numFrequencies = 5.5f;
    w.waveDirSpread = 0.4f;
    w.observerSpeed = 0.3f;
    w.foamEmission = 0.5f;
    std::vector<float> first(64);
    for (int i = 0; i < 64; ++i) first[i] = heightOf(w, 0.1f * float(i), 0.2f, 3.0f);
    std::vector<std::vector<float>> seen(4, std::vector<float>(64));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 64; ++i) {
                float foam = 0;
                seen[t][i] = heightOf(w, 0.1f * float(i), 0.2f, 3.0f, &foam);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& s : seen) EXPECT_EQ(s, first);
}

} // namespace
