// Host lights as renderer lights. What a light looks like from a shading
// point comes from its light block ("lightIntensity", "shadowColor"); what
// the renderer needs geometrically (position, direction, extent, reach), its
// shadow sampler, its photon emitter and its light profile are read once
// from the host light here, at construction.
#pragma once

#include "core/Matrix.h"
#include "core/Vec.h"
#include "lights/LightSource.h"
#include "lights/TiledDepthMap.h"

#include <cstdint>
#include <memory>
#include <string>

class VFnLight;
class VFnPointLight;
class VFnSpotLight;
class VFnAmbientLight;
class VFnDirectionalLight;
class VFnAreaLight;
class VFnVolumeLight;

namespace kx {

class LightIntensityNode;
class LightProfile;
class ShaderBlock;
class ShaderNode;
class ShadowSampler;
class VexaMaterialConverter;

// Which shadows a host light asks for and with what settings.
struct LightShadowChoice {
    enum Kind { kNone, kRayTraced, kDepthMap };
    Kind kind = kNone;
    // Ray-traced: "shadowRays", "kxrRtraceMinShadowRays", "rayDepthLimit".
    uint32_t samples = 1;
    uint32_t minRays = 0;
    uint32_t depthLimit = 1;
    // Depth map: from the renderer's kxrDmap attributes under
    // "kxrDepthMapShadows", else the host's dmap attributes. The bias is
    // ten times the attribute's; a file name lies inside the project's
    // "nimbal/depthMaps/" folder or is empty.
    TiledDepthMap::Parameters depthMap;
};

// Read from the host light; without a depth-map branch (the ambient light)
// a light without ray-traced shadows casts none. `projectDir` ends with "/".
[[nodiscard]] LightShadowChoice readShadowChoice(const VFnLight& light, const std::string& projectDir,
                                                 bool depthMapAllowed);

// The block's outputs and the matrices are borrowed by the block through
// setupLight, so a light never moves once made. Owns its shadow sampler and
// photon emitter (the point light also its profile); the material converter
// owns the block.
class VexaLightSource : public LightSource {
public:
    ~VexaLightSource() override;

    // A block with both outputs: only valid lights go to the scene.
    [[nodiscard]] bool isValid() const { return block && intensityNode && shadowColorNode; }

    // The block's light intensity with the context's shadow pass bit set to
    // `withShadows` for the evaluation.
    Color& getColor(Color& out, const Vec3<float>& P, const Vec3<float>& N, ShaderContext& ctx,
                    bool withShadows) const override;
    // The sampler's transmission when the context and the light want shadows.
    Color& getShadow(Color& out, const Vec3<float>& P, ShaderContext& ctx, float importance) const override;
    // The block's shadow colour, scaled as its light-intensity node says.
    Color& getShadowColor(Color& out, ShaderContext& ctx) const override;

    [[nodiscard]] const ShadowSampler* getShadowSampler() const { return sampler.get(); }

    ShaderBlock* block = nullptr;
    ShaderNode* intensityNode = nullptr;
    ShaderNode* shadowColorNode = nullptr;
    // The light-intensity output as the light block's own node, when it is one.
    const LightIntensityNode* intensityLight = nullptr;
    Mtx4<float> lightToWorld;
    Mtx4<float> worldToLight;

protected:
    // Gets the light's block through the converter (ERROR when there is none).
    VexaLightSource(uint32_t id, const VFnLight& light, const Mtx4<float>& toWorld, const Mtx4<float>& toLight,
                    VexaMaterialConverter& converter);

    // The diffuse, specular and indirect pass bits (ambient: the ambient and
    // indirect bits only).
    void readPassBits(const VFnLight& light, bool ambient);
    // Hands the sampler over, setting the shadow pass bit for a casting one.
    void setSampler(const LightShadowChoice& choice, std::unique_ptr<ShadowSampler> made);
    // The block's setupLight when it is a `Block`; otherwise, or when it
    // fails, ERROR `failure` and the light becomes invalid.
    template <typename Block>
    bool setupBlock(const char* failure);
    // The photon emitter "kxrEmit" asks for, made by `make(global, caustics,
    // power)`.
    template <typename Make>
    void readPhotonEmitter(const VFnLight& light, Make make);

    std::unique_ptr<ShadowSampler> sampler;
};

// The lights with a position and a radius of influence.
class VexaPositionedLight : public VexaLightSource {
public:
    // Black beyond the radius of influence.
    Color& getShadow(Color& out, const Vec3<float>& P, ShaderContext& ctx, float importance) const override;
    [[nodiscard]] bool affects(const Vec3<float>& P) const override;
    Vec3<float>& getDirection(Vec3<float>& out, const Vec3<float>& P, const Vec3<float>& hint) const override;

    Vec3<float> position;
    float radiusSquared = 0.0f; // FLT_MAX without a radius of influence

protected:
    VexaPositionedLight(uint32_t id, const VFnLight& light, const Mtx4<float>& toWorld, const Mtx4<float>& toLight,
                        VexaMaterialConverter& converter);
};

class VexaPointLight : public VexaPositionedLight {
public:
    VexaPointLight(uint32_t id, const VFnPointLight& light, const Mtx4<float>& toWorld, const Mtx4<float>& toLight,
                   VexaMaterialConverter& converter);
    ~VexaPointLight() override;

    // Scaled by the profile's candela towards P when a profile is loaded.
    Color& getColor(Color& out, const Vec3<float>& P, const Vec3<float>& N, ShaderContext& ctx,
                    bool withShadows) const override;
    [[nodiscard]] float getCosine(const Vec3<float>& P, const Vec3<float>& N) const override;
    Vec3<float>& getMainDirection(Vec3<float>& out, const Vec3<float>& P) const override;
    [[nodiscard]] float getDistance(const Vec3<float>& P) const override;

    [[nodiscard]] const LightProfile* getProfile() const { return profile.get(); }

private:
    std::unique_ptr<LightProfile> profile;
};

class VexaSpotLight : public VexaPositionedLight {
public:
    VexaSpotLight(uint32_t id, const VFnSpotLight& light, const Mtx4<float>& toWorld, const Mtx4<float>& toLight,
                  VexaMaterialConverter& converter);

    [[nodiscard]] float getCosine(const Vec3<float>& P, const Vec3<float>& N) const override;
    Vec3<float>& getMainDirection(Vec3<float>& out, const Vec3<float>& P) const override;
    [[nodiscard]] float getDistance(const Vec3<float>& P) const override;

    Vec3<float> direction;
    float halfConeAngle = 0.0f; // radians
    float penumbraAngle = 0.0f; // radians
};

class VexaAmbientLight : public VexaPositionedLight {
public:
    VexaAmbientLight(uint32_t id, const VFnAmbientLight& light, const Mtx4<float>& toWorld, const Mtx4<float>& toLight,
                     VexaMaterialConverter& converter);

    [[nodiscard]] float getCosine(const Vec3<float>&, const Vec3<float>&) const override { return 1.0f; }
};

class VexaDirectionalLight : public VexaLightSource {
public:
    // `sceneBounds` sizes a depth map.
    VexaDirectionalLight(uint32_t id, const VFnDirectionalLight& light, const Mtx4<float>& toWorld,
                         const Mtx4<float>& toLight, VexaMaterialConverter& converter, const BBox& sceneBounds);

    [[nodiscard]] float getCosine(const Vec3<float>& P, const Vec3<float>& N) const override;
    Vec3<float>& getDirection(Vec3<float>& out, const Vec3<float>& P, const Vec3<float>& hint) const override;
    Vec3<float>& getMainDirection(Vec3<float>& out, const Vec3<float>& P) const override;

    Vec3<float> direction; // the way the light travels
};

// The square (-1, -1, 0) to (1, 1, 0) of light space, lighting its -z side.
class VexaAreaLight : public VexaLightSource {
public:
    VexaAreaLight(uint32_t id, const VFnAreaLight& light, const Mtx4<float>& toWorld, const Mtx4<float>& toLight,
                  VexaMaterialConverter& converter);

    // The rectangle's form factor, times 5, never below -0.99999.
    [[nodiscard]] float getCosine(const Vec3<float>& P, const Vec3<float>& N) const override;
    // Towards the rectangle's point nearest to the ray from P along `hint`.
    Vec3<float>& getDirection(Vec3<float>& out, const Vec3<float>& P, const Vec3<float>& hint) const override;
    Vec3<float>& getMainDirection(Vec3<float>& out, const Vec3<float>& P) const override;
    [[nodiscard]] float getDistance(const Vec3<float>& P) const override;
    [[nodiscard]] bool affects(const Vec3<float>& P) const override;

    Vec3<float> centre;
    Vec3<float> corners[4];
    Vec3<float> normal;
};

class VexaVolumeLight : public VexaLightSource {
public:
    // `sceneBounds` sizes a directional depth map (down-axis lights).
    VexaVolumeLight(uint32_t id, const VFnVolumeLight& light, const Mtx4<float>& toWorld, const Mtx4<float>& toLight,
                    VexaMaterialConverter& converter, const BBox& sceneBounds);

    // Mode 1 (outward) towards the centre, mode 0 (inward) away from it,
    // mode 2 (down the axis) against the axis.
    [[nodiscard]] float getCosine(const Vec3<float>& P, const Vec3<float>& N) const override;
    Vec3<float>& getDirection(Vec3<float>& out, const Vec3<float>& P, const Vec3<float>& hint) const override;
    Vec3<float>& getMainDirection(Vec3<float>& out, const Vec3<float>& P) const override;
    [[nodiscard]] float getDistance(const Vec3<float>& P) const override;

    Vec3<float> centre;
    Vec3<float> axis;
    int directionMode = 1;
};

} // namespace kx
