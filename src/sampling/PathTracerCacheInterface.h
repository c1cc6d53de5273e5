// What the path-tracer pre-renderer needs of the path-tracer cache and of
// the GI handler above this library: where traced light is stored, and the
// handler's colour adjustments and light manager.
#pragma once

#include "core/Color.h"
#include "core/Vec.h"

namespace kx {

class LightManager;
class ShaderContext;
class ShadingSampleInterface;

// Implemented by the path-tracer cache, which makes the pre-renderer and
// hands itself in; called from every render thread at once.
class PathTracerCacheInterface {
public:
    virtual ~PathTracerCacheInterface() = default;

    // Folds radiance `value` (RGB) into the cache at the context's hit and
    // shading normal, under the cache's own lock.
    virtual void addSample(ShaderContext& context, const Vec3<float>& value) = 0;
    // The GI handler's adjustment of a material's diffuse and specular colours.
    virtual void adjustMaterialColors(const ShadingSampleInterface& sample, Color& diffuse,
                                      Color& specular) const = 0;
    // The GI handler's intensity and saturation scaling of gathered light:
    // primary factors for `bounce` 0, secondary ones otherwise.
    virtual void adjustIntensitySaturation(const ShadingSampleInterface& sample, int bounce,
                                           Vec3<float>& color) const = 0;
    // The GI handler's own light manager (may be null: the run's is kept).
    [[nodiscard]] virtual LightManager* giLightManager() const = 0;
};

} // namespace kx
