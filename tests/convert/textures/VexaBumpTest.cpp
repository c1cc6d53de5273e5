/*
 * Runs the 2D and 3D bump nodes over height fields with a known slope and compares the tilted
 * normal with one worked out by hand. The bump node shifts the shading context, the coordinate and
 * height nodes upstream read that shifted context, and the height can log where it was asked. The
 * tests therefore check the sample positions and the resulting normal together, and also that the
 * context is put back afterwards. The input block has to be linked to the node before the normal
 * is calculated.
 */
#include "convert/textures/VexaBump.h"

#include "SolidTextureFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using namespace solidtest;
using V2 = kx::Vec2<float>;

// The coordinate the context's hit shows upstream: its UV plus the offset.
class ContextUV : public kx::Vec2Node {
public:
    // The offset is read on each call, not cached, so a shift the bump makes between two height
    // samples is seen here.
    [[nodiscard]] V2 calcVec2(kx::ShaderContext& context) const override {
        return context.intersection->uv + context.uvOffset;
    }
};

// a·u + b·v of the upstream coordinate (or c·x of the hit position); it
// records where it was sampled.
class Height : public kx::FloatNode {
public:
    // The log is borrowed and may be null, in which case nothing is recorded. A vector passed in
    // has to outlive the node.
    Height(float a, float b, std::vector<V2>* seen) : a(a), b(b), seen(seen) {}
    [[nodiscard]] float calcFloat(kx::ShaderContext& context) const override {
        const V2 uv = context.intersection->uv + context.uvOffset;
        if (seen) seen->push_back(uv);
        return a * uv.x + b * uv.y + c * context.intersection->position.x;
    }
    // The position weight c is no constructor argument: it stays 0 for the 2D tests and is set by
    // the 3D one.
    float a, b, c = 0.0f;
    std::vector<V2>* seen;
};

// The two normals have different lengths, 2 for camera and 3 for world, so a result tells which of
// them the node started from.
Inputs bumpInputs(std::unique_ptr<kx::ShaderNode> height) {
    Inputs in;
    in.put("bumpValue", std::move(height)).set("bumpDepth", 1.0f);
    in.set("normalCamera", V3(0, 0, 2)).set("normalWorld", V3(0, 0, 3));
    in.set("tangentUCamera", V3(1, 0, 0)).set("tangentVCamera", V3(0, 1, 0));
    in.set("tangentUWorld", V3(1, 0, 0)).set("tangentVWorld", V3(0, 1, 0));
    in.put("uvCoord", std::make_unique<ContextUV>()).set("uvFilterSize", V2(0, 0));
    in.set("bumpFilter", 1.0f).set("bumpFilterOffset", 0.0f).set("provide3dInfo", false).set("adjustEdges", false);
    in.set("pixelAngle", 0.0f).set("rayDistance", 1.0f).set("rayOrigin", V3(0, 0, 5));
    return in;
}

// A world-space bump output linked over its own input block.
template <typename Node>
struct LinkedBump {
    explicit LinkedBump(Inputs inputs) : block(std::move(inputs)) { EXPECT_TRUE(node.init(block)); }
    // The block is declared before the node, so it is built first and destroyed last, while the
    // node is linked to it.
    InputBlock block;
    Node node{true};
};

struct UVSample : Sample {
    // The hit lies at x = 0.5, the value the 3D test expects back after the bump has moved it.
    UVSample(const V2& uv, const V2& offset) : Sample(V3(0.5f, 0, 0)) {
        hit.uv = uv;
        context.uvOffset = offset;
    }
};

TEST(Bump2d, FlatOrShallowKeepsTheUnnormalisedNormal) {
    // One case has no slope, the other a steep slope of 5 but a depth of 0.00005. Both must take
    // the early way out.
    for (const auto& [slope, depth] : {std::pair{0.0f, 1.0f}, std::pair{5.0f, 0.00005f}}) {
        Inputs in = bumpInputs(std::make_unique<Height>(slope, 0.0f, nullptr));
        in.set("bumpDepth", depth);
        LinkedBump<kx::VexaBump2d::BumpNode> camera(std::move(in));
        UVSample s(V2(0.4f, 0.4f), V2(0, 0));
        const V3 n = camera.node.calcVec3(s.context);
        // An exact 3 is the world normal as supplied; normalised it would be 1, and the camera
        // normal would give 2.
        EXPECT_EQ(n.z, 3.0f) << slope << " " << depth;
    }
}

TEST(Bump2d, SamplesAroundTheCoordinateAndTiltsAgainstTheSlope) {
    std::vector<V2> seen;
    Inputs in = bumpInputs(std::make_unique<Height>(1.0f, 0.0f, &seen));
    LinkedBump<kx::VexaBump2d::BumpNode> world(std::move(in));
    // An outer lookup's offset stays where it was.
    UVSample s(V2(0.3f, 0.4f), V2(0.1f, 0.0f));
    const V3 n = world.node.calcVec3(s.context);
    // Four samples in a fixed order: u minus, u plus, v minus, v plus. The indices below and in
    // the next test rely on it.
    ASSERT_EQ(seen.size(), 4u);
    // uvFilterSize 0 and offset 0: du = dv = 1e-5.
    EXPECT_NEAR(seen[0].x, 0.4f - 1e-5f, 1e-7f);
    EXPECT_NEAR(seen[1].x, 0.4f + 1e-5f, 1e-7f);
    EXPECT_NEAR(seen[2].y, 0.4f - 1e-5f, 1e-7f);
    EXPECT_NEAR(seen[3].y, 0.4f + 1e-5f, 1e-7f);
    // gu = -2du·0.02/du = -0.04 on the world normal (0, 0, 3).
    const V3 r(-0.04f, 0, 3);
    // Floats near 0.4 are about 3e-8 apart, which is coarse against a step of 2e-5, hence the
    // wider tolerance on the tilted component.
    EXPECT_NEAR(n.x, r.x / r.length(), 2e-4f);
    EXPECT_NEAR(n.z, r.z / r.length(), 1e-5f);
    EXPECT_EQ(s.context.uvOffset, V2(0.1f, 0.0f));
}

TEST(Bump2d, AdjustedEdgesClampTheSamplesInsideTheSquare) {
    // The sample field is an index into the log, at is where that sample must land after clamping,
    // and expectedG is the tilt along the axis the height varies on.
    struct Case {
        V2 uv, filterSize;
        float a, b;
        int sample;
        V2 at;
        float expectedG;
    };
    // du = 2·0.25 = 0.5. At u 0.2: fu = (0.4 + 1)·0.5·0.02 = 0.014; at v 0.9:
    // fv = 0.02·(0.2 + 1)·0.5 = 0.012.
    const Case cases[] = {
        {V2(0.2f, 0.5f), V2(0.25f, 0.25f), 1, 0, 0, V2(0.0f, 0.5f), (0.0f - 0.7f) * 0.014f / 0.5f},
        {V2(0.5f, 0.9f), V2(0.25f, 0.25f), 0, 1, 3, V2(0.5f, 1.0f), (0.4f - 1.0f) * 0.012f / 0.5f},
    };
    // At u 0.2 the lower sample would fall on -0.3 and is held at 0, the upper one lies at 0.7, so
    // the tilt is -0.7 * 0.014 / 0.5 = -0.0196. At v 0.9 the upper sample is held at 1 instead of
    // 1.4.
    for (const Case& c : cases) {
        std::vector<V2> seen;
        Inputs in = bumpInputs(std::make_unique<Height>(c.a, c.b, &seen));
        in.set("uvFilterSize", c.filterSize).set("adjustEdges", true).set("normalWorld", V3(0, 0, 1));
        LinkedBump<kx::VexaBump2d::BumpNode> world(std::move(in));
        UVSample s(c.uv, V2(0, 0));
        const V3 n = world.node.calcVec3(s.context);
        ASSERT_EQ(seen.size(), 4u);
        EXPECT_NEAR(seen[c.sample].x, c.at.x, 1e-6f);
        EXPECT_NEAR(seen[c.sample].y, c.at.y, 1e-6f);
        const V3 r = c.a != 0 ? V3(c.expectedG, 0, 1) : V3(0, c.expectedG, 1);
        EXPECT_NEAR(n.x, r.x / r.length(), 1e-5f);
        EXPECT_NEAR(n.y, r.y / r.length(), 1e-5f);
    }
    // Outside the square the edges are not adjusted.
    std::vector<V2> seen;
    Inputs in = bumpInputs(std::make_unique<Height>(1, 0, &seen));
    in.set("uvFilterSize", V2(0.25f, 0.25f)).set("adjustEdges", true);
    LinkedBump<kx::VexaBump2d::BumpNode> world(std::move(in));
    UVSample s(V2(1.2f, 0.5f), V2(0, 0));
    (void)world.node.calcVec3(s.context);
    // 1.2 - 0.5 = 0.7: the coordinate is neither clamped nor wrapped to 0.2 first.
    EXPECT_NEAR(seen[0].x, 0.7f, 1e-6f);
}

TEST(Bump3d, MovesTheHitAndPutsItBack) {
    struct Case {
        float angle;
        float expectedDu;
    };
    // Height 10·x. h = 0.5·angle: 0.4 gives du = -2h·10·0.1/h = -2; h below
    // 1e-4 keeps the raw difference -2h·10.
    for (const Case& c : {Case{0.4f, -2.0f}, Case{0.00005f, -0.0005f}}) {
        auto height = std::make_unique<Height>(0.0f, 0.0f, nullptr);
        // This must be set before the height is moved into the inputs, where the test can no
        // longer reach it.
        height->c = 10.0f;
        Inputs in = bumpInputs(std::move(height));
        // The height reads the hit position, so the node has to move the hit itself for the slope
        // to appear.
        in.put("pointWorld", std::make_unique<HitPoint>()).set("normalWorld", V3(0, 0, 1)).set("pixelAngle", c.angle);
        LinkedBump<kx::VexaBump3d::BumpNode> world(std::move(in));
        UVSample s(V2(0, 0), V2(0, 0));
        const V3 n = world.node.calcVec3(s.context);
        // The comparison is exact: a hit moved away and back by arithmetic could keep a rounding
        // error.
        EXPECT_EQ(s.hit.position, V3(0.5f, 0, 0));
        const V3 r(c.expectedDu, 0, 1);
        // The tolerance is relative because the expected x runs from about -0.894 down to -0.0005.
        EXPECT_NEAR(n.x, r.x / r.length(), 2e-3f * std::fabs(r.x / r.length())) << c.angle;
        EXPECT_NEAR(n.z, r.z / r.length(), 1e-5f) << c.angle;
    }
}

} // namespace
