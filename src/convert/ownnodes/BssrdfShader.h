// The plug-in's subsurface scattering material: a glossy microfacet lobe
// and mirror reflections over light that entered the object elsewhere and
// scattered under its surface, read from the object's scatter map.
#pragma once

#include "convert/VexaShaderBlock.h"
#include "core/Vec.h"

namespace kx {

// Built on the host's main thread; read by every render thread at once.
// Scatter maps are built on first use into the run's extra-data store.
class BssrdfShader : public VexaShaderBlock {
public:
    static constexpr int kTypeCode = 76;
    BssrdfShader(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return kTypeCode; }
    class BssrdfColorNode;
};

// The specular term for unit normal N, view V (towards the viewer) and light
// L (N . L > 0 expected): distribution, shadowing and the roll-off's Fresnel
// factor of the material's lobe.
[[nodiscard]] float bssrdfSpecular(const Vec3<float>& N, const Vec3<float>& V, const Vec3<float>& L,
                                   float eccentricity, float specularRollOff);

} // namespace kx
