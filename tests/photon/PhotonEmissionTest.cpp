// Photon emission through a scene: photon counts per light kind, progress
// and labels, aborts (the map is still saved and precomputed), threads that
// store nothing, the thread and depth settings, scenes without photon-taking
// instances, and the irradiance an omni light's photons give on the floor.
#include "PhotonTestSupport.h"

#include "photon/LightPhotonEmitters.h"
#include "photon/PhotonEmitterCommand.h"
#include "photon/PhotonKDTree.h"
#include "photon/TracedPhoton.h"

#include <cmath>

namespace {

using phtest::V3;

const V3 kPower(1000, 1000, 1000);

kx::PhotonKDTree& globalTree(phtest::PhotonScene& world) {
    auto* map = dynamic_cast<kx::PhotonKDTree*>(world.handler->getSecondary());
    EXPECT_NE(map, nullptr);
    return *map;
}

TEST(PhotonEmission, PhotonCountsPerLightKind) {
    struct Case {
        const char* kind;
        std::function<kx::PhotonEmitter*()> make;
    };
    kx::Mtx4<float> above;
    above.setTranslation(0.0f, 0.0f, 1.0f);
    const Case cases[] = {
        {"omni", [] { return new kx::OmniPhotonEmitter(V3(0, 0, 1), 1000, 0, kPower); }},
        {"area", [above] { return new kx::AreaPhotonEmitter(above, 1000, 0, kPower); }},
        {"directional", [] { return new kx::DirectionalPhotonEmitter(V3(0, 0, -1), 1000, 0, kPower); }},
        {"cone", [] { return new kx::ConePhotonEmitter(V3(0, 0, 1), V3(0, 0, -1), 0.5f, 1000, 0, kPower); }},
    };
    for (const Case& c : cases) {
        phtest::PhotonScene world;
        world.addLight(c.make());
        world.build();
        phtest::TestIO io;
        std::string log;
        log = phtest::captureOutput([&] { EXPECT_EQ(world.emit(io), 1) << c.kind; });
        kx::PhotonKDTree& map = globalTree(world);
        // The light stops once its 1000 are stored, at the end of a batch of
        // 100, whichever of the two threads traced it.
        EXPECT_GE(map.getCount(), 1000) << c.kind;
        EXPECT_LT(map.getCount(), 1200) << c.kind;
        ASSERT_EQ(io.labels.size(), 1u) << c.kind;
        EXPECT_EQ(io.labels[0], "Emitting photons from light 1") << c.kind;
        EXPECT_EQ(io.spans, 1) << c.kind;
        // Reports come when the command wakes between batches, so a fast
        // run may make none; those made lie within the target.
        for (float p : io.progress) EXPECT_TRUE(p > 0.0f && p <= 1.2f) << c.kind << " " << p;
        EXPECT_NE(log.find("Emitting photons from light 1..."), std::string::npos) << c.kind;
        EXPECT_NE(log.find("photons stored"), std::string::npos) << c.kind;
        EXPECT_GT(map.getMaxLuminance(), 0.0f) << c.kind;
        // A map that holds photons asks for no second emission.
        EXPECT_FALSE(map.needsPhotonPass()) << c.kind;
    }
}

TEST(PhotonEmission, OmniLightGivesTheInverseSquareIrradiance) {
    phtest::PhotonScene world;
    const float height = 1.0f;
    world.addLight(new kx::OmniPhotonEmitter(V3(0, 0, height), 40000, 0, kPower));
    world.build();
    phtest::TestIO io;
    phtest::captureOutput([&] { world.emit(io); });
    kx::PhotonKDTree& map = globalTree(world);
    // The mean of E = P h / (4 pi (h^2 + r^2)^1.5) over a disc of radius R.
    const float radius = 0.3f;
    const double expected = 1000.0 / (4.0 * 3.14159265358979) * 2.0 / (radius * radius) *
                            (1.0 - height / std::sqrt(height * height + radius * radius));
    const kx::PhotonMapSamplingOptions options(radius, 4999);
    const V3 e = map.estimate(V3(0, 0, 0), V3(0, 0, 1), &options);
    EXPECT_NEAR(e.x, expected, expected * 0.1);
    // Further out the light falls off with the square of the distance.
    const V3 far = map.estimate(V3(3, 0, 0), V3(0, 0, 1), &options);
    const double atFar = 1000.0 / (4.0 * 3.14159265358979) * height / std::pow(height * height + 9.0, 1.5);
    EXPECT_NEAR(far.x, atFar, atFar * 0.3);
}

TEST(PhotonEmission, AbortStopsLightsButSavesAndPrecomputes) {
    phtest::TempFile file("aborted.pc");
    phtest::PhotonScene world;
    world.giSettings.globalPhotonMapUseFile.set(kx::UseMapFileOverwrite);
    world.giSettings.globalPhotonMapFile.set(file.path);
    world.addLight(new kx::OmniPhotonEmitter(V3(0, 0, 1), 400000, 0, kPower));
    world.addLight(new kx::OmniPhotonEmitter(V3(1, 0, 1), 400000, 0, kPower));
    world.build();
    phtest::TestIO io;
    io.abortOnProgress = true;
    std::string log = phtest::captureOutput([&] { world.emit(io); });
    kx::PhotonKDTree& map = globalTree(world);
    EXPECT_GT(map.getCount(), 0);
    EXPECT_LT(map.getCount(), 400000);
    ASSERT_EQ(io.labels.size(), 1u) << "the second light is not emitted";
    EXPECT_NE(log.find("Saving photon map to file"), std::string::npos);
    EXPECT_NE(log.find("Sorting photons..."), std::string::npos);
    kx::PhotonKDTree reread(kx::PhotonGlobal, 1);
    ASSERT_TRUE(reread.init(world.scene, *world.handler));
    ASSERT_TRUE(reread.load(file.path));
    EXPECT_EQ(reread.getCount(), map.getCount());
}

// Every batch of photons draws from its own seed and reaches the map in
// its turn: two lights under a ceiling (photons bounce between floor and
// ceiling) give the same photons in the same places at one, three and four
// threads, and again on a second run.
TEST(PhotonEmission, MapIsTheSameAtAnyThreadCount) {
    const auto emit = [](unsigned threads) {
        phtest::PhotonScene world(5.0f);
        world.addCeiling(5.0f, 1.0f);
        world.frameSettings.renderThreads.set(threads);
        world.addLight(new kx::OmniPhotonEmitter(V3(0, 0, 0.5f), 1200, 0, kPower));
        world.addLight(new kx::OmniPhotonEmitter(V3(1, 0, 0.5f), 1200, 0, kPower));
        world.build();
        phtest::TestIO io;
        phtest::captureOutput([&] { world.emit(io); });
        const kx::PhotonKDTree& map = globalTree(world);
        std::vector<float> values;
        for (int32_t i = 1; i <= map.getCount(); ++i) {
            const kx::PhotonKDTree::Photon& p = map.getPhoton(i);
            values.insert(values.end(), {p.position[0], p.position[1], p.position[2], p.power[0], p.power[1],
                                         p.power[2], float(p.incidentTheta), float(p.incidentPhi)});
        }
        return values;
    };
    const std::vector<float> one = emit(1);
    ASSERT_GE(one.size(), 2400u * 8u);
    for (const unsigned threads : {3u, 4u, 4u}) EXPECT_TRUE(emit(threads) == one) << threads << " threads";
}

TEST(PhotonEmission, LightThatStoresNothingGivesUp) {
    // Caustics photons from a diffuse floor are never stored. The light's
    // photons are checked in their order, whatever thread traced them: one
    // warning after the first 10,000, however many threads there are.
    phtest::PhotonScene world;
    world.giSettings.enableCaustics.set(true);
    world.addLight(new kx::OmniPhotonEmitter(V3(0, 0, 1), 0, 1000, kPower));
    world.build();
    phtest::TestIO io;
    const std::string log = phtest::captureOutput([&] { world.emit(io); });
    EXPECT_EQ(phtest::countOf(log, "No photons stored after emitting 10000 photons!"), 1) << log;
    EXPECT_EQ(phtest::countOf(log, "Photon emission aborted!"), 1);
    auto* caustics = dynamic_cast<kx::PhotonKDTree*>(world.handler->getCaustics());
    ASSERT_NE(caustics, nullptr);
    EXPECT_EQ(caustics->getCount(), 0);
}

TEST(PhotonEmission, LightsTooSmallForTheThreadsAndSceneWithoutPhotonBits) {
    {
        phtest::PhotonScene world;
        world.addLight(new kx::OmniPhotonEmitter(V3(0, 0, 1), 1, 0, kPower));
        world.build();
        phtest::TestIO io;
        phtest::captureOutput([&] { world.emit(io); });
        EXPECT_TRUE(io.labels.empty());
        EXPECT_EQ(globalTree(world).getCount(), 0);
    }
    {
        phtest::PhotonScene world(20.0f, kx::RenderStats::kDefault & ~(kx::RenderStats::kCastsGI |
                                                                         kx::RenderStats::kReceivesGI));
        world.addLight(new kx::DirectionalPhotonEmitter(V3(0, 0, -1), 1000, 0, kPower));
        world.build();
        phtest::TestIO io;
        const std::string log = phtest::captureOutput([&] { world.emit(io); });
        EXPECT_NE(log.find("WARNING"), std::string::npos);
        EXPECT_NE(log.find("0 photons emitted"), std::string::npos) << log;
        EXPECT_TRUE(io.labels.empty());
        EXPECT_EQ(globalTree(world).getCount(), 0);
    }
}

TEST(PhotonEmission, ZeroRenderThreadsEmitOnOne) {
    phtest::PhotonScene world;
    world.frameSettings.renderThreads.set(0u);
    world.addLight(new kx::OmniPhotonEmitter(V3(0, 0, 1), 500, 0, kPower));
    world.build();
    phtest::TestIO io;
    phtest::captureOutput([&] { world.emit(io); });
    EXPECT_GE(globalTree(world).getCount(), 500);
    EXPECT_LT(globalTree(world).getCount(), 600);
}

TEST(PhotonEmission, NegativeDepthSettingShadesOnlyTheFirstHit) {
    struct Case {
        int depth;
        bool multipleStores;
    };
    for (const Case c : {Case{-1, false}, Case{0, false}, Case{6, true}}) {
        phtest::PhotonScene world(5.0f);
        world.addCeiling(5.0f, 0.5f);
        kx::OmniPhotonEmitter emitter(V3(0, 0, 0.25f), 1000, 0, kPower);
        world.build();
        auto& map = globalTree(world);
        phtest::captureOutput([&] { emitter.prepare(world.scene); });
        kx::PhotonEmitterThread thread(0, emitter, map, nullptr, 0, kx::PhotonGlobal, c.depth, *world.context,
                                       nullptr);
        TracedPhoton photon(&thread.getContext().getRandom(), 0.005f);
        photon.map = &map;
        map.beginLight();
        uint32_t most = 0;
        uint32_t total = 0;
        for (int i = 0; i < 300; ++i) {
            emitter.emitPhoton(photon, kx::PhotonGlobal);
            const uint32_t stored = thread.tracePhoton(photon);
            most = std::max(most, stored);
            total += stored;
        }
        map.endLight(1.0f);
        EXPECT_GT(total, 0u) << c.depth;
        if (c.multipleStores)
            EXPECT_GT(most, 1u) << c.depth;
        else
            EXPECT_EQ(most, 1u) << c.depth;
    }
}

} // namespace
