// The renderer's 4x4 transform and 3x3 rotation matrices. Elements are stored
// column by column (row r, column c at index N*c + r), vectors are columns
// (M*p; A*B applies B first), and the constructors that take every element
// take them in row order. Angles are in radians. Named operations are free
// functions (mtx4Mul, mtx4Invert, ...); the others are members and operators.
#pragma once

#include "core/Vec.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

namespace kx {

namespace matrixdetail {

// The helpers below work on the upper-left 3x3 block of a column-major
// array whose columns are `stride` floats apart (3 or 4).

template <int N>
inline void multiply(const float* a, const float* b, float* out) {
    for (int c = 0; c < N; ++c)
        for (int r = 0; r < N; ++r) {
            float sum = 0.0f;
            for (int k = 0; k < N; ++k) sum += a[N * k + r] * b[N * c + k];
            out[N * c + r] = sum;
        }
}

inline float determinant3(const float* m, int stride) {
    const float* c0 = m;
    const float* c1 = m + stride;
    const float* c2 = m + 2 * stride;
    return c0[0] * c1[1] * c2[2] + c1[0] * c2[1] * c0[2] + c2[0] * c0[1] * c1[2] - c2[0] * c1[1] * c0[2] -
           c1[0] * c0[1] * c2[2] - c0[0] * c2[1] * c1[2];
}

// Rotation about x (axis 0), y (1) or z (2); the rest of the block is left.
inline void writeAxisRotation(float* m, int stride, int axis, float angle) {
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    const int i = (axis + 1) % 3;
    const int j = (axis + 2) % 3;
    m[stride * i + i] = c;
    m[stride * j + i] = -s;
    m[stride * i + j] = s;
    m[stride * j + j] = c;
}

// The rotation of quaternion (qx, qy, qz, qw) with factor f (2 / its squared
// norm, or 2 for a unit quaternion taken as it is).
inline void writeQuaternion(float* m, int stride, float qx, float qy, float qz, float qw, float f) {
    auto at = [m, stride](int r, int c) -> float& { return m[stride * c + r]; };
    at(0, 0) = 1.0f - f * (qy * qy + qz * qz);
    at(0, 1) = f * (qx * qy - qz * qw);
    at(0, 2) = f * (qx * qz + qy * qw);
    at(1, 0) = f * (qx * qy + qz * qw);
    at(1, 1) = 1.0f - f * (qx * qx + qz * qz);
    at(1, 2) = f * (qy * qz - qx * qw);
    at(2, 0) = f * (qx * qz - qy * qw);
    at(2, 1) = f * (qy * qz + qx * qw);
    at(2, 2) = 1.0f - f * (qx * qx + qy * qy);
}

// The rotation about the unit `axis` through its quaternion; the factor
// 2 / |q|^2 only corrects small deviations of |q| from 1 and is formed in
// double precision when `doubleFactor` (the 3x3 form), else in single.
inline void writeAxisAngle(float* m, int stride, const Vec3<float>& axis, float angle, bool doubleFactor) {
    const float h = angle * 0.5f;
    const float s = std::sin(h);
    const float qx = s * axis.x, qy = s * axis.y, qz = s * axis.z, qw = std::cos(h);
    const float n = qx * qx + qy * qy + qz * qz + qw * qw;
    float f = 0.0f;
    if (n > 0.0f) f = doubleFactor ? static_cast<float>(2.0 / static_cast<double>(n)) : 2.0f / n;
    writeQuaternion(m, stride, qx, qy, qz, qw, f);
}

// The rotation taking unit vector a to unit vector b. The block must hold the
// identity on entry (kept for nearly equal vectors).
inline void writeRotationBetween(float* m, int stride, const Vec3<float>& a, const Vec3<float>& b) {
    auto at = [m, stride](int r, int c) -> float& { return m[stride * c + r]; };
    const float d = a.dot(b);
    if (static_cast<double>(d) > 0.99999) return;
    if (static_cast<double>(d) >= -0.99999) {
        const Vec3<float> v = vec3Cross(a, b);
        const float h = (1.0f - d) / v.dot(v);
        at(0, 0) = h * v.x * v.x + d;
        at(0, 1) = h * v.x * v.y - v.z;
        at(0, 2) = h * v.x * v.z + v.y;
        at(1, 0) = h * v.x * v.y + v.z;
        at(1, 1) = h * v.y * v.y + d;
        at(1, 2) = h * v.y * v.z - v.x;
        at(2, 0) = h * v.x * v.z - v.y;
        at(2, 1) = h * v.y * v.z + v.x;
        at(2, 2) = h * v.z * v.z + d;
        return;
    }
    // Opposite vectors: a half turn about an axis q perpendicular to a.
    Vec3<float> u = static_cast<double>(a.y * a.y + a.z * a.z) >= 1e-7 ? Vec3<float>(0, a.z, -a.y)
                                                                         : Vec3<float>(-a.z, 0, a.x);
    vec3Normalize(u);
    const Vec3<float> q = vec3Cross(u, a);
    for (uint16_t c = 0; c < 3; ++c)
        for (uint16_t r = 0; r < 3; ++r) at(r, c) = q[r] * q[c] - a[r] * a[c] - u[r] * u[c];
}

} // namespace matrixdetail

// 3x3 matrix of rotations, local frames and UV transforms.
class Mtx3 {
public:
    float m[9]; // (r, c) at 3c + r

    // The identity.
    constexpr Mtx3() : m{1, 0, 0, 0, 1, 0, 0, 0, 1} {}
    // Elements in row order.
    constexpr Mtx3(float m00, float m01, float m02, float m10, float m11, float m12, float m20, float m21, float m22)
        : m{m00, m10, m20, m01, m11, m21, m02, m12, m22} {}

    Mtx3& setIdentity() { return *this = Mtx3(); }
    // Stores `value` at storage index 3i + j (column i, row j).
    void setElement(uint32_t i, uint32_t j, float value) { m[3 * i + j] = value; }

    float& operator()(int r, int c) { return m[3 * c + r]; }
    float operator()(int r, int c) const { return m[3 * c + r]; }

    Mtx3 operator+(const Mtx3& o) const {
        Mtx3 out;
        for (int i = 0; i < 9; ++i) out.m[i] = m[i] + o.m[i];
        return out;
    }
    Mtx3 operator-(const Mtx3& o) const {
        Mtx3 out;
        for (int i = 0; i < 9; ++i) out.m[i] = m[i] - o.m[i];
        return out;
    }
    Mtx3 operator-() const {
        Mtx3 out;
        for (int i = 0; i < 9; ++i) out.m[i] = -m[i];
        return out;
    }
    // this * o.
    Mtx3 operator*(const Mtx3& o) const {
        Mtx3 out;
        matrixdetail::multiply<3>(m, o.m, out.m);
        return out;
    }
    Mtx3& operator+=(const Mtx3& o) { return *this = *this + o; }
    Mtx3& operator-=(const Mtx3& o) { return *this = *this - o; }
    // this = this * o.
    Mtx3& operator*=(const Mtx3& o) { return *this = *this * o; }
    bool operator==(const Mtx3&) const = default;

    // Each replaces the matrix by a rotation about that axis; positive angles
    // turn counter-clockwise seen from the positive axis.
    Mtx3& setRotationX(float angle) { return setCoordinateAxisRotation(0, angle); }
    Mtx3& setRotationY(float angle) { return setCoordinateAxisRotation(1, angle); }
    Mtx3& setRotationZ(float angle) { return setCoordinateAxisRotation(2, angle); }

    // Replaces the matrix by the rotation about the unit `axis`.
    Mtx3& setAxisRotation(const Vec3<float>& axis, float angle) {
        matrixdetail::writeAxisAngle(m, 3, axis, angle, true);
        return *this;
    }

    // Replaces the matrix by diag(sx, sy, sz).
    Mtx3& setScale(float sx, float sy, float sz) { return *this = Mtx3(sx, 0, 0, 0, sy, 0, 0, 0, sz); }

    Mtx3& transpose() {
        std::swap(m[1], m[3]);
        std::swap(m[2], m[6]);
        std::swap(m[5], m[7]);
        return *this;
    }

    float determinant() const { return matrixdetail::determinant3(m, 3); }

private:
    Mtx3& setCoordinateAxisRotation(int axis, float angle) {
        setIdentity();
        matrixdetail::writeAxisRotation(m, 3, axis, angle);
        return *this;
    }
};

template <typename T>
class Mtx4;

// 4x4 transform of instances, cameras and settings; translation in elements
// 12, 13, 14. Only the float instance exists.
template <>
class Mtx4<float> {
public:
    float m[16]; // (r, c) at 4c + r

    // The identity.
    constexpr Mtx4() : m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1} {}
    // Elements in row order: the first four land in elements 0, 4, 8, 12.
    constexpr Mtx4(float m00, float m01, float m02, float m03, float m10, float m11, float m12, float m13, float m20,
                   float m21, float m22, float m23, float m30, float m31, float m32, float m33)
        : m{m00, m10, m20, m30, m01, m11, m21, m31, m02, m12, m22, m32, m03, m13, m23, m33} {}
    // The 3x3 block in the upper left, the identity's last row and column.
    explicit constexpr Mtx4(const Mtx3& a)
        : m{a.m[0], a.m[1], a.m[2], 0, a.m[3], a.m[4], a.m[5], 0, a.m[6], a.m[7], a.m[8], 0, 0, 0, 0, 1} {}

    // Elements in row order.
    void set(float m00, float m01, float m02, float m03, float m10, float m11, float m12, float m13, float m20,
             float m21, float m22, float m23, float m30, float m31, float m32, float m33) {
        *this = Mtx4(m00, m01, m02, m03, m10, m11, m12, m13, m20, m21, m22, m23, m30, m31, m32, m33);
    }
    Mtx4& setIdentity() { return *this = Mtx4(); }

    float& operator()(int r, int c) { return m[4 * c + r]; }
    float operator()(int r, int c) const { return m[4 * c + r]; }

    Mtx4 operator+(const Mtx4& o) const {
        Mtx4 out;
        for (int i = 0; i < 16; ++i) out.m[i] = m[i] + o.m[i];
        return out;
    }
    Mtx4 operator-(const Mtx4& o) const {
        Mtx4 out;
        for (int i = 0; i < 16; ++i) out.m[i] = m[i] - o.m[i];
        return out;
    }
    Mtx4 operator-() const {
        Mtx4 out;
        for (int i = 0; i < 16; ++i) out.m[i] = -m[i];
        return out;
    }
    // this * o.
    Mtx4 operator*(const Mtx4& o) const {
        Mtx4 out;
        matrixdetail::multiply<4>(m, o.m, out.m);
        return out;
    }
    Mtx4& operator+=(const Mtx4& o) { return *this = *this + o; }
    Mtx4& operator-=(const Mtx4& o) { return *this = *this - o; }
    // this = this * o.
    Mtx4& operator*=(const Mtx4& o) { return *this = *this * o; }
    bool operator==(const Mtx4&) const = default;

    // Each replaces the matrix by a rotation about that axis; positive angles
    // turn counter-clockwise seen from the positive axis.
    Mtx4& setRotationX(float angle) { return setCoordinateAxisRotation(0, angle); }
    Mtx4& setRotationY(float angle) { return setCoordinateAxisRotation(1, angle); }
    Mtx4& setRotationZ(float angle) { return setCoordinateAxisRotation(2, angle); }

    // Replace the matrix by the translation t (the identity with elements
    // 12, 13, 14 set) or by the scale diag(sx, sy, sz, 1).
    Mtx4& setTranslation(const Vec3<float>& t) { return setTranslation(t.x, t.y, t.z); }
    Mtx4& setTranslation(float tx, float ty, float tz) {
        setIdentity();
        m[12] = tx;
        m[13] = ty;
        m[14] = tz;
        return *this;
    }
    Mtx4& setScale(const Vec3<float>& s) { return setScale(s.x, s.y, s.z); }
    Mtx4& setScale(float sx, float sy, float sz) {
        return *this = Mtx4(sx, 0, 0, 0, 0, sy, 0, 0, 0, 0, sz, 0, 0, 0, 0, 1);
    }

    Mtx4& transpose() {
        for (int c = 1; c < 4; ++c)
            for (int r = 0; r < c; ++r) std::swap(m[4 * c + r], m[4 * r + c]);
        return *this;
    }

    // Transposes the upper 3x3 only; row 3 and column 3 stay.
    Mtx4& transpose3x3() {
        std::swap(m[1], m[4]);
        std::swap(m[2], m[8]);
        std::swap(m[6], m[9]);
        return *this;
    }

    // Inverts in place a matrix whose upper 3x3 is a rotation: transposes it
    // and moves the translation to -R^T t. Element 15 becomes 1; elements 3,
    // 7 and 11 stay.
    Mtx4& invertRigid() {
        const Vec3<float> t = getTranslation();
        const Vec3<float> c0(m[0], m[1], m[2]);
        const Vec3<float> c1(m[4], m[5], m[6]);
        const Vec3<float> c2(m[8], m[9], m[10]);
        transpose3x3();
        m[12] = -t.dot(c0);
        m[13] = -t.dot(c1);
        m[14] = -t.dot(c2);
        m[15] = 1.0f;
        return *this;
    }

    // True when the six off-diagonal elements of the upper 3x3 are exactly 0.
    bool isDiagonal3x3() const {
        return m[1] == 0.0f && m[2] == 0.0f && m[4] == 0.0f && m[6] == 0.0f && m[8] == 0.0f && m[9] == 0.0f;
    }

    float determinant3x3() const { return matrixdetail::determinant3(m, 4); }

    Vec3<float> getTranslation() const { return Vec3<float>(m[12], m[13], m[14]); }

    // The upper-left 3x3.
    Mtx3 getMtx3() const { return Mtx3(m[0], m[4], m[8], m[1], m[5], m[9], m[2], m[6], m[10]); }

private:
    Mtx4& setCoordinateAxisRotation(int axis, float angle) {
        setIdentity();
        matrixdetail::writeAxisRotation(m, 4, axis, angle);
        return *this;
    }
};

} // namespace kx

// Named operations of Mtx4<float>.

inline kx::Mtx4<float> mtx4Mul(const kx::Mtx4<float>& a, const kx::Mtx4<float>& b) { return a * b; }

// Upper 3x3 times p plus the translation; no division by w.
inline kx::Vec3<float> mtx4TransformPoint(const kx::Mtx4<float>& t, const kx::Vec3<float>& p) {
    const float* m = t.m;
    return kx::Vec3<float>(m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12], m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
                           m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]);
}

// Upper 3x3 times v; the translation is ignored.
inline kx::Vec3<float> mtx4TransformVector(const kx::Mtx4<float>& t, const kx::Vec3<float>& v) {
    const float* m = t.m;
    return kx::Vec3<float>(m[0] * v.x + m[4] * v.y + m[8] * v.z, m[1] * v.x + m[5] * v.y + m[9] * v.z,
                           m[2] * v.x + m[6] * v.y + m[10] * v.z);
}

// M * (p, w), divided by the resulting w' unless |w'| < 1e-9, when the
// undivided (x', y', z') is returned.
inline kx::Vec3<float> mtx4TransformProjective(const kx::Mtx4<float>& t, const kx::Vec3<float>& p, float w) {
    const float* m = t.m;
    const kx::Vec3<float> r(m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12] * w,
                            m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13] * w,
                            m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14] * w);
    const float wp = m[3] * p.x + m[7] * p.y + m[11] * p.z + m[15] * w;
    if (std::fabs(static_cast<double>(wp)) >= 1e-9) return r * (1.0f / wp);
    return r;
}

// Replaces m by the rotation about the unit `axis` by `angle`.
inline kx::Mtx4<float>& mtx4SetAxisRotation(kx::Mtx4<float>& m, const kx::Vec3<float>& axis, float angle) {
    m.setIdentity();
    kx::matrixdetail::writeAxisAngle(m.m, 4, axis, angle, false);
    return m;
}

// Replaces m by the rotation of the unit quaternion (w, x, y, z), taken as it
// is (no normalisation).
inline kx::Mtx4<float>& mtx4FromQuaternion(kx::Mtx4<float>& m, float w, float x, float y, float z) {
    m.setIdentity();
    kx::matrixdetail::writeQuaternion(m.m, 4, x, y, z, w, 2.0f);
    return m;
}

// Replaces m by the transform taking a to c, b to d and a x b to c x d (for
// unit a perpendicular to b and unit c perpendicular to d).
inline kx::Mtx4<float>& mtx4AlignFrames(kx::Mtx4<float>& m, const kx::Vec3<float>& a, const kx::Vec3<float>& b,
                                        const kx::Vec3<float>& c, const kx::Vec3<float>& d) {
    const kx::Vec3<float> ab = vec3Cross(a, b);
    const kx::Vec3<float> cd = vec3Cross(c, d);
    const kx::Mtx4<float> toCanonical(a.x, a.y, a.z, 0, b.x, b.y, b.z, 0, ab.x, ab.y, ab.z, 0, 0, 0, 0, 1);
    const kx::Mtx4<float> fromCanonical(c.x, d.x, cd.x, 0, c.y, d.y, cd.y, 0, c.z, d.z, cd.z, 0, 0, 0, 0, 1);
    m = fromCanonical * toCanonical;
    return m;
}

// Replaces m by the perspective projection of vertical field of view `fovy`
// (radians), `aspect` (width / height) and the near and far planes.
inline kx::Mtx4<float>& mtx4SetPerspective(kx::Mtx4<float>& m, float fovy, float aspect, float nearPlane,
                                           float farPlane) {
    const float halfAngle = fovy * 0.5f;
    const auto top = static_cast<float>(std::tan(static_cast<double>(halfAngle)) * static_cast<double>(nearPlane));
    const float bottom = -top;
    const float right = top * aspect;
    const float left = -right;
    m = kx::Mtx4<float>(2.0f * nearPlane / (right - left), 0, (right + left) / (right - left), 0, //
                        0, 2.0f * nearPlane / (top - bottom), (top + bottom) / (top - bottom), 0,  //
                        0, 0, -(farPlane + nearPlane) / (farPlane - nearPlane),
                        nearPlane * farPlane * -2.0f / (farPlane - nearPlane), //
                        0, 0, -1, 0);
    return m;
}

// Replaces m by the orthographic projection of the given box.
inline kx::Mtx4<float>& mtx4SetOrtho(kx::Mtx4<float>& m, float left, float right, float bottom, float top,
                                     float nearPlane, float farPlane) {
    m = kx::Mtx4<float>(2.0f / (right - left), 0, 0, -(left + right) / (right - left), //
                        0, 2.0f / (top - bottom), 0, -(bottom + top) / (top - bottom), //
                        0, 0, -2.0f / (farPlane - nearPlane), -(nearPlane + farPlane) / (farPlane - nearPlane),
                        0, 0, 0, 1);
    return m;
}

// Inverts m in place. Returns false and leaves m unchanged when |det| is
// below 1e-7 (as a float) or det is NaN.
[[nodiscard]] bool mtx4Invert(kx::Mtx4<float>& m);

// True when no element deviates from the identity by more than 1e-5.
inline bool mtx4IsIdentity(const kx::Mtx4<float>& m) {
    for (int i = 0; i < 16; ++i) {
        const float deviation = i % 5 == 0 ? std::fabs(m.m[i] - 1.0f) : std::fabs(m.m[i]);
        if (static_cast<double>(deviation) > 1e-5) return false;
    }
    return true;
}

// Replaces m by the rotation taking unit vector a to unit vector b (no
// translation); opposite vectors give a half turn.
inline kx::Mtx4<float>& mtx4SetRotationBetween(kx::Mtx4<float>& m, const kx::Vec3<float>& a,
                                               const kx::Vec3<float>& b) {
    m.setIdentity();
    kx::matrixdetail::writeRotationBetween(m.m, 4, a, b);
    return m;
}

// Four lines "(m(r,0), m(r,1), m(r,2), m(r,3))\n", one per row.
[[nodiscard]] std::string mtx4ToString(const kx::Mtx4<float>& m);

// Named operations of Mtx3.

// The three elements stored at 3i, 3i + 1, 3i + 2: column i.
inline kx::Vec3<float> mtx3GetRow(const kx::Mtx3& m, uint32_t i) {
    return kx::Vec3<float>(m.m[3 * i], m.m[3 * i + 1], m.m[3 * i + 2]);
}

// M * v.
inline kx::Vec3<float> mtx3Transform(const kx::Mtx3& t, const kx::Vec3<float>& v) {
    const float* m = t.m;
    return kx::Vec3<float>(m[0] * v.x + m[3] * v.y + m[6] * v.z, m[1] * v.x + m[4] * v.y + m[7] * v.z,
                           m[2] * v.x + m[5] * v.y + m[8] * v.z);
}

inline kx::Mtx3 mtx3Mul(const kx::Mtx3& a, const kx::Mtx3& b) { return a * b; }

// Inverts m in place. Returns false and leaves m unchanged unless |det| >= 1e-6.
[[nodiscard]] bool mtx3Invert(kx::Mtx3& m);

// Replaces m by the rotation taking unit vector a to unit vector b.
inline kx::Mtx3& mtx3SetRotationBetween(kx::Mtx3& m, const kx::Vec3<float>& a, const kx::Vec3<float>& b) {
    m.setIdentity();
    kx::matrixdetail::writeRotationBetween(m.m, 3, a, b);
    return m;
}
