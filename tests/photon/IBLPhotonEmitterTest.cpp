// The image-based light's photon emitter: sublights picked uniformly, photons
// leaving each sublight's plane away from it with the sublight's share of
// power, repeated set-ups, and a whole emission run.
#include "PhotonTestSupport.h"

#include "config/EnvironmentSettings.h"
#include "core/MersenneTwister.h"
#include "lights/KDHDRLight.h"
#include "photon/LightPhotonEmitters.h"
#include "photon/PhotonKDTree.h"
#include "photon/ProjectionMap.h"
#include "photon/TracedPhoton.h"

#include <cmath>
#include <memory>
#include <vector>

namespace {

using kx::Color;
using kx::KDHDRLight;
using phtest::V3;

// A light over a uniform probe of w x h pixels of `c` with `samples`
// sublights, the probe's pole along +z.
std::unique_ptr<KDHDRLight> uniformLight(int w, int h, int samples, const Color& c = Color(1, 1, 1, 1)) {
    kx::EnvironmentSettings settings;
    settings.iblSamples.set(samples);
    settings.iblSwapYZ.set(true);
    return std::make_unique<KDHDRLight>(1, settings, std::vector<Color>(size_t(w * h), c), kx::Vec2<int>(w, h));
}

// The index of the sublight whose direction `travel` points away from.
int sourceOf(const KDHDRLight& light, const V3& travel) {
    const auto& sublights = light.getSublights();
    for (size_t i = 0; i < sublights.size(); ++i)
        if ((sublights[i].direction + travel).length() < 1e-5f) return static_cast<int>(i);
    return -1;
}

TEST(IBLPhotonEmitter, SublightsArePickedUniformlyAndShootAwayFromThemselves) {
    phtest::PhotonScene world(2.0f);
    world.build();
    auto light = uniformLight(8, 4, 4, Color(0.5f, 1.0f, 2.0f, 1.0f));
    kx::KDHDRLightPhotonEmitter emitter(light.get(), 100, 10, 50.0f);
    EXPECT_EQ(emitter.photonCount(0), 10u);
    EXPECT_EQ(emitter.photonCount(1), 100u);
    EXPECT_EQ(emitter.photonCount(2), 0u);
    EXPECT_EQ(emitter.getSublightCount(), 4);

    kx::MersenneTwister random(9);
    TracedPhoton photon(&random, 0.005f);
    // Nothing to aim with before the first set-up.
    photon.tag = 77;
    emitter.emitPhoton(photon, 1);
    EXPECT_EQ(photon.tag, 77);

    emitter.prepare(world.scene);
    EXPECT_EQ(emitter.getMapCount(), 4u);
    const float r = emitter.getRadius();
    EXPECT_NEAR(r, std::sqrt(2.0f * 2.01f * 2.01f + 0.0001f), 1e-4f);

    std::vector<int> picks(4, 0);
    for (int n = 0; n < 4000; ++n) {
        const int type = n % 2;
        emitter.emitPhoton(photon, type);
        EXPECT_EQ(photon.tag, type);
        const int i = sourceOf(*light, photon.ray.direction);
        ASSERT_GE(i, 0) << "photon " << n << " leaves no sublight";
        ++picks[size_t(i)];
        // The sublight's colour times the energy, the plane's aimed
        // fraction and R^2 / 100.
        const kx::PlanarProjectionMap map(-light->getSublights()[size_t(i)].direction, 50, world.scene);
        const size_t cells = type == 0 ? map.getSpecular().size() : map.getOccupied().size();
        const float scale = 50.0f * float(cells) / 2500.0f * r * r / 100.0f;
        const Color& c = light->getSublights()[size_t(i)].colour;
        EXPECT_NEAR(photon.power.x, c.r * scale, 1e-5f * c.r * scale);
        EXPECT_NEAR(photon.power.z, c.b * scale, 1e-5f * c.b * scale);
    }
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(picks[size_t(i)], 1000, 120) << "sublight " << i;
}

TEST(IBLPhotonEmitter, PhotonsFromAboveStartWhereTheyReachTheFloor) {
    phtest::PhotonScene world(2.0f);
    world.build();
    // Two sublights: the lower rows (below the horizon) and the upper ones.
    auto light = uniformLight(4, 8, 2);
    ASSERT_EQ(light->getSublights().size(), 2u);
    ASSERT_GT(light->getSublights()[1].direction.z, 0.5f);
    kx::KDHDRLightPhotonEmitter emitter(light.get(), 1, 1, 1.0f);
    emitter.prepare(world.scene);
    kx::MersenneTwister random(4);
    TracedPhoton photon(&random, 0.005f);
    int downward = 0;
    for (int n = 0; n < 400; ++n) {
        emitter.emitPhoton(photon, 1);
        if (photon.ray.direction.z >= 0.0f) continue;
        ++downward;
        // Where the photon crosses the floor's plane: on the floor, give or
        // take one cell of the 50 x 50 grid.
        const float t = -photon.ray.origin.z / photon.ray.direction.z;
        ASSERT_GT(t, 0.0f);
        const V3 at = photon.ray.origin + photon.ray.direction * t;
        EXPECT_LE(std::fabs(at.x), 2.0f + 0.5f) << n;
        EXPECT_LE(std::fabs(at.y), 2.0f + 0.5f) << n;
    }
    EXPECT_GT(downward, 120);
}

TEST(IBLPhotonEmitter, SingleSublightAndRepeatedSetUps) {
    phtest::PhotonScene world(1.0f);
    world.build();
    auto light = uniformLight(6, 4, 1);
    kx::KDHDRLightPhotonEmitter emitter(light.get(), 5, 5, 10.0f);
    emitter.prepare(world.scene);
    kx::MersenneTwister first(21);
    TracedPhoton a(&first, 0.005f);
    emitter.emitPhoton(a, 1);
    // Every photon travels along minus the one sublight's direction.
    EXPECT_NEAR((a.ray.direction + light->getSublights()[0].direction).length(), 0.0f, 1e-6f);

    // A second set-up appends a second set of maps; emission is unchanged.
    emitter.prepare(world.scene);
    EXPECT_EQ(emitter.getMapCount(), 2u);
    kx::MersenneTwister second(21);
    TracedPhoton b(&second, 0.005f);
    emitter.emitPhoton(b, 1);
    EXPECT_EQ(b.ray.origin.x, a.ray.origin.x);
    EXPECT_EQ(b.ray.origin.y, a.ray.origin.y);
    EXPECT_EQ(b.ray.origin.z, a.ray.origin.z);
    EXPECT_EQ(b.power.y, a.power.y);
}

TEST(IBLPhotonEmitter, EmissionRunStoresTheLightsPhotonCount) {
    phtest::PhotonScene world;
    auto light = uniformLight(16, 8, 16);
    kx::IBLPhotonEmitterFactory factory;
    light->photonEmitter = factory.createEmitter(*light, 1000, 0, 1000.0f);
    ASSERT_NE(light->photonEmitter, nullptr);
    world.scene.addLight(std::move(light), {"*"}, kx::LightManager::kLinkIncluding);
    world.build();
    phtest::TestIO io;
    const std::string log = phtest::captureOutput([&] { EXPECT_EQ(world.emit(io), 1); });
    auto* map = dynamic_cast<kx::PhotonKDTree*>(world.handler->getSecondary());
    ASSERT_NE(map, nullptr);
    // Each of the two threads stops once its share is stored, at the end of
    // a batch of 100.
    EXPECT_GE(map->getCount(), 1000);
    EXPECT_LT(map->getCount(), 1200);
    EXPECT_NE(log.find("Emitting photons from light 1..."), std::string::npos) << log;
    EXPECT_GT(map->getMaxLuminance(), 0.0f);
}

} // namespace
