/*
 * Chooses where photons start, which way they travel and how much power they carry, for six kinds
 * of light. Each emitPhoton draws from the photon's own random generator and hands the result to
 * TracedPhoton::launch. The omni, directional and image-based emitters aim through projection
 * maps, so prepare has to run before their first photon; until then emitPhoton returns without
 * launching. The area, cone and profile emitters need nothing from the scene and sample their
 * shape directly. Photon type 0 means caustics and selects a map's specular cells; other types use
 * its occupied cells.
 */
#include "photon/LightPhotonEmitters.h"

#include "core/Geometry.h"
#include "core/Log.h"
#include "core/MersenneTwister.h"
#include "lights/KDHDRLight.h"
#include "lights/LightProfile.h"
#include "photon/ProjectionMap.h"
#include "photon/TracedPhoton.h"
#include "raytrace/base/Ray.h"
#include "scene/Scene.h"

#include <algorithm>
#include <cmath>

namespace kx {

namespace {

// The resolution the emitters build their projection maps at.
constexpr int32_t kMapResolution = 50;
constexpr float kDegreesToRadians = 0.017453292f;

void logMapCells(const ProjectionMap& map) {
    printMessage(VERBOSE, kChannelGI, "Occupied cells: %d of %d", static_cast<int>(map.getOccupied().size()),
                 map.getCellCount());
    printMessage(VERBOSE, kChannelGI, "Specular cells: %d of %d", static_cast<int>(map.getSpecular().size()),
                 map.getCellCount());
}

// Photons go only to marked cells, so their power shrinks to the share of cells that were marked:
// 500 marked cells of 2000 give 0.25. A map without marked cells gives 0, and its photons then
// carry no power.
float aimedFraction(const ProjectionMap& map, bool specular) {
    const size_t cells = specular ? map.getSpecular().size() : map.getOccupied().size();
    return static_cast<float>(cells) / static_cast<float>(map.getCellCount());
}

// Half the diagonal of the box of the photon-taking instances; 0 for a
// scene without any, which has no finite radius and stores no photon.
float photonSceneRadius(const Scene& scene) {
    // The box starts inverted, with min above max, so a scene that adds nothing to it can be told
    // apart from a scene of zero size.
    BBox bounds(Vec3<float>(3.4028235e38f, 3.4028235e38f, 3.4028235e38f),
                Vec3<float>(-3.4028235e38f, -3.4028235e38f, -3.4028235e38f));
    scene.getBounds(RenderStats::kCastsGI | RenderStats::kReceivesGI, bounds);
    // The negated form also counts a NaN bound as empty, because each comparison with NaN is
    // false.
    const bool empty = !(bounds.min.x <= bounds.max.x && bounds.min.y <= bounds.max.y && bounds.min.z <= bounds.max.z);
    return empty ? 0.0f : 0.5f * (bounds.max - bounds.min).length();
}

// A zero vector comes back unchanged, which avoids a division by its zero length.
Vec3<float> normalizedIfLong(Vec3<float> v) {
    if (v.lengthSquared() > 0.0f) vec3Normalize(v);
    return v;
}

} // namespace

// Negative counts become 0 before the cast; converted directly, -1 would turn into 4294967295
// photons. Types other than 0 and 1 ask for none.
uint32_t LightPhotonEmitter::photonCount(int type) const {
    if (type == 0) return static_cast<uint32_t>(std::max(0, caustics));
    if (type == 1) return static_cast<uint32_t>(std::max(0, global));
    return 0;
}

// ---- omni

OmniPhotonEmitter::OmniPhotonEmitter(const Vec3<float>& position, int32_t global, int32_t caustics,
                                     const Vec3<float>& power)
    : LightPhotonEmitter(global, caustics, power), position(position) {}

OmniPhotonEmitter::~OmniPhotonEmitter() = default;

void OmniPhotonEmitter::prepare(const Scene& scene) {
    // The map is built once. A later prepare keeps it, even when called with a different scene.
    if (map) return;
    map = std::make_unique<SphericalProjectionMap>(position, kMapResolution, scene);
    logMapCells(*map);
}

void OmniPhotonEmitter::emitPhoton(TracedPhoton& photon, int type) {
    if (!map) return;
    const bool specular = type == 0;
    const Vec3<float> direction = map->sample(*photon.random, specular);
    photon.launch(type, position, direction, power * aimedFraction(*map, specular));
}

// ---- area

void AreaPhotonEmitter::emitPhoton(TracedPhoton& photon, int type) {
    // The local -z axis is turned into world space as a vector, so the light's translation does
    // not affect it. It is normalised again because the matrix may scale.
    const Vec3<float> n = normalizedIfLong(mtx4TransformVector(lightToWorld, Vec3<float>(0, 0, -1)));
    const Vec3<float> direction = cosineDirectionAbout(n, *photon.random);
    const float a = photon.random->nextFloatClamped();
    const float b = photon.random->nextFloatClamped();
    // Maps the two draws from [0, 1] to [-1, 1]: a = 0.25 and b = 0.75 give the local point (0.5,
    // -0.5, 0). The matrix then applies the light's size, rotation and place. The direction is
    // drawn before a and b, so reordering these lines changes the result for a given random
    // sequence.
    const Vec3<float> origin = mtx4TransformPoint(lightToWorld, Vec3<float>(2.0f * b - 1.0f, 2.0f * a - 1.0f, 0.0f));
    photon.launch(type, origin, direction, power);
}

// ---- directional

DirectionalPhotonEmitter::DirectionalPhotonEmitter(const Vec3<float>& direction, int32_t global, int32_t caustics,
                                                   const Vec3<float>& power)
    : LightPhotonEmitter(global, caustics, power), direction(direction) {}

DirectionalPhotonEmitter::~DirectionalPhotonEmitter() = default;

void DirectionalPhotonEmitter::prepare(const Scene& scene) {
    if (map) return;
    sceneRadius = photonSceneRadius(scene);
    map = std::make_unique<PlanarProjectionMap>(direction, kMapResolution, scene);
    logMapCells(*map);
}

void DirectionalPhotonEmitter::emitPhoton(TracedPhoton& photon, int type) {
    if (!map) return;
    const bool specular = type == 0;
    // With an aimed fraction of 0.5 and a radius of 10, the factor is 0.5 * 100 * 0.01 = 0.5. An
    // empty scene has radius 0 and so gives photons without power.
    const Vec3<float> scaled = power * aimedFraction(*map, specular) * sceneRadius * sceneRadius * 0.01f;
    const Vec3<float> origin = map->sample(*photon.random, specular);
    photon.launch(type, origin, direction, scaled);
}

// ---- cone

ConePhotonEmitter::ConePhotonEmitter(const Vec3<float>& position, const Vec3<float>& axis, float halfAngle,
                                     int32_t global, int32_t caustics, const Vec3<float>& power)
    : LightPhotonEmitter(global, caustics, power), position(position), axis(axis), cosHalfAngle(std::cos(halfAngle)) {
    // t1 and t2 span the plane across the axis. emitPhoton combines them with the axis, which has
    // to be of unit length for its results to be unit directions.
    vec3OrthonormalBasis(axis, t1, t2);
}

void ConePhotonEmitter::emitPhoton(TracedPhoton& photon, int type) {
    const float a = photon.random->nextFloatClamped();
    const float b = photon.random->nextFloatClamped();
    const float phi = a * 6.2831855f;
    // Equal steps of z cover equal areas of the unit sphere, so a uniform z between cosHalfAngle
    // and 1 is uniform in solid angle. For a half angle of 60 degrees, b = 0.5 gives z = 0.75.
    const float z = (1.0f - cosHalfAngle) * b + cosHalfAngle;
    // Rounding can lift z slightly above 1; the clamp keeps the root from becoming NaN.
    const float s = std::sqrt(std::max(0.0f, 1.0f - z * z));
    const Vec3<float> direction = t1 * (std::cos(phi) * s) + t2 * (std::sin(phi) * s) + axis * z;
    photon.launch(type, position, direction, power);
}

// ---- light profile

LightProfilePhotonEmitter::LightProfilePhotonEmitter(const Vec3<float>& position, const Mtx4<float>& lightToWorld,
                                                     const LightProfile* profile, int32_t global, int32_t caustics,
                                                     const Vec3<float>& power)
    : LightPhotonEmitter(global, caustics, power), profile(profile), position(position), lightToWorld(lightToWorld) {
    // The zero record keeps the table from being empty, so index 0 is valid even without a
    // profile, and it is the lower end of findCell's search.
    table.push_back({0.0f, 0.0f, 0.0f, 0.0f, 0.0f});
    if (!profile) return;
    const int32_t nh = profile->getHorizontalAnglesCount();
    const int32_t nv = profile->getVerticalAnglesCount();
    float cumulative = 0.0f;
    for (int32_t e = 0; e + 1 < nh; ++e) {
        for (int32_t i = 0; i + 1 < nv; ++i) {
            const float h0 = profile->getHorizontalAngle(e);
            const float v0 = profile->getVerticalAngle(i);
            const float dH = profile->getHorizontalAngle(e + 1) - h0;
            const float dV = profile->getVerticalAngle(i + 1) - v0;
            // Intervals wider than one degree are split: 2.5 degrees become 3 steps of about 0.83.
            // Narrower ones, and repeated angles with a width of 0, keep a single step, so the
            // division below has no zero divisor.
            const int32_t stepsH = dH > 1.0f ? static_cast<int32_t>(std::ceil(dH)) : 1;
            const int32_t stepsV = dV > 1.0f ? static_cast<int32_t>(std::ceil(dV)) : 1;
            const float stepH = dH / static_cast<float>(stepsH);
            const float stepV = dV / static_cast<float>(stepsV);
            for (int32_t a = 0; a < stepsH; ++a) {
                for (int32_t b = 0; b < stepsV; ++b) {
                    const float hStart = h0 + static_cast<float>(a) * stepH;
                    const float hEnd = h0 + static_cast<float>(a + 1) * stepH;
                    const float vStart = v0 + static_cast<float>(b) * stepV;
                    const float vEnd = v0 + static_cast<float>(b + 1) * stepV;
                    // The pairs hold the vertical angle first and the horizontal one second, in
                    // radians, while the table keeps degrees.
                    const float c0[2] = {vStart * kDegreesToRadians, hStart * kDegreesToRadians};
                    const float c1[2] = {vEnd * kDegreesToRadians, hEnd * kDegreesToRadians};
                    // The candela at a sub-cell's start corner stands for the whole sub-cell. The
                    // running sum turns weights of 2, 3 and 5 into 2, 5 and 10, so a uniform draw
                    // picks each in proportion to its weight.
                    cumulative += profile->getCandela(c0) * profile->cellSolidAngle(c0, c1);
                    table.push_back({cumulative, hEnd, hStart, vEnd, vStart});
                }
            }
        }
    }
    total = cumulative;
}

// Binary search that keeps the answer above lower and at or below upper. With cumulative values 0,
// 2, 5, 10 and x = 3, lower moves to 1, upper to 2, and 2 is returned. A draw of 0 gives record 1,
// and an x equal to a record's value stays with that record.
size_t LightProfilePhotonEmitter::findCell(float x) const {
    if (table.size() < 2) return 0;
    size_t lower = 0;
    size_t upper = table.size() - 1;
    while (upper - lower > 1) {
        const size_t middle = (lower + upper) / 2;
        if (x > table[middle].cumulative)
            lower = middle;
        else
            upper = middle;
    }
    return upper;
}

void LightProfilePhotonEmitter::emitPhoton(TracedPhoton& photon, int type) {
    const float a = photon.random->nextFloatClamped();
    const float b = photon.random->nextFloatClamped();
    const float c = photon.random->nextFloatClamped();
    const ProfileCell& cell = table[findCell(a * total)];
    const float h = (cell.horizontalEnd - cell.horizontalStart) * b + cell.horizontalStart;
    const float v = (cell.verticalEnd - cell.verticalStart) * c + cell.verticalStart;
    Vec3<float> d(0, 0, 0);
    if (profile) profile->anglesToDirection(d, h, v);
    const Vec3<float> direction = normalizedIfLong(mtx4TransformVector(lightToWorld, d));
    photon.launch(type, position, direction, power);
}

// ---- image-based light

KDHDRLightPhotonEmitter::KDHDRLightPhotonEmitter(const KDHDRLight* light, int32_t global, int32_t caustics,
                                                 float energy)
    : LightPhotonEmitter(global, caustics, Vec3<float>(energy, energy, energy)), light(light),
      sublightCount(static_cast<int32_t>(light->getSublights().size())), colours(light->sublightColors()),
      directions(light->sublightDirections()), energy(energy) {
    projectionMaps.reserve(size_t(sublightCount));
}

KDHDRLightPhotonEmitter::~KDHDRLightPhotonEmitter() = default;

void KDHDRLightPhotonEmitter::prepare(const Scene& scene) {
    // The stored directions point towards the sublights, so they are negated to give the direction
    // of travel.
    for (int32_t i = 0; i < sublightCount; ++i)
        projectionMaps.push_back(
            std::make_unique<PlanarProjectionMap>(-directions[size_t(i)], kMapResolution, scene));
    radius = photonSceneRadius(scene);
}

void KDHDRLightPhotonEmitter::emitPhoton(TracedPhoton& photon, int type) {
    if (sublightCount == 0 || projectionMaps.size() < size_t(sublightCount)) return;
    // Each sublight with probability close to 1 / n; an unclamped draw of
    // 1.0 still lands on the last one.
    const float u = photon.random->nextFloat();
    // Subtracting a half before rounding acts like rounding down. With 4 sublights, u = 0.6 gives
    // about 1.9 and selects index 2; u = 1.0 gives just under 3.5 and selects 3.
    const int32_t c = std::clamp(
        roundToInt(u * static_cast<float>(sublightCount) * 0.9999994f - 0.5f + 3e-7f), 0, sublightCount - 1);
    const PlanarProjectionMap& map = *projectionMaps[size_t(c)];
    const Color& colour = colours[size_t(c)];
    const bool caustics = type == 0;
    const Vec3<float> power = Vec3<float>(colour.r, colour.g, colour.b) * energy * aimedFraction(map, caustics) *
                              radius * radius / 100.0f;
    const Vec3<float> origin = map.sample(*photon.random, caustics);
    photon.launch(type, origin, -directions[size_t(c)], power);
}

PhotonEmitter* IBLPhotonEmitterFactory::createEmitter(const KDHDRLight& light, int32_t global, int32_t caustics,
                                                      float energy) const {
    // The caller receives a raw pointer from new and takes over its deletion.
    return new KDHDRLightPhotonEmitter(&light, global, caustics, energy);
}

} // namespace kx
