// The shader blocks of host lights: every light node publishes
// "lightIntensity", "preShadowIntensity", "shadowColor" and
// "lightShadowFraction" under its own attribute names, so the light source and
// any network connected to those attributes read the same nodes. The light
// source hands each block its matrices, shadow sampler and pass bits through
// setupLight; until then a block lights from the origin with identity
// matrices and casts no shadow.
#pragma once

#include "convert/VexaDagNodes.h"
#include "core/Color.h"
#include "core/Matrix.h"
#include "core/Vec.h"
#include "shading/ShaderNode.h"

#include <cstdint>

namespace kx {

class BlockClassRegistry;
class ShadowSampler;

inline constexpr int kVexaPointLightCode = 83;
inline constexpr int kVexaSpotLightCode = 84;
inline constexpr int kVexaDirectionalLightCode = 85;
inline constexpr int kVexaAreaLightCode = 86;
inline constexpr int kVexaAmbientLightCode = 87;
inline constexpr int kVexaVolumeLightCode = 88;

// Entries per ray kind 0 to 10; any other kind scales by 1.
inline constexpr int kLightRayKindCount = 11;

// Where a light sits: borrowed matrices (null before setup: the identity)
// and the light-to-world image of the origin.
struct LightPlacement {
    const Mtx4<float>* lightToWorld = nullptr;
    const Mtx4<float>* worldToLight = nullptr;
    Vec3<float> position;

    void set(const Mtx4<float>* toWorld, const Mtx4<float>* toLight);
    [[nodiscard]] const Mtx4<float>& toWorld() const;
    [[nodiscard]] const Mtx4<float>& toLight() const;
};

// The inputs and tables every light-intensity node shares.
class LightIntensityNode : public ColorNode {
public:
    // Links "color", "intensity" and "shadowColor", caches them when all are
    // constant, reads "kxrIndirectLight" and the ray-kind scales.
    [[nodiscard]] bool init(ShaderBlock& block) override;
    virtual bool setLight(const Mtx4<float>* lightToWorld, const Mtx4<float>* worldToLight,
                          const ShadowSampler* sampler, const uint32_t* passBits);

    // The colour input, or under "kxrIndirectLight" that colour tinted by the
    // indirect light over pi where the renderer's indirect light reaches.
    [[nodiscard]] Color evalLightColor(ShaderContext& context) const;

    // What the light's shadow colour is scaled by where a point lies fully in
    // its shadow: the spot's cone, decay and ray-kind factors, so that its
    // shadow fades with its light; 1 for the lights whose shadow colour is
    // used as evaluated.
    [[nodiscard]] virtual float shadowColorScale(ShaderContext& /*context*/) const { return 1.0f; }

protected:
    [[nodiscard]] float rayKindScale(const ShaderContext& context) const;
    // Blends toward `shadow` by the sampler's transmission when shadows are
    // on for the context and the light casts them.
    [[nodiscard]] Color shadowBlend(ShaderContext& context, const Color& colour, const Color& shadow,
                                    float importance) const;

    ShaderNode* colorInput = nullptr;
    ShaderNode* intensityInput = nullptr;
    ShaderNode* shadowColorInput = nullptr;
    LightPlacement placement;
    const ShadowSampler* sampler = nullptr;
    bool allConstant = false;
    Color cachedColor;
    Color cachedShadowColor;
    float rayScale[kLightRayKindCount] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    const uint32_t* passBits = nullptr;
    bool indirectLight = false;
};

// Luminance of the light's colour before shadowing.
class PreShadowIntensityNode : public FloatNode {
public:
    [[nodiscard]] bool init(ShaderBlock& block) override;
    virtual bool setLight(const Mtx4<float>* lightToWorld, const Mtx4<float>* worldToLight);

protected:
    [[nodiscard]] float rayKindScale(const ShaderContext& context) const;

    ShaderNode* colorInput = nullptr;
    ShaderNode* intensityInput = nullptr;
    LightPlacement placement;
    Color cachedColor;
    bool allConstant = false;
    float rayScale[kLightRayKindCount] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
};

// 1 minus the luminance of the sampler's transmission (0 without a sampler).
class ShadowFractionNode : public FloatNode {
public:
    [[nodiscard]] bool init(ShaderBlock&) override { return true; }
    [[nodiscard]] float calcFloat(ShaderContext& context) const override;
    [[nodiscard]] float calcFloatSecondary(ShaderContext& context) const override { return calcFloat(context); }
    virtual bool setShadowSampler(const ShadowSampler* shadowSampler);

private:
    const ShadowSampler* sampler = nullptr;
};

// What a light adds to the shared nodes: its inputs, range, attenuation and
// how it maps texture coordinates onto its inputs. One per light kind.
struct PointLightGeometry;
struct SpotLightGeometry;
struct DirectionalLightGeometry;
struct AmbientLightGeometry;
struct AreaLightGeometry;
struct VolumeLightGeometry;

template <typename Geometry>
class LightIntensityNodeOf;
template <typename Geometry>
class PreShadowIntensityNodeOf;
template <typename Geometry>
class ShadowColorNodeOf;

// The block of one light kind. `Code` is its node-type code.
template <typename Geometry, int Code>
class VexaLightShader : public VexaDagNodeBase {
public:
    using LightIntensityNode = LightIntensityNodeOf<Geometry>;
    using PreShadowIntensityNode = PreShadowIntensityNodeOf<Geometry>;
    using ShadowColorNode = ShadowColorNodeOf<Geometry>;

    VexaLightShader(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return Code; }

    // Hands the light source's matrices, sampler and pass bits (all owned by
    // it and outliving the block) to the four nodes; false when one of them
    // is missing or of another class.
    bool setupLight(const Mtx4<float>* lightToWorld, const Mtx4<float>* worldToLight, const ShadowSampler* sampler,
                    const uint32_t* passBits);
};

using VexaPointLightShader = VexaLightShader<PointLightGeometry, kVexaPointLightCode>;
using VexaSpotLightShader = VexaLightShader<SpotLightGeometry, kVexaSpotLightCode>;
using VexaDirectionalLightShader = VexaLightShader<DirectionalLightGeometry, kVexaDirectionalLightCode>;
using VexaAmbientLightShader = VexaLightShader<AmbientLightGeometry, kVexaAmbientLightCode>;
using VexaAreaLightShader = VexaLightShader<AreaLightGeometry, kVexaAreaLightCode>;
using VexaVolumeLightShader = VexaLightShader<VolumeLightGeometry, kVexaVolumeLightCode>;

extern template class VexaLightShader<PointLightGeometry, kVexaPointLightCode>;
extern template class VexaLightShader<SpotLightGeometry, kVexaSpotLightCode>;
extern template class VexaLightShader<DirectionalLightGeometry, kVexaDirectionalLightCode>;
extern template class VexaLightShader<AmbientLightGeometry, kVexaAmbientLightCode>;
extern template class VexaLightShader<AreaLightGeometry, kVexaAreaLightCode>;
extern template class VexaLightShader<VolumeLightGeometry, kVexaVolumeLightCode>;

// The classes of this library: the point (83), spot (84), directional (85),
// area (86), ambient (87) and volume (88) light blocks, the light
// information (99) and the light fog (100).
void registerTranslateBlocks(BlockClassRegistry& registry);

} // namespace kx
