// The surface shader over a converted host material block, and the fixed-
// colour fallback surface.
#pragma once

#include "shading/ShaderBlock.h"
#include "shading/ShadingSample.h"
#include "shading/interfaces/SurfaceShaderInterface.h"

namespace kx {

class ShaderNode;

// Built on the main thread after the block is linked; its colour operations
// run on every render thread. The block stays the shader converter's.
class SurfaceShaderImp : public SurfaceShaderInterface {
public:
    explicit SurfaceShaderImp(ShaderBlock& block);

    // "outColor", "outTransparency" and "shadowPass" at the context's hit,
    // each times the ray's weight; a missing output gives (0, 0, 0, 0).
    void shade(ShaderContext& context, Color& out) const override;
    void transparency(ShaderContext& context, Color& out) const override;
    void shadowPass(ShaderContext& context, Color& out) const override;

    [[nodiscard]] const ShadingSampleData& sampleData() const { return data; }

private:
    void findInputs();
    void setFlags();

    ShaderBlock* block;
    ShaderNode* colorNode = nullptr;
    ShaderNode* transparencyNode = nullptr;
    ShaderNode* shadowNode = nullptr;
    ShadingSampleData data;
};

// The surface of a material that could not be converted: one fixed colour
// for all three operations, a block of its own (type code 0) and a shading
// sample with no nodes and zero factors.
class NullSurfaceShader : public SurfaceShaderInterface {
public:
    NullSurfaceShader(const std::string& name, const Color& color);

    void shade(ShaderContext& context, Color& out) const override;
    void transparency(ShaderContext& context, Color& out) const override;
    void shadowPass(ShaderContext& context, Color& out) const override;

    class NullShaderBlock : public ShaderBlock {
    public:
        NullShaderBlock() : ShaderBlock("nullsurfaceshader") {}
        [[nodiscard]] int getTypeCode() const override { return 0; }
    };

private:
    Color color;
    NullShaderBlock block;
    ShadingSampleData data;
};

// The colour of `node` at the context: its secondary variant when the
// context asks for it.
[[nodiscard]] Color nodeColor(const ShaderNode& node, ShaderContext& context);
// That colour times the ray's weight (component-wise, alpha included).
[[nodiscard]] Color weightedNodeColor(const ShaderNode& node, ShaderContext& context);

} // namespace kx
