// The rough-diffuse material of the plug-in: a light loop with the
// Oren-Nayar reflectance in place of the plain cosine, with ambient,
// incandescence, translucence and transparency.
#pragma once

#include "convert/VexaShaderBlock.h"

namespace kx {

// Built on the host's main thread; read by every render thread at once.
class OrenNayarShaderNode : public VexaShaderBlock {
public:
    static constexpr int kTypeCode = 92;
    OrenNayarShaderNode(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return kTypeCode; }
    class OrenNayarOutColorNode;
};

// The Oren-Nayar factor for normal N, towards-viewer V and towards-light L
// (none normalised here) at roughness sigma; its cosine is floored at 0.001.
[[nodiscard]] float orenNayarFactor(const Vec3<float>& N, const Vec3<float>& V, const Vec3<float>& L, float sigma);

} // namespace kx
