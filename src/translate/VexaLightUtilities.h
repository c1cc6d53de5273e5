// The host's light-information and light-fog nodes: shading-network blocks
// that look at lights. The light-information node reads the light's
// placement from its "worldMatrix" connection; the fog sums what the lights
// reaching the hit deliver there, over their pass bits. The output classes
// live in the source file.
#pragma once

#include "convert/VexaShaderBlock.h"

namespace kx {

inline constexpr int kVexaLightInfoCode = 99;
inline constexpr int kVexaLightFogCode = 100;

// Built on the host's main thread; read by every render thread at once.
// "sampleDistance", "lightPosition" and "lightDirection" of the light whose
// object-to-world matrix feeds "worldMatrix".
class VexaLightInfo : public VexaShaderBlock {
public:
    VexaLightInfo(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return kVexaLightInfoCode; }
    class SampleDistanceNode;
    class LightPositionNode;
    class LightDirectionNode;
};

// "outColor": the fog colour times each light's colour at the hit, once for
// a light's ambient and once for its diffuse pass bit; alpha 0.
class VexaLightFog : public VexaShaderBlock {
public:
    VexaLightFog(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return kVexaLightFogCode; }
    class OutColorNode;
};

} // namespace kx
