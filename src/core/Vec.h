// The renderer's small vector value types and its axis-aligned box. All
// operations are inline value computations: nothing allocates, nothing
// fails, nothing is shared. Named operations are free functions (vec3Add,
// vec3Normalize, ...); the others are members and operators.
#pragma once

#include "core/TextForms.h"

#include <cmath>
#include <concepts>
#include <cstdint>
#include <string>

namespace kx {

// Root and magnitude per component type. The integer forms go through
// single-precision floats and truncate.
inline float vecSqrt(float v) { return std::sqrt(v); }
inline double vecSqrt(double v) { return std::sqrt(v); }
inline int vecSqrt(int v) { return static_cast<int>(std::sqrt(static_cast<float>(v))); }
inline float vecAbs(float v) { return std::fabs(v); }
inline double vecAbs(double v) { return std::fabs(v); }
inline int vecAbs(int v) { return static_cast<int>(std::fabs(static_cast<float>(v))); }

// The factor of every normalisation: the root in the component precision,
// its reciprocal formed in double precision. `lengthSquared` must be > 0.
template <std::floating_point T>
inline T reciprocalLength(T lengthSquared) {
    return static_cast<T>(1.0 / static_cast<double>(vecSqrt(lengthSquared)));
}

// c - floor(c), in [0, 1] for finite c (the result is 0 for values too large
// to have a fraction).
template <std::floating_point T>
inline T fractionalPart(T c) {
    return c - std::floor(c);
}

// Two components: UVs and filter sizes (float, double), pixel and tile
// coordinates and resolutions (int).
template <typename T>
struct Vec2 {
    T x = 0;
    T y = 0;

    constexpr Vec2() = default;
    constexpr Vec2(T x, T y) : x(x), y(y) {}

    void set(T nx, T ny) {
        x = nx;
        y = ny;
    }

    // 0 = x, 1 = y; other indices are the caller's error.
    T& operator[](uint16_t i) { return (&x)[i]; }
    const T& operator[](uint16_t i) const { return (&x)[i]; }
    T* data() { return &x; }
    const T* data() const { return &x; }

    Vec2 operator+(const Vec2& o) const { return Vec2(x + o.x, y + o.y); }
    Vec2 operator-(const Vec2& o) const { return Vec2(x - o.x, y - o.y); }
    Vec2 operator-() const { return Vec2(-x, -y); }
    Vec2 operator*(T s) const { return Vec2(s * x, s * y); }
    Vec2& operator+=(const Vec2& o) {
        x += o.x;
        y += o.y;
        return *this;
    }
    Vec2& operator-=(const Vec2& o) {
        x -= o.x;
        y -= o.y;
        return *this;
    }
    Vec2& operator*=(T s) {
        x *= s;
        y *= s;
        return *this;
    }
    bool operator==(const Vec2&) const = default;

    T dot(const Vec2& o) const { return x * o.x + y * o.y; }
    T lengthSquared() const { return x * x + y * y; }
    T length() const { return vecSqrt(lengthSquared()); }

    // Unit length in place; a zero (or NaN) vector is left unchanged.
    Vec2& normalize()
        requires std::floating_point<T>
    {
        const T len2 = lengthSquared();
        if (len2 > 0) *this *= reciprocalLength(len2);
        return *this;
    }

    // t * this + (1 - t) * other: the weight belongs to this vector.
    Vec2 blend(const Vec2& other, T t) const {
        return Vec2(t * x + (1 - t) * other.x, t * y + (1 - t) * other.y);
    }

    // Each component becomes its fractional part, in place.
    Vec2& frac()
        requires std::floating_point<T>
    {
        x = fractionalPart(x);
        y = fractionalPart(y);
        return *this;
    }
};

// Three components: the one point, direction and normal type (float), and
// integer cell coordinates (int).
template <typename T>
struct Vec3 {
    T x = 0;
    T y = 0;
    T z = 0;

    constexpr Vec3() = default;
    constexpr Vec3(T x, T y, T z) : x(x), y(y), z(z) {}

    void set(T nx, T ny, T nz) {
        x = nx;
        y = ny;
        z = nz;
    }

    // 0 = x, 1 = y, 2 = z; other indices are the caller's error.
    T& operator[](uint16_t i) { return (&x)[i]; }
    const T& operator[](uint16_t i) const { return (&x)[i]; }
    // The components are consecutive, so arrays of vectors read as arrays of T.
    T* data() { return &x; }
    const T* data() const { return &x; }

    Vec3 operator+(const Vec3& o) const { return Vec3(x + o.x, y + o.y, z + o.z); }
    Vec3 operator-(const Vec3& o) const { return Vec3(x - o.x, y - o.y, z - o.z); }
    Vec3 operator-() const { return Vec3(-x, -y, -z); }
    Vec3 operator*(T s) const { return Vec3(s * x, s * y, s * z); }
    // One reciprocal, three products.
    Vec3 operator/(T s) const { return *this * (T(1) / s); }
    Vec3& operator+=(const Vec3& o) {
        x += o.x;
        y += o.y;
        z += o.z;
        return *this;
    }
    Vec3& operator-=(const Vec3& o) {
        x -= o.x;
        y -= o.y;
        z -= o.z;
        return *this;
    }
    Vec3& operator*=(T s) {
        x *= s;
        y *= s;
        z *= s;
        return *this;
    }
    bool operator==(const Vec3&) const = default;

    T dot(const Vec3& o) const { return x * o.x + y * o.y + z * o.z; }
    T lengthSquared() const { return x * x + y * y + z * z; }
    T length() const { return vecSqrt(lengthSquared()); }

    // t * this + (1 - t) * other: the weight belongs to this vector.
    Vec3 blend(const Vec3& other, T t) const {
        return Vec3(t * x + (1 - t) * other.x, t * y + (1 - t) * other.y, t * z + (1 - t) * other.z);
    }

    // Each component becomes its fractional part, in place.
    Vec3& frac()
        requires std::floating_point<T>
    {
        x = fractionalPart(x);
        y = fractionalPart(y);
        z = fractionalPart(z);
        return *this;
    }

    // True when no component is infinite or NaN.
    bool isFinite() const
        requires std::floating_point<T>
    {
        return std::isfinite(x) && std::isfinite(y) && std::isfinite(z);
    }

    // target - tolerance < length < target + tolerance (both bounds strict).
    bool isLengthInBand(T target, T tolerance) const {
        const T len = length();
        return target - tolerance < len && len < target + tolerance;
    }

    // For a unit vector p = *this: q and r with p, q, r mutually perpendicular
    // and r = p x q. p is unchanged.
    void coordinateSystem(Vec3& q, Vec3& r) const
        requires std::floating_point<T>;
};

// Four floats e0..e3.
struct Vec4 {
    float e0 = 0;
    float e1 = 0;
    float e2 = 0;
    float e3 = 0;

    constexpr Vec4() = default;
    constexpr Vec4(float e0, float e1, float e2, float e3) : e0(e0), e1(e1), e2(e2), e3(e3) {}

    void set(float n0, float n1, float n2, float n3) {
        e0 = n0;
        e1 = n1;
        e2 = n2;
        e3 = n3;
    }

    // 0 to 3; other indices are the caller's error.
    float& operator[](uint16_t i) { return (&e0)[i]; }
    const float& operator[](uint16_t i) const { return (&e0)[i]; }
    float* data() { return &e0; }
    const float* data() const { return &e0; }

    // Exchanges elements i and j.
    void swapElements(uint16_t i, uint16_t j) {
        const float t = (*this)[i];
        (*this)[i] = (*this)[j];
        (*this)[j] = t;
    }

    // e0 p.x + e1 p.y + e2 p.z + e3 w: a plane or row applied to (p, w).
    float dot(const Vec3<float>& p, float w) const { return e0 * p.x + e1 * p.y + e2 * p.z + e3 * w; }
    float lengthSquared() const { return e0 * e0 + e1 * e1 + e2 * e2 + e3 * e3; }
    float length() const { return std::sqrt(lengthSquared()); }

    // Unit length in place; unchanged unless the squared length is > 0.
    Vec4& normalize() {
        const float len2 = lengthSquared();
        if (len2 > 0) {
            const float r = reciprocalLength(len2);
            e0 *= r;
            e1 *= r;
            e2 *= r;
            e3 *= r;
        }
        return *this;
    }

    Vec4 operator-() const { return Vec4(-e0, -e1, -e2, -e3); }
    // Element-wise quotient (four divisions).
    Vec4 operator/(const Vec4& o) const { return Vec4(e0 / o.e0, e1 / o.e1, e2 / o.e2, e3 / o.e3); }
};

} // namespace kx

// Named operations of Vec2 (the i-forms are those of the int instance).

template <typename T>
inline kx::Vec2<T> vec2Add(const kx::Vec2<T>& a, const kx::Vec2<T>& b) {
    return a + b;
}
template <typename T>
inline kx::Vec2<T> vec2Sub(const kx::Vec2<T>& a, const kx::Vec2<T>& b) {
    return a - b;
}
template <typename T>
inline kx::Vec2<T> vec2Mul(const kx::Vec2<T>& a, const kx::Vec2<T>& b) {
    return kx::Vec2<T>(a.x * b.x, a.y * b.y);
}
template <typename T>
inline kx::Vec2<T> vec2Scale(const kx::Vec2<T>& v, T s) {
    return v * s;
}
inline kx::Vec2<int> vec2iAdd(const kx::Vec2<int>& a, const kx::Vec2<int>& b) { return a + b; }
inline kx::Vec2<int> vec2iSub(const kx::Vec2<int>& a, const kx::Vec2<int>& b) { return a - b; }

// "(x, y)"; floating components with six significant digits.
inline std::string vec2ToString(const kx::Vec2<float>& v) { return kx::formatTuple(v.data(), 2); }
inline std::string vec2ToString(const kx::Vec2<double>& v) { return kx::formatTuple(v.data(), 2); }
inline std::string vec2iToString(const kx::Vec2<int>& v) { return kx::formatTuple(v.data(), 2); }

// Named operations of Vec3.

template <typename T>
inline kx::Vec3<T> vec3Copy(const kx::Vec3<T>& v) {
    return v;
}
template <typename T>
inline kx::Vec3<T> vec3Add(const kx::Vec3<T>& a, const kx::Vec3<T>& b) {
    return a + b;
}
template <typename T>
inline kx::Vec3<T> vec3Sub(const kx::Vec3<T>& a, const kx::Vec3<T>& b) {
    return a - b;
}
inline kx::Vec3<int> vec3iSub(const kx::Vec3<int>& a, const kx::Vec3<int>& b) { return a - b; }
template <typename T>
inline kx::Vec3<T> vec3Negate(const kx::Vec3<T>& v) {
    return -v;
}
template <typename T>
inline kx::Vec3<T> vec3Scale(const kx::Vec3<T>& v, T s) {
    return v * s;
}
// The vector times 1/s, the reciprocal formed once.
template <typename T>
inline kx::Vec3<T> vec3DivScalar(const kx::Vec3<T>& v, T s) {
    return v / s;
}
template <typename T>
inline kx::Vec3<T> vec3Mul(const kx::Vec3<T>& a, const kx::Vec3<T>& b) {
    return kx::Vec3<T>(a.x * b.x, a.y * b.y, a.z * b.z);
}
// Three true divisions.
template <typename T>
inline kx::Vec3<T> vec3Div(const kx::Vec3<T>& a, const kx::Vec3<T>& b) {
    return kx::Vec3<T>(a.x / b.x, a.y / b.y, a.z / b.z);
}
template <typename T>
inline kx::Vec3<T> vec3Cross(const kx::Vec3<T>& a, const kx::Vec3<T>& b) {
    return kx::Vec3<T>(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

// Unit length in place; a zero (or NaN) vector is left unchanged.
inline kx::Vec3<float>& vec3Normalize(kx::Vec3<float>& v) {
    const float len2 = v.lengthSquared();
    if (len2 > 0) v *= kx::reciprocalLength(len2);
    return v;
}

// Unit-length copy; a zero (or NaN) vector gives (0, 0, 0).
inline kx::Vec3<float> vec3Normalized(const kx::Vec3<float>& v) {
    const float len2 = v.lengthSquared();
    if (len2 > 0) return v * kx::reciprocalLength(len2);
    return kx::Vec3<float>(0, 0, 0);
}

// A unit vector perpendicular to v: the component of smallest magnitude (the
// later one on ties) becomes 0, the other two swap and the first is negated.
inline kx::Vec3<float> vec3Perpendicular(const kx::Vec3<float>& v) {
    const float ax = std::fabs(v.x);
    const float ay = std::fabs(v.y);
    const float az = std::fabs(v.z);
    kx::Vec3<float> r;
    if (ax >= ay)
        r = ay >= az ? kx::Vec3<float>(-v.y, v.x, 0) : kx::Vec3<float>(-v.z, 0, v.x);
    else
        r = ax >= az ? kx::Vec3<float>(-v.y, v.x, 0) : kx::Vec3<float>(0, -v.z, v.y);
    return vec3Normalize(r);
}

// "(x, y, z)"; floating components with six significant digits.
inline std::string vec3ToString(const kx::Vec3<float>& v) { return kx::formatTuple(v.data(), 3); }
inline std::string vec3ToString(const kx::Vec3<int>& v) { return kx::formatTuple(v.data(), 3); }

template <typename T>
inline void kx::Vec3<T>::coordinateSystem(Vec3& q, Vec3& r) const
    requires std::floating_point<T>
{
    if (vecAbs(x) > vecAbs(y)) {
        const T inv = T(1) / vecSqrt(x * x + z * z);
        q = Vec3(-z * inv, 0, x * inv);
    } else {
        const T inv = T(1) / vecSqrt(y * y + z * z);
        q = Vec3(0, z * inv, -y * inv);
    }
    r = vec3Cross(*this, q);
}

namespace kx {

// The frame (s, t, n) around a unit normal n: s and t are the q and r of
// n's coordinate system.
struct NormalFrame {
    Vec3<float> s;
    Vec3<float> t;
    Vec3<float> n;

    explicit NormalFrame(const Vec3<float>& normal) : n(normal) { normal.coordinateSystem(s, t); }
};

} // namespace kx

// Axis-aligned box; valid when min <= max on every axis (not checked). A box
// grown from nothing starts at min = +FLT_MAX, max = -FLT_MAX.
struct BBox {
    kx::Vec3<float> min;
    kx::Vec3<float> max;

    constexpr BBox() = default;
    constexpr BBox(const kx::Vec3<float>& min, const kx::Vec3<float>& max) : min(min), max(max) {}

    kx::Vec3<float> getExtent() const { return max - min; }
    kx::Vec3<float> getCenter() const { return (min + max) * 0.5f; }
    kx::Vec3<float> getHalfExtent() const { return (max - min) * 0.5f; }

    // Both faces count as inside.
    bool contains(const kx::Vec3<float>& p) const {
        return min.x <= p.x && p.x <= max.x && min.y <= p.y && p.y <= max.y && min.z <= p.z && p.z <= max.z;
    }
    // Both corners of `b` inside this box.
    bool containsBox(const BBox& b) const { return contains(b.min) && contains(b.max); }
    // Touching boxes overlap.
    bool overlaps(const BBox& b) const {
        return b.max.x >= min.x && max.x >= b.min.x && b.max.y >= min.y && max.y >= b.min.y && b.max.z >= min.z &&
               max.z >= b.min.z;
    }
    // 0, 1 or 2 for the longest side; a later axis wins only when strictly
    // longer, so a cube gives 0.
    int getLargestAxis() const {
        const kx::Vec3<float> e = getExtent();
        int axis = e.y > e.x ? 1 : 0;
        if (e.z > e[static_cast<uint16_t>(axis)]) axis = 2;
        return axis;
    }

    // Scales the box by `scale` about its centre, then pads every axis thinner
    // than `minSize` by `minSize` on both sides, and by at least one float
    // step of its bounds, so that a thin axis far from the origin (where
    // minSize is below one step) does not stay flat.
    void scaleAndPad(float minSize, float scale) {
        const kx::Vec3<float> c = getCenter();
        const kx::Vec3<float> h = getHalfExtent();
        for (uint16_t i = 0; i < 3; ++i) {
            const float pad = max[i] - min[i] >= minSize ? 0.0f : minSize;
            const float k = scale * h[i];
            const float lo = min[i];
            const float hi = max[i];
            // The sums in double precision, rounded once when stored.
            min[i] = static_cast<float>(static_cast<double>(c[i]) - k - pad);
            max[i] = static_cast<float>(static_cast<double>(c[i]) + k + pad);
            if (pad > 0.0f) {
                const float below = std::nextafter(lo, -INFINITY);
                const float above = std::nextafter(hi, INFINITY);
                if (min[i] > below) min[i] = below;
                if (max[i] < above) max[i] = above;
            }
        }
    }
};

// Whether the plane normal . x + d = 0 meets the box centred at the origin
// with half sides `halfSize`: the corner nearest along the normal must not
// lie above the plane, and the farthest must not lie below it.
inline bool planeBoxOverlap(const float normal[3], float d, const float halfSize[3]) {
    float vmin[3];
    float vmax[3];
    for (int q = 0; q < 3; ++q) {
        vmin[q] = normal[q] > 0.0f ? -halfSize[q] : halfSize[q];
        vmax[q] = -vmin[q];
    }
    if (normal[0] * vmin[0] + normal[1] * vmin[1] + normal[2] * vmin[2] + d > 0.0f) return false;
    return normal[0] * vmax[0] + normal[1] * vmax[1] + normal[2] * vmax[2] + d >= 0.0f;
}
