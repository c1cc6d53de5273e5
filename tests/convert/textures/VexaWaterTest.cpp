/*
 * Exercises the water texture's height field through a linked node and its shared state. A test
 * fills an input set with waterInputs, changes a few entries, moves the set into a Linked node and
 * asks waterState for a height, the random values or a wave table. The level 0.5 is still water,
 * so waves and ripples show up as departures from it. Nodes with fast off supply the reference
 * heights for fast ones, which keep a cached table. The last test lets eight threads query one
 * fast node together.
 */
#include "convert/textures/VexaWater.h"

#include "SolidTextureFixture.h"
#include "convert/textures/Rand48.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

namespace {

using namespace solidtest;
using kx::Color;
using V2 = kx::Vec2<float>;
using Water = kx::VexaWater::ColorOutputNode;
using WaterAlpha = kx::VexaWater::AlphaOutputNode;

// The host's defaults with the given wave count.
Inputs waterInputs(const V2& uv, int waves) {
    // With rippleTime at 0 and the box off, a test sees the waves alone until it switches the
    // others on. The returned set can still be changed before it is linked.
    Inputs in;
    in.set("uvCoord", uv).set("uvFilterSize", V2(0, 0));
    in.set("numberOfWaves", waves).set("waveTime", 0.3f).set("waveVelocity", 1.0f).set("waveAmplitude", 0.05f);
    in.set("fast", false).set("waveFrequency", 4.0f).set("subWaveFrequency", 0.125f).set("smoothness", 2.0f);
    in.set("windUV", V2(1, 0)).set("rippleTime", 0.0f).set("rippleFrequency", 25.0f).set("rippleAmplitude", 0.05f);
    in.set("dropSize", 0.3f).set("rippleOrigin", V2(0.5f, 0.5f)).set("groupVelocity", 1.0f);
    in.set("phaseVelocity", 2.5f).set("spreadStart", 0.005f).set("spreadRate", 0.3f);
    in.set("reflectionBox", false).set("boxMin", V2(0, 0)).set("boxMax", V2(1, 1));
    return in;
}

// Links a new node on each call, so no table cached for an earlier height can affect this one. The
// inputs come by value because linking moves them away.
float heightAt(Inputs in, const V2& uv) {
    Linked<Water> water(std::move(in));
    Sample s(V3(0, 0, 0));
    return water.node.waterState().height(s.context, uv);
}

TEST(WaterTexture, StillWaterAndWaveCounts) {
    expectColorNear(colorOver<Water>(waterInputs(V2(0.3f, 0.7f), 0)), Color(0.5f, 0.5f, 0.5f, 1.0f));
    // A negative count acts like zero, so the alpha output also rests at 0.5.
    EXPECT_FLOAT_EQ(floatOver<WaterAlpha>(waterInputs(V2(0.3f, 0.7f), -4)), 0.5f);
    // Above 100 stays 100 (the table of a fast node shows the count).
    for (const int n : {100, 250}) {
        Inputs in = waterInputs(V2(0.3f, 0.7f), n);
        in.set("fast", true);
        Linked<Water> water(std::move(in));
        Sample s(V3(0, 0, 0));
        // The height is requested before the cached table is inspected, so the table examined
        // below has already served a query.
        const float h = water.node.waterState().height(s.context, V2(0.3f, 0.7f));
        ASSERT_NE(water.node.waterState().cachedTable(), nullptr);
        EXPECT_EQ(water.node.waterState().cachedTable()->waveCount, 100);
        // The overflowing high waves add nothing rather than NaN.
        EXPECT_TRUE(std::isfinite(h));
        // Both counts are compared with a slow node at 100 waves: 250 must be cut to 100, and
        // working from the cached table must not change the height.
        EXPECT_FLOAT_EQ(h, heightAt(waterInputs(V2(0.3f, 0.7f), 100), V2(0.3f, 0.7f)));
    }
    EXPECT_NE(heightAt(waterInputs(V2(0.3f, 0.7f), 8), V2(0.3f, 0.7f)), 0.5f);
}

TEST(WaterTexture, RandomValuesFromTheFixedState) {
    Linked<Water> color(waterInputs(V2(0.5f, 0.5f), 8));
    Linked<WaterAlpha> alpha(waterInputs(V2(0.5f, 0.5f), 8));
    // The words run from low to high and form the state that srand48(1) sets.
    kx::Rand48 generator = kx::Rand48::fromWords(0x330E, 0x0001, 0x0000);
    for (int i = 0; i < 300; ++i) {
        // The draw is a double and is narrowed afterwards. The comparisons are exact, so both
        // nodes must take their values in this order and round them the same way.
        const float expected = static_cast<float>(generator.nextDouble());
        ASSERT_EQ(color.node.waterState().randomValues()[i], expected) << i;
        ASSERT_EQ(alpha.node.waterState().randomValues()[i], expected) << i;
    }
}

TEST(WaterTexture, ZeroWindGivesConstantWaves) {
    Inputs in = waterInputs(V2(0, 0), 5);
    in.set("windUV", V2(0, 0));
    Linked<Water> water(std::move(in));
    Sample s(V3(0, 0, 0));
    const kx::VexaWater::WaveTable table = water.node.waterState().buildWaveTable(s.context, {});
    float expected = 0.5f;
    // Each wave takes four consecutive floats. The first two are zero without wind, which removes
    // the dependence on the position.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(table.rows[4 * i], 0.0f);
        EXPECT_EQ(table.rows[4 * i + 1], 0.0f);
        // What remains of a wave is its third float times the cosine of the negated fourth, taken
        // off the 0.5 level.
        expected -= table.rows[4 * i + 2] * std::cos(-table.rows[4 * i + 3]);
    }
    for (const V2 uv : {V2(0.1f, 0.2f), V2(0.7f, 0.9f), V2(3.0f, -2.0f)})
        EXPECT_NEAR(water.node.waterState().height(s.context, uv), expected, 1e-6f);
}

TEST(WaterTexture, RippleAndReflectionBox) {
    // The drop sits at (0.5, 0.5), so the first point is 0.02 away from it and the second about
    // 0.64.
    const V2 near(0.52f, 0.5f), far(0.95f, 0.95f);
    // With zero waves, a height other than 0.5 can only come from the ripple.
    auto with = [](float time, bool box, float amplitude) {
        Inputs in = waterInputs(V2(0, 0), 0);
        in.set("rippleTime", time).set("reflectionBox", box).set("rippleAmplitude", amplitude);
        return in;
    };
    // rippleTime 0: no ripple and no box images.
    EXPECT_FLOAT_EQ(heightAt(with(0.0f, true, 0.05f), near), 0.5f);
    // At t = 0.02 the ring sits at r = 0.02 with variance ~6e-5: it moves
    // the point on the ring and leaves the far one, beyond variance 10.
    EXPECT_GT(std::fabs(heightAt(with(0.02f, false, 0.05f), near) - 0.5f), 1e-3f);
    EXPECT_FLOAT_EQ(heightAt(with(0.02f, false, 0.05f), far), 0.5f);
    // The box mirrors the drop at (0.5, 0.5) to (−0.5, −0.5), (−0.5, 1.5),
    // (1.5, −0.5) and (1.5, 1.5): with the ring at 0.5 away from the
    // mirrored origin (1.5, 1.5) a point at distance 0.5 changes.
    const V2 mirrored(1.5f - 0.5f / std::sqrt(2.0f), 1.5f - 0.5f / std::sqrt(2.0f));
    // The point is about (1.146, 1.146), roughly 0.91 from the drop itself. A ring at 0.5 does not
    // reach it unless the box adds the mirrored drops.
    EXPECT_FLOAT_EQ(heightAt(with(0.5f, false, 0.05f), mirrored), 0.5f);
    EXPECT_NE(heightAt(with(0.5f, true, 0.05f), mirrored), 0.5f);
}

// A wave count chosen by the sample: the hit's x.
class CountFromHit : public kx::IntNode {
public:
    [[nodiscard]] int calcInt(kx::ShaderContext& context) const override {
        return static_cast<int>(context.intersection->position.x);
    }
};

TEST(WaterTexture, FastModeSharesItsTableAcrossChangingCounts) {
    const V2 uv(0.3f, 0.6f);
    const int counts[] = {3, 40, 100, 7};
    float serial[4];
    // The slow nodes are evaluated one after another before a thread starts, which gives fixed
    // answers to compare with.
    for (int i = 0; i < 4; ++i) serial[i] = heightAt(waterInputs(uv, counts[i]), uv);
    Inputs in = waterInputs(uv, 0);
    // This replaces the constant count of 0 with one read from each sample, so a single node must
    // serve changing counts.
    in.set("fast", true).put("numberOfWaves", std::make_unique<CountFromHit>());
    Linked<Water> water(std::move(in));
    std::vector<std::thread> threads;
    // Each thread increments only its own element and the vector is never resized meanwhile, so
    // the counters need no lock.
    std::vector<int> mismatches(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < 200; ++k) {
                // At k = 0 threads 0 to 3 ask for 3, 40, 100 and 7 waves, and each then moves to
                // the next count. Different counts therefore meet at the shared table throughout
                // the run.
                const int which = (t + k) % 4;
                Sample s(V3(static_cast<float>(counts[which]), 0, 0));
                // The comparison has no tolerance: a height from the shared table must equal the
                // serial one bit for bit in value.
                if (water.node.waterState().height(s.context, uv) != serial[which]) ++mismatches[t];
            }
        });
    // The joins must come before the counters are read, since they make the threads' writes
    // visible here.
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

} // namespace
