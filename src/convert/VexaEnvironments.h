// The host's environment nodes as shader blocks: the procedural sky, the
// cube, the chrome studio, the mirror ball and the spherical image. Each maps
// the ray it is evaluated for to a colour, so it serves as a camera
// background, a per-ray-kind environment or any node of a network. The
// image ones look their colour inputs up by steering the context's UV
// offset, and give the offset back afterwards. The output classes live in
// the source file.
#pragma once

#include "convert/VexaShaderBlock.h"

namespace kx {

inline constexpr int kVexaEnvSphereCode = 59;
inline constexpr int kVexaEnvBallCode = 60;

// Built on the host's main thread; read by every render thread at once.
// "outColor" is the sky (alpha 0), "outAlpha" its luminance.
class VexaEnvSky : public VexaShaderBlock {
public:
    VexaEnvSky(const VFnDependencyNode& node, float gammaExponent);
    class OutColor;
    class OutAlpha;
};

class VexaEnvCube : public VexaShaderBlock {
public:
    VexaEnvCube(const VFnDependencyNode& node, float gammaExponent);
    class OutColor;
};

class VexaEnvChrome : public VexaShaderBlock {
public:
    VexaEnvChrome(const VFnDependencyNode& node, float gammaExponent);
    class OutColor;
};

class VexaEnvBall : public VexaShaderBlock {
public:
    VexaEnvBall(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return kVexaEnvBallCode; }
    class OutColor;
};

class VexaEnvSphere : public VexaShaderBlock {
public:
    VexaEnvSphere(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return kVexaEnvSphereCode; }
    class OutColor;
    class OutAlpha;
};

// The unpolarised reflectance of a dielectric of relative index `n` for the
// cosine `cosTheta` of the angle of incidence, which is clamped to
// [0, 0.99]; 1 under total internal reflection.
[[nodiscard]] float fresnelReflectance(float cosTheta, float n);

} // namespace kx
