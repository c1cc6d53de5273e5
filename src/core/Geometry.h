// Geometry and sampling functions shared by the ray tracer, shaders,
// cameras, samplers and caches: pure inline functions of their arguments.
#pragma once

#include "core/MersenneTwister.h"
#include "core/Vec.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

// The mirror of direction d about normal n, normalised (the zero vector when
// it vanishes). n must be of unit length for a true mirror.
inline kx::Vec3<float> vec3Reflect(const kx::Vec3<float>& d, const kx::Vec3<float>& n) {
    return vec3Normalized(d - n * d.dot(n) * 2.0f);
}

// The refraction of d (travelling towards the surface, d.n <= 0) through
// normal n from index eta1 into eta2, normalised. On total internal
// reflection gives vec3Reflect(d, n) and sets *totalInternalReflection;
// the flag is never cleared, so the caller starts it at false.
inline kx::Vec3<float> vec3Refract(const kx::Vec3<float>& d, const kx::Vec3<float>& n, float eta1, float eta2,
                                   bool* totalInternalReflection) {
    const float eta = eta1 / eta2;
    const float c = d.dot(n);
    const float k = 1.0f - (1.0f - c * c) * eta * eta;
    if (k >= 0.0f) {
        kx::Vec3<float> t = (d - n * c) * eta - n * std::sqrt(k);
        return vec3Normalize(t);
    }
    *totalInternalReflection = true;
    return vec3Reflect(d, n);
}

// Writes t1 and t2 so that (t1, t2, n) is a right-handed orthonormal frame
// for a unit n. Built against the first axis whose component of n lies in
// (-0.6, 0.6); a vector with none gives zero vectors.
inline void vec3OrthonormalBasis(const kx::Vec3<float>& n, kx::Vec3<float>& t1, kx::Vec3<float>& t2) {
    kx::Vec3<float> helper(0, 0, 0);
    for (uint16_t i = 0; i < 3; ++i) {
        if (n[i] > -0.6f && n[i] < 0.6f) {
            helper[i] = 1.0f;
            break;
        }
    }
    t1 = vec3Normalized(vec3Cross(helper, n));
    t2 = vec3Normalized(vec3Cross(n, t1));
}

// A cosine-weighted direction about the unit normal n, from two draws of
// the generator: the first turns about n, the second sets the height.
inline kx::Vec3<float> sampleCosineHemisphere(kx::MersenneTwister& random, const kx::Vec3<float>& n) {
    const float u1 = random.nextFloatClamped();
    const float u2 = random.nextFloatClamped();
    const double phi = 2.0 * 3.14159265358979323846 * static_cast<double>(u1);
    const float r = std::sqrt(u2);
    const float x = r * static_cast<float>(std::cos(phi));
    const float y = r * static_cast<float>(std::sin(phi));
    const float z = std::sqrt(std::max(0.0f, 1.0f - r * r));
    kx::Vec3<float> t1;
    kx::Vec3<float> t2;
    vec3OrthonormalBasis(n, t1, t2);
    return vec3Normalized(t1 * x + t2 * y + n * z);
}

// |e[0] x e[1]| for two consecutive edges: twice the triangle's area.
inline float vec3CrossLength(const kx::Vec3<float>* edges) { return vec3Cross(edges[0], edges[1]).length(); }

// Maps (u, v) in the unit square onto the unit disk, keeping relative areas
// (the concentric mapping).
inline kx::Vec2<float> concentricSampleDisk(const kx::Vec2<float>& uv) {
    constexpr float kQuarterPi = 0.7853982f;
    const float a = 2.0f * uv.x - 1.0f;
    const float b = 2.0f * uv.y - 1.0f;
    float r;
    float phi;
    if (a > -b) {
        if (a > b) {
            r = a;
            phi = (b * kQuarterPi) / a;
        } else {
            r = b;
            phi = (2.0f - a / b) * kQuarterPi;
        }
    } else if (a < b) {
        r = -a;
        phi = (4.0f + b / a) * kQuarterPi;
    } else {
        r = -b;
        phi = b != 0.0f ? (6.0f - a / b) * kQuarterPi : 0.0f;
    }
    return kx::Vec2<float>(r * std::cos(phi), r * std::sin(phi));
}

// Sum of a[i] * b[i] for i < count, accumulated in order from 0.
inline float dotProduct(const float* a, const float* b, uint32_t count) {
    float sum = 0.0f;
    for (uint32_t i = 0; i < count; ++i) sum += a[i] * b[i];
    return sum;
}

// Sum of a[i] * b[offset + i] for i < count.
inline float dotProductOffset(const float* a, const float* b, uint32_t count, uint32_t offset) {
    return dotProduct(a, b + offset, count);
}

// Sum of a[i] * b[i] over the length of the shorter vector.
inline float vectorDotProduct(const std::vector<float>& a, const std::vector<float>& b) {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    float sum = 0.0f;
    for (size_t i = 0; i < n; ++i) sum += a[i] * b[i];
    return sum;
}

// The nearest integer, halves away from zero; the sum is taken in single
// precision, so 0.49999997 rounds to 1.
inline int32_t roundToInt(float x) {
    if (x >= 0.0f) return static_cast<int32_t>(std::floor(x + 0.5f));
    return -static_cast<int32_t>(std::floor(-x + 0.5f));
}

// True when x is neither infinite nor NaN.
inline bool isFiniteFloat(float x) { return std::isfinite(x); }
