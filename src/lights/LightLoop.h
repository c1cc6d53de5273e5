// The lights subsystem's side of the shader context's light loop: the lights
// reaching a point through a light manager and its iterator, their colour and
// cosine, and the shadow and environment services lights use while they
// answer.
#pragma once

#include "raytrace/LightLoopInterface.h"

namespace kx {

// The light loop over LightManager, LightIterator and LightSource. Holds no
// state; one instance serves every render thread.
class LightLoop final : public LightLoopInterface {
public:
    void getLightsAt(LightIterator& out, const LightManager& manager, const Vec3<float>& point,
                     const Instance* instance) const override;
    void visitLightsAt(const LightManager& manager, const Vec3<float>& point, const Instance* instance,
                       Visitor& visitor) const override;
    [[nodiscard]] Color getColor(const LightSourceBase& light, const Vec3<float>& P, const Vec3<float>& N,
                                 ShaderContext& ctx, bool withShadows) const override;
    [[nodiscard]] float getCosine(const LightSourceBase& light, const Vec3<float>& P,
                                  const Vec3<float>& N) const override;
};

// Installs the light loop for shader contexts and the shadow-ray and
// environment services for lights (both process-wide, held for the process's
// life). Call on the host thread before any render thread starts; calling it
// again changes nothing.
void installLightServices();

} // namespace kx
