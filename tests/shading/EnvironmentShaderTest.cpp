/*
 * Drives the constant and the texture-based environment shaders with hand-made rays and checks the
 * colours they return. A test fills a RayContext with a direction and a ray type, evaluates the
 * shader, then looks at the returned colour or at what StandInTexture kept of the lookup. Since
 * that texture gives the same texel everywhere, the mapping from direction to coordinates shows
 * only in its recorded fields. A later lookup overwrites these, so they have to be read straight
 * after the evaluation they belong to.
 */
#include "shading/EnvironmentShaders.h"

#include "GraphFixtures.h"
#include "raytrace/ShaderContext.h"
#include "raytrace/base/Ray.h"
#include "shading/KXTexture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>

namespace {

using graphtest::expectColor;

// A texture of one colour that records its last lookup.
class StandInTexture : public kx::KXTexture {
public:
    StandInTexture(const kx::Color& texel, bool highPrecision) : texel(texel), highPrecision(highPrecision) {}
    kx::Color lookup(kx::Color& out, const kx::Vec2<float>& uv, const kx::Vec2<float>& du,
                     const kx::Vec2<float>& dv) const override {
        lastUV = uv;
        lastDu = du;
        lastDv = dv;
        ++lookups;
        // The assignment fills the out parameter and yields the return value, so both ways of
        // reading the result agree.
        return out = texel;
    }
    bool isHighPrecision() const override { return highPrecision; }
    bool lookupMinMax(const kx::Vec2<float>&, const kx::Vec2<float>&, float& minimum, float& maximum,
                      bool alpha) const override {
        // With a single colour the bounds coincide: the texel's alpha if alpha is asked for,
        // otherwise its luminance.
        minimum = maximum = alpha ? texel.a : texel.luminance();
        return true;
    }
    kx::Vec2<int> getSize() const override { return kx::Vec2<int>(1, 1); }

    // Mutable because lookup is const and the shaders hold the texture through a const pointer.
    mutable kx::Vec2<float> lastUV;
    mutable kx::Vec2<float> lastDu;
    mutable kx::Vec2<float> lastDv;
    mutable int lookups = 0;

private:
    kx::Color texel;
    bool highPrecision;
};

struct RayContext {
    kx::Ray ray;
    // The context points at the ray member of this very object. A copied RayContext would still
    // refer to the ray of the one it was copied from, so build a new one instead.
    kx::ShaderContext context{nullptr, &ray, nullptr};
    explicit RayContext(const kx::Vec3<float>& direction, uint8_t type = kx::RayPrimary) {
        ray.direction = direction;
        ray.type = type;
    }
};

TEST(ConstantEnvironmentShader, StoresTheGammaCorrectedColourAndWeighsItByTheRay) {
    const kx::ConstantEnvironmentShader env(kx::Color(0.25f, 0.5f, 1.0f, 0.5f), 2.0f, "background");
    EXPECT_EQ(env.name, "background");
    // The stored colour is raised to 1 / gamma: with gamma 2, 0.25 becomes 0.5 and 0.5 becomes
    // sqrt(0.5). Alpha keeps its 0.5.
    expectColor(env.getColor(), 0.5f, std::sqrt(0.5f), 1.0f, 0.5f);
    RayContext rc(kx::Vec3<float>(0, 0, 1));
    rc.ray.weight = kx::Color(2, 1, 0.5f, 0.5f);
    // The ray weight multiplies all four channels, alpha included: 0.5 * 2 = 1 for red and 0.5 *
    // 0.5 = 0.25 for alpha.
    expectColor(env.environmentColor(rc.context), 1.0f, std::sqrt(0.5f), 0.5f, 0.25f);

    // A gamma that is not above zero leaves the colour as given. NaN is in the list because it
    // fails every ordered comparison, so a test written as "gamma <= 0" would let it through to
    // the power.
    for (const float gamma : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
        const kx::ConstantEnvironmentShader kept(kx::Color(0.25f, 0.5f, 1.0f, 0.5f), gamma, "kept");
        expectColor(kept.getColor(), 0.25f, 0.5f, 1.0f, 0.5f, "gamma " + std::to_string(gamma));
    }
}

// A null texture is a valid argument and gives zero in all four channels, alpha too.
TEST(IBLEnvironmentShader, WithoutTextureIsBlack) {
    const kx::IBLEnvironmentShader env(nullptr, false, 0, 0.01f, "ibl", 1.0f);
    RayContext rc(kx::Vec3<float>(1, 0, 0));
    expectColor(env.environmentColor(rc.context), 0, 0, 0, 0);
}

// Directions and the texture coordinates they map to (rotation 0).
TEST(IBLEnvironmentShader, MapsDirectionsToLatitudeLongitude) {
    const StandInTexture texture(kx::Color(1, 1, 1, 1), true);
    struct Row {
        kx::Vec3<float> d;
        bool swap;
        // u is phi / (2 pi) and v is theta / pi, with theta measured from the pole. A direction 45
        // degrees from the pole therefore has v = 0.25.
        float u, v;
    };
    // Keeps the slanted directions at unit length.
    const float diag = std::sqrt(0.5f);
    const Row rows[] = {
        {{1, 0, 0}, false, 0.0f, 0.5f},        // theta pi/2, phi 0
        {{0, 1, 0}, false, 0.25f, 0.5f},       // phi pi/2
        {{-1, 0, 0}, false, 0.5f, 0.5f},       // phi pi
        {{0, -1, 0}, false, 0.75f, 0.5f},      // side below 0: phi 2pi - pi/2
        {{diag, 0, -diag}, false, 0.0f, 0.25f}, // towards the -z pole
        {{1, 0, 0}, true, 0.0f, 0.5f},
        {{0, 0, -1}, true, 0.25f, 0.5f},       // swapped: the side is -z
        {{diag, -diag, 0}, true, 0.0f, 0.25f}, // swapped: the pole is -y
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(vec3ToString(row.d) + (row.swap ? " swapped" : ""));
        const kx::IBLEnvironmentShader env(&texture, row.swap, 0, 0.01f, "ibl", 1.0f);
        RayContext rc(row.d);
        (void)env.environmentColor(rc.context);
        EXPECT_NEAR(texture.lastUV.x, row.u, 1e-6);
        EXPECT_NEAR(texture.lastUV.y, row.v, 1e-6);
    }
}

// The rotation is given in degrees and stored in radians. 90 degrees is a quarter turn, so u goes
// from 0 to -0.25 and reaches the texture as a negative number.
TEST(IBLEnvironmentShader, RotationShiftsULeftWithoutWrapping) {
    const StandInTexture texture(kx::Color(1, 1, 1, 1), true);
    const kx::IBLEnvironmentShader env(&texture, false, 90.0f, 0.01f, "ibl", 1.0f);
    EXPECT_FLOAT_EQ(env.getRotation(), std::numbers::pi_v<float> / 2);
    RayContext rc(kx::Vec3<float>(1, 0, 0));
    (void)env.environmentColor(rc.context);
    EXPECT_NEAR(texture.lastUV.x, -0.25f, 1e-6);
}

TEST(IBLEnvironmentShader, PolesGiveFiniteCoordinates) {
    const StandInTexture texture(kx::Color(1, 1, 1, 1), true);
    struct Row {
        kx::Vec3<float> d;
        bool swap;
    };
    // The poles lie on the z axis, or on the y axis when the axes are swapped. There the side and
    // forward components are both zero, so phi has no defined value.
    const Row rows[] = {{{0, 0, -1}, false}, {{0, 0, 1}, false}, {{0, -1, 0}, true}, {{0, 1, 0}, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(vec3ToString(row.d) + (row.swap ? " swapped" : ""));
        const kx::IBLEnvironmentShader env(&texture, row.swap, 0, 0.01f, "ibl", 1.0f);
        RayContext rc(row.d);
        const kx::Color c = env.environmentColor(rc.context);
        EXPECT_TRUE(std::isfinite(texture.lastUV.x));
        EXPECT_TRUE(std::isfinite(texture.lastUV.y));
        EXPECT_GE(texture.lastUV.x, 0.0f);
        EXPECT_LE(texture.lastUV.x, 1.0f);
        // The returned alpha is 0 although the texel's alpha is 1.
        expectColor(c, 1, 1, 1, 0);
    }
    // The 0/0 at the pole is mapped like any quotient not above -1: to phi pi.
    const kx::IBLEnvironmentShader env(&texture, false, 0, 0.01f, "ibl", 1.0f);
    RayContext up(kx::Vec3<float>(0, 0, -1));
    (void)env.environmentColor(up.context);
    // Phi pi gives u = pi / (2 pi) = 0.5, and theta 0 at the -z pole gives v = 0.
    EXPECT_NEAR(texture.lastUV.x, 0.5f, 1e-6);
    EXPECT_NEAR(texture.lastUV.y, 0.0f, 1e-6);
}

TEST(IBLEnvironmentShader, FinalGatherRaysLookUpWithAWiderFootprint) {
    const StandInTexture texture(kx::Color(1, 1, 1, 1), true);
    struct Row {
        uint8_t type;
        float filterWidth;
        float footprint;
    };
    // Final gather rays use the filter width but never less than 0.005, so 0.001 is raised. The
    // other two types get 0.001 whatever the width, even with 0.5.
    const Row rows[] = {
        {kx::RayFinalGather, 0.01f, 0.01f},
        {kx::RayFinalGather, 0.001f, 0.005f},
        {kx::RayPrimary, 0.01f, 0.001f},
        {kx::RayReflection, 0.5f, 0.001f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.type) + " width " + std::to_string(row.filterWidth));
        const kx::IBLEnvironmentShader env(&texture, false, 0, row.filterWidth, "ibl", 1.0f);
        RayContext rc(kx::Vec3<float>(1, 0, 0), row.type);
        (void)env.environmentColor(rc.context);
        // The footprint is an axis-aligned square: du runs along u and dv along v, both with the
        // same length.
        EXPECT_FLOAT_EQ(texture.lastDu.x, row.footprint);
        EXPECT_EQ(texture.lastDu.y, 0.0f);
        EXPECT_EQ(texture.lastDv.x, 0.0f);
        EXPECT_FLOAT_EQ(texture.lastDv.y, row.footprint);
    }
}

TEST(IBLEnvironmentShader, GammaAppliesOnlyToEightBitTexels) {
    const kx::Color texel(0.25f, 0.5f, 1.0f, 0.7f);
    RayContext rc(kx::Vec3<float>(1, 0, 0));
    rc.ray.weight = kx::Color(2, 2, 2, 2);

    const StandInTexture low(texel, false);
    const kx::IBLEnvironmentShader lowEnv(&low, false, 0, 0.01f, "ibl", 2.0f);
    // Gamma is applied before the weight: 0.25 becomes 0.5, then times 2 gives 1. Alpha ends at 0
    // despite the texel's 0.7 and the weight of 2.
    expectColor(lowEnv.environmentColor(rc.context), 1.0f, 2 * std::sqrt(0.5f), 2.0f, 0.0f, "8-bit");

    const StandInTexture high(texel, true);
    const kx::IBLEnvironmentShader highEnv(&high, false, 0, 0.01f, "ibl", 2.0f);
    // High-precision texels skip the gamma and are just weighted: 0.25 * 2 = 0.5.
    expectColor(highEnv.environmentColor(rc.context), 0.5f, 1.0f, 2.0f, 0.0f, "high precision");

    // Gamma 0 switches the correction off for 8-bit texels as well, so the result equals the
    // high-precision one.
    const kx::IBLEnvironmentShader noGamma(&low, false, 0, 0.01f, "ibl", 0.0f);
    expectColor(noGamma.environmentColor(rc.context), 0.5f, 1.0f, 2.0f, 0.0f, "gamma 0");
}

} // namespace
