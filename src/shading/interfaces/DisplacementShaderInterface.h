// Moves surface points along their normals.
#pragma once

#include "core/Vec.h"
#include "raytrace/base/Ray.h"
#include "shading/interfaces/ShaderInterfaceBase.h"

namespace kx {

class Instance;
class Triangle;
struct DisplacementQuery;

// Reached from a material. The point and hit queries may run on every render
// thread at once; the bound queries run while geometry is built.
class DisplacementShaderInterface : public ShaderInterfaceBase {
public:
    using ShaderInterfaceBase::ShaderInterfaceBase;

    // Displacement at a surface point given by its UV, the UV derivatives
    // along u and v, and its position (object space).
    [[nodiscard]] virtual float displacementAtPoint(const Vec2<float>& uv, const Vec2<float>& dUVdu,
                                                    const Vec2<float>& dUVdv, const Vec3<float>& position) const = 0;
    // Displacement along the normal at the barycentric point of `query`, as
    // seen by `ray`; always finite.
    [[nodiscard]] virtual float displacementAtHit(const DisplacementQuery& query, const Ray& ray) const = 0;
    // The smallest and largest displacement the shader can produce.
    virtual void displacementBounds(float& minimum, float& maximum) const = 0;
    // Bounds enclosing every displacementAtHit answer over `triangle`;
    // `instance` may be null when the triangle is not placed by one.
    virtual void displacementBoundsForTriangle(float& minimum, float& maximum, const Triangle& triangle,
                                               const Instance* instance) const = 0;
};

} // namespace kx
