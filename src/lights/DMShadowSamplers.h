// Depth-map shadow samplers: the transmission of one depth map's lookup,
// for directional, point and spot-like lights.
#pragma once

#include "lights/DepthMapShadows.h"
#include "lights/ShadowSampler.h"

#include <memory>

namespace kx {

// What the three kinds share: they own one depth map, prepare it as soon as
// they get it (so a map asked to read its file reads it while the scene is
// translated), and give white x (1 - occlusion) in all four channels.
// Importance and ray depth play no part.
class DepthMapShadowSampler : public ShadowSampler {
public:
    DepthMapShadowSampler(LightSource* light, std::unique_ptr<DepthMapShadows> depthMap);

    Color& getShadow(Color& out, ShaderContext& ctx, float importance) const override;

    std::unique_ptr<DepthMapShadows> depthMap; // owned
};

// Over a directional map: directional lights and directional-shaped volumes.
class DMDirectionalShadowSampler : public DepthMapShadowSampler {
public:
    using DepthMapShadowSampler::DepthMapShadowSampler;
};

// Over an omnidirectional map: point lights and point-shaped volumes.
class DMPointShadowSampler : public DepthMapShadowSampler {
public:
    using DepthMapShadowSampler::DepthMapShadowSampler;
};

// Over a hemispherical map: spot lights (cone plus penumbra) and area lights
// (the half-space in front of them).
class DMSpotShadowSampler : public DepthMapShadowSampler {
public:
    using DepthMapShadowSampler::DepthMapShadowSampler;
};

} // namespace kx
