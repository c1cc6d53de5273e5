/*
 * Intersects rays with triangles that are displaced while rendering, without storing the fine
 * geometry. The constructor wraps the triangle in a shell that spans the shader's height range. A
 * query finds where the ray enters and leaves that shell, turns both points into cells of a
 * triangular lattice and walks from one to the other, displacing one new corner per step. Results
 * are kept in a per-thread cache where there is one, since many grid cells can ask about the same
 * element and ray. Two free functions evaluate a single point instead: its place on the displaced
 * micro-triangle, and its offset from the flat triangle to the curved PN surface.
 */
#include "raytrace/DisplacedTriangle.h"

#include "core/Log.h"
#include "core/ThreadData.h"
#include "raytrace/BoxTests.h"
#include "raytrace/DisplacedHitCache.h"
#include "raytrace/DisplacementQuery.h"
#include "raytrace/MicroTriangleSettings.h"
#include "raytrace/TriangleCache.h"
#include "raytrace/base/Ray.h"
#include "scene/Instance.h"
#include "scene/PNTriangle.h"
#include "scene/TrianglePrimitive.h"
#include "shading/interfaces/DisplacementShaderInterface.h"
#include "shading/interfaces/MaterialInterface.h"

#include <cfloat>
#include <cmath>
#include <utility>

namespace kx {

namespace {

using V3 = Vec3<float>;

constexpr float kNone = FLT_MAX; // the distance of an absent crossing
// Micro-triangles overlap their neighbours by this fraction of their size:
// the cell a ray is placed in and the test of that cell round apart, and a
// ray through a shared edge would otherwise slip between both.
constexpr float kEdgeSlack = 1e-5f;

// The instance's material's shader, or the triangle's own material's when
// the instance has none.
const DisplacementShaderInterface* shaderOf(const Triangle& triangle, const Instance& instance) {
    const MaterialInterface* material = instance.material ? instance.material : triangle.getMaterial();
    return material ? material->displacement : nullptr;
}

// A zero vector stays zero instead of being divided by its length, so a corner with no usable
// normal is simply not displaced.
V3 unitOrZero(V3 v) {
    if (v.length() > 0.0f) vec3Normalize(v);
    return v;
}

// The shell and micro-triangle test: weights of B and C and a distance of
// either sign; `slack` widens the triangle.
bool shellTriangle(const V3& origin, const V3& direction, const V3& a, const V3& b, const V3& c, float& b1,
                   float& b2, float& t, float slack = 0.0f) {
    // Set before any early return: traverse recognises a missed cap by this value, even though b1
    // or b2 may already have been written.
    t = kNone;
    const V3 e1 = b - a;
    const V3 e2 = c - a;
    const V3 p = vec3Cross(direction, e2);
    const float det = p.dot(e1);
    // Rejects rays nearly parallel to the plane and degenerate triangles. The negated comparison
    // also turns away NaN, which a plain less-than would let through.
    if (!(std::fabs(det) >= 1e-12f)) return false;
    const V3 s = origin - a;
    b1 = s.dot(p) / det;
    if (!(b1 >= -1e-12f - slack)) return false;
    const V3 q = vec3Cross(s, e1);
    b2 = q.dot(direction) / det;
    if (!(b2 >= -1e-12f - slack && b1 + b2 <= 1.0f + slack)) return false;
    // Negative distances are kept on purpose: a ray that starts inside the shell needs its entry
    // behind the origin to find the starting cell.
    t = e2.dot(q) / det;
    return true;
}

float component(const V3& v, int axis) { return axis == 0 ? v.x : (axis == 1 ? v.y : v.z); }

// Ties go to the earlier axis, so (1, 1, 0) gives 0.
int dominantAxis(const V3& d) {
    const float x = std::fabs(d.x), y = std::fabs(d.y), z = std::fabs(d.z);
    if (x >= y && x >= z) return 0;
    return y >= z ? 1 : 2;
}

struct PatchHit {
    float a = 0.0f;
    float b = 0.0f;
    float t = kNone;
};

// The ray against the bilinear patch (1-a)(1-b) c00 + (1-a) b c01 +
// a (1-b) c10 + a b c11: up to two crossings in `out`, the count returned.
int rayPatch(const V3& origin, const V3& direction, const V3& c00, const V3& c01, const V3& c10, const V3& c11,
             PatchHit out[2]) {
    // The patch rewritten as a b qa + a qb + b qc + c00, with qd taking the origin off the
    // constant term. For a parallelogram qa is zero.
    const V3 qa = c11 - c10 - c01 + c00;
    const V3 qb = c10 - c00;
    const V3 qc = c01 - c00;
    const V3 qd = c00 - origin;
    // The two plane equations eliminate the ray parameter along the
    // direction's largest axis, so that no ray direction degenerates them.
    const int w = dominantAxis(direction);
    const int x = (w + 1) % 3;
    const int y = (w + 2) % 3;
    const float dw = component(direction, w);
    // Yields the coefficients of a b k1 + a k2 + b k3 + k4 = 0, which holds where the patch point
    // lies on the ray as seen in the plane of this axis and w.
    const auto plane = [&](int axis, float& k1, float& k2, float& k3, float& k4) {
        const float da = component(direction, axis);
        k1 = component(qa, axis) * dw - component(qa, w) * da;
        k2 = component(qb, axis) * dw - component(qb, w) * da;
        k3 = component(qc, axis) * dw - component(qc, w) * da;
        k4 = component(qd, axis) * dw - component(qd, w) * da;
    };
    float a1, b1, c1, d1, a2, b2, c2, d2;
    plane(x, a1, b1, c1, d1);
    plane(y, a2, b2, c2, d2);
    // Eliminating a from the two equations leaves a quadratic in b, with these as its
    // coefficients.
    const float qa2 = a2 * c1 - a1 * c2;
    const float qb2 = a2 * d1 - a1 * d2 + b2 * c1 - b1 * c2;
    const float qc2 = b2 * d1 - b1 * d2;
    float roots[2];
    int rootCount = 0;
    // The quadratic term vanishes for parallelograms, among others, leaving a linear equation. If
    // the linear term is zero as well there is no root to report.
    if (qa2 == 0.0f) {
        if (qb2 != 0.0f) roots[rootCount++] = -qc2 / qb2;
    } else {
        const float disc = qb2 * qb2 - 4.0f * qa2 * qc2;
        if (disc < 0.0f) return 0;
        // Both terms get the same sign, so nothing cancels, and the second root follows from the
        // product of the roots. For coefficients 1, 5, 6 the discriminant is 1, q is -3, and the
        // roots are -3 and 6 / -3 = -2.
        const float q = -0.5f * (qb2 + std::copysign(std::sqrt(disc), qb2));
        roots[rootCount++] = q / qa2;
        if (q != 0.0f) roots[rootCount++] = qc2 / q;
    }
    int found = 0;
    for (int r = 0; r < rootCount; ++r) {
        const float b = roots[r];
        if (!(b > -1e-12f && b < 1.0f)) continue;
        // a can come from the second equation or from the difference of the two; the larger
        // denominator is used because it loses less precision.
        const float den1 = b * a2 + b2;
        const float den2 = b * (a2 - a1) + b2 - b1;
        float a;
        if (std::fabs(den2) >= std::fabs(den1))
            a = (b * (c1 - c2) + d1 - d2) / den2;
        else
            a = (-b * c2 - d2) / den1;
        // The upper end is open because a = 1 on one side patch is a = 0 on the next, so a
        // crossing on their common edge is counted by one of them.
        if (!(a > -1e-12f && a < 1.0f)) continue;
        const V3 point = c00 * ((1 - a) * (1 - b)) + c01 * ((1 - a) * b) + c10 * (a * (1 - b)) + c11 * (a * b);
        // Measured along the largest component of the direction, which keeps the divisor away from
        // zero. The result may be negative.
        out[found++] = PatchHit{a, b, (component(point, w) - component(origin, w)) / dw};
    }
    return found;
}

// One displaced lattice corner: its barycentric point, position and normal.
struct Corner {
    Vec2<float> bary;
    V3 position;
    V3 normal;
};

// Works in world space: the point and its normal are transformed first, then the point moves along
// the unit normal by the shader's height. Without a shader the height is 0 and the corner stays on
// the flat triangle.
Corner displaceCorner(const Triangle& triangle, const Instance& instance, const DisplacementShaderInterface* shader,
                      const IntersectDisplaceTriangle* element, const Ray& ray, const Vec2<float>& bary) {
    Corner corner;
    corner.bary = bary;
    const V3 p = instance.transformPoint(triangle.interpolatePosition(bary));
    corner.normal = unitOrZero(instance.transformNormal(triangle.interpolateNormal(bary)));
    float height = 0.0f;
    if (shader) {
        DisplacementQuery query;
        query.triangle = &triangle;
        query.instance = &instance;
        query.element = element;
        query.distance = (p - ray.origin).length();
        query.u = bary.x;
        query.v = bary.y;
        height = shader->displacementAtHit(query, ray);
    }
    corner.position = p + corner.normal * height;
    return corner;
}

// The lattice cell of barycentric weights (w0, w1, w2) at size n, made a
// valid micro-triangle: weights of exactly 1 or sums off by rounding would
// name cells outside the lattice.
struct Cell {
    // One index per barycentric weight, each from 0 to n - 1. Upright cells sum to n - 1 and
    // inverted ones to n - 2; at n = 4, (3, 0, 0) is upright and (1, 1, 0) is inverted.
    int32_t k, j, i;
};

Cell cellOf(float w0, float w1, float w2, int32_t n) {
    const auto index = [n](float w) {
        const float scaled = static_cast<float>(n) * w;
        if (!(scaled > 0.0f)) return int32_t{0};
        // A weight of 1 at n = 4 scales to 4 and is held at 3. The limits are applied before the
        // cast, so the conversion never sees NaN or a value out of range.
        return scaled >= static_cast<float>(n - 1) ? n - 1 : static_cast<int32_t>(scaled);
    };
    Cell c{index(w0), index(w1), index(w2)};
    // Happens on the edge opposite corner 0: weights (0, 0.5, 0.5) at n = 4 give j = 2 and i = 2,
    // and i drops to 1, naming the upright cell (0, 2, 1).
    if (c.j + c.i > n - 1) {
        if (c.j > c.i)
            c.j = n - 1 - c.i;
        else
            c.i = n - 1 - c.j;
    }
    const int32_t sum = c.k + c.j + c.i;
    // Weights (0.5, 0.25, 0.25) at n = 4 give (2, 1, 1), whose sum of 4 names no cell; k becomes 1
    // and the cell upright.
    if (sum != n - 1 && sum != n - 2) c.k = n - 1 - c.j - c.i;
    return c;
}

// Codes of the first step from a cap entry, by the signs of the exit's
// offset (k, j, i; 0 equal, 1 positive, 2 negative).
constexpr uint8_t kUprightStart[27] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 0, 0, 1, 0, 1, 1, 2, 2, 2, 2, 0, 2, 0, 0, 0};
constexpr uint8_t kInvertedStart[27] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 0, 0, 0, 0, 2, 2, 2, 2, 2, 0, 1, 0, 0, 1, 0};

int signCode(int32_t delta) { return delta == 0 ? 0 : (delta > 0 ? 1 : 2); }

// The order carries meaning. Crossing h of side p is stored at 2 * p + h, and traverse tells the
// sides apart by comparing against the second entry of each pair.
enum Face : int { PatchA1, PatchA2, PatchB1, PatchB2, PatchC1, PatchC2, Bottom, Top, FaceCount };

struct Candidate {
    float a = 0.0f; // along the edge (patches)
    float u = 0.0f; // cap weights
    float v = 0.0f;
    float t = kNone;
};

// Barycentric weights (w0, w1, w2) of a crossing.
void weightsOf(int face, const Candidate& c, float w[3]) {
    switch (face) {
    case PatchA1:
    case PatchA2: w[0] = 1 - c.a, w[1] = c.a, w[2] = 0; break;
    case PatchB1:
    case PatchB2: w[0] = 0, w[1] = 1 - c.a, w[2] = c.a; break;
    case PatchC1:
    case PatchC2: w[0] = c.a, w[1] = 0, w[2] = 1 - c.a; break;
    default: w[0] = 1 - c.u - c.v, w[1] = c.u, w[2] = c.v; break;
    }
}

// The ten control points in cache order: P0, P1, P2, b(0,2), b(0,1),
// b(2,0), b(1,0), b(2,1), b(1,2), centre.
void controlPoints(const Triangle& triangle, V3 points[TriangleCache::kControlPointCount]) {
    // Depends on the triangle alone, in object space, so one cached set serves all instances of
    // it.
    const PNTriangle pn(triangle.getPosition(0), triangle.getPosition(1), triangle.getPosition(2),
                        unitOrZero(triangle.getNormal(0)), unitOrZero(triangle.getNormal(1)),
                        unitOrZero(triangle.getNormal(2)));
    const V3 ordered[TriangleCache::kControlPointCount] = {pn.P1,   pn.P2,   pn.P3,   pn.b201, pn.b210,
                                                           pn.b102, pn.b120, pn.b012, pn.b021, pn.b111};
    for (int m = 0; m < TriangleCache::kControlPointCount; ++m) points[m] = ordered[m];
}

} // namespace

// Entries 0 to 2 of the shell are the low corners and 3 to 5 the high ones, in world space.
// Without a shader the range is just the small thickness added below.
IntersectDisplaceTriangle::IntersectDisplaceTriangle(const Triangle* triangle, const Instance* instance)
    : triangle(triangle), instance(instance) {
    float low = 0.0f;
    float high = 0.0f;
    if (const DisplacementShaderInterface* shader = shaderOf(*triangle, *instance))
        shader->displacementBoundsForTriangle(low, high, *triangle, instance);
    // A shell of some thickness even for a zero range.
    low -= 1e-6f;
    high += 1e-6f;
    const V3 face = unitOrZero(instance->transformNormal(triangle->getFaceNormal()));
    for (unsigned m = 0; m < 3; ++m) {
        const V3 p = instance->transformPoint(triangle->getPosition(m));
        const V3 n = unitOrZero(instance->transformNormal(triangle->getNormal(m)));
        // Cosine between the corner normal and the face normal. At 0.5, a high bound of 0.1
        // becomes 0.2 along the normal, which is again 0.1 measured across the face.
        const float c = std::fabs(n.dot(face));
        // Tilted normals are lengthened so the caps stay parallel to the face.
        if (c > 0.001f) {
            // Lengthened only where that moves the cap outwards. A low bound above the face is
            // left as it is, which puts the cap nearer to the face and keeps the range enclosed.
            shell[m] = p + n * (low >= 0.0f ? low : low / c);
            shell[m + 3] = p + n * (high > 0.0f ? high / c : high);
        } else {
            // The normal lies almost in the face, where dividing by the cosine would push the
            // corner out without limit.
            shell[m] = p + n * low;
            shell[m + 3] = p + n * high;
        }
    }
}

// Tests the two caps, then each side as two triangles. A side whose corner normals twist is not
// flat, so there the split along the other diagonal is tested too.
bool IntersectDisplaceTriangle::overlapsBox(const BBox& box) const {
    if (boxOverlapsTriangle(box, shell[0], shell[1], shell[2])) return true;
    if (boxOverlapsTriangle(box, shell[3], shell[4], shell[5])) return true;
    constexpr unsigned pairs[3][2] = {{0, 1}, {1, 2}, {2, 0}};
    for (const auto& pair : pairs) {
        const unsigned a = pair[0];
        const unsigned b = pair[1];
        if (boxOverlapsTriangle(box, shell[a], shell[b], shell[b + 3])) return true;
        if (boxOverlapsTriangle(box, shell[a + 3], shell[b + 3], shell[a])) return true;
        const V3 pa = instance->transformPoint(triangle->getPosition(a));
        const V3 pb = instance->transformPoint(triangle->getPosition(b));
        const V3 na = unitOrZero(instance->transformNormal(triangle->getNormal(a)));
        const V3 nb = unitOrZero(instance->transformNormal(triangle->getNormal(b)));
        // The triple product is near zero when both normals and the edge lie in one plane; either
        // split then covers the same quad.
        if (std::fabs(nb.dot(vec3Cross(na, pb - pa))) <= 0.01f) continue; // flat quad
        if (boxOverlapsTriangle(box, shell[a], shell[b], shell[a + 3])) return true;
        if (boxOverlapsTriangle(box, shell[b], shell[b + 3], shell[a + 3])) return true;
    }
    return false;
}

// The six corners suffice, because the curved sides are blends of their corners and cannot leave
// their box.
void IntersectDisplaceTriangle::getBounds(BBox& box) const {
    box = emptyBounds();
    for (const V3& p : shell) growBounds(box, p);
}

bool IntersectDisplaceTriangle::intersect(Ray& ray, RayCounter&, RayHit& hit, float maxDistance,
                                          const Instance* instanceOverride) const {
    // An instance reached through a shared grid brings its own visibility, whereas shader,
    // settings and shell stay those of the element's own instance.
    const Instance* owner = instanceOverride ? instanceOverride : instance;
    if (!owner->renderFlags.isVisibleTo(ray)) return false;
    const MicroTriangleSettings settings = microTriangleSettingsOf(shaderOf(*triangle, *instance));
    // The value -1 tells traverse to choose the level from the ray's footprint once the crossings
    // are known.
    const int32_t n = settings.lod ? -1 : settings.maxTriangles;

    RayHit found;
    bool hasHit = false;
    TLSData* data = getThreadData();
    if (DisplacedHitCache* cache = data ? data->displacementCache : nullptr) {
        bool sameKey = false;
        DisplacedHitCache::Entry& entry = cache->lookup(this, sameKey);
        const uint32_t serial = static_cast<uint32_t>(ray.serial);
        const bool sameRay = sameKey && entry.serial == serial && entry.origin.x == ray.origin.x &&
                             entry.origin.y == ray.origin.y && entry.origin.z == ray.origin.z &&
                             entry.direction.x == ray.direction.x && entry.direction.y == ray.direction.y &&
                             entry.direction.z == ray.direction.z;
        // The walk does not take maxDistance, so the stored result, hit or miss, holds for later
        // calls on the same ray with another limit. Replacing it rewrites the serial, origin and
        // direction together.
        if (!sameRay) {
            RayHit walked;
            entry.hasHit = traverse(ray, walked, n) ? 1 : 0;
            if (entry.hasHit) entry.hit = walked;
            entry.serial = serial;
            entry.origin = ray.origin;
            entry.direction = ray.direction;
        }
        hasHit = entry.hasHit != 0;
        if (hasHit) found = entry.hit;
    } else {
        // Threads made without a cache (host, bake, prepass) walk every time.
        hasHit = traverse(ray, found, n);
    }
    // Applied after the cache so that the limit never gets into the entry. A hit at exactly
    // maxDistance is refused.
    if (!hasHit || !(found.distance < maxDistance)) {
        hit.distance = -1.0f;
        return false;
    }
    hit = found;
    // Changes the caller's copy; the cached hit keeps the element's own instance.
    if (instanceOverride) hit.instance = instanceOverride;
    return true;
}

// Picks the lattice size so that a micro-triangle roughly matches the ray's footprint, between 1
// and the maximum. A cross product of length 1, a multiplier of 1 and a footprint of 0.0001 give
// level 100.
int32_t IntersectDisplaceTriangle::getSubdivision(const Ray& ray, float t) const {
    const MicroTriangleSettings settings = microTriangleSettingsOf(shaderOf(*triangle, *instance));
    const int32_t maximum = settings.maxTriangles < 1 ? 1 : settings.maxTriangles;
    const V3 v0 = instance->transformPoint(triangle->getPosition(0));
    const V3 cross = vec3Cross(instance->transformPoint(triangle->getPosition(1)) - v0,
                               instance->transformPoint(triangle->getPosition(2)) - v0);
    const float area = cross.length();
    const RayDifferential moved = ray.getDifferential().projectToPlane(unitOrZero(cross), ray.direction, t);
    const float footprint = vec3Cross(moved.dOdx, moved.dOdy).length();
    // A footprint of 0 (no differentials) or a broken one asks for the
    // finest lattice; the integer conversion needs a finite level.
    const double level = std::sqrt(static_cast<double>(area) * settings.lodMultiplier / footprint);
    if (!(level < static_cast<double>(maximum))) return maximum;
    return level < 1.0 ? 1 : static_cast<int32_t>(level);
}

// Finds the two shell crossings, then tests the lattice cells between them in order along the ray
// and returns the first hit. The hit names the element's own instance; intersect replaces it if
// needed.
bool IntersectDisplaceTriangle::traverse(const Ray& ray, RayHit& hit, int32_t n) const {
    const V3& o = ray.origin;
    const V3& d = ray.direction;
    Candidate faces[FaceCount];
    int crossings = 0;
    if (shellTriangle(o, d, shell[0], shell[1], shell[2], faces[Bottom].u, faces[Bottom].v, faces[Bottom].t))
        ++crossings;
    if (shellTriangle(o, d, shell[3], shell[4], shell[5], faces[Top].u, faces[Top].v, faces[Top].t)) ++crossings;
    // A ray through both caps already has its entry and exit, so the costlier side patches are
    // skipped.
    if (crossings < 2) {
        // Each row lists low and high at the start of the edge, then low and high at its end. That
        // makes a run along the edge and b from the low cap to the high one, as weightsOf expects.
        constexpr unsigned patches[3][4] = {{0, 3, 1, 4}, {1, 4, 2, 5}, {2, 5, 0, 3}};
        for (int p = 0; p < 3; ++p) {
            PatchHit found[2];
            const int count = rayPatch(o, d, shell[patches[p][0]], shell[patches[p][1]], shell[patches[p][2]],
                                       shell[patches[p][3]], found);
            for (int h = 0; h < count; ++h) {
                faces[2 * p + h].a = found[h].a;
                faces[2 * p + h].t = found[h].t;
            }
            crossings += count;
            // With both caps and two sides missed, the last side is not tried.
            if (p == 1 && crossings == 0) return false;
        }
        // A graze through one face is no passage.
        if (crossings < 2) return false;
    }
    int entry = -1;
    int exit = -1;
    // Bulging sides can give more than two crossings; the outermost pair is taken, so the walk
    // spans the whole passage.
    for (int f = 0; f < FaceCount; ++f) {
        if (!(faces[f].t < kNone)) continue;
        if (entry < 0 || faces[f].t < faces[entry].t) entry = f;
        if (exit < 0 || faces[f].t > faces[exit].t) exit = f;
    }
    // An exit behind the origin means the whole shell lies behind it. A negative entry alone is
    // fine: the origin is inside the shell.
    if (entry < 0 || faces[exit].t < 0.0f) return false;
    // Sampled halfway through the shell: crossings at 2 and 4 measure the footprint at 3. The one
    // level then holds for the whole walk, so neighbouring cells share their corners.
    if (n == -1) n = getSubdivision(ray, (faces[entry].t + faces[exit].t) / 2.0f);
    if (n < 1) n = 1;

    float w[3];
    weightsOf(entry, faces[entry], w);
    Cell cell = cellOf(w[0], w[1], w[2], n);
    weightsOf(exit, faces[exit], w);
    const Cell last = cellOf(w[0], w[1], w[2], n);
    const bool inverted = cell.i + cell.j + cell.k == n - 2;

    const float scale = 1.0f / static_cast<float>(n);
    const auto at = [scale](int32_t a, int32_t b) {
        return Vec2<float>(static_cast<float>(a) * scale, static_cast<float>(b) * scale);
    };
    const int32_t j = cell.j;
    const int32_t i = cell.i;
    Vec2<float> start[3];
    int dir = 0;
    // The first two corners form the edge the ray came in over and the third is the newest one.
    // The direction is that of the step that would have led into this cell, so the loop can treat
    // the start like any later cell.
    const auto set = [&start, &dir](Vec2<float> a, Vec2<float> b, Vec2<float> c, int direction) {
        start[0] = a;
        start[1] = b;
        start[2] = c;
        dir = direction;
    };
    int code = -1;
    // Entry and exit share a cell, so one micro-triangle is tested and the loop ends before the
    // direction is used.
    if (cell.k == last.k && cell.j == last.j && cell.i == last.i) {
        if (inverted)
            set(at(j, i + 1), at(j + 1, i), at(j + 1, i + 1), 0);
        else
            set(at(j, i), at(j + 1, i), at(j, i + 1), 0);
    } else if (entry <= PatchA2) {
        // Entering through a side of the shell fixes the first edge: it lies on that side, and the
        // newest corner is the one opposite.
        code = 0;
    } else if (entry <= PatchB2) {
        code = 1;
    } else if (entry <= PatchC2) {
        code = 2;
    } else {
        // The three sign codes form a base-3 number from 0 to 26. An offset of (1, 0, -2) gives
        // the digits 1, 0, 2 and so index 11. Index 0 means the same cell and was handled above.
        const int s = (signCode(last.k - cell.k) * 3 + signCode(last.j - cell.j)) * 3 + signCode(last.i - cell.i);
        code = inverted ? kInvertedStart[s] + 3 : kUprightStart[s];
    }
    // Codes 0 to 2 start in an upright cell and 3 to 5 in an inverted one. In each case the third
    // corner is the one the step switch below would add for the given direction.
    switch (code) {
    case 0: set(at(j, i), at(j + 1, i), at(j, i + 1), 2); break;
    case 1: set(at(j + 1, i), at(j, i + 1), at(j, i), 0); break;
    case 2: set(at(j, i + 1), at(j, i), at(j + 1, i), 4); break;
    case 3: set(at(j + 1, i + 1), at(j, i + 1), at(j + 1, i), 5); break;
    case 4: set(at(j, i + 1), at(j + 1, i), at(j + 1, i + 1), 3); break;
    case 5: set(at(j + 1, i), at(j + 1, i + 1), at(j, i + 1), 1); break;
    default: break;
    }

    const DisplacementShaderInterface* shader = shaderOf(*triangle, *instance);
    Corner p1 = displaceCorner(*triangle, *instance, shader, this, ray, start[0]);
    Corner p2 = displaceCorner(*triangle, *instance, shader, this, ray, start[1]);
    Corner p3 = displaceCorner(*triangle, *instance, shader, this, ray, start[2]);
    for (int32_t steps = 0;;) {
        float b1;
        float b2;
        float t;
        // The minimum distance drops hits behind the origin, which cells near a negative entry can
        // produce, and hits right at the start of the ray.
        if (shellTriangle(o, d, p1.position, p2.position, p3.position, b1, b2, t, kEdgeSlack) && t > 0.001f) {
            const float b0 = 1.0f - b1 - b2;
            hit.distance = t;
            // Blends the lattice points of the corners, turning weights in the micro-triangle back
            // into coordinates of the full triangle.
            hit.u = b0 * p1.bary.x + b1 * p2.bary.x + b2 * p3.bary.x;
            hit.v = b0 * p1.bary.y + b1 * p2.bary.y + b2 * p3.bary.y;
            hit.primitive = triangle;
            hit.instance = instance;
            hit.source = this;
            hit.hasNormal = 1;
            // Every start and every step keeps the corners in the same winding, so this flat
            // normal faces the same side whichever way the walk arrived.
            hit.normal = unitOrZero(vec3Cross(p2.position - p1.position, p3.position - p1.position));
            return true;
        }
        // Checked after the test, so the exit cell is still examined.
        if (cell.k == last.k && cell.j == last.j && cell.i == last.i) return false;
        // Keep the corner on the ray's side of the newest corner's plane
        // through the ray, and turn towards the other.
        if (d.dot(vec3Cross(p3.normal, o - p3.position)) > 0.0f) {
            p1 = p3;
            dir = (dir + 1) % 6;
        } else {
            p2 = p3;
            dir = (dir + 5) % 6;
        }
        Vec2<float> next;
        // Even directions raise an index and lead into an upright cell, odd ones lower it and lead
        // into an inverted cell. As each turn changes the direction by one, the two kinds
        // alternate.
        switch (dir) {
        case 0: ++cell.k, next = at(cell.j, cell.i); break;
        case 1: --cell.j, next = at(cell.j, cell.i + 1); break;
        case 2: ++cell.i, next = at(cell.j, cell.i + 1); break;
        case 3: --cell.k, next = at(cell.j + 1, cell.i + 1); break;
        case 4: ++cell.j, next = at(cell.j + 1, cell.i); break;
        default: --cell.i, next = at(cell.j + 1, cell.i); break;
        }
        // The ray has left the lattice before reaching the expected exit cell, which counts as a
        // miss.
        if (cell.k < 0 || cell.j < 0 || cell.i < 0 || cell.k >= n || cell.j >= n || cell.i >= n) return false;
        p3 = displaceCorner(*triangle, *instance, shader, this, ray, next);
        // Bounds a walk that passes its exit cell without leaving the lattice. At n = 4 it gives
        // up on step 14.
        if (++steps > 3 * n + 1) {
            printMessage(ERROR, kChannelGeneral, "TRAVERSAL ABORTED : m_subDivision : %d", n);
            return false;
        }
    }
}

// Uses the fixed maximum lattice even when the shader asks for level of detail, so the result does
// not depend on the ray's footprint. Position and normal come out in world space.
void getMicroTrianglePointNormal(const Ray& ray, const DisplacementShaderInterface* shader, const Instance& instance,
                                 const Triangle& triangle, const Vec2<float>& bary, Vec3<float>& position,
                                 Vec3<float>& normal) {
    const int32_t settingsMax = microTriangleSettingsOf(shader).maxTriangles;
    const int32_t n = settingsMax < 1 ? 1 : settingsMax;
    const float fn = static_cast<float>(n);
    const auto f = static_cast<int32_t>(fn * bary.x);
    const auto e = static_cast<int32_t>(fn * bary.y);
    // At n = 4, the point (0.4, 0.4) gives indices 1, 1 and 0, which sum to 2 and mark an inverted
    // cell; (0.3, 0.3) gives 1, 1 and 1 and is upright.
    const bool inverted = static_cast<int32_t>(fn * (1.0f - bary.x - bary.y)) + e + f == n - 2;
    const auto at = [fn](int32_t a, int32_t b) {
        return Vec2<float>(static_cast<float>(a) / fn, static_cast<float>(b) / fn);
    };
    const Vec2<float> a = inverted ? at(f, e + 1) : at(f, e);
    const Vec2<float> b = at(f + 1, e);
    const Vec2<float> c = inverted ? at(f + 1, e + 1) : at(f, e + 1);
    const V3 pa = displaceCorner(triangle, instance, shader, nullptr, ray, a).position;
    const V3 pb = displaceCorner(triangle, instance, shader, nullptr, ray, b).position;
    const V3 pc = displaceCorner(triangle, instance, shader, nullptr, ray, c).position;
    normal = unitOrZero(vec3Cross(pb - pa, pc - pa));
    float s;
    float r;
    if (inverted) {
        // Inverted cells are measured back from c, with s the weight of a and r that of b. For
        // (0.4, 0.4) at n = 4, c is (0.5, 0.5) and both weights are 0.1 / 0.25 = 0.4, leaving 0.2
        // for c.
        s = (c.x - bary.x) / (c.x - a.x);
        r = (c.y - bary.y) / (c.y - b.y);
    } else {
        s = (bary.x - a.x) / (b.x - a.x);
        r = (bary.y - a.y) / (c.y - a.y);
    }
    // Only reports; the position is still computed from these weights.
    if (!(s >= 0.0f) || !(r >= 0.0f))
        printMessage(ERROR, kChannelGeneral, "Negative uv's in getMicroTrianglePointNormal()");
    position = inverted ? pc * (1.0f - s - r) + pa * s + pb * r : pa * (1.0f - s - r) + pb * s + pc * r;
}

// Signed distance from the flat triangle to its curved PN surface at one point. It is 0 at the
// three corners, where both surfaces meet.
float computePNTriangleOffset(const Vec2<float>& bary, const Triangle& triangle, const Instance& instance) {
    V3 local[TriangleCache::kControlPointCount];
    const V3* points = local;
    TLSData* data = getThreadData();
    if (TriangleCache* cache = data ? data->triangleCache : nullptr) {
        bool cached = false;
        TriangleCache::Entry& entry = cache->lookup(&triangle, cached);
        // A new entry is filled in place, and the points are used up below before another lookup
        // could reuse the slot.
        if (!cached) controlPoints(triangle, entry.points);
        points = entry.points;
    } else {
        controlPoints(triangle, local);
    }
    const float u = bary.x;
    const float v = bary.y;
    const float w = 1.0f - u - v;
    // The cubic Bernstein form, with factors 1 for corners, 3 for edge points and 6 for the
    // centre. In the middle of the triangle these add up to 3/27 + 18/27 + 6/27 = 1.
    const V3 curved = points[0] * (w * w * w) + points[1] * (u * u * u) + points[2] * (v * v * v) +
                      (points[4] * (w * w * u) + points[6] * (u * u * w) + points[3] * (w * w * v) +
                       points[8] * (u * u * v) + points[5] * (v * v * w) + points[7] * (v * v * u)) *
                          3.0f +
                      points[9] * (6.0f * w * u * v);
    const V3 delta = curved - triangle.interpolatePosition(bary);
    // The length is taken after the instance transform, so scaling counts, while the sign comes
    // from object space, where the delta and the normal belong together.
    const float distance = instance.transformVector(delta).length();
    return delta.dot(triangle.interpolateNormal(bary)) < 0.0f ? -distance : distance;
}

MicroTriangleSettings microTriangleSettingsOf(const DisplacementShaderInterface* shader) {
    // A cross-cast: the settings live beside the shader interface in the
    // implementation, not in the interface every shader implements.
    const auto* carrier = dynamic_cast<const MicroTriangleSettingsInterface*>(shader);
    // Casting a null shader gives null, so a missing shader and one without these settings both
    // get the defaults.
    return carrier ? carrier->getMicroTriangleSettings() : MicroTriangleSettings();
}

} // namespace kx
