// The environment blocks evaluated along hand-made rays, with a probe block
// standing for the image inputs that shows the UV each lookup asked for, and
// the dielectric reflectance.
#include "convert/VexaEnvironments.h"

#include "materials/UtilityTest.h"
#include "support/ExrTestImage.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <numbers>
#include <string>
#include <vector>

namespace {

using utilitytest::expectColor;
using utilitytest::V3;

// Its "outColor" is the UV the context's current set reads, (u, v, 0, 1);
// its "outAlpha" is u.
class UVProbe : public kx::VexaShaderBlock {
public:
    UVProbe(const VFnDependencyNode& node, float gamma) : VexaShaderBlock(node, gamma) {
        addNode("outColor", std::make_unique<Color>());
        addNode("outAlpha", std::make_unique<Alpha>());
    }

private:
    class Color : public kx::ColorNode {
    public:
        [[nodiscard]] bool init(kx::ShaderBlock& block) override { return (uv = linkVec2Input("uvCoord", block)); }
        [[nodiscard]] kx::Color calcColor(kx::ShaderContext& context) const override {
            const kx::Vec2<float> at = uv->calcVec2(context);
            return {at.x, at.y, 0.0f, 1.0f};
        }
        kx::ShaderNode* uv = nullptr;
    };
    class Alpha : public kx::FloatNode {
    public:
        [[nodiscard]] bool init(kx::ShaderBlock& block) override { return (uv = linkVec2Input("uvCoord", block)); }
        [[nodiscard]] float calcFloat(kx::ShaderContext& context) const override { return uv->calcVec2(context).x; }
        kx::ShaderNode* uv = nullptr;
    };
};

const kx::BlockClassRegistry& environmentRegistry() {
    static const kx::BlockClassRegistry registry = [] {
        kx::BlockClassRegistry filled;
        kx::registerConvertBlocks(filled);
        filled.add(55, kx::makeBlock<UVProbe>); // cloud
        return filled;
    }();
    return registry;
}

// A ray at `origin` along `direction` over a hit whose own UV is (0.3, 0.7),
// so that a lookup reading (u, v) shows the offset was set from the hit.
struct RayAt {
    RayAt(const V3& origin, const V3& direction) : hand(nullptr, nullptr, V3()) {
        hand.ray.origin = origin;
        hand.ray.direction = direction;
        hand.hit.uv = kx::Vec2<float>(0.3f, 0.7f);
    }
    kx::ShaderContext& context() { return hand.context; }
    sctest::HandContext hand;
};

class Environments : public utilitytest::UtilityTest {
protected:
    void SetUp() override {
        UtilityTest::SetUp();
        converter = std::make_unique<kx::VexaShaderConverter>(environmentRegistry(), nullptr, 1.0f);
    }
    void restart() {
        linked.clear();
        UtilityTest::restart();
        converter = std::make_unique<kx::VexaShaderConverter>(environmentRegistry(), nullptr, 1.0f);
    }
    // The output of `name`, its block linked once.
    kx::ShaderNode& node(const std::string& name, const std::string& outputName) {
        kx::ShaderNode*& slot = linked[name + "." + outputName];
        if (!slot) slot = &output(name, outputName);
        return *slot;
    }
    // outColor of `name` along a ray; the UV offset the context held comes
    // back unchanged.
    kx::Color colorAlong(const std::string& name, const V3& origin, const V3& direction) {
        RayAt at(origin, direction);
        at.context().uvOffset = kx::Vec2<float>(0.125f, -0.25f);
        const kx::Color c = node(name, "outColor").calcColor(at.context());
        EXPECT_EQ(at.context().uvOffset.x, 0.125f);
        EXPECT_EQ(at.context().uvOffset.y, -0.25f);
        return c;
    }
    kx::Color colorAlong(const std::string& name, const V3& direction) { return colorAlong(name, V3(), direction); }

    std::map<std::string, kx::ShaderNode*> linked;
};

TEST(FresnelReflectance, ClampsTheCosineAndGivesOneUnderTotalReflection) {
    const auto reference = [](double c, double n) {
        const double e = std::sqrt(n * n - (1.0 - c * c));
        const double rs = (c - e) / (c + e), rp = (n * n * c - e) / (n * n * c + e);
        return 0.5 * (rs * rs + rp * rp);
    };
    EXPECT_NEAR(kx::fresnelReflectance(1.0f, 1.5f), reference(0.99, 1.5), 1e-6);
    EXPECT_NEAR(kx::fresnelReflectance(0.99f, 1.5f), reference(0.99, 1.5), 1e-6);
    EXPECT_NEAR(kx::fresnelReflectance(0.5f, 1.33f), reference(0.5, 1.33), 1e-6);
    // Grazing: every ray is reflected.
    EXPECT_NEAR(kx::fresnelReflectance(-0.3f, 1.5f), 1.0f, 1e-6);
    EXPECT_EQ(kx::fresnelReflectance(0.5f, 0.5f), 1.0f);
}

TEST_F(Environments, BlocksCarryTheirTypeCodes) {
    vel("createNode envSky -n sky; createNode envCube -n cube; createNode envChrome -n chrome;"
        "createNode envBall -n ball; createNode envSphere -n sphere");
    const std::vector<std::pair<std::string, int>> codes = {
        {"sky", 75}, {"cube", 75}, {"chrome", 75}, {"ball", 60}, {"sphere", 59}};
    for (const auto& [name, code] : codes) {
        kx::ShaderBlock* made = block(name);
        ASSERT_NE(made, nullptr) << name;
        EXPECT_EQ(made->getTypeCode(), code) << name;
        ASSERT_TRUE(made->link()) << name;
        EXPECT_NE(made->getOutputNode("outAlpha"), nullptr) << name;
    }
}

TEST_F(Environments, InfiniteCubePicksTheFaceOfTheLargestComponent) {
    vel("createNode envCube -n cube; setAttr cube.infiniteSize 1;"
        "setAttr cube.right 1 0 0; setAttr cube.left 0 1 0; setAttr cube.top 0 0 1;"
        "setAttr cube.bottom 1 1 0; setAttr cube.front 0 1 1; setAttr cube.back 1 0 1");
    struct Case {
        V3 direction;
        kx::Color face;
    };
    const std::vector<Case> cases = {
        {{1, 1, 0}, {1, 0, 0, 0}},  // a tie goes to x
        {{-1, -1, 0}, {0, 1, 0, 0}}, {{0, 2, 1}, {0, 0, 1, 0}},   {{0, -1, 0}, {1, 1, 0, 0}},
        {{0, 1, 1}, {0, 0, 1, 0}},   {{0.2f, 0, 3}, {0, 1, 1, 0}}, {{0, 0.5f, -0.7f}, {1, 0, 1, 0}},
        {{0, 0, 0}, {0, 0, 0, 0}},  // no direction, no face
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        expectColor(colorAlong("cube", cases[i].direction), cases[i].face);
    }
}

TEST_F(Environments, CubeLooksItsFacesUpAtTheHitOnTheUnitCube) {
    vel("createNode cloud -n probe; createNode envCube -n cube;"
        "connectAttr probe.outColor cube.right; connectAttr probe.outColor cube.top");
    // Finite: from (0.5, 0, 0) along +x the right face is met at its centre.
    expectColor(colorAlong("cube", V3(0.5f, 0, 0), V3(1, 0, 0)), kx::Color(0.5f, 0.5f, 0, 1));
    // Along +y from (0.5, 0, 0.5): (u, v) = (Q.x, Q.z) = (0.75, 0.75).
    expectColor(colorAlong("cube", V3(0.5f, 0, 0.5f), V3(0, 1, 0)), kx::Color(0.75f, 0.75f, 0, 1));
    // An origin on or outside the cube sees nothing.
    expectColor(colorAlong("cube", V3(1, 0, 0), V3(1, 0, 0)), kx::Color(0, 0, 0, 0));
    restart();
    vel("createNode cloud -n probe; createNode envCube -n cube; setAttr cube.infiniteSize 1;"
        "connectAttr probe.outColor cube.right");
    // Infinite: (D / |D.x| + 1) / 2 = (1, 0.75, 0.25): (u, v) = (Q.z, Q.y).
    expectColor(colorAlong("cube", V3(5, 5, 5), V3(2, 1, -1)), kx::Color(0.25f, 0.75f, 0, 1));
}

TEST_F(Environments, ChromeStripesAndGridLines) {
    vel("createNode envChrome -n chrome; setAttr chrome.lightColor 1 1 1; setAttr chrome.gridColor 0 1 0;"
        "setAttr chrome.skyColor 0.2 0.2 0.2; setAttr chrome.zenithColor 0.6 0.6 0.6;"
        "setAttr chrome.floorColor 1 0 0; setAttr chrome.horizonColor 0 0 1;"
        "setAttr chrome.lightWidth 1; setAttr chrome.lightDepth 1; setAttr chrome.gridWidth 0; setAttr chrome.gridDepth 1");
    const kx::Color sky(0.2f * 0.9f + 0.6f * 0.1f, 0.2f * 0.9f + 0.6f * 0.1f, 0.2f * 0.9f + 0.6f * 0.1f, 0);
    struct Case {
        V3 direction;
        kx::Color expected;
    };
    const std::vector<Case> cases = {
        // Stripes reach radius sqrt(200) on the plane y = 1 and no further.
        {{0.9f, 0.1f, 0.9f}, {1, 1, 1, 0}},
        {{1.5f, 0.1f, 0}, sky},
        // Depth lines of the grid vanish there too.
        {{1, -0.1f, 0}, {0, 1, 0, 0}},
        {{1.5f, -0.1f, 0}, {0.1f, 0, 0.9f, 0}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        expectColor(colorAlong("chrome", cases[i].direction), cases[i].expected, 1e-5f);
    }
    // Width lines go on beyond that radius.
    restart();
    vel("createNode envChrome -n chrome; setAttr chrome.gridColor 0 1 0; setAttr chrome.gridWidth 0.6;"
        "setAttr chrome.gridDepth 0; setAttr chrome.floorColor 1 0 0; setAttr chrome.horizonColor 0 0 1");
    expectColor(colorAlong("chrome", V3(2.25f, -0.1f, 0)), kx::Color(0, 1, 0, 0));
    // Without a real floor the hit is D / a on y = 1: a ray heading +x meets
    // the floor at negative x, where frac(-0.25) = 0.75 is off the line.
    expectColor(colorAlong("chrome", V3(0.25f, -1, 0)), kx::Color(1, 0, 0, 0));
    expectColor(colorAlong("chrome", V3(-0.25f, -1, 0)), kx::Color(0, 1, 0, 0));
    // A real floor at or above the ray's origin shows black.
    restart();
    vel("createNode envChrome -n chrome; setAttr chrome.realFloor 1; setAttr chrome.floorAltitude 2");
    expectColor(colorAlong("chrome", V3(0, 2, 0), V3(0.3f, -1, 0)), kx::Color(0, 0, 0, 0));
}

// The UV the ball reads for the unit direction W after its rotations.
kx::Vec2<float> ballUV(V3 W) {
    V3 m(0.5f * W.x, 0.5f * W.y, 0.5f * (W.z + 1.0f));
    const float len = m.length();
    return {(m.x / len + 1.0f) * 0.5f, (m.y / len + 1.0f) * 0.5f};
}

TEST_F(Environments, BallWithoutReflectionAlwaysLooksUp) {
    vel("createNode cloud -n probe; createNode envBall -n ball; setAttr ball.reflect 0;"
        "connectAttr probe.outColor ball.image");
    const kx::Vec2<float> up = ballUV(V3(0, 1, 0));
    for (const V3& direction : {V3(1, 0, 0), V3(0, -1, 0), V3(0.3f, 0.2f, -1)})
        expectColor(colorAlong("ball", direction), kx::Color(up.x, up.y, 0, 1));
}

TEST_F(Environments, BallProjectsOntoItsSphereFromAnyInsideOrigin) {
    vel("createNode cloud -n probe; createNode envBall -n ball; setAttr ball.skyRadius 10;"
        "connectAttr probe.outColor ball.image");
    struct Case {
        V3 origin, direction, expectedW;
    };
    const float s = std::sqrt(0.5f);
    const std::vector<Case> cases = {
        {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}},
        // Off centre: the exit point of the ray through the sphere.
        {{0, 5, 0}, {s, s, 0}, {0.41143f, 0.91144f, 0}},
        // Inside, although O·O + b² exceeds the squared radius.
        {{0, 9, 0}, {0, -1, 0}, {0, -1, 0}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        const kx::Vec2<float> uv = ballUV(cases[i].expectedW);
        expectColor(colorAlong("ball", cases[i].origin, cases[i].direction), kx::Color(uv.x, uv.y, 0, 1), 1e-4f);
    }
    // Outside the ball: red.
    expectColor(colorAlong("ball", V3(0, 20, 0), V3(0, 1, 0)), kx::Color(1, 0, 0, 0));
}

TEST_F(Environments, BallBoxPlanesAndNoHit) {
    vel("createNode cloud -n probe; createNode envBall -n ball; setAttr ball.bottom 1;"
        "connectAttr probe.outColor ball.image");
    // A downward ray from (1, 0, 0) meets y = -1 at (1, -1, 0).
    const kx::Vec2<float> floorUV = ballUV(vec3Normalized(V3(1, -1, 0)));
    expectColor(colorAlong("ball", V3(1, 0, 0), V3(0, -1, 0)), kx::Color(floorUV.x, floorUV.y, 0, 1), 1e-5f);
    // Below the floor plane: red.
    expectColor(colorAlong("ball", V3(0, -2, 0), V3(0, -1, 0)), kx::Color(1, 0, 0, 0));
    // With no sphere and no plane the direction is used as it is, not
    // normalised: (0, 2, 0) gives m = (0, 1, 0.5).
    restart();
    vel("createNode cloud -n probe; createNode envBall -n ball; connectAttr probe.outColor ball.image");
    const float v = (1.0f / std::sqrt(1.25f) + 1.0f) * 0.5f;
    expectColor(colorAlong("ball", V3(0, 2, 0)), kx::Color(0.5f, v, 0, 1), 1e-5f);
}

TEST_F(Environments, SphereMapsLongitudeAndLatitude) {
    vel("createNode cloud -n probe; createNode envSphere -n sphere; connectAttr probe.outColor sphere.image");
    struct Case {
        V3 direction;
        float u, v;
    };
    const std::vector<Case> cases = {
        {{0, 0, 1}, 0.75f, 0.5f}, {{0, 0, -1}, 0.25f, 0.5f}, {{0, 1, 0}, 0.75f, 1.0f},
        {{0, -3, 0}, 0.75f, 0.0f}, {{1, 0, 0}, 0.75f, 0.5f},  {{-1, 0, 0}, 0.25f, 0.5f},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        expectColor(colorAlong("sphere", cases[i].direction), kx::Color(cases[i].u, cases[i].v, 0, 1), 1e-5f);
    }
    // Shear and flip: u = g + (f - 0.5)·s_v, v = f + (g - 0.5)·s_u.
    restart();
    vel("createNode cloud -n probe; createNode envSphere -n sphere; connectAttr probe.outColor sphere.image;"
        "setAttr sphere.flip 1; setAttr sphere.shearUV 0.5 2");
    expectColor(colorAlong("sphere", V3(0, 0, 1)), kx::Color(0.5f + 0.25f * 2, 0.75f, 0, 1), 1e-5f);
    // Its alpha is the luminance of the image along the camera-space ray.
    RayAt at(V3(), V3(0, 0, 1));
    EXPECT_NEAR(node("sphere", "outAlpha").calcFloat(at.context()), 0.299f * 1.0f + 0.587f * 0.75f, 1e-5f);
}

// ---------------------------------------------------------------- sky

const std::string kSky =
    "createNode envSky -n sky; setAttr sky.skyThickness 1; setAttr sky.skyRadius 10; setAttr sky.elevation 30;"
    "setAttr sky.azimuth 20; ";

TEST_F(Environments, SkyFloorBelowAndAboveTheFloorAltitude) {
    vel("createNode cloud -n probe; " + kSky +
        "setAttr sky.floorSamples 0; setAttr sky.totalBrightness 2; connectAttr probe.outColor sky.floorColor");
    // From y = 1 straight down the floor is met below the eye: UV (0.5, 0.5).
    const float elevation = 30.0f * std::numbers::pi_v<float> / 180.0f;
    const float azimuth = 20.0f * std::numbers::pi_v<float> / 180.0f;
    const V3 sun = vec3Normalized(
        V3(std::sin(azimuth), std::sin(elevation), -std::cos(azimuth) * std::cos(elevation)));
    const float scale = (sun.y + 0.2f) * 2.0f * 0.8f;
    expectColor(colorAlong("sky", V3(0, 1, 0), V3(0, -1, 0)), kx::Color(0.5f * scale, 0.5f * scale, 0, 0), 1e-5f);
    // From 2 units off along x, 0.2 below the eye.
    const kx::Color off = colorAlong("sky", V3(2, 1, 0), V3(0, -1, 0));
    EXPECT_NEAR(off.r, 0.7f * scale, 1e-5f);
    // Under the floor: pure red with alpha 0.
    expectColor(colorAlong("sky", V3(0, -1, 0), V3(0, -1, 0)), kx::Color(1, 0, 0, 0));
    // The atmosphere in front of the floor adds light and dims it.
    restart();
    vel("createNode cloud -n probe; " + kSky + "setAttr sky.floorSamples 3; connectAttr probe.outColor sky.floorColor");
    const kx::Color hazy = colorAlong("sky", V3(0, 1, 0), V3(0, -1, 0));
    EXPECT_GT(hazy.b, 0.0f);
    EXPECT_EQ(hazy.a, 0.0f);
}

TEST_F(Environments, SkyParametersThatActAsOthers) {
    // Each pair of settings must give the same sky along every ray.
    struct Case {
        const char* name;
        std::string a, b;
    };
    const std::vector<Case> cases = {
        {"thickness 0 is 1e-4", "setAttr sky.skyThickness 0", "setAttr sky.skyThickness 0.0001"},
        {"radius 0 is 4", "setAttr sky.skyRadius 0", "setAttr sky.skyRadius 4"},
        {"half a sky sample is none", "setAttr sky.skySamples 0.5", "setAttr sky.skySamples 0"},
        {"cloud cut by its threshold", "setAttr sky.useTexture 1; setAttr sky.threshold 0.5",
         "setAttr sky.useTexture 0"},
        {"cloud altitude at least 0.01", "setAttr sky.altitude -1", "setAttr sky.altitude 0.01"},
    };
    const std::vector<V3> rays = {{0, 1, 0}, {0.3f, 0.4f, -0.8f}, {1, 0, 0}, {0, 0.05f, 1}};
    const auto skyAlong = [&](const std::string& settings) {
        restart();
        vel(kSky + "setAttr sky.cloudTexture 0.5; " + settings);
        std::vector<kx::Color> colours;
        for (const V3& ray : rays) colours.push_back(colorAlong("sky", V3(0, 0.5f, 0), ray));
        return colours;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<kx::Color> a = skyAlong(c.a);
        const std::vector<kx::Color> b = skyAlong(c.b);
        for (size_t i = 0; i < rays.size(); ++i) expectColor(a[i], b[i], 1e-6f * std::max(1.0f, a[i].b));
    }
}

TEST_F(Environments, SkyWithoutSamplesIsOnlyTheSun) {
    vel(kSky + "setAttr sky.skySamples 0; setAttr sky.cloudSamples 0; setAttr sky.sunBrightness 0 0 0;"
               "setAttr sky.haloBrightness 0 0 0");
    expectColor(colorAlong("sky", V3(0.2f, 0.7f, 0.1f)), kx::Color(0, 0, 0, 0));
    restart();
    vel(kSky + "setAttr sky.skySamples 1; setAttr sky.cloudSamples 0; setAttr sky.sunBrightness 0 0 0;"
               "setAttr sky.haloBrightness 0 0 0");
    const kx::Color lit = colorAlong("sky", V3(0.2f, 0.7f, 0.1f));
    EXPECT_GT(lit.r, 0.0f);
    EXPECT_GT(lit.b, 0.0f);
}

TEST_F(Environments, SkyBelowTheHorizonWithoutFloorMirrorsTheDistances) {
    // With only the sun term (it follows the true direction) and the
    // transmission at the mirrored cloud point, an upward and a downward ray
    // symmetric about the horizon differ only by the sun's angle.
    vel(kSky + "setAttr sky.hasFloor 0; setAttr sky.skySamples 0; setAttr sky.cloudSamples 0;"
               "setAttr sky.haloBrightness 0 0 0; setAttr sky.elevation 0; setAttr sky.azimuth 0; setAttr sky.size 90");
    // The sun at the horizon along -z, with a disc of 90 degrees: both rays
    // see it at the same angle, so they match.
    const kx::Color up = colorAlong("sky", V3(0, 0.3f, -1));
    const kx::Color down = colorAlong("sky", V3(0, -0.3f, -1));
    EXPECT_GT(up.r, 0.0f);
    expectColor(down, up, 1e-6f);
}

TEST_F(Environments, SkyAlphaIsTheLuminanceAndNothingIsUndefined) {
    vel("createNode cloud -n probe; " + kSky +
        "setAttr sky.useTexture 1; setAttr sky.haloSize 0; setAttr sky.blur 0; connectAttr probe.outAlpha sky.cloudTexture");
    const std::vector<V3> rays = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}, {0, 0, 0}};
    for (const V3& ray : rays) {
        for (const V3& origin : {V3(0, 0, 0), V3(0, 2, 0)}) {
            RayAt at(origin, ray);
            const kx::Color c = node("sky", "outColor").calcColor(at.context());
            const float alpha = node("sky", "outAlpha").calcFloat(at.context());
            EXPECT_TRUE(std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b)) << ray.x << ray.y << ray.z;
            EXPECT_EQ(c.a, 0.0f);
            EXPECT_NEAR(alpha, 0.299f * c.r + 0.587f * c.g + 0.114f * c.b, 1e-6f);
        }
    }
}

TEST_F(Environments, SkyFractionalSampleCountsMarchWholeStepsOverTheFullSpan) {
    // A ray straight up with the sun on the horizon (no sun term along it)
    // and no clouds: only the in-scattering march remains. 2.5 samples take
    // two steps, at 1.5/2.5 and 0.5/2.5 of the span, each weighted by
    // span/(2.5 T); a count below 1 takes none.
    const double R = 10.0, T = 1.0, hc = 0.2 * T, top = R + T, span = T - hc;
    const double k[3] = {0.37, 0.47, 1.0};
    const auto march = [&](double n) {
        double sum[3] = {};
        for (double i = 1.0; i <= n; i += 1.0) {
            const double t = (n - i) * span / n + hc;
            const double len = R + t;
            const double v = (std::sqrt(top * top - len * len) + (t - hc)) / T - 1.0;
            for (int c = 0; c < 3; ++c) sum[c] += std::exp(-std::min(k[c] * v, 20.0));
        }
        return kx::Color(static_cast<float>(k[0] * sum[0] * span / (n * T)),
                         static_cast<float>(k[1] * sum[1] * span / (n * T)),
                         static_cast<float>(k[2] * sum[2] * span / (n * T)), 0.0f);
    };
    for (const double n : {2.5, 1.0, 3.0}) {
        restart();
        vel("createNode envSky -n sky; setAttr sky.skyThickness 1; setAttr sky.skyRadius 10; setAttr sky.elevation 0;"
            "setAttr sky.azimuth 0; setAttr sky.cloudSamples 0; setAttr sky.sunBrightness 0 0 0;"
            "setAttr sky.haloBrightness 0 0 0; setAttr sky.skySamples " + std::to_string(n));
        SCOPED_TRACE(n);
        expectColor(colorAlong("sky", V3(0, 1, 0)), march(n), 1e-5f);
    }
}

// The sky as the camera background in a batch render by vexa-host of a
// scene with no geometry, against the sky block evaluated here.
class SkyRender : public Environments {
protected:
    void SetUp() override {
        Environments::SetUp();
        workspace = std::filesystem::temp_directory_path() / ("nimbal-sky-render-" + std::to_string(getpid()));
        std::filesystem::create_directories(workspace);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(workspace, ignored);
        Environments::TearDown();
    }
    testsupport::ExrImage render(int threads) {
        const std::filesystem::path folder = workspace / ("threads" + std::to_string(threads));
        std::filesystem::create_directories(folder / "images");
        const std::string scene = (folder / "sky.vel").string();
        if (std::FILE* file = std::fopen(scene.c_str(), "w")) {
            std::fputs((kSkyScene + "\n").c_str(), file);
            std::fclose(file);
        }
        const std::string script =
            hosttest::batchRenderOptions(folder.string(), threads) +
            "setAttr NimbalRenderOptions.rtEnvironment 2;\n"
            "connectAttr sky.outColor NimbalRenderOptions.skyLightShader;\n"
            "setAttr defaultRenderGlobals.endFrame 1;\n"
            "setAttr defaultResolution.width 33;\nsetAttr defaultResolution.height 33;\n"
            "setAttr defaultResolution.deviceAspectRatio 1;\n"
            "setAttr perspShape.renderable 0;\n"
            "kxrBatchRenderCmd;\n";
        const hosttest::HostRun run = hosttest::runBatchScript(NIMBAL_PLUGIN, scene, folder.string(), script);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder / "images"))
            if (entry.path().extension() == ".exr") return testsupport::readExrImage(entry.path().string());
        ADD_FAILURE() << "no image written\n" << run.output;
        return {};
    }

    // A camera at height 0.5 looking 10 degrees down along -z, over a sky
    // with a floor of constant colour (its rows below about 18 degrees under
    // the horizon meet the floor).
    const std::string kSkyScene =
        "createNode envSky -n sky; setAttr sky.skyThickness 1; setAttr sky.skyRadius 10; setAttr sky.elevation 30;"
        "setAttr sky.azimuth 20; setAttr sky.floorSamples 0; setAttr sky.floorColor 0.5 0.25 0.125;"
        "createNode transform -n skyCam; setAttr skyCam.translate 0 0.5 0; setAttr skyCam.rotate -10 0 0;"
        "createNode camera -n skyCamShape -p skyCam; setAttr skyCamShape.renderable 1;";
    std::filesystem::path workspace;
};

TEST_F(SkyRender, ThePrimaryRaysSeeTheSkyAndTheFloorOnAnyThreadCount) {
    const testsupport::ExrImage one = render(1);
    ASSERT_EQ(one.width, 33);
    ASSERT_EQ(one.height, 33);

    vel(kSkyScene);
    const float down = static_cast<float>(10.0 * std::numbers::pi / 180.0);
    const V3 eye(0, 0.5f, 0);
    const kx::Color centre = colorAlong("sky", eye, V3(0, -std::sin(down), -std::cos(down)));
    expectColor(one.at(16, 16), kx::Color(centre.r, centre.g, centre.b, one.at(16, 16).a), 1e-4f);
    EXPECT_GT(centre.b, 0.0f);

    // Any ray that meets the floor shows its colour lit by the sun.
    const kx::Color floor = colorAlong("sky", eye, V3(0, -1, 0));
    EXPECT_GT(floor.r, floor.g);
    for (int x : {0, 16, 32}) {
        SCOPED_TRACE(x);
        expectColor(one.at(x, 0), kx::Color(floor.r, floor.g, floor.b, one.at(x, 0).a), 1e-4f);
    }
    // The top row is sky, not floor.
    EXPECT_GT(std::abs(one.at(16, 32).r - floor.r) + std::abs(one.at(16, 32).b - floor.b), 1e-3f);

    const testsupport::ExrImage four = render(4);
    ASSERT_EQ(four.pixels.size(), one.pixels.size());
    for (size_t i = 0; i < one.pixels.size(); ++i) {
        ASSERT_EQ(four.pixels[i].r, one.pixels[i].r) << i;
        ASSERT_EQ(four.pixels[i].g, one.pixels[i].g) << i;
        ASSERT_EQ(four.pixels[i].b, one.pixels[i].b) << i;
    }
}

} // namespace
