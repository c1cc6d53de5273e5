// Readable failure messages and tolerant comparisons for the value types.
#pragma once

#include "core/Color.h"
#include "core/Matrix.h"
#include "core/Vec.h"

#include <gtest/gtest.h>

#include <ostream>

namespace kx {

// GoogleTest finds PrintTo by argument-dependent lookup, so these overloads must stay in kx beside
// the types they print.
inline void PrintTo(const Vec2<float>& v, std::ostream* os) { *os << vec2ToString(v); }
inline void PrintTo(const Vec3<float>& v, std::ostream* os) { *os << vec3ToString(v); }
inline void PrintTo(const Vec3<int>& v, std::ostream* os) { *os << vec3ToString(v); }
inline void PrintTo(const Mtx4<float>& m, std::ostream* os) { *os << '\n' << mtx4ToString(m); }
inline void PrintTo(const Color& c, std::ostream* os) { *os << colorToString(c); }

} // namespace kx

// The tolerance is absolute and holds for each component alone, so large coordinates need a larger
// one.
inline void expectNear(const kx::Vec3<float>& a, const kx::Vec3<float>& b, float tolerance = 1e-6f) {
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

// A failure names the index in the flat array m, not a row and column.
inline void expectNear(const kx::Mtx4<float>& a, const kx::Mtx4<float>& b, float tolerance = 1e-5f) {
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(a.m[i], b.m[i], tolerance) << "element " << i;
}

inline void expectNear(const kx::Mtx3& a, const kx::Mtx3& b, float tolerance = 1e-5f) {
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(a.m[i], b.m[i], tolerance) << "element " << i;
}
