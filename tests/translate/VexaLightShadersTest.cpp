// The light blocks converted from host light nodes, linked, set up with
// matrices and a fixed shadow sampler of the test's own, and evaluated at
// points placed by hand.
#include "translate/VexaLightShaders.h"

#include "convert/BlockClassRegistry.h"
#include "convert/VexaShaderBlock.h"
#include "convert/VexaShaderConverter.h"
#include "core/Matrix.h"
#include "lights/ShadowSampler.h"
#include "raytrace/ShaderContext.h"
#include "raytrace/base/Ray.h"
#include "raytrace/hit/Intersection.h"
#include "shading/interfaces/PassBits.h"
#include "gi/GITestSupport.h"
#include "support/CapturedOutput.h"
#include "support/LightTestBlocks.h"
#include "support/ShaderContextFixture.h"

#include "HostTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

namespace {

using V3 = kx::Vec3<float>;
using V2 = kx::Vec2<float>;

constexpr float kPi = 3.14159265f;

// getShadow writes the current transmission into the caller's colour and returns that same
// reference. Because the colour is a public field, a test can change the shadow between two
// evaluations without setting the light up again.
class FixedSampler : public kx::ShadowSampler {
public:
    explicit FixedSampler(kx::Color transmission) : ShadowSampler(nullptr), transmission(transmission) {}
    kx::Color& getShadow(kx::Color& out, kx::ShaderContext&, float importance) const override {
        lastImportance = importance;
        ++calls;
        return out = transmission;
    }
    kx::Color transmission;
    // Both counters are mutable because getShadow is const. The importance starts at -1, which no
    // expectation below looks for, so a sampler that was not asked cannot pass for one that was.
    mutable float lastImportance = -1;
    mutable int calls = 0;
};

// A texture stand-in that counts its evaluations: "outColor" reports
// itself constant (so a light may cache it), "outAlpha" varies.
class CountingBlock : public kx::VexaShaderBlock {
public:
    // Both nested nodes add to the enclosing block's static counter, so one number covers colour
    // and float evaluations together. The override of isConstant is what lets a light keep the
    // value 0.5 after linking.
    class Constant : public kx::ColorNode {
    public:
        [[nodiscard]] bool isConstant() const override { return true; }
        [[nodiscard]] kx::Color calcColor(kx::ShaderContext&) const override {
            ++calls;
            return kx::Color(0.5f, 0.5f, 0.5f, 1);
        }
    };
    class Varying : public kx::FloatNode {
    public:
        // The value 2 is chosen against the constant colour 0.5: a light fed by both outputs gives
        // 0.5 x 2 = 1, while a light fed by the colour alone gives 0.5.
        [[nodiscard]] float calcFloat(kx::ShaderContext&) const override {
            ++calls;
            return 2.0f;
        }
    };
    CountingBlock(const VFnDependencyNode& node, float gamma) : VexaShaderBlock(node, gamma) {
        addNode("outColor", std::make_unique<Constant>());
        addNode("outAlpha", std::make_unique<Varying>());
    }
    // The counter is static, so it is shared by every CountingBlock and outlives a single test.
    // Set it to 0 or take a difference before relying on it.
    static inline int calls = 0;
};

// One shaded point: a hit at P with normal N, made by a ray of `kind`.
struct Point {
    // The UV (0.125, 0.375) is a marker: tests read it back after an evaluation to see that the
    // light left the hit's own coordinates in place.
    explicit Point(V3 P, uint8_t kind = kx::RayPrimary, V3 N = V3(0, 1, 0)) {
        hit.position = P;
        hit.normal = N;
        hit.uv = V2(0.125f, 0.375f);
        ray.type = kind;
    }
    kx::Intersection hit;
    kx::Ray ray;
    // The context is built from the addresses of hit and ray, so keep a Point where it was
    // constructed and change its members rather than copying it. The null third argument means
    // there is no render context, which is why indirect light comes out black for a plain Point.
    kx::ShaderContext context{&hit, &ray, nullptr};
};

// VEL sets angles in degrees; the host hands them over in radians.
std::string degrees(float radians) { return std::to_string(radians * 180.0 / 3.141592653589793); }

// Elements 12 to 14 carry the translation, and the rest comes from the default matrix, which the
// fixture also uses as its identity placement.
kx::Mtx4<float> translation(V3 t) {
    kx::Mtx4<float> m;
    m.m[12] = t.x;
    m.m[13] = t.y;
    m.m[14] = t.z;
    return m;
}

// Every test gets a fresh fixture, so the registry, sampler and pass bits can be altered freely in
// one test without reaching the next.
class LightShadersTest : public hosttest::HostTest {
protected:
    // The base class goes first because everything after it works on the host session. The ramp
    // code is then given the UV block, so a ramp node connected to a light returns the lookup
    // coordinates as a colour: u in red and v in green.
    void SetUp() override {
        HostTest::SetUp();
        kx::registerConvertBlocks(registry);
        kx::registerTranslateBlocks(registry);
        registry.add(lighttest::kRampCode, lighttest::makeUVBlock);
        converter = std::make_unique<kx::VexaShaderConverter>(registry, nullptr, 1.0f);
    }
    // The converter is dropped while the host session is still up, since its blocks were made from
    // host nodes. Pointers returned by build() are of no use after this.
    void TearDown() override {
        converter.reset();
        HostTest::TearDown();
    }

    // A light of `type` named `name` under a transform, then `script`.
    void light(const std::string& type, const std::string& name, const std::string& script = "") {
        // The script runs after the light exists, so it can set attributes on the new name. Names
        // must be unique within a test, because the scene is not reset between calls.
        vel("createNode transform -n " + name + "T; createNode " + type + " -n " + name + " -p " + name + "T;" + script);
    }
    // Adds float attributes (kxr...) with values to `name`.
    void floatAttr(const std::string& name, const std::string& attr, float value) {
        // The attribute must not exist yet, as addAttr runs each time. std::to_string prints six
        // decimals, so a value smaller than about 0.0000005 would reach the host as 0.
        vel("addAttr -ln " + attr + " -at float " + name + "; setAttr " + name + "." + attr + " " +
            std::to_string(value) + ";");
    }
    void boolAttr(const std::string& name, const std::string& attr, bool value) {
        vel("addAttr -ln " + attr + " -at bool " + name + "; setAttr " + name + "." + attr + " " +
            (value ? "1" : "0") + ";");
    }
    // The linked block, set up at `toWorld` (its inverse as world-to-light).
    template <typename Block>
    Block* build(const std::string& name, const kx::Mtx4<float>& toWorld = kx::Mtx4<float>(), bool setup = true) {
        // The cast gives null both when the name has no block and when its block is of another
        // class. A failed link also returns null, so callers assert on the pointer before using
        // it.
        auto* block = dynamic_cast<Block*>(converter->getBlock(name));
        if (!block || !block->link()) return nullptr;
        // The matrices are fixture members because setupLight takes their addresses. Each build()
        // overwrites them, so evaluate a light before building another one at a different place.
        lightToWorld = toWorld;
        worldToLight = toWorld;
        // EXPECT is used here instead of ASSERT because this function returns a value, and gtest's
        // fatal assertions need a void function.
        EXPECT_TRUE(mtx4Invert(worldToLight));
        // With setup false the block is linked but gets no matrices, sampler or pass bits. The
        // degenerate-input test uses this to see what a light does on its own defaults.
        if (setup) {
            EXPECT_TRUE(block->setupLight(&lightToWorld, &worldToLight, &sampler, &passBits));
        }
        return block;
    }
    // Evaluates the shadowed colour through the named output, just as a consumer of the block
    // would. It takes the primary variant; tests that need the secondary one call
    // calcColorSecondary themselves.
    static kx::Color intensity(kx::ShaderBlock& block, Point& p) {
        return block.getOutputNode("lightIntensity")->calcColor(p.context);
    }
    // A single float before any shadow is applied. For a coloured light it is the luminance of the
    // colour times the decay, as the area light test works out.
    static float preShadow(kx::ShaderBlock& block, Point& p) {
        return block.getOutputNode("preShadowIntensity")->calcFloat(p.context);
    }

    kx::BlockClassRegistry registry;
    std::unique_ptr<kx::VexaShaderConverter> converter;
    kx::Mtx4<float> lightToWorld;
    kx::Mtx4<float> worldToLight;
    // White transmission means no shadow, so tests that do not touch the sampler see the plain
    // light colour.
    FixedSampler sampler{kx::Color(1, 1, 1, 1)};
    // The light receives the address of these bits, so clearing them after setup changes later
    // evaluations. The default has the shadow bit on, otherwise the sampler would not be asked for
    // the colour.
    uint32_t passBits = kx::kPassShadow;
};

// The blocks are only linked here, without matrices or sampler, so the four outputs have to exist
// independently of setupLight. The codes are written out so that a renumbering shows up as a
// failure.
TEST_F(LightShadersTest, LightTypesConvertToTheirBlocksWithTheFourOutputs) {
    const struct {
        const char* type;
        int code;
    } cases[] = {{"pointLight", 83}, {"spotLight", 84}, {"directionalLight", 85},
                 {"areaLight", 86},   {"ambientLight", 87}, {"volumeLight", 88}};
    int n = 0;
    for (const auto& c : cases) {
        const std::string name = "l" + std::to_string(n++);
        light(c.type, name);
        kx::ShaderBlock* block = converter->getBlock(name);
        ASSERT_NE(block, nullptr) << c.type;
        EXPECT_EQ(block->getTypeCode(), c.code) << c.type;
        EXPECT_TRUE(block->link()) << c.type;
        for (const char* output : {"lightIntensity", "preShadowIntensity", "shadowColor", "lightShadowFraction"})
            EXPECT_NE(block->getOutputNode(output), nullptr) << c.type << " " << output;
    }
}

// Without the custom curve the factor is 1 / d^rate, capped at 1: rate 2 at distance 4 gives 1/16,
// and rate 3 at 0.5 gives 1 rather than 8. The custom curve replaces the rate with (1 - (d /
// radius)^distanceExp)^falloffExp, so radius 10, exponents 1 and 2 and distance 5 give (1 - 0.5)^2
// = 0.25. A radius of 0 or below means no limit, with or without the custom curve.
TEST_F(LightShadersTest, PointLightDecaysByRateOrCustomCurveWithinItsRadius) {
    const struct {
        int rate;
        bool custom;
        float radius; // NAN: no attribute
        float distanceExp, falloffExp, d, expected;
    } cases[] = {
        {0, false, NAN, 1, 1, 7, 1},          {2, false, NAN, 1, 1, 4, 1.0f / 16},
        {3, false, NAN, 1, 1, 0.5f, 1},       {1, false, NAN, 1, 1, 1, 1},
        {2, true, 10, 1, 2, 5, 0.25f},        {2, true, 10, 1, 2, 10, 0},
        {0, true, 10, 1, 2, 10.5f, 0},        {0, false, 0, 1, 1, 1e6f, 1},
        {0, false, -3, 1, 1, 1e6f, 1},        {0, true, 0, 1, 2, 1e6f, 1},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string name = "p" + std::to_string(n++);
        light("pointLight", name, "setAttr " + name + ".decayRate " + std::to_string(c.rate) + ";");
        // NAN marks the cases in which the attribute is left off the light altogether, which
        // differs from adding it with the value 0. It needs isnan because NAN compares unequal to
        // itself.
        if (!std::isnan(c.radius)) floatAttr(name, "kxrRadiusOfInfluence", c.radius);
        boolAttr(name, "kxrCustomDecay", c.custom);
        floatAttr(name, "kxrDistanceExp", c.distanceExp);
        floatAttr(name, "kxrFalloffExp", c.falloffExp);
        auto* block = build<kx::VexaPointLightShader>(name, translation(V3(1, 2, 3)));
        ASSERT_NE(block, nullptr);
        // The point lies d away from the light's position along z, so the distance in the table is
        // the one the decay sees, even though the light is off the origin.
        Point p(V3(1, 2, 3 + c.d));
        const kx::Color lit = intensity(*block, p);
        // The index was advanced when the name was made, so the message counts from 1: "case 1" is
        // the light p0.
        EXPECT_NEAR(lit.r, c.expected, 1e-4f) << "case " << n;
        // With a white light and no shadow, the luminance and the red channel are the same number,
        // so one expected value serves both outputs.
        EXPECT_NEAR(preShadow(*block, p), c.expected, 1e-4f) << "case " << n;
    }
}

// A full cone angle of 1 radian puts the edge at 0.5. A penumbra of 0.2 fades outward from 0.5 to
// 0.7, so 0.6 gives one half. A penumbra of -0.2 fades inward from 0.3 to 0.5, so 0.4 gives one
// half. Dropoff is the exponent of the cosine: cos(0.3)^2 = 0.912668.
TEST_F(LightShadersTest, SpotConeWithPenumbraAndDropoff) {
    const struct {
        float penumbra, dropoff, theta, expected;
    } cases[] = {
        {0, 0, 0.3f, 1},      {0, 0, 0.6f, 0},       {0, 2, 0.3f, 0.912668f}, {0.2f, 0, 0.5f, 1},
        {0.2f, 0, 0.6f, 0.5f}, {0.2f, 0, 0.75f, 0},  {-0.2f, 0, 0.25f, 1},     {-0.2f, 0, 0.4f, 0.5f},
        {-0.2f, 0, 0.55f, 0},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string name = "s" + std::to_string(++n);
        light("spotLight", name,
              "setAttr " + name + ".coneAngle " + degrees(1) + "; setAttr " + name + ".penumbraAngle " + degrees(c.penumbra) +
                  "; setAttr " + name + ".dropoff " + std::to_string(c.dropoff) + ";");
        auto* block = build<kx::VexaSpotLightShader>(name);
        ASSERT_NE(block, nullptr);
        // The spot shines down its own -z axis, so this point sits at unit distance and exactly
        // theta off that axis. Unit distance keeps any decay rate out of the result.
        Point p(V3(std::sin(c.theta), 0, -std::cos(c.theta)));
        EXPECT_NEAR(intensity(*block, p).r, c.expected, 3e-3f) << "case " << n;
        EXPECT_NEAR(preShadow(*block, p), c.expected, 3e-3f) << "case " << n;
    }
}

// Decay rate 2 at distance 4 gives a lit value of 1/16, and the blend is (1 - t) x shadow colour +
// t x lit. For t = 0.25 that is 0.375 + 0.015625 = 0.390625. At t = -1 the colour follows the
// formula unclamped to 0.9375, while the shadow fraction stops at 1.
TEST_F(LightShadersTest, ShadowBlendFollowsTheTransmissionAndOnlyTheSpotScalesTheShadowColour) {
    light("pointLight", "bulb", "setAttr bulb.decayRate 2; setAttr bulb.shadowColor 0.5 0.5 0.5;");
    light("spotLight", "spot", "setAttr spot.decayRate 2; setAttr spot.shadowColor 0.5 0.5 0.5; setAttr spot.color 1 0.5 0;");
    auto* bulb = build<kx::VexaPointLightShader>("bulb");
    ASSERT_NE(bulb, nullptr);
    const struct {
        kx::Color transmission;
        float fraction;
    } cases[] = {{kx::Color(1, 1, 1, 1), 0}, {kx::Color(0.25f, 0.25f, 0.25f, 1), 0.75f}, {kx::Color(0, 0, 0, 0), 1},
                 {kx::Color(-1, -1, -1, 0), 1}};
    for (const auto& c : cases) {
        // The light holds the sampler itself, so the new transmission takes effect at the next
        // evaluation with no further setup.
        sampler.transmission = c.transmission;
        Point p(V3(0, 0, -4));
        const float t = c.transmission.r;
        EXPECT_NEAR(intensity(*bulb, p).r, (1 - t) * 0.5f + t / 16, 1e-5f);
        EXPECT_NEAR(bulb->getOutputNode("lightShadowFraction")->calcFloat(p.context), c.fraction, 1e-5f);
    }
    // Opaque: the point light gives its shadow colour as evaluated, the spot
    // scales it by its decay and asks the sampler with its colour's luminance.
    sampler.transmission = kx::Color(0, 0, 0, 0);
    Point p(V3(0, 0, -4));
    EXPECT_NEAR(intensity(*bulb, p).g, 0.5f, 1e-5f);
    auto* spot = build<kx::VexaSpotLightShader>("spot");
    ASSERT_NE(spot, nullptr);
    // The shadow colour 0.5 times the decay 1/16 gives 0.03125 here, against the full 0.5 from the
    // point light at the same place.
    EXPECT_NEAR(intensity(*spot, p).g, 0.5f / 16, 1e-5f);
    // The spot's colour is (1, 0.5, 0), so its luminance is 0.299 + 0.587 x 0.5 = 0.5925. The
    // point light ran before it, so the last recorded importance is the spot's.
    EXPECT_NEAR(sampler.lastImportance, 0.299f + 0.587f * 0.5f, 1e-5f);
    // Without the light's shadow pass bit the colour is unshadowed, and the
    // shadow fraction still asks the sampler.
    passBits = 0;
    // The transmission is still black at this point, so a result of 1/16 can only come from
    // skipping the shadow. The unchanged call count confirms that the sampler was not even asked.
    const int calls = sampler.calls;
    EXPECT_NEAR(intensity(*bulb, p).r, 1.0f / 16, 1e-5f);
    EXPECT_EQ(sampler.calls, calls);
    EXPECT_NEAR(bulb->getOutputNode("lightShadowFraction")->calcFloat(p.context), 1, 1e-5f);
    EXPECT_EQ(sampler.calls, calls + 1);
}

TEST_F(LightShadersTest, ConstantInputsAreEvaluatedOnceAndOneVaryingInputEvaluatesAll) {
    // The registration has to come before the first build(), because that is when the checker node
    // is turned into a block. The lambda passes on the gamma exponent that the converter supplies.
    registry.add(4, [](const VFnDependencyNode& node, const kx::BlockServices& services) -> std::unique_ptr<kx::ShaderBlock> {
        return std::make_unique<CountingBlock>(node, services.gammaExponent);
    });
    light("pointLight", "cached");
    light("pointLight", "varying");
    // One checker drives both lights. The first takes only the constant colour, the second also
    // takes the varying float as its intensity, and that single input decides whether the cached
    // values may be used.
    vel("createNode checker -n counter; connectAttr counter.outColor cached.color; connectAttr counter.outColor varying.color;"
        "connectAttr counter.outAlpha varying.intensity;");
    CountingBlock::calls = 0;
    auto* cached = build<kx::VexaPointLightShader>("cached");
    ASSERT_NE(cached, nullptr);
    // Linking is where the constant inputs are read, so the count is taken after build(). It only
    // has to be above 0 here; what matters is that it stops growing afterwards.
    const int afterLink = CountingBlock::calls;
    EXPECT_GT(afterLink, 0);
    Point p(V3(0, 0, -1));
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(intensity(*cached, p).r, 0.5f, 1e-6f);
    EXPECT_NEAR(preShadow(*cached, p), 0.5f, 1e-6f);
    EXPECT_EQ(CountingBlock::calls, afterLink);
    // With the intensity varying, every evaluation reads the colour again.
    auto* varying = build<kx::VexaPointLightShader>("varying");
    ASSERT_NE(varying, nullptr);
    const int before = CountingBlock::calls;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(intensity(*varying, p).r, 1.0f, 1e-6f);
    // Three evaluations, each reading the colour and the intensity once, make six calls. The count
    // before them is subtracted because linking may have evaluated inputs too.
    EXPECT_EQ(CountingBlock::calls - before, 3 * 2);
}

TEST_F(LightShadersTest, RayKindsScaleByTheirIntensityInputs) {
    light("pointLight", "bulb");
    floatAttr("bulb", "kxrEyeIntensity", 0);
    floatAttr("bulb", "kxrReflIntensity", 0.5f);
    floatAttr("bulb", "kxrRefrIntensity", 0.75f);
    floatAttr("bulb", "kxrIndirectIntensity", 0.25f);
    auto* bulb = build<kx::VexaPointLightShader>("bulb");
    ASSERT_NE(bulb, nullptr);
    // The array is indexed by the ray type. Type 0 takes the eye factor 0, types 1 and 6 the
    // reflection factor 0.5, type 2 the refraction factor 0.75, types 4 and 5 the indirect factor
    // 0.25, and the rest stay at 1. Reordering the ray types means reordering this list.
    const float expected[12] = {0, 0.5f, 0.75f, 1, 0.25f, 0.25f, 0.5f, 1, 1, 1, 1, 1};
    for (uint8_t kind = 0; kind < 12; ++kind) {
        Point p(V3(0, 0, -1), kind);
        EXPECT_NEAR(intensity(*bulb, p).r, expected[kind], 1e-6f) << "kind " << int(kind);
        // The ray factor applies to the pre-shadow output as well for point lights. The volume
        // light differs, as its own test further down shows.
        EXPECT_NEAR(preShadow(*bulb, p), expected[kind], 1e-6f) << "kind " << int(kind);
    }
}

TEST_F(LightShadersTest, TexturedInputsReadTheLightsCoordinatesAndTheHitKeepsItsOwn) {
    light("pointLight", "bulb");
    light("spotLight", "spot", "setAttr spot.coneAngle " + degrees(1) + ";");
    // An ambient shade of 0 takes the surface normal out of the result, so the colour read later
    // is the texture lookup alone.
    light("ambientLight", "amb", "setAttr amb.ambientShade 0;");
    vel("createNode ramp -n tex; connectAttr tex.outColor bulb.color; connectAttr tex.outColor spot.color;"
        "connectAttr tex.outColor amb.color; connectAttr tex.outColor amb.shadowColor;");
    auto* bulb = build<kx::VexaPointLightShader>("bulb", translation(V3(0, 2, 0)));
    ASSERT_NE(bulb, nullptr);
    // From (1, 2, 1) the light lies along (-1, 0, -1) / sqrt 2.
    Point p(V3(1, 2, 1));
    p.context.uvOffset = V2(0.25f, -0.5f);
    // The horizontal angle is atan2(-1, -1) / 2 pi = -0.375, and the context's offset of 0.25
    // moves it to -0.125. The vertical part is 0.5 for a level direction, which the offset -0.5
    // brings to 0.
    kx::Color c = intensity(*bulb, p);
    EXPECT_NEAR(c.r, std::atan2(-1.0f, -1.0f) / (2 * kPi) + 0.25f, 1e-5f);
    EXPECT_NEAR(c.g, 0.5f - 0.5f, 1e-5f);
    EXPECT_FLOAT_EQ(p.hit.uv.x, 0.125f);
    EXPECT_FLOAT_EQ(p.hit.uv.y, 0.375f);

    // The spot hands its coordinates through the offset, which it gives back.
    auto* spot = build<kx::VexaSpotLightShader>("spot");
    ASSERT_NE(spot, nullptr);
    Point axis(V3(0, 0, -2));
    axis.context.uvOffset = V2(0.25f, -0.5f);
    // On the axis the spot's own coordinates are (-0.5, -0.5). The caller's offset must not be
    // added to them, or red would read -0.25 and green -1.
    c = intensity(*spot, axis);
    EXPECT_NEAR(c.r, -0.5f, 1e-5f);
    EXPECT_NEAR(c.g, -0.5f, 1e-5f);
    EXPECT_FLOAT_EQ(axis.context.uvOffset.x, 0.25f);
    EXPECT_FLOAT_EQ(axis.context.uvOffset.y, -0.5f);
    // The second variant writes them into the hit's UV instead.
    axis.context.uvOffset = V2(0, 0);
    c = spot->getOutputNode("lightIntensity")->calcColorSecondary(axis.context);
    EXPECT_NEAR(c.r, -0.5f, 1e-5f);
    EXPECT_FLOAT_EQ(axis.hit.uv.x, 0.125f);

    // The ambient light maps by atan2(x, y) / pi and acos(y) / pi, its shadow
    // colour alike in both variants.
    auto* amb = build<kx::VexaAmbientLightShader>("amb");
    ASSERT_NE(amb, nullptr);
    // The direction from this point to the light at the origin is (0.6, 0.8, 0). Both angles come
    // to about 0.6435 radians, so u and v are each about 0.2048.
    Point side(V3(-3, -4, 0));
    const float u = std::atan2(0.6f, 0.8f) / kPi;
    const float v = std::acos(0.8f) / kPi;
    c = intensity(*amb, side);
    EXPECT_NEAR(c.r, u, 1e-5f);
    EXPECT_NEAR(c.g, v, 1e-5f);
    for (const bool secondary : {false, true}) {
        kx::ShaderNode* shadow = amb->getOutputNode("shadowColor");
        c = secondary ? shadow->calcColorSecondary(side.context) : shadow->calcColor(side.context);
        EXPECT_NEAR(c.r, u, 1e-5f);
        EXPECT_NEAR(c.g, v, 1e-5f);
    }
    EXPECT_FLOAT_EQ(side.hit.uv.x, 0.125f);
}

// The light is at the origin and the point at -d along z, so the direction to the light is (0, 0,
// 1) and the normal alone sets the cosine. A shade of 0.001 counts as none and also switches the
// custom decay off, hence 1 and not 0.75. In the third case the decay is (1 - 0.5^2)^1 = 0.75.
TEST_F(LightShadersTest, AmbientShadeFallsOffWithTheNormalWithinTheRadius) {
    const struct {
        float shade;
        bool custom;
        float radius, d;
        V3 normal;
        float expected;
    } cases[] = {
        {0.001f, true, 10, 5, V3(0, 1, 0), 1},   // neither the normal nor the custom decay
        {1, false, 0, 5, V3(0, 1, 0), 0},         // facing sideways
        {1, true, 10, 5, V3(0, 0, 1), 0.75f},     // N . L = 1, exponents 2 and 1
        {0.5f, false, 5, 5, V3(0, 0, -1), 0},     // at the radius, facing away
        {0, false, 5, 5.01f, V3(0, 0, 1), 0},     // beyond the radius
        {1, false, 0, 0, V3(0, 0, 1), 1},         // at the light itself
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string name = "a" + std::to_string(n++);
        light("ambientLight", name, "setAttr " + name + ".ambientShade " + std::to_string(c.shade) + ";");
        floatAttr(name, "kxrRadiusOfInfluence", c.radius);
        boolAttr(name, "kxrCustomDecay", c.custom);
        floatAttr(name, "kxrDistanceExp", 2);
        floatAttr(name, "kxrFalloffExp", 1);
        auto* block = build<kx::VexaAmbientLightShader>(name);
        ASSERT_NE(block, nullptr);
        Point p(V3(0, 0, -c.d), kx::RayPrimary, c.normal);
        EXPECT_NEAR(intensity(*block, p).r, c.expected, 1e-5f) << "case " << n;
        EXPECT_NEAR(preShadow(*block, p), c.expected, 1e-5f) << "case " << n;
    }
}

TEST_F(LightShadersTest, DirectionalProjectionFollowsRotationNotTranslation) {
    light("directionalLight", "sun");
    vel("createNode ramp -n tex; connectAttr tex.outColor sun.color;");
    const V3 P(2, 3, 5);
    // The translation must drop out: the point (2, 3, 5) still reads as u = 2 and v = 3, where a
    // positional transform would have given -8 and 7.
    auto* sun = build<kx::VexaDirectionalLightShader>("sun", translation(V3(10, -4, 7)));
    ASSERT_NE(sun, nullptr);
    Point p(P);
    kx::Color c = intensity(*sun, p);
    EXPECT_NEAR(c.r, 2, 1e-5f);
    EXPECT_NEAR(c.g, 3, 1e-5f);
    kx::Mtx4<float> turn;
    mtx4SetAxisRotation(turn, V3(0, 0, 1), kPi / 2);
    // Building the same light again rewrites the fixture's matrices and sets it up with the
    // rotation. A quarter turn about z makes light x the world's y, 3, and light y the negated
    // world x, -2.
    ASSERT_NE(build<kx::VexaDirectionalLightShader>("sun", turn), nullptr);
    c = intensity(*sun, p);
    EXPECT_NEAR(c.r, 3, 1e-5f);  // light x is world y
    EXPECT_NEAR(c.g, -2, 1e-5f);
}

TEST_F(LightShadersTest, DegenerateInputsGiveFiniteValues) {
    light("pointLight", "bulb");
    // A cone of 3.5 radians has a half angle of 1.75, past a right angle. The point at (1, 0, 0)
    // is then inside the cone with a cosine of 0, and points behind the light have a negative one,
    // for which std::pow with the exponent 0.5 would give NaN.
    light("spotLight", "wide", "setAttr wide.coneAngle " + degrees(3.5f) + "; setAttr wide.dropoff 0.5;");
    light("ambientLight", "amb", "setAttr amb.ambientShade 1;");
    light("pointLight", "loose");
    auto* bulb = build<kx::VexaPointLightShader>("bulb");
    auto* wide = build<kx::VexaSpotLightShader>("wide");
    auto* amb = build<kx::VexaAmbientLightShader>("amb");
    auto* loose = build<kx::VexaPointLightShader>("loose", kx::Mtx4<float>(), false);
    ASSERT_TRUE(bulb && wide && amb && loose);
    // The points cover a zero distance for each light, which leaves no direction to normalise,
    // along with directions beside and behind the wide spot, an unknown ray type and a light that
    // was not set up.
    const struct {
        kx::ShaderBlock* block;
        V3 P;
        uint8_t kind;
    } cases[] = {
        {bulb, V3(0, 0, 0), kx::RayPrimary},   {wide, V3(0, 0, 0), kx::RayPrimary},
        {wide, V3(1, 0, 0), kx::RayPrimary},   {wide, V3(0.2f, 0, 1), kx::RayPrimary},
        {amb, V3(0, 0, 0), kx::RayPrimary},    {bulb, V3(0, 0, 2), kx::RayUnknown},
        {loose, V3(0, 0, -2), kx::RayPrimary},
    };
    int n = 0;
    for (const auto& c : cases) {
        Point p(c.P, c.kind);
        for (const bool secondary : {false, true}) {
            const kx::Color lit = secondary ? c.block->getOutputNode("lightIntensity")->calcColorSecondary(p.context)
                                            : intensity(*c.block, p);
            const kx::Color shadow = c.block->getOutputNode("shadowColor")->calcColor(p.context);
            // One check on the sum is enough: a NaN or an infinity in a single channel leaves the
            // sum NaN or infinite.
            EXPECT_TRUE(std::isfinite(lit.r + lit.g + lit.b + lit.a)) << "case " << n;
            EXPECT_TRUE(std::isfinite(shadow.r + shadow.g + shadow.b)) << "case " << n;
            EXPECT_TRUE(std::isfinite(preShadow(*c.block, p))) << "case " << n;
        }
        ++n;
    }
    // Without setup a light shines from the origin with no shadow.
    Point far(V3(0, 0, -2));
    EXPECT_NEAR(intensity(*loose, far).r, 1, 1e-6f);
}

TEST_F(LightShadersTest, MissingOrVaryingLightInputsFailTheLink) {
    light("spotLight", "spot");
    // The ramp's alpha makes the decay rate a varying input, which the spotlight does not accept,
    // so link() has to fail and name the node in its message.
    vel("createNode ramp -n tex; connectAttr tex.outAlpha spot.decayRate;");
    const std::string log = testsupport::captureOutput([&] {
        kx::ShaderBlock* block = converter->getBlock("spot");
        // ASSERT leaves only this lambda, not the test. The log check below then still runs and
        // fails for want of the message.
        ASSERT_NE(block, nullptr);
        EXPECT_FALSE(block->link());
    });
    EXPECT_NE(log.find("Failed to initialize spotlight shader node"), std::string::npos) << log;
}

TEST_F(LightShadersTest, IndirectLightIsBlackWithoutTheRenderersIndirectLight) {
    light("pointLight", "bulb");
    boolAttr("bulb", "kxrIndirectLight", true);
    auto* bulb = build<kx::VexaPointLightShader>("bulb");
    ASSERT_NE(bulb, nullptr);
    Point p(V3(0, 0, -1));
    const kx::Color c = intensity(*bulb, p);
    EXPECT_FLOAT_EQ(c.r + c.g + c.b + c.a, 0);
    // The pre-shadow intensity ignores the rule.
    EXPECT_NEAR(preShadow(*bulb, p), 1, 1e-6f);
}

// The test integrator returns an irradiance of (pi, 2 pi, pi / 2), which becomes (1, 2, 0.5) after
// the division by pi. Times the colour (1, 0.5, 0.25) this gives (1, 1, 0.125).
TEST_F(LightShadersTest, IndirectLightTintsTheColourByTheIrradianceOverPi) {
    light("pointLight", "bulb", "setAttr bulb.color 1 0.5 0.25;");
    boolAttr("bulb", "kxrIndirectLight", true);
    auto* bulb = build<kx::VexaPointLightShader>("bulb");
    ASSERT_NE(bulb, nullptr);
    kx::Scene scene;
    kx::GISettings settings;
    settings.enableGI.set(true);
    settings.primaryIntegrator.set(kx::LightIntegratorPathTracer);
    settings.secondaryIntegrator.set(kx::LightIntegratorNone);
    gitest::TestFactory factory;
    factory.values["PathTracer"] = V3(kPi, 2 * kPi, 0.5f * kPi);
    kx::GatherEventHandler events;
    // The handler and the render context are given references and pointers to the locals above
    // them, so this order of declaration matters: locals are destroyed in reverse, the users
    // first.
    kx::GlobalIlluminationHandler handler(scene, settings, &events, &factory);
    const kx::RunServices services;
    kx::RenderContext renderContext(
        kx::RenderContext::Options{.giHandler = &handler, .services = &services, .noCaches = true});
    // All three conditions must hold for light to arrive: a render context, a hit that receives
    // GI, and an evaluation that is not nested in another. The second and third rows each break
    // one of them and come out black.
    const struct {
        uint32_t flags;
        int nesting;
        kx::Color expected;
    } cases[] = {
        {kx::RenderStats::kReceivesGI, 0, kx::Color(1, 1, 0.125f, 1)},
        {kx::RenderStats::kDefault & ~kx::RenderStats::kReceivesGI, 0, kx::Color(0, 0, 0, 0)},
        {kx::RenderStats::kReceivesGI, 1, kx::Color(0, 0, 0, 0)},
    };
    for (const auto& c : cases) {
        Point p(V3(0, 0, -1));
        p.hit.renderFlags = c.flags;
        // The Point's own context has no render context, so a second one is built over the same
        // hit and ray.
        kx::ShaderContext context(&p.hit, &p.ray, &renderContext);
        context.evalNesting = static_cast<uint8_t>(c.nesting);
        const kx::Color lit = bulb->getOutputNode("lightIntensity")->calcColor(context);
        EXPECT_NEAR(lit.r, c.expected.r, 1e-5f) << c.flags << " " << c.nesting;
        EXPECT_NEAR(lit.g, c.expected.g, 1e-5f) << c.flags << " " << c.nesting;
        EXPECT_NEAR(lit.b, c.expected.b, 1e-5f) << c.flags << " " << c.nesting;
    }
}

} // namespace

// With decay rate 1 the factor is 1 / d capped at 1, so distances 0.5 and 0 both give 1. The
// pre-shadow value multiplies it by the luminance of (1, 0.5, 0.25), which is 0.621.
TEST_F(LightShadersTest, AreaLightDecaysFromItsOriginAndMapsItsPolarAngleOverItsOwnPi) {
    light("areaLight", "panel", "setAttr panel.decayRate 1; setAttr panel.color 1 0.5 0.25;");
    auto* panel = build<kx::VexaAreaLightShader>("panel", translation(V3(0, 0, 1)));
    ASSERT_NE(panel, nullptr);
    const struct {
        float d, expected;
    } cases[] = {{2, 0.5f}, {1, 1}, {0.5f, 1}, {0, 1}, {8, 0.125f}};
    for (const auto& c : cases) {
        Point p(V3(0, 0, 1 - c.d));
        const kx::Color lit = intensity(*panel, p);
        EXPECT_NEAR(lit.r, c.expected, 1e-5f) << c.d;
        EXPECT_NEAR(lit.g, 0.5f * c.expected, 1e-5f) << c.d;
        EXPECT_NEAR(preShadow(*panel, p), (0.299f + 0.587f * 0.5f + 0.114f * 0.25f) * c.expected, 1e-5f) << c.d;
    }
    // A textured colour: straight below the light the direction to it is +y,
    // from the side it is at 90 degrees, read over 3.141592.
    light("areaLight", "tiled");
    vel("createNode ramp -n tex; connectAttr tex.outColor tiled.color;");
    auto* tiled = build<kx::VexaAreaLightShader>("tiled");
    ASSERT_NE(tiled, nullptr);
    // The direction to the light is +x: a quarter of a turn gives u = 0.25, and a right angle from
    // the vertical gives v of one half.
    Point side(V3(-1, 0, 0));
    EXPECT_NEAR(intensity(*tiled, side).g, (kPi / 2) / 3.141592f, 1e-6f);
    EXPECT_NEAR(intensity(*tiled, side).r, 0.25f, 1e-6f);
    EXPECT_FLOAT_EQ(side.hit.uv.x, 0.125f);
}

class VolumeLightTest : public LightShadersTest {
protected:
    // A volume light whose colour range and penumbra ramps both rise
    // linearly from 0 at 0 to 1 at 1, so each reads back its position.
    kx::VexaVolumeLightShader* volume(const std::string& name, const std::string& script) {
        // The extra script comes after the ramp settings, so a test may override them. Each ramp
        // entry needs both its position and its value set.
        light("volumeLight", name,
              "setAttr " + name + ".colorRange[0].colorRange_Position 0; setAttr " + name +
                  ".colorRange[0].colorRange_Color 0 0 0; setAttr " + name +
                  ".colorRange[1].colorRange_Position 1; setAttr " + name +
                  ".colorRange[1].colorRange_Color 1 1 1; setAttr " + name +
                  ".penumbra[0].penumbra_Position 0; setAttr " + name + ".penumbra[0].penumbra_FloatValue 0; setAttr " +
                  name + ".penumbra[1].penumbra_Position 1; setAttr " + name +
                  ".penumbra[1].penumbra_FloatValue 1;" + script);
        return build<kx::VexaVolumeLightShader>(name);
    }
};

// Shape 1 gives 1 minus the distance from the centre. Shape 2 gives (1 - r)(1 - |y|), so (0.5,
// 0.5, 0) yields 0.25. Shape 3 does the same below the origin with a radius running from
// coneEndRadius at y = 0 to 1 at y = -1: at y = -0.5 and r = 0.25 the radius is 0.5, giving 0.5 x
// 0.5 = 0.25. An arc of 180 cuts the -x half of shape 2 but leaves shape 0 whole, and 400 counts
// as a full circle.
TEST_F(VolumeLightTest, ShapesArcsAndRampsLightOnlyTheirVolume) {
    // The value shape 0 takes at half its extent: 0.125 is 0.5 cubed, its 2.5th root is about
    // 0.4353, and the linear ramps leave 1 - 0.4353 = 0.5647.
    const float boxEdge = 1.0f - std::pow(0.125f, 1.0f / 2.5f);
    const struct {
        int shape, direction;
        float arc, coneEnd;
        V3 q;
        float expected;
    } cases[] = {
        {0, 0, 360, 0, V3(0, 0, 0), 1},          {0, 0, 360, 0, V3(0.5f, 0, 0), boxEdge},
        {0, 0, 360, 0, V3(0, -1, 0), 0},         {0, 0, 180, 0, V3(-0.5f, 0, 0), boxEdge},
        {1, 0, 360, 0, V3(0, 0, 0), 1},          {1, 0, 360, 0, V3(0, 0.5f, 0), 0.5f},
        {1, 0, 360, 0, V3(0, 0, 1.01f), 0},      {2, 0, 360, 0, V3(0, 0.5f, 0), 0.5f},
        {2, 0, 360, 0, V3(0.5f, 0.5f, 0), 0.25f}, {2, 0, 360, 0, V3(0, 1.2f, 0), 0},
        {2, 0, 360, 0, V3(0.8f, 0, 0.8f), 0},    {2, 0, 180, 0, V3(0.5f, 0, 0), 0.5f},
        {2, 0, 180, 0, V3(-0.5f, 0, 0), 0},      {2, 0, 400, 0, V3(-0.5f, 0, 0), 0.5f},
        {3, 2, 360, 0, V3(0, -0.5f, 0.25f), 0.25f}, {3, 2, 360, 0, V3(0, -0.75f, 0), 0.25f},
        {3, 2, 360, 0, V3(0, -0.5f, 0.6f), 0},   {3, 2, 360, 0, V3(0, 0.1f, 0), 0},
        {3, 2, 360, 0, V3(0, -1.1f, 0), 0},      {3, 0, 360, 0, V3(0, -0.5f, 0), 0.5f},
        {3, 2, 360, 0, V3(0, 0, 0), 0},          {3, 2, 360, 1, V3(0, -0.5f, 0.5f), 0.25f},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string name = "v" + std::to_string(n++);
        auto* block = volume(name, "setAttr " + name + ".lightShape " + std::to_string(c.shape) + "; setAttr " + name +
                                       ".volumeLightDir " + std::to_string(c.direction) + "; setAttr " + name + ".arc " +
                                       std::to_string(c.arc) + "; setAttr " + name + ".coneEndRadius " +
                                       std::to_string(c.coneEnd) + ";");
        ASSERT_NE(block, nullptr);
        for (bool secondary : {false, true}) {
            // Each variant gets its own Point, so nothing the first evaluation did to the hit or
            // the context can carry over into the second.
            Point p(c.q);
            const kx::ShaderNode& node = *block->getOutputNode("lightIntensity");
            const kx::Color lit = secondary ? node.calcColorSecondary(p.context) : node.calcColor(p.context);
            EXPECT_NEAR(lit.r, c.expected, 1e-4f) << "case " << n << (secondary ? " secondary" : "");
        }
    }
}

TEST_F(VolumeLightTest, ShadowsTintTheColourAndRayKindsScaleOnlyThePreShadowIntensity) {
    auto* fog = volume("fog", "setAttr fog.color 0.5 1 1; setAttr fog.shadowColor 0.5 0.25 0;");
    ASSERT_NE(fog, nullptr);
    sampler.transmission = kx::Color(0, 0, 0, 0);
    Point p(V3(0, 0, 0));
    // At the centre the ramps give 1, so under full shadow the result is the light colour times
    // the shadow colour: (0.5 x 0.5, 1 x 0.25, 1 x 0) = (0.25, 0.25, 0). Alpha is replaced by 1 on
    // both sides to keep it out of the comparison.
    const kx::Color shadowed = intensity(*fog, p);
    sctest::expectColorNear(kx::Color(shadowed.r, shadowed.g, shadowed.b, 1), kx::Color(0.25f, 0.25f, 0, 1));

    sampler.transmission = kx::Color(1, 1, 1, 1);
    light("volumeLight", "eye", "setAttr eye.lightShape 0;");
    floatAttr("eye", "kxrEyeIntensity", 0);
    vel("setAttr eye.colorRange[0].colorRange_Position 0; setAttr eye.colorRange[0].colorRange_Color 1 1 1;");
    auto* eye = build<kx::VexaVolumeLightShader>("eye");
    ASSERT_NE(eye, nullptr);
    // The eye factor of 0 leaves the colour output at 1 and brings only the pre-shadow intensity
    // to 0. A reflection ray does not use that factor, so it reads 1 again.
    EXPECT_NEAR(intensity(*eye, p).r, 1, 1e-5f);
    EXPECT_NEAR(preShadow(*eye, p), 0, 1e-6f);
    Point reflected(V3(0, 0, 0), kx::RayReflection);
    EXPECT_NEAR(preShadow(*eye, reflected), 1, 1e-6f);
}
