// What samplers that place points by UV share with the UV lookup: the
// weights of a UV point in a triangle, and a triangle's render-time
// displacement. Defined in UVLookup.cpp.
#pragma once

#include "core/Vec.h"

namespace kx {

class DisplacementShaderInterface;
class Instance;
class Triangle;

// The displacement shader of the triangle's material (the instance's when it
// has one) when it displaces at render time; null otherwise.
[[nodiscard]] const DisplacementShaderInterface* renderTimeDisplacement(const Instance& instance,
                                                                        const Triangle& triangle);

// The weights of corners 1, 2 and 0 at `q` in the UV triangle `t[0..2]`,
// solved from the matrix of columns (t1, 1), (t2, 1), (t0, 1): a third of
// what they miss of 1 goes to each of the first two, the first is clamped
// to [lo, hi] and the second to [lo, hi - first]; the third is the rest.
// False, `weights` untouched, when the determinant's magnitude is below 1e-7.
[[nodiscard]] bool uvTriangleWeights(const Vec2<float> t[3], const Vec2<float>& q, float lo, float hi,
                                     float weights[3]);

} // namespace kx
