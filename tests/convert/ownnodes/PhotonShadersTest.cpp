// The own photon shaders at hand-made hits: the stored count, the event and
// the power each rule gives for draws placed by a scripted generator, the
// depth limits, and the survival fraction over many photons.
#include "../materials/MaterialTest.h"

#include "config/GISettings.h"
#include "convert/ownnodes/Dielectric.h"
#include "convert/ownnodes/OwnNodeBlocks.h"
#include "convert/ownnodes/PhotonShaders.h"
#include "core/MersenneTwister.h"
#include "gi/GlobalIlluminationHandler.h"
#include "photon/PhotonMap.h"
#include "photon/TracedPhoton.h"
#include "shading/StructuralNodes.h"

#include <cmath>
#include <vector>

namespace materialtest {
namespace {

constexpr float kDeg = 3.14159265f / 180.0f;

// Keeps what the shaders store.
class RecordingMap final : public kx::PhotonMap {
public:
    RecordingMap() : PhotonMap("recording") {}
    // The type is fixed, whatever kind of photon a test sends. Arrival attaches the map to its
    // photon directly, so caustic and dynamic photons are recorded here as well.
    int photonType() const override { return kx::PhotonGlobal; }
    void beginLight() override {}
    void endLight(float) override {}
    void precompute() override {}
    // Keeps copies of the power, position and normal as passed at the moment of storing; later
    // changes to the photon's power do not reach them. The two remaining vectors are dropped.
    void storePhoton(const V3& power, const V3& position, const V3& normal, const V3&, const V3&) override {
        stored.push_back({power, position, normal});
    }
    bool save(const std::string&) override { return false; }
    bool load(const std::string&) override { return false; }
    bool holdsPhotons() const override { return !stored.empty(); }
    void evaluate(kx::ShaderContext&, const kx::LightIntegrator::SamplingOptions*, V3& irradiance) override { irradiance = V3(); }

    struct Stored {
        V3 power;
        V3 position;
        V3 normal;
    };
    std::vector<Stored> stored;

protected:
    bool initMap(const kx::Scene&, kx::GlobalIlluminationHandler&) override { return true; }
};

// A scripted generator: skips draws until the next one lies in [lo, hi).
void placeNextDraw(kx::MersenneTwister& random, float lo, float hi) {
    for (;;) {
        // Looks ahead on a copy, so the accepted draw is still unread in the real generator and
        // becomes the first one the shader takes.
        kx::MersenneTwister peek = random;
        const float r = peek.nextFloatClamped();
        // The range is half open, so neighbouring cases can share a limit without overlapping. It
        // must contain values the generator can return, or the loop does not end.
        if (r >= lo && r < hi) return;
        static_cast<void>(random.nextUInt());
    }
}

class PhotonShadersTest : public MaterialTest {
protected:
    void SetUp() override {
        MaterialTest::SetUp();
        // The converter in photonNode is built from this registry, so the photon shader classes
        // have to be in it before the first node is made.
        kx::registerOwnNodeBlocks(registry);
        settings.bias.set(0.0f);
    }
    // The render context with a GI handler over `gi`.
    void buildWith(const kx::GISettings& gi) {
        // Geometry is built once. Tests that call this for every case keep the grid and camera and
        // replace only the handler and the context.
        if (!renderContext) build();
        handler = std::make_unique<kx::GlobalIlluminationHandler>(scene, gi, nullptr);
        // The context takes plain pointers to objects the fixture owns, so it is made anew
        // whenever the handler is replaced; the old context would refer to a handler that is gone.
        renderContext = std::make_unique<kx::RenderContext>(kx::RenderContext::Options{
            .grid = grid.get(),
            .lightManager = scene.getLightManager(),
            .settings = &settings,
            .giHandler = handler.get(),
            .camera = camera.get(),
            .objectDataCache = &objectData,
            .services = &services,
            .noCaches = true});
    }
    // Replaces the converter and empties the host scene on each call, so the name "ps" can be
    // reused. The returned node comes from the current converter and must not be used after the
    // next call.
    kx::PhotonShaderNode& photonNode(const std::string& type, const std::string& script = "") {
        converter = std::make_unique<kx::VexaShaderConverter>(registry, nullptr, 1.0f);
        vexahost::Session::resetScene();
        kx::ShaderBlock& block = material(type, "ps", script);
        auto* node = dynamic_cast<kx::PhotonShaderNode*>(block.getOutputNode("outPhoton"));
        EXPECT_NE(node, nullptr) << type;
        return *node;
    }

    // Held by the fixture because the render context refers to it by pointer only.
    std::unique_ptr<kx::GlobalIlluminationHandler> handler;
};

// A photon of `kind` arriving along `direction` at the shot's hit.
struct Arrival {
    // The photon starts at -direction, which for a unit direction is one unit before a hit at the
    // origin. The fixed seed makes every run draw the same numbers.
    Arrival(int32_t kind, const V3& direction, uint8_t depth, uint8_t diffuseDepth, uint32_t seed = 7)
        : random(seed), photon(&random, 0.0f) {
        photon.launch(kind, -direction, vec3Normalized(direction), V3(1, 1, 1));
        // Set after launch, which starts a new path; the tests choose here how many bounces the
        // photon already has behind it.
        photon.ray.depth = depth;
        photon.ray.diffuseDepth = diffuseDepth;
        // Starts from a known event, so a test can tell a shader that left the photon alone from
        // one that chose absorption.
        photon.event = kx::PhotonDiffuseReflection;
        photon.map = &map;
    }
    // Declared before the photon, whose constructor takes its address: members are initialised in
    // declaration order. The photon also points at the map below, so an Arrival must stay where it
    // was built.
    kx::MersenneTwister random;
    TracedPhoton photon;
    RecordingMap map;
};

// One draw decides the outcome by walking through the average colours in turn. The physic shader
// divides the survivor's power by the probability of its choice, while the basic shader only
// multiplies by the colour: a grey of 0.5 leaves 0.5 / 0.5 = 1 in the first and 0.5 in the second.
TEST_F(PhotonShadersTest, DiffuseRulesStoreAndChooseTheBounce) {
    struct Case {
        const char* label;
        const char* type;
        const char* script;
        int32_t kind;
        uint8_t depth;
        uint8_t diffuseDepth;
        int globalMinDepth;
        float lo, hi; // where the roulette draw is placed
        int stored;
        int32_t event;
        V3 power;
    };
    const char* physic = "kxrPhysicPhotonShader";
    const char* basic = "kxrBasicPhotonShader";
    // Both colours average 0.3, so draws below 0.3 bounce diffusely, those up to 0.6 reflect and
    // the rest are absorbed. The physic power of a reflection is (0.6, 0.3, 0) / 0.3 = (2, 1, 0).
    // Caustic photons have no diffuse share, so for them the specular range starts at 0.
    const char* shiny = "setAttr ps.diffuse 0.3 0.3 0.3; setAttr ps.specular 0.6 0.3 0;";
    // The transparency averages (0.2 + 0.4 + 0.6) / 3 = 0.4, so a draw below 0.4 is transmitted
    // and the physic power is (0.5, 1, 1.5). With black diffuse nothing is stored.
    const char* clear = "setAttr ps.diffuse 0 0 0; setAttr ps.transparency 0.2 0.4 0.6; setAttr ps.ior 1.5;";
    const V3 one(1, 1, 1);
    // The first-hit rows differ by kind: a global photon is stored at depth 0 only if the minimum
    // depth is 0, a dynamic one is stored even with a minimum of 1, and a caustic one is not
    // stored. The 0.0009 row sits just under the limit at which a diffuse colour counts as black,
    // so nothing is stored although the minimum depth allows it.
    const Case cases[] = {
        {"grey, physic, diffuse", physic, "", kx::PhotonGlobal, 1, 1, 1, 0.0f, 0.5f, 1, kx::PhotonDiffuseReflection,
         one},
        {"grey, physic, absorbed", physic, "", kx::PhotonGlobal, 1, 1, 1, 0.5f, 1.0f, 1, kx::PhotonAbsorbed, one},
        {"grey, basic, diffuse", basic, "", kx::PhotonGlobal, 1, 1, 1, 0.0f, 0.5f, 1, kx::PhotonDiffuseReflection,
         V3(0.5f, 0.5f, 0.5f)},
        {"first hit, min depth 1", physic, "", kx::PhotonGlobal, 0, 0, 1, 0.0f, 0.5f, 0,
         kx::PhotonDiffuseReflection, one},
        {"first hit, min depth 0", physic, "", kx::PhotonGlobal, 0, 0, 0, 0.0f, 0.5f, 1,
         kx::PhotonDiffuseReflection, one},
        {"dynamic, first hit", physic, "", kx::PhotonDynamic, 0, 0, 1, 0.0f, 0.5f, 1, kx::PhotonDiffuseReflection,
         one},
        {"caustic, first hit", physic, "", kx::PhotonCaustics, 0, 0, 1, 0.0f, 0.5f, 0, kx::PhotonAbsorbed, one},
        // Caustic photons never bounce diffusely: a grey surface absorbs.
        {"caustic, after a bounce", physic, "", kx::PhotonCaustics, 1, 0, 1, 0.0f, 0.5f, 1, kx::PhotonAbsorbed, one},
        {"black diffuse", physic, "setAttr ps.diffuse 0.0009 0.0009 0.0009;", kx::PhotonGlobal, 1, 1, 0, 0.5f, 1.0f, 0,
         kx::PhotonAbsorbed, one},
        {"specular, physic", physic, shiny, kx::PhotonGlobal, 1, 1, 1, 0.3f, 0.6f, 1, kx::PhotonSpecularReflection,
         V3(2, 1, 0)},
        {"specular, basic", basic, shiny, kx::PhotonGlobal, 1, 1, 1, 0.3f, 0.6f, 1, kx::PhotonSpecularReflection,
         V3(0.6f, 0.3f, 0)},
        {"caustic specular", physic, shiny, kx::PhotonCaustics, 1, 0, 1, 0.0f, 0.3f, 1,
         kx::PhotonSpecularReflection, V3(2, 1, 0)},
        {"past the colours", physic, shiny, kx::PhotonGlobal, 1, 1, 1, 0.6f, 1.0f, 1, kx::PhotonAbsorbed, one},
        {"transmitted, physic", physic, clear, kx::PhotonGlobal, 1, 1, 1, 0.0f, 0.4f, 0, kx::PhotonRefraction,
         V3(0.5f, 1, 1.5f)},
        {"transmitted, basic", basic, clear, kx::PhotonGlobal, 1, 1, 1, 0.0f, 0.4f, 0, kx::PhotonRefraction,
         V3(0.2f, 0.4f, 0.6f)},
    };
    for (const Case& c : cases) {
        kx::GISettings gi;
        gi.globalPhotonMapOverrideMinDepth.set(true);
        gi.globalPhotonMapMinDepth.set(c.globalMinDepth);
        buildWith(gi);
        kx::PhotonShaderNode& node = photonNode(c.type, c.script);
        const V3 d = vec3Normalized(V3(0.3f, 0, -1));
        Shot shot(renderContext.get(), d);
        Arrival in(c.kind, d, c.depth, c.diffuseDepth);
        // Must come directly before shading, as the shader's first draw is the one that chooses
        // the event.
        placeNextDraw(in.random, c.lo, c.hi);
        EXPECT_EQ(node.shadePhoton(shot.context, in.photon), c.stored) << c.label;
        // Fatal, because the next check reads the first stored photon.
        ASSERT_EQ(in.map.stored.size(), static_cast<size_t>(c.stored)) << c.label;
        if (c.stored == 1) {
            EXPECT_NEAR((in.map.stored[0].normal - V3(0, 0, 1)).lengthSquared(), 0.0f, 1e-10f);
        }
        EXPECT_EQ(in.photon.event, c.event) << c.label;
        // Squared lengths are compared, so 1e-8 allows an error of 1e-4 in the power.
        EXPECT_NEAR((in.photon.power - c.power).lengthSquared(), 0.0f, 1e-8f) << c.label;
        if (c.event == kx::PhotonRefraction) {
            // A transmitted photon carries the index of the medium it entered and is marked as
            // inside, which the next hit needs to tell entering from leaving.
            EXPECT_EQ(in.photon.ray.ior, 1.5f) << c.label;
            EXPECT_TRUE(in.photon.isInside()) << c.label;
        }
        if (c.event == kx::PhotonSpecularReflection) {
            // The photon came down onto a surface facing +z, so a reflection has to travel
            // upwards.
            EXPECT_GT(in.photon.ray.direction.z, 0.0f) << c.label;
        }
    }
}

// The photon arrives with depth 2, equal to the maximum. The limit concerns the bounce, not the
// storing, so the diffuse shaders still record it.
TEST_F(PhotonShadersTest, DepthLimitStoresButStopsTheBounce) {
    kx::GISettings gi;
    gi.globalPhotonMapMaxDepth.set(2);
    buildWith(gi);
    for (const char* type : {"kxrPhysicPhotonShader", "kxrBasicPhotonShader", "kxrDielectricPhotonShader"}) {
        kx::PhotonShaderNode& node = photonNode(type);
        const V3 d(0, 0, -1);
        Shot shot(renderContext.get(), d);
        Arrival in(kx::PhotonGlobal, d, 2, 2);
        // A copy of the generator taken before shading, used below to show that no random number
        // was consumed.
        const kx::MersenneTwister before = in.random;
        const int stored = node.shadePhoton(shot.context, in.photon);
        // Only the diffuse rules store; nobody draws or bounces.
        EXPECT_EQ(stored, std::string(type) == "kxrDielectricPhotonShader" ? 0 : 1) << type;
        // This is the event Arrival set beforehand, so it shows that the shader made no choice,
        // not that it chose a diffuse bounce.
        EXPECT_EQ(in.photon.event, kx::PhotonDiffuseReflection) << type;
        EXPECT_EQ(in.photon.ray.depth, 2) << type;
        kx::MersenneTwister a = before;
        // The untouched copy and the generator the shader had access to must give the same next
        // number; a draw made during shading would have put them out of step.
        EXPECT_EQ(a.nextUInt(), in.random.nextUInt()) << type;
    }
}

// Half of the photons survive under both shaders, but the power they carry differs: 0.5 * 1 keeps
// half of the arriving power, which is what a grey of 0.5 reflects, whereas 0.5 * 0.5 keeps a
// quarter.
TEST_F(PhotonShadersTest, GreySurfaceKeepsHalfThePhotons) {
    buildWith(kx::GISettings());
    struct Case {
        const char* type;
        float survivorPower;
    };
    for (const Case& c : {Case{"kxrPhysicPhotonShader", 1.0f}, Case{"kxrBasicPhotonShader", 0.5f}}) {
        kx::PhotonShaderNode& node = photonNode(c.type);
        const V3 d(0, 0, -1);
        Shot shot(renderContext.get(), d);
        Arrival in(kx::PhotonGlobal, d, 1, 1, 12345);
        constexpr int kPhotons = 20000;
        int survived = 0;
        for (int i = 0; i < kPhotons; ++i) {
            // The same photon is launched again on each pass, because shading changes its power,
            // event and depths. The generator is not reset, so the draws go on through one
            // sequence.
            in.photon.launch(kx::PhotonGlobal, V3(0, 0, 1), d, V3(1, 1, 1));
            in.photon.ray.depth = 1;
            in.photon.ray.diffuseDepth = 1;
            static_cast<void>(node.shadePhoton(shot.context, in.photon));
            if (in.photon.event == kx::PhotonAbsorbed) continue;
            ++survived;
            EXPECT_EQ(in.photon.event, kx::PhotonDiffuseReflection);
            EXPECT_NEAR(in.photon.power.x, c.survivorPower, 1e-6f);
        }
        // The standard deviation of the fraction is sqrt(0.25 / 20000), about 0.0035, so 0.015
        // leaves room for roughly four of them.
        EXPECT_NEAR(static_cast<double>(survived) / kPhotons, 0.5, 0.015) << c.type;
        // Storing comes before the roulette's verdict matters: absorbed photons are in the map
        // too.
        EXPECT_EQ(in.map.stored.size(), static_cast<size_t>(kPhotons)) << c.type;
    }
}

// One draw is compared with the Fresnel reflectance: below it the photon reflects, above it
// refracts. The power is multiplied by the chosen share and not divided by its probability, so a
// reflection at normal incidence keeps 0.04 and a refraction 0.96.
TEST_F(PhotonShadersTest, DielectricChoosesByFresnel) {
    struct Case {
        const char* label;
        const char* script;
        float degrees;
        bool leaving; // the hit's normal flipped towards a ray from inside
        float lo, hi;
        int32_t event;
        float power;
        float ior;
    };
    // The reflectance at normal incidence for an index of 1.5 against 1: ((1.5 - 1) / (1.5 + 1))^2
    // = 0.2^2 = 0.04.
    const float F0 = 0.04f;
    // Rows with the full draw range have one possible outcome. From inside, the critical angle is
    // asin(1 / 1.5), about 41.8 degrees, so 60 degrees reflects totally, and the attenuation of
    // 0.5 over one unit leaves 0.5. Leaving straight on gives 0.5 * 0.96 = 0.48.
    const Case cases[] = {
        {"into glass, reflected", "", 0.0f, false, 0.0f, F0, kx::PhotonSpecularReflection, F0, 1.0f},
        {"into glass, refracted", "", 0.0f, false, F0, 1.0f, kx::PhotonRefraction, 1 - F0, 1.5f},
        {"equal indices pass", "setAttr ps.interiorRefractiveIndex 1;", 30.0f, false, 0.0f, 1.0f,
         kx::PhotonRefraction, 1.0f, 1.0f},
        {"grazing", "", 90.0f, false, 0.0f, 1.0f, kx::PhotonSpecularReflection, 1.0f, 1.0f},
        {"index 0 mirrors", "setAttr ps.interiorRefractiveIndex 0;", 20.0f, false, 0.0f, 1.0f,
         kx::PhotonSpecularReflection, 1.0f, 1.0f},
        // Leaving past the critical angle, absorbed by half over the unit
        // distance inside.
        {"total internal reflection", "setAttr ps.interiorAttenuationConstant 0.5 0.5 0.5;", 60.0f, true, 0.0f,
         1.0f, kx::PhotonSpecularReflection, 0.5f, 1.5f},
        {"leaving, refracted", "setAttr ps.interiorAttenuationConstant 0.5 0.5 0.5;", 0.0f, true, F0, 1.0f,
         kx::PhotonRefraction, 0.5f * (1 - F0), 1.0f},
    };
    buildWith(kx::GISettings());
    for (const Case& c : cases) {
        kx::PhotonShaderNode& node = photonNode("kxrDielectricPhotonShader", c.script);
        EXPECT_EQ(node.hasSpecularTransport(), 1);
        const float s = std::sin(c.degrees * kDeg);
        const float z = std::cos(c.degrees * kDeg);
        // The angle is measured from the surface normal; an entering photon travels down and a
        // leaving one up.
        const V3 d = c.leaving ? V3(s, 0, z) : V3(s, 0, -z);
        Shot shot(renderContext.get(), d);
        Arrival in(kx::PhotonCaustics, d, 1, 0);
        if (c.leaving) {
            // The normal is turned towards the arriving ray, as at a real hit from behind, and the
            // flag records the turn. The index and the inside mark are set to match, giving the
            // state a photon has after refracting into the glass.
            shot.hit.normal = shot.hit.geometricNormal = V3(0, 0, -1);
            shot.hit.flags |= kx::Intersection::kFlagFlipped;
            in.photon.ray.ior = 1.5f;
            in.photon.setInside(true);
        }
        placeNextDraw(in.random, c.lo, c.hi);
        // A dielectric surface has no diffuse part to gather light for, so nothing may be stored,
        // whatever the event.
        EXPECT_EQ(node.shadePhoton(shot.context, in.photon), 0) << c.label;
        EXPECT_TRUE(in.map.stored.empty()) << c.label;
        EXPECT_EQ(in.photon.event, c.event) << c.label;
        for (float p : {in.photon.power.x, in.photon.power.y, in.photon.power.z})
            EXPECT_NEAR(p, c.power, 1e-5f) << c.label;
        EXPECT_NEAR(in.photon.ray.ior, c.ior, 1e-6f) << c.label;
        EXPECT_EQ(in.photon.isInside(), c.event == kx::PhotonRefraction ? !c.leaving : false) << c.label;
    }
}

// Attenuation is the constant raised to the distance, and 0 to the power 0 would be 1. The test
// fixes the result for a channel with constant 0 at 0 even when the distance is 0.
TEST_F(PhotonShadersTest, DielectricAbsorbingChannelOverNoDistanceIsZero) {
    buildWith(kx::GISettings());
    kx::PhotonShaderNode& node = photonNode("kxrDielectricPhotonShader", "setAttr ps.exteriorAttenuationConstant 0 1 1;");
    const V3 d(0, 0, -1);
    Shot shot(renderContext.get(), d);
    shot.hit.distance = 0.0f;
    Arrival in(kx::PhotonCaustics, d, 1, 0);
    // Well above the reflectance of 0.04, so the photon refracts and the channels that absorb
    // nothing keep 1 - 0.04 = 0.96.
    placeNextDraw(in.random, 0.5f, 1.0f);
    static_cast<void>(node.shadePhoton(shot.context, in.photon));
    EXPECT_EQ(in.photon.power.x, 0.0f);
    EXPECT_NEAR(in.photon.power.y, 0.96f, 1e-5f);
}

TEST_F(PhotonShadersTest, SpecularFlagFollowsTheColours) {
    build();
    struct Case {
        const char* script;
        int flags;
    };
    const Case cases[] = {
        {"", 0},
        {"setAttr ps.specular 0.001 0.001 0.001;", 0},
        {"setAttr ps.specular 0.01 0 0;", 1},
        {"setAttr ps.transparency 0 0.01 0;", 1},
        {"createNode kxrOrenNayarShader -n tex; connectAttr tex.outColor ps.specular;", 1},
    };
    for (const Case& c : cases)
        for (const char* type : {"kxrPhysicPhotonShader", "kxrBasicPhotonShader"})
            EXPECT_EQ(photonNode(type, c.script).hasSpecularTransport(), c.flags) << type << ": " << c.script;
}

} // namespace
} // namespace materialtest
