// The environment, output and photon shaders over converted host blocks.
#pragma once

#include "core/Vec.h"
#include "shading/interfaces/EnvironmentShaderInterface.h"
#include "shading/interfaces/OutputShaderInterface.h"
#include "shading/interfaces/PhotonShaderInterface.h"

namespace kx {

class ShaderContext;

// The hit's UV in the context's UV set: set 0 is the record's own, higher
// sets come from its extra data where carried; (0, 0) without a hit.
[[nodiscard]] Vec2<float> contextHitUV(const ShaderContext& context);

class PhotonShaderNode;
class ShaderBlock;
class ShaderNode;

// The colour of rays leaving the scene: the block's "outColor" seen with
// the hit's own UV cancelled, times the ray's weight. Without "outColor"
// (ERROR at construction) it answers transparent black.
class EnvironmentShaderImp : public EnvironmentShaderInterface {
public:
    explicit EnvironmentShaderImp(ShaderBlock& block);
    [[nodiscard]] Color environmentColor(ShaderContext& context) const override;

private:
    ShaderBlock* block;
    ShaderNode* colorNode = nullptr;
};

// Replaces the colour of every pixel of a region of a colour layer with the
// block's "outColor" at the pixel's UV across the region; alpha stays.
class OutputShaderImp : public OutputShaderInterface {
public:
    explicit OutputShaderImp(ShaderBlock& block);
    // False, with nothing done, without "outColor" or without a colour
    // layer of that name.
    [[nodiscard]] bool execute(Frame& frame, const Region& region, const std::string& layerName,
                               const std::vector<LayerObserver*>& observers, RenderIOInterface& io) override;

    static constexpr int kTileSize = 128;

private:
    ShaderBlock* block;
    ShaderNode* colorNode = nullptr;
};

// Forwards photons to the block's "outPhoton" node; without one (ERROR at
// construction) it stores nothing and has no flags.
class PhotonShaderImp : public PhotonShaderInterface {
public:
    explicit PhotonShaderImp(ShaderBlock& block);
    [[nodiscard]] int scatterPhoton(ShaderContext& context, TracedPhoton& photon) const override;
    [[nodiscard]] int photonFlags() const override;

private:
    ShaderBlock* block;
    PhotonShaderNode* photonNode = nullptr;
};

} // namespace kx
