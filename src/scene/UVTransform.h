// An invertible affine transform of UV space: how texture baking places a
// target's UVs into its texture and maps texels back.
#pragma once

#include "core/Matrix.h"
#include "core/Vec.h"

#include <string>

namespace kx {

// Built complete by its constructor and only read afterwards, by any thread.
// u' = m(0,0) u + m(0,1) v + m(0,2) and v' = m(1,0) u + m(1,1) v + m(1,2);
// the third row is not used.
class UVTransform {
public:
    // The identity, named "identity".
    UVTransform() : name("identity") {}
    // Copies the matrix and the name of the UV set it belongs to. A matrix
    // that cannot be inverted is reported (ERROR, channel 6) and gets the
    // identity as its inverse.
    UVTransform(const Mtx3& matrix, std::string name);
    // The matrix [[scale.x, 0, offset.x], [0, scale.y, offset.y], [0, 0, 1]].
    UVTransform(const Vec2<float>& scale, const Vec2<float>& offset, std::string name);

    [[nodiscard]] Vec2<float> transformUV(const Vec2<float>& uv) const { return applyAffine(matrix, uv); }
    // The linear part only, for UV derivatives.
    [[nodiscard]] Vec2<float> transformUVVector(const Vec2<float>& d) const { return applyLinear(matrix, d); }
    [[nodiscard]] Vec2<float> inverseTransformUV(const Vec2<float>& uv) const { return applyAffine(inverse, uv); }
    [[nodiscard]] Vec2<float> inverseTransformUVVector(const Vec2<float>& d) const { return applyLinear(inverse, d); }
    // Every element of the matrix exactly the identity's (no tolerance).
    [[nodiscard]] bool isIdentity() const { return matrix == Mtx3(); }

    Mtx3 matrix;
    Mtx3 inverse; // the identity when the matrix is not invertible
    std::string name;

private:
    static Vec2<float> applyLinear(const Mtx3& m, const Vec2<float>& d) {
        return Vec2<float>(m(0, 0) * d.x + m(0, 1) * d.y, m(1, 0) * d.x + m(1, 1) * d.y);
    }
    static Vec2<float> applyAffine(const Mtx3& m, const Vec2<float>& uv) {
        return Vec2<float>(m(0, 0) * uv.x + m(0, 1) * uv.y + m(0, 2), m(1, 0) * uv.x + m(1, 1) * uv.y + m(1, 2));
    }
    void computeInverse();
};

} // namespace kx
