// Stand-in displacement shaders for the render-context and grid tests: one
// that carries its displacement method, as the conversion layer's shaders
// do, and one that knows none.
#pragma once

#include "raytrace/DisplacementMethod.h"
#include "shading/interfaces/DisplacementShaderInterface.h"

#include <cstdint>

namespace fakes {

// Displaces nothing; only the method matters to the callers under test.
class NullDisplacement : public kx::DisplacementShaderInterface {
public:
    explicit NullDisplacement(const char* name) : DisplacementShaderInterface(name) {}
    float displacementAtPoint(const kx::Vec2<float>&, const kx::Vec2<float>&, const kx::Vec2<float>&,
                              const kx::Vec3<float>&) const override {
        return 0;
    }
    float displacementAtHit(const kx::DisplacementQuery&, const kx::Ray&) const override { return 0; }
    void displacementBounds(float& minimum, float& maximum) const override { minimum = maximum = 0; }
    void displacementBoundsForTriangle(float& minimum, float& maximum, const kx::Triangle&,
                                       const kx::Instance*) const override {
        minimum = maximum = 0;
    }
};

class MethodDisplacement final : public NullDisplacement, public kx::DisplacementMethodInterface {
public:
    explicit MethodDisplacement(int32_t method) : NullDisplacement("disp"), method(method) {}
    int32_t getDisplacementMethod() const override { return method; }

private:
    int32_t method;
};

} // namespace fakes
