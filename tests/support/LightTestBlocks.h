// A stand-in for a texture on a light's input, registered under the ramp's
// code until ramps convert: "outColor" is the UV it is evaluated at (the
// hit's UV plus the context's offset), "outAlpha" its u.
#pragma once

#include "convert/BlockClassRegistry.h"
#include "convert/VexaShaderBlock.h"
#include "raytrace/ShaderContext.h"
#include "raytrace/hit/Intersection.h"

#include <memory>

namespace lighttest {

inline constexpr int kRampCode = 15;

class UVBlock : public kx::VexaShaderBlock {
public:
    class UVColor : public kx::ColorNode {
    public:
        [[nodiscard]] kx::Color calcColor(kx::ShaderContext& context) const override {
            if (!context.intersection) return kx::Color(0, 0, 0, 0);
            const kx::Vec2<float> uv = context.intersection->uv + context.uvOffset;
            return kx::Color(uv.x, uv.y, 0, 1);
        }
    };
    class UFloat : public kx::FloatNode {
    public:
        [[nodiscard]] float calcFloat(kx::ShaderContext& context) const override {
            return context.intersection ? context.intersection->uv.x + context.uvOffset.x : 0.5f;
        }
    };
    UVBlock(const VFnDependencyNode& node, float gamma) : VexaShaderBlock(node, gamma) {
        addNode("outColor", std::make_unique<UVColor>());
        addNode("outAlpha", std::make_unique<UFloat>());
    }
};

inline std::unique_ptr<kx::ShaderBlock> makeUVBlock(const VFnDependencyNode& node, const kx::BlockServices& services) {
    return std::make_unique<UVBlock>(node, services.gammaExponent);
}

} // namespace lighttest
