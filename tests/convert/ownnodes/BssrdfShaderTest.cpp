// The subsurface material: its specular term, the subsurface light read from
// the object's scatter map (built once however many threads ask, never for
// photon or final-gather rays), the diffuse share the intensity leaves, its
// reflection rays, and the blocker under a map's samples.
#include "../materials/MaterialTest.h"

#include "convert/ownnodes/BssrdfShader.h"
#include "convert/ownnodes/OwnNodeBlocks.h"
#include "convert/ownnodes/ScatterMap.h"
#include "frontend/RenderExtraData.h"
#include "support/CapturedOutput.h"

#include <cmath>
#include <latch>
#include <thread>

namespace materialtest {
namespace {

TEST(BssrdfSpecular, PeaksAtTheRollOffAndNarrowsWithTheEccentricity) {
    const V3 N(0, 0, 1);
    // View and light along the normal: D = G = 1 and the Fresnel factor is
    // the roll-off, whatever the eccentricity.
    for (const float ecc : {0.1f, 0.3f, 0.9f, 1.0f})
        EXPECT_NEAR(kx::bssrdfSpecular(N, N, N, ecc, 0.7f), 0.7f, 1e-4f) << ecc;
    // The light 40 degrees off: the lower the eccentricity, the less is left.
    const float a = 40.0f * 3.14159265f / 180.0f;
    const V3 L(std::sin(a), 0, std::cos(a));
    const float sharp = kx::bssrdfSpecular(N, N, L, 0.1f, 0.7f);
    const float soft = kx::bssrdfSpecular(N, N, L, 0.5f, 0.7f);
    EXPECT_GT(sharp, 0.0f);
    EXPECT_LT(sharp, 0.1f * soft);
    // Exactly 1 takes w = 0.00001 instead of 0: finite, D about 1.
    const float one = kx::bssrdfSpecular(N, N, L, 1.0f, 0.7f);
    EXPECT_TRUE(std::isfinite(one));
    EXPECT_GT(one, soft);
}

class BssrdfShaderTest : public MaterialTest {
protected:
    void SetUp() override {
        MaterialTest::SetUp();
        kx::registerOwnNodeBlocks(registry);
    }
    // A surface from corner triples facing +z, as its own instance of the
    // scene (no material: the block is shaded by hand).
    kx::Instance& addSurface(const std::vector<V3>& corners) {
        auto list = std::make_unique<kx::VertexList>(corners.size());
        std::vector<uint32_t> indices(corners.size());
        for (uint32_t i = 0; i < corners.size(); ++i) {
            list->setVertex(i, corners[i], V3(0, 0, 1));
            indices[i] = i;
        }
        std::vector<kx::MaterialInterface*> materials(corners.size() / 3, nullptr);
        auto shape = kx::Shape::createTriangles("surface", std::move(list), indices, materials);
        auto instance = std::make_unique<kx::Instance>("surface", kx::Mtx4<float>(), shape.get(), nullptr,
                                                       kx::RenderStats(sctest::kNoSelfOcclusion));
        kx::Instance& raw = *instance;
        scene.addShape(std::move(shape));
        scene.addInstance(std::move(instance), {}, kx::LightManager::kLinkNone);
        return raw;
    }
    static std::vector<V3> square(float z, float half = 1.0f) {
        return {V3(-half, -half, z), V3(half, -half, z), V3(half, half, z),
                V3(-half, -half, z), V3(half, half, z),  V3(-half, half, z)};
    }
    // A white material of no highlight whose light is all subsurface,
    // triangle placement, after `script`.
    kx::ShaderBlock& subsurface(const std::string& script = "") {
        converter = std::make_unique<kx::VexaShaderConverter>(registry, nullptr, 1.0f);
        vexahost::Session::resetScene();
        return material("kxrBssrdfShader", "sss",
                        "setAttr sss.color 1 1 1; setAttr sss.specularRollOff 0; setAttr sss.intensity 1 1 1;"
                        "setAttr sss.triDist 1; setAttr sss.sampleDensity 4;" + script);
    }
    void build() {
        MaterialTest::build();
        renderContext->extraData = store.get();
    }
    // The map the block made for `instance`, or null.
    const kx::ScatterMap* mapOf(kx::ShaderBlock& block, const kx::Instance& instance) const {
        const kx::ShaderNode* node = block.getOutputNode("outColor");
        return static_cast<const kx::ScatterMap*>(store->find({&instance, node}));
    }
    void newStore() {
        store = std::make_unique<kx::RenderExtraData>();
        if (renderContext) renderContext->extraData = store.get();
    }

    std::unique_ptr<kx::RenderExtraData> store = std::make_unique<kx::RenderExtraData>();
};

TEST_F(BssrdfShaderTest, CameraRaysSeeTheMapsLightPhotonAndFinalGatherRaysNone) {
    kx::Instance& slab = addSurface(square(0.0f));
    addLight(V3(0, 0, 1));
    build();
    struct Case {
        const char* what;
        uint8_t rayType;
        uint32_t passMask;
        bool lit;
        bool secondary = false;
    };
    const uint32_t noSss = kx::passMaskRemove(kx::kPassAll, kx::kPassSss);
    const Case cases[] = {
        {"primary", kx::RayPrimary, kx::kPassAll, true},
        {"reflection", kx::RayReflection, kx::kPassAll, true},
        {"photon", kx::RayPhoton, kx::kPassAll, false},
        {"final gather", kx::RayFinalGather, kx::kPassAll, false},
        {"no sss pass", kx::RayPrimary, noSss, false},
        // The secondary form looks at no pass bit.
        {"secondary without the sss pass", kx::RayPrimary, noSss, true, true},
        {"secondary photon", kx::RayPhoton, kx::kPassAll, false, true},
    };
    for (const Case& c : cases) {
        newStore();
        kx::ShaderBlock& block = subsurface();
        Shot shot(renderContext.get(), V3(0, 0, -1));
        shot.hit.instance = &slab;
        shot.ray.type = c.rayType;
        shot.context.passMask = c.passMask;
        kx::Color colour;
        const std::string log = testsupport::captureOutput([&] {
            colour = c.secondary ? outColorSecondary(block, shot.context) : outColor(block, shot.context);
        });
        EXPECT_EQ(testsupport::countOf(log, "Creating scatter map..."), c.lit ? 1 : 0) << c.what;
        const kx::ScatterMap* map = mapOf(block, slab);
        ASSERT_EQ(map != nullptr, c.lit) << c.what;
        if (!c.lit) {
            expectColorNear(colour, kx::Color(0, 0, 0, 1), 1e-7f);
            continue;
        }
        kx::Color scattered;
        map->lookup(scattered, shot.ray, shot.hit);
        EXPECT_GT(scattered.r, 0.01f) << c.what;
        expectColorNear(colour, kx::Color(scattered.r, scattered.g, scattered.b, 1), 1e-6f);
    }
}

TEST_F(BssrdfShaderTest, TheIntensityTakesItsShareFromTheLambertTerm) {
    kx::Instance& slab = addSurface(square(0.0f));
    addLight(V3(0, 0, 1));
    build();
    // Intensity 0: a Lambert surface of colour 1 under a white light, the
    // map's light weighted by 0; half: half of each.
    kx::ShaderBlock& full = subsurface();
    Shot shot(renderContext.get(), V3(0, 0, -1));
    shot.hit.instance = &slab;
    const float s = outColor(full, shot.context).r;
    for (const float i : {0.0f, 0.5f}) {
        newStore();
        const std::string value = std::to_string(i);
        kx::ShaderBlock& block = subsurface("setAttr sss.intensity " + value + " " + value + " " + value + ";");
        EXPECT_NEAR(outColor(block, shot.context).r, (1.0f - i) + i * s, 1e-5f) << i;
    }
}

TEST_F(BssrdfShaderTest, TheMapIsBuiltOnceWhenManyThreadsAskAtOnce) {
    kx::Instance& slab = addSurface(square(0.0f));
    addLight(V3(0, 0, 1));
    build();
    kx::ShaderBlock& block = subsurface();
    constexpr int kThreads = 8;
    std::vector<kx::Color> colours(kThreads);
    std::latch start(kThreads);
    const std::string log = testsupport::captureOutput([&] {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                kx::RenderContext own(renderContext->sameRun(nullptr));
                Shot shot(&own, V3(0, 0, -1));
                shot.hit.instance = &slab;
                start.arrive_and_wait();
                colours[static_cast<size_t>(t)] = outColor(block, shot.context);
                own.getRayCounter().reset();
            });
        for (std::thread& thread : threads) thread.join();
    });
    EXPECT_EQ(testsupport::countOf(log, "Creating scatter map..."), 1) << log;
    EXPECT_EQ(testsupport::countOf(log, "Scatter map contains"), 1) << log;
    EXPECT_GT(colours[0].r, 0.01f);
    for (const kx::Color& c : colours) expectColorNear(c, colours[0], 0.0f);
}

TEST_F(BssrdfShaderTest, ReflectionRaysOnlyAboveAReflectivityOfOneHundredth) {
    kx::Instance& slab = addSurface(square(0.0f));
    build();
    const std::pair<const char*, uint32_t> cases[] = {{"0.01", 0}, {"0.011", 1}, {"0.5", 1}};
    for (const auto& [reflectivity, rays] : cases) {
        newStore();
        kx::ShaderBlock& block = subsurface(std::string("setAttr sss.specularColor 1 1 1; setAttr sss.specularRollOff 0.7;"
                                                        "setAttr sss.reflectivity ") +
                                            reflectivity + ";");
        renderContext->getRayCounter().reset();
        Shot shot(renderContext.get(), V3(0, 0, -1));
        shot.hit.instance = &slab;
        (void)outColor(block, shot.context);
        EXPECT_EQ(raysOf(kx::RayReflection), rays) << reflectivity;
    }
}

TEST_F(BssrdfShaderTest, ABlockerCloseUnderAnotherObjectsSamplesDarkensThem) {
    // The map's square at z = 0 lit from above; another object's square
    // lies 0.5 below it. Light per unit area of the map's samples: 1, less
    // blockerAbsorbColor (0.5) times blockerAbsorbIntensity / t^0 where the
    // blocker is within reach.
    kx::Instance& slab = addSurface(square(0.0f));
    // The same instance, two layers 0.5 apart.
    std::vector<V3> layers = square(0.0f, 1.0f);
    for (const V3& c : square(-0.5f, 1.0f)) layers.push_back(c);
    kx::Instance& sandwich = addSurface(layers);
    addQuad(-0.5f, 1.0f, kx::Color(1, 1, 1, 1));
    addLight(V3(0, 0, 1));
    build();
    struct Case {
        const char* what;
        const kx::Instance* instance;
        const char* script;
        float light;
    };
    const Case cases[] = {
        {"blocker within reach", &slab, "setAttr sss.blockerEnabled 1; setAttr sss.blockerAbsorbIntensity 0.25;", 0.875f},
        {"blocker off", &slab, "setAttr sss.blockerAbsorbIntensity 0.25;", 1.0f},
        {"blocker beyond reach", &slab,
         "setAttr sss.blockerEnabled 1; setAttr sss.blockerAbsorbIntensity 0.25; setAttr sss.scatterLength 0.4 0.3 "
         "0.2;",
         1.0f},
        {"own layer", &sandwich, "setAttr sss.blockerEnabled 1; setAttr sss.blockerAbsorbIntensity 0.25;", 1.0f},
    };
    for (const Case& c : cases) {
        newStore();
        kx::ShaderBlock& block = subsurface(c.script);
        Shot shot(renderContext.get(), V3(0, 0, -1));
        shot.hit.instance = c.instance;
        (void)outColor(block, shot.context);
        const kx::ScatterMap* map = mapOf(block, *c.instance);
        ASSERT_NE(map, nullptr) << c.what;
        const kx::ScatterSample* first = nullptr;
        size_t count = 0;
        map->getSamples(first, count);
        ASSERT_GT(count, 0u) << c.what;
        // The upper square's samples (the sandwich's lower layer sees nothing under it).
        for (size_t i = 0; i < count; ++i) {
            if (first[i].position.z == 0.0f) {
                EXPECT_NEAR(first[i].flux.x, c.light * first[i].area, 1e-5f) << c.what << " sample " << i;
            }
        }
    }
}

} // namespace
} // namespace materialtest
