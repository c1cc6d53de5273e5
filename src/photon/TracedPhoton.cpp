/*
 * Moves a photon along its path by rewriting the one ray it carries. launch resets that ray, then
 * each bounce replaces its direction, moves its origin off the surface, raises the depth counters,
 * multiplies the power by the surface colour and leaves the kind of interaction in event. Since a
 * bounce overwrites the incoming direction and power, a shader that wants to store the arriving
 * photon must call store first.
 */
#include "photon/TracedPhoton.h"

#include "core/Geometry.h"
#include "core/MersenneTwister.h"
#include "photon/PhotonMap.h"

#include <algorithm>
#include <cmath>

namespace kx {

Vec3<float> cosineDirectionAbout(const Vec3<float>& n, MersenneTwister& random) {
    const float u1 = random.nextFloatClamped();
    const float u2 = random.nextFloatClamped();
    const float phi = u1 * 6.2831855f;
    // The square root spreads points evenly over the unit disc, and lifting them to the hemisphere
    // gives the cosine weighting. With u2 = 0.25, r is 0.5 and the height along n is about 0.866.
    const float r = std::sqrt(u2);
    Vec3<float> t;
    Vec3<float> b;
    vec3OrthonormalBasis(n, t, b);
    Vec3<float> d = t * (std::cos(phi) * r) + b * (std::sin(phi) * r) + n * std::sqrt(std::max(1.0f - r * r, 0.0f));
    return vec3Normalize(d);
}

} // namespace kx

namespace {

kx::Vec3<float> times(const kx::Vec3<float>& a, const kx::Vec3<float>& b) {
    return kx::Vec3<float>(a.x * b.x, a.y * b.y, a.z * b.z);
}

uint8_t bumped(uint8_t depth) { return static_cast<uint8_t>(depth + 1); }

} // namespace

void TracedPhoton::store(const kx::Vec3<float>& storedPower, const kx::Vec3<float>& position,
                         const kx::Vec3<float>& normal, const kx::Vec3<float>& incident,
                         const kx::Vec3<float>& emission) {
    // With neither target set the photon is dropped silently.
    if (record)
        record->push_back(kx::RecordedPhoton{storedPower, position, normal, incident, emission});
    else if (map)
        map->storePhoton(storedPower, position, normal, incident, emission);
}

void TracedPhoton::launch(int32_t type, const kx::Vec3<float>& origin, const kx::Vec3<float>& direction,
                          const kx::Vec3<float>& photonPower) {
    ray = kx::Ray();
    ray.type = kx::RayPhoton;
    ray.origin = origin;
    ray.direction = direction;
    // A fresh ray's differentials are already zero.
    power = photonPower;
    // Kept apart from ray.direction, which the first bounce overwrites.
    emissionDirection = direction;
    tag = type;
}

void TracedPhoton::reflectDiffuse(const kx::Vec3<float>& position, const kx::Vec3<float>& normal,
                                  const kx::Vec3<float>& colour) {
    ray.direction = kx::cosineDirectionAbout(normal, *random);
    ray.origin = position + normal * bias;
    ray.depth = bumped(ray.depth);
    ray.diffuseDepth = bumped(ray.diffuseDepth);
    power = times(power, colour);
    event = kx::PhotonDiffuseReflection;
}

void TracedPhoton::reflectSpecular(const kx::Vec3<float>& position, const kx::Vec3<float>& normal,
                                   const kx::Vec3<float>& colour) {
    ray.direction = vec3Reflect(ray.direction, normal);
    ray.origin = position + normal * bias;
    ray.depth = bumped(ray.depth);
    ray.reflectionDepth = bumped(ray.reflectionDepth);
    setInside(false);
    power = times(power, colour);
    event = kx::PhotonSpecularReflection;
}

void TracedPhoton::refract(const kx::Vec3<float>& position, const kx::Vec3<float>& normal,
                           const kx::Vec3<float>& colour, float ior) {
    const float current = ray.ior;
    bool totalReflection = false;
    // The ray's index tells entering from leaving. Outside at 1.0, a hit on a medium of 1.5 enters
    // and sets 1.5; the next hit with 1.5 matches exactly and leaves towards 1.0. Total reflection
    // on the way out keeps 1.5, so the next hit is again treated as leaving.
    if (current != ior) {
        // Entering: the index becomes the medium's, also on total reflection.
        ray.direction = vec3Refract(ray.direction, normal, current, ior, &totalReflection);
        ray.ior = ior;
    } else {
        ray.direction = vec3Refract(ray.direction, normal, current, 1.0f, &totalReflection);
        if (!totalReflection) ray.ior = 1.0f;
    }
    ray.origin = position - normal * bias;
    ray.depth = bumped(ray.depth);
    ray.refractionDepth = bumped(ray.refractionDepth);
    setInside(!isInside());
    power = times(power, colour);
    event = kx::PhotonRefraction;
}
