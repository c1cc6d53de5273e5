#include "scene/TrianglePrimitive.h"

#include "core/ThreadData.h"
#include "raytrace/base/Ray.h"
#include "scene/Instance.h"

#include <cmath>

namespace kx {

namespace {

// Sum over the corners of value_i times the slope of plane i along `direction`.
template <typename V>
V weightedBySlopes(const V (&values)[3], const BarycentricPlanes& p, const Vec3<float>& direction) {
    return values[0] * planeSlope(p.planes[0], direction) + values[1] * planeSlope(p.planes[1], direction) +
           values[2] * planeSlope(p.planes[2], direction);
}

} // namespace

void Triangle::getWorldPlanes(const Instance& instance, BarycentricPlanes& out) const {
    const auto build = [this, &instance](BarycentricPlanes& planes) {
        const Mtx4<float>& m = instance.getObjectToWorld();
        makeBarycentricPlanes(mtx4TransformPoint(m, getPosition(0)), mtx4TransformPoint(m, getPosition(1)),
                              mtx4TransformPoint(m, getPosition(2)), instance.transformNormal(getFaceNormal()),
                              planes);
    };
    const TLSData* data = getThreadData();
    BarycentricPlaneCache* cache = data ? data->interpolationCache : nullptr;
    if (!cache) {
        build(out);
        return;
    }
    bool keyMatched = false;
    BarycentricPlaneCache::Entry& entry = cache->lookup(this, keyMatched);
    // A matching key alone is not enough: the same triangle is placed by
    // every instance of its shape.
    if (!keyMatched || entry.instance != &instance) {
        build(entry.planes);
        entry.instance = &instance;
    }
    out = entry.planes;
}

bool Triangle::getUVDerivatives(Vec2<float>& dUVdx, Vec2<float>& dUVdy, const Vec3<float>& dPdx,
                                const Vec3<float>& dPdy, int32_t uvSet, const Instance& instance) const {
    if (!hasUVSet(uvSet)) return false;
    BarycentricPlanes p;
    getWorldPlanes(instance, p);
    const auto set = static_cast<uint64_t>(uvSet);
    const Vec2<float> uv[3] = {getUV(0, set), getUV(1, set), getUV(2, set)};
    dUVdx = weightedBySlopes(uv, p, dPdx);
    dUVdy = weightedBySlopes(uv, p, dPdy);
    return true;
}

void Triangle::reflectDifferentials(Ray& ray, const Instance& instance, bool flip, const Vec3<float>& position,
                                    const Vec3<float>& normal) const {
    // The vertex normals as stored, in object space, turned to the hit side.
    Vec3<float> n[3] = {getNormal(0), getNormal(1), getNormal(2)};
    if (flip)
        for (Vec3<float>& v : n) v = -v;
    BarycentricPlanes p;
    getWorldPlanes(instance, p);

    // The unnormalised interpolated normal at the hit and its derivatives.
    const Vec3<float> dndx = weightedBySlopes(n, p, ray.dOdx);
    const Vec3<float> dndy = weightedBySlopes(n, p, ray.dOdy);
    const Vec3<float> nHit = n[0] * p.planes[0].dot(position, 1.0f) + n[1] * p.planes[1].dot(position, 1.0f) +
                             n[2] * p.planes[2].dot(position, 1.0f);

    // Derivatives of the normalised normal: (s dn - (n . dn) n) / s^1.5.
    const float s = nHit.dot(nHit);
    float q = s * std::sqrt(s);
    if (static_cast<double>(q) < 1e-6) q = 1.0f;
    const Vec3<float> dNdx = (dndx * s - nHit * nHit.dot(dndx)) / q;
    const Vec3<float> dNdy = (dndy * s - nHit * nHit.dot(dndy)) / q;

    // Differentiating the mirror direction D - 2 (D . N) N.
    const Vec3<float>& d = ray.direction;
    const float dDotN = d.dot(normal);
    const auto reflect = [&](const Vec3<float>& dDd, const Vec3<float>& dNd) {
        return dDd - (dNd * dDotN + normal * (dDd.dot(normal) + d.dot(dNd))) * 2.0f;
    };
    ray.dDdx = reflect(ray.dDdx, dNdx);
    ray.dDdy = reflect(ray.dDdy, dNdy);
}

bool Triangle::getPositionDerivatives(Vec3<float>& outA, Vec3<float>& outB, const Vec2<float>& dirA,
                                      const Vec2<float>& dirB, int32_t uvSet, const Mtx4<float>& m) const {
    if (!hasUVSet(uvSet)) return false;
    const auto set = static_cast<uint64_t>(uvSet);
    const auto uvPoint = [this, set](unsigned corner) {
        const Vec2<float>& uv = getUV(corner, set);
        return Vec3<float>(uv.x, uv.y, 0.0f);
    };
    BarycentricPlanes p;
    makeBarycentricPlanes(uvPoint(0), uvPoint(1), uvPoint(2), Vec3<float>(0, 0, 1), p);
    const Vec3<float> w[3] = {mtx4TransformVector(m, getPosition(0)), mtx4TransformVector(m, getPosition(1)),
                              mtx4TransformVector(m, getPosition(2))};
    // Only the planes' u and v slopes matter: the directions lie in UV space.
    outA = weightedBySlopes(w, p, Vec3<float>(dirA.x, dirA.y, 0.0f));
    outB = weightedBySlopes(w, p, Vec3<float>(dirB.x, dirB.y, 0.0f));
    return true;
}

} // namespace kx
