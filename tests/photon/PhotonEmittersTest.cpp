// Photon emitters, projection maps, the traced photon's bounces and the
// default photon shader's store and roulette rules.
#include "PhotonTestSupport.h"

#include "core/Log.h"
#include "core/MersenneTwister.h"
#include "photon/DynamicPhotonGrid.h"
#include "photon/LightPhotonEmitters.h"
#include "photon/PhotonKDTree.h"
#include "photon/ProjectionMap.h"
#include "photon/TracedPhoton.h"

#include <cmath>

namespace {

using phtest::V3;

// The two constructor counts differ, 7 for global and 3 for caustics photons, so swapping them
// would show. The indices are 0 for caustics, 1 for global and 2 for dynamic photons, and a kind
// that an emitter does not serve must give 0.
TEST(PhotonEmitters, CountsByMapKind) {
    kx::Mtx4<float> identity;
    const kx::OmniPhotonEmitter omni(V3(), 7, 3, V3(1, 1, 1));
    const kx::AreaPhotonEmitter area(identity, 7, 3, V3(1, 1, 1));
    const kx::ConePhotonEmitter cone(V3(), V3(0, 0, 1), 0.3f, 7, 3, V3(1, 1, 1));
    const kx::DirectionalPhotonEmitter directional(V3(0, 0, -1), 7, 3, V3(1, 1, 1));
    // The list type is spelled out because the four addresses have different types and could not
    // be deduced as one.
    for (const kx::PhotonEmitter* e : std::initializer_list<const kx::PhotonEmitter*>{&omni, &area, &cone, &directional}) {
        EXPECT_EQ(e->photonCount(0), 3u);
        EXPECT_EQ(e->photonCount(1), 7u);
        EXPECT_EQ(e->photonCount(2), 0u);
    }
    const kx::DynamicPhotonEmitter dynamic(400, 100);
    EXPECT_EQ(dynamic.photonCount(0), 0u);
    EXPECT_EQ(dynamic.photonCount(1), 0u);
    EXPECT_EQ(dynamic.photonCount(2), 400u);
}

// Emits 500 photons from each light into the same photon object, so the checks after each call
// must come before the next emission overwrites it.
TEST(PhotonEmitters, LaunchesLieWhereEachLightShoots) {
    phtest::PhotonScene world(2.0f);
    world.build();
    kx::MersenneTwister random(11);
    TracedPhoton photon(&random, 0.005f);

    kx::ConePhotonEmitter cone(V3(0, 0, 3), V3(0, 0, -1), 0.4f, 1, 1, V3(2, 2, 2));
    // An angle of zero is the degenerate cone: each direction has to equal the axis.
    kx::ConePhotonEmitter beam(V3(0, 0, 3), V3(0, 0, -1), 0.0f, 1, 1, V3(2, 2, 2));
    kx::Mtx4<float> lightToWorld;
    lightToWorld.setTranslation(0.0f, 0.0f, 2.0f);
    kx::AreaPhotonEmitter area(lightToWorld, 1, 1, V3(2, 2, 2));
    kx::DynamicPhotonEmitter dynamic(10, 3);
    // The dynamic emitter takes its centre and radius from the scene, so this has to come before
    // its first photon. The cones and the area light are used here without it.
    dynamic.prepare(world.scene);
    for (int i = 0; i < 500; ++i) {
        cone.emitPhoton(photon, 1);
        // The axis is -z, so the negated z component is the cosine of the angle to it. An angle of
        // 0.4 allows nothing below about 0.921, less a little for rounding.
        EXPECT_GE(-photon.ray.direction.z, std::cos(0.4f) - 1e-5f);
        EXPECT_EQ(photon.ray.type, kx::RayPhoton);
        beam.emitPhoton(photon, 1);
        EXPECT_NEAR(photon.ray.direction.z, -1.0f, 1e-6f);
        area.emitPhoton(photon, 0);
        // The matrix only moves the light up by 2, so the origins stay in its own square from -1
        // to 1 in x and y.
        EXPECT_LE(std::fabs(photon.ray.origin.x), 1.0f);
        EXPECT_LE(std::fabs(photon.ray.origin.y), 1.0f);
        EXPECT_FLOAT_EQ(photon.ray.origin.z, 2.0f);
        EXPECT_LE(photon.ray.direction.z, 0.0f);
        EXPECT_EQ(photon.tag, 0);
        dynamic.emitPhoton(photon, 1);
        // The tag comes from the emitter itself and not from the kind passed in, unlike the area
        // light above, which was given 0 and carries 0.
        EXPECT_EQ(photon.tag, kx::PhotonDynamic);
        EXPECT_FLOAT_EQ(photon.power.x, 3000.0f);
        // From the bounding sphere, inwards.
        EXPECT_NEAR((photon.ray.origin - dynamic.getCentre()).length(), dynamic.getRadius(), 1e-3f);
        // A direction points inwards when it does not go along the vector from the centre to the
        // origin, hence a dot product of at most zero plus a tolerance.
        EXPECT_LE((photon.ray.origin - dynamic.getCentre()).dot(photon.ray.direction), 1e-3f);
    }
}

TEST(PhotonEmitters, DirectionalPowerGrowsWithTheSceneRadius) {
    // Half diagonal of the widened floor box: sqrt(2 (h + 0.01)^2 + 0.01^2).
    for (const float half : {1.0f, 7.0f}) {
        phtest::PhotonScene world(half);
        world.build();
        kx::DirectionalPhotonEmitter emitter(V3(0, 0, -1), 1, 1, V3(1, 1, 1));
        phtest::captureOutput([&] { emitter.prepare(world.scene); });
        const float r = emitter.getSceneRadius();
        // For a half width of 1 this is the root of 2.0403, about 1.428; for 7 it is the root of
        // 98.2803, about 9.914.
        EXPECT_NEAR(r, std::sqrt(2.0f * (half + 0.01f) * (half + 0.01f) + 0.0001f), 1e-4f);
        kx::MersenneTwister random(3);
        TracedPhoton photon(&random, 0.005f);
        emitter.emitPhoton(photon, 1);
        // Every cell the floor covers is aimed at; the fraction scales too.
        EXPECT_GT(photon.power.x, 0.0f);
        // The bound is reached when every cell is occupied; empty cells lower the power. It is
        // about 0.0204 for the small floor and 0.98 for the large one, and the last factor leaves
        // room for rounding.
        EXPECT_LE(photon.power.x, r * r * 0.01f * 1.0001f);
        EXPECT_FLOAT_EQ(photon.ray.direction.z, -1.0f);
    }
}

TEST(ProjectionMaps, CellsAndLists) {
    phtest::PhotonScene empty(1.0f, 0);
    empty.build();
    kx::OmniPhotonEmitter omni(V3(0, 0, 1), 1, 1, V3(1, 1, 1));
    // The cell count is logged at the verbose level, so that has to be on before the map is
    // prepared. It is switched off again because the log object is shared by the whole test
    // program.
    kx::MessageLog::instance().setTypeEnabled(kx::VERBOSE, true);
    const std::string log = phtest::captureOutput([&] { omni.prepare(empty.scene); });
    kx::MessageLog::instance().setTypeEnabled(kx::VERBOSE, false);
    // With no instance flagged for photons one cell still counts as occupied, so the map is not
    // left without any cell to pick from.
    EXPECT_NE(log.find("Occupied cells: 1 of 5000"), std::string::npos) << log;

    // The planar map counts every instance as specular; the spherical map
    // only those whose material spawns secondary rays.
    for (const bool spawns : {true, false}) {
        SCOPED_TRACE(spawns);
        phtest::PhotonScene plain(1.0f);
        plain.surface.spawnsSecondaryRays = spawns;
        plain.build();
        kx::PlanarProjectionMap planar(V3(0, 0, -1), 50, plain.scene);
        // A resolution of 50 gives 50 by 50 cells here, while the spherical map has twice as many,
        // 5000.
        EXPECT_EQ(planar.getCellCount(), 2500);
        EXPECT_EQ(planar.getOccupied(), planar.getSpecular());
        // Keeps the comparison above from passing on two nearly empty lists.
        EXPECT_GT(planar.getOccupied().size(), 100u);
        kx::SphericalProjectionMap above(V3(0, 0, 3), 50, plain.scene);
        EXPECT_EQ(above.getSpecular() == above.getOccupied(), spawns);
    }

    phtest::PhotonScene world(1.0f);
    world.build();

    // The light inside the object's bounding sphere: every cell.
    kx::SphericalProjectionMap inside(V3(0, 0, 0.1f), 50, world.scene);
    EXPECT_EQ(inside.getOccupied().size(), 5000u);
    // A sphere behind the light along -x straddles azimuth 0 of the map's
    // u seam: both ends of its rows are marked.
    kx::SphericalProjectionMap behind(V3(10, 0, 0), 50, world.scene);
    // Two directions just either side of -x fall at opposite ends of a row, so marking a single
    // unbroken span would miss one of them.
    EXPECT_TRUE(behind.isOccupied(V3(-1, 0.001f, 0)));
    EXPECT_TRUE(behind.isOccupied(V3(-1, -0.001f, 0)));
    EXPECT_FALSE(behind.isOccupied(V3(1, 0, 0)));
    kx::MersenneTwister random(5);
    // Sampling and lookup must agree on the mapping between cells and directions, including cells
    // next to the seam.
    for (int i = 0; i < 200; ++i) EXPECT_TRUE(behind.isOccupied(behind.sample(random, false)));
}

TEST(TracedPhotonBounces, RefractionInAndOutAndSpecularReflection) {
    kx::MersenneTwister random(1);
    TracedPhoton photon(&random, 0.01f);
    photon.launch(1, V3(0, 0, 1), V3(0, 0, -1), V3(1, 1, 1));
    // Entering at normal incidence keeps the direction. The origin is moved along the ray by the
    // 0.01 given to the constructor, so it ends at z = -0.01 and does not hit the same surface
    // again, and the red power is multiplied by 0.5.
    photon.refract(V3(0, 0, 0), V3(0, 0, 1), V3(0.5f, 1, 1), 1.5f);
    EXPECT_FLOAT_EQ(photon.ray.ior, 1.5f);
    EXPECT_TRUE(photon.isInside());
    EXPECT_EQ(photon.event, kx::PhotonRefraction);
    EXPECT_FLOAT_EQ(photon.ray.origin.z, -0.01f);
    EXPECT_FLOAT_EQ(photon.power.x, 0.5f);
    // The arguments again say 1.5, but the photon is already inside, so this counts as leaving and
    // the index returns to 1. Both refractions count towards the depths.
    photon.refract(V3(0, 0, -1), V3(0, 0, 1), V3(1, 1, 1), 1.5f);
    EXPECT_FLOAT_EQ(photon.ray.ior, 1.0f);
    EXPECT_FALSE(photon.isInside());
    EXPECT_EQ(photon.ray.depth, 2);
    EXPECT_EQ(photon.ray.refractionDepth, 2);

    // Leaving at a grazing angle reflects totally and keeps the index.
    photon.launch(1, V3(), vec3Normalized(V3(1, 0, -0.2f)), V3(1, 1, 1));
    // Set after the launch, which resets the index and the inside flag. The direction has a sine
    // of about 0.98 to the normal, and 1.5 times that is about 1.47, above 1, so no refracted ray
    // exists.
    photon.ray.ior = 1.5f;
    photon.setInside(true);
    photon.refract(V3(), V3(0, 0, 1), V3(1, 1, 1), 1.5f);
    EXPECT_FLOAT_EQ(photon.ray.ior, 1.5f);
    EXPECT_FALSE(photon.isInside());

    photon.setInside(true);
    photon.reflectSpecular(V3(), V3(0, 0, 1), V3(1, 1, 1));
    EXPECT_FALSE(photon.isInside());
    // Set again because the specular bounce cleared it; a diffuse bounce must leave it as it was.
    photon.setInside(true);
    photon.reflectDiffuse(V3(), V3(0, 0, 1), V3(1, 1, 1));
    EXPECT_TRUE(photon.isInside());
    EXPECT_GE(photon.ray.direction.z, 0.0f);
    // The refraction and the specular bounce since the last launch do not count here.
    EXPECT_EQ(photon.ray.diffuseDepth, 1);

    // Launching again resets depth, index and the inside flag, but the event still tells of the
    // previous bounce, so a reader must not take it for one of the new path.
    photon.launch(0, V3(), V3(0, 0, 1), V3(1, 1, 1));
    EXPECT_EQ(photon.ray.depth, 0);
    EXPECT_FLOAT_EQ(photon.ray.ior, 1.0f);
    EXPECT_FALSE(photon.isInside());
    EXPECT_EQ(photon.event, kx::PhotonDiffuseReflection) << "launch keeps the last event";
}

TEST(DefaultPhotonShaderRules, StoreAndRoulette) {
    struct Case {
        const char* name;
        uint32_t flags;
        int32_t tag;
        uint8_t depth;
        bool stored;
    };
    // A hit stores a photon if its flags allow receiving GI and, for caustics, if the photon has
    // bounced at least once. Each row changes one of these conditions.
    const Case cases[] = {
        {"global photon straight from the light", kx::RenderStats::kDefault, kx::PhotonGlobal, 0, true},
        {"caustics photon at depth 0", kx::RenderStats::kDefault, kx::PhotonCaustics, 0, false},
        {"caustics photon after a bounce", kx::RenderStats::kDefault, kx::PhotonCaustics, 1, true},
        {"no receive-GI bit", kx::RenderStats::kDefault & ~kx::RenderStats::kReceivesGI, kx::PhotonGlobal, 0, false},
    };
    for (const Case& c : cases) {
        phtest::PhotonScene world(1.0f);
        world.build();
        auto map = std::make_unique<kx::PhotonKDTree>(kx::PhotonGlobal, 10);
        ASSERT_TRUE(map->init(world.scene, *world.handler));
        kx::MersenneTwister random(2);
        TracedPhoton photon(&random, 0.005f);
        photon.map = map.get();
        photon.launch(c.tag, V3(0, 0, 1), V3(0, 0, -1), V3(1, 1, 1));
        // Put in after the launch, which sets the depth back to 0.
        photon.ray.depth = c.depth;
        // The hit is filled in by hand instead of traced, so the flags and the depth of the row
        // alone decide the outcome.
        kx::Intersection hit;
        hit.position = V3(0, 0, 0);
        hit.normal = V3(0, 0, 1);
        hit.renderFlags = c.flags;
        kx::ShaderContext context(&hit, &photon.ray, world.context.get());
        map->beginLight();
        // The return value is the number of photons stored, and it is checked against the map's
        // own count, which starts at 0 because each row has a new map.
        const int stored = world.photonShader.scatterPhoton(context, photon);
        EXPECT_EQ(stored, c.stored ? 1 : 0) << c.name;
        EXPECT_EQ(map->getCount(), c.stored ? 1 : 0) << c.name;
        // Caustics photons never bounce diffusely: black specular and
        // transmission absorb them.
        if (c.tag == kx::PhotonCaustics) {
            EXPECT_EQ(photon.event, kx::PhotonAbsorbed) << c.name;
        }
    }
    phtest::PhotonScene world(1.0f);
    EXPECT_FALSE(world.photonShader.isSpecularCapable());
    // A specular colour that is not constant cannot be ruled out as black in advance, so the
    // shader must report itself capable, unlike the one with the plain default surface. The new
    // shader is made after this change, so it sees the altered surface from the start.
    world.surface.plain().specularConstant = false;
    kx::DefaultPhotonShader textured(&world.surface, "textured");
    EXPECT_TRUE(textured.isSpecularCapable());
}

} // namespace
