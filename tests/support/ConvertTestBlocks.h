// The shader converter of the conversion tests and the query plug-in: the
// library's block classes and the utility blocks, plus three stand-in blocks
// (a texture, a bump node and a remap node with two ramps, which replaces the
// real remapValue block the ramp tests predate).
#pragma once

#include "convert/BlockClassRegistry.h"
#include "convert/VexaDagNodes.h"
#include "convert/VexaImagePlaneShader.h"
#include "convert/VexaRampAttribute.h"
#include "convert/VexaShaderBlock.h"
#include "convert/VexaShaderConverter.h"
#include "convert/materials/UtilityBlocks.h"
#include "convert/textures/TextureBlocks.h"
#include "shading/ReferenceCreator.h"
#include "shading/StructuralNodes.h"
#include "vexa/VexaHelpers.h"

#include <map>
#include <memory>
#include <string>

namespace converttest {

// A texture: "outColor" is its colour gain, "outAlpha" its alpha gain.
template <typename Block>
std::unique_ptr<kx::ShaderBlock> make(const VFnDependencyNode& node, const kx::BlockServices& services) {
    return std::make_unique<Block>(node, services.gammaExponent);
}

class TestTextureBlock : public kx::VexaShaderBlock {
public:
    TestTextureBlock(const VFnDependencyNode& node, float gamma) : VexaShaderBlock(node, gamma) {
        addNode("outColor", std::make_unique<kx::PropagationNode>(kx::ShaderType(kx::ShaderTypeColor), "colorGain"));
        addNode("outAlpha", std::make_unique<kx::PropagationNode>(kx::ShaderType(kx::ShaderTypeFloat), "alphaGain"));
    }
};

// A bump node computing its normal in both spaces: camera space +z, world +y.
class TestBumpBlock : public kx::VexaShaderBlock {
public:
    TestBumpBlock(const VFnDependencyNode& node, float gamma) : VexaShaderBlock(node, gamma) {
        addNode("outNormal", kx::Vec3ConstantNode::create(kx::Vec3<float>(0, 0, 1)));
        addNode("outNormalWorld", kx::Vec3ConstantNode::create(kx::Vec3<float>(0, 1, 0)));
    }
};

// A remap node: "outValue" and "outColor" are its ramps "value" and "color"
// at "inputValue".
class TestRemapBlock : public kx::VexaShaderBlock {
public:
    template <typename Ramp, typename Base>
    class RampNode : public Base {
    public:
        explicit RampNode(std::string rampName) : rampName(std::move(rampName)) {}
        [[nodiscard]] bool init(kx::ShaderBlock& block) override {
            input = kx::ShaderNode::linkFloatInput("inputValue", block);
            return input && ramp.link(rampName, block);
        }
        Ramp ramp;

    protected:
        std::string rampName;
        kx::ShaderNode* input = nullptr;
    };
    class ValueNode : public RampNode<kx::VexaFloatRampAttribute, kx::FloatNode> {
    public:
        ValueNode() : RampNode("value") {}
        [[nodiscard]] float calcFloat(kx::ShaderContext& context) const override {
            return ramp.evaluate(input->calcFloat(context), context);
        }
    };
    class ColorOutNode : public RampNode<kx::VexaColorRampAttribute, kx::ColorNode> {
    public:
        ColorOutNode() : RampNode("color") {}
        [[nodiscard]] kx::Color calcColor(kx::ShaderContext& context) const override {
            return ramp.evaluate(input->calcFloat(context), context);
        }
    };

    TestRemapBlock(const VFnDependencyNode& node, float gamma) : VexaShaderBlock(node, gamma) {
        addNode("outValue", std::make_unique<ValueNode>());
        addNode("outColor", std::make_unique<ColorOutNode>());
    }
};

// The stand-ins under the codes of the converters they stand for, beside the
// converter classes that exist.
inline void registerTestBlocks(kx::BlockClassRegistry& registry) {
    kx::registerConvertBlocks(registry);
    kx::registerUtilityBlocks(registry);
    kx::registerTextureBlocks(registry);
    registry.add(13, kx::makeBlock<TestTextureBlock>);
    registry.add(14, kx::makeBlock<TestBumpBlock>);
    registry.add(37, kx::makeBlock<TestRemapBlock>);
}

// The shader converter over the library's classes and the stand-ins.
class TestBlockTable : public kx::ReferenceCreator {
public:
    explicit TestBlockTable(float gammaExponent) : converter(registryWithTestBlocks(), nullptr, gammaExponent) {}

    [[nodiscard]] kx::ShaderBlock* getBlock(const std::string& name) override { return converter.getBlock(name); }

    // The linked network of `name`, or null.
    [[nodiscard]] kx::ShaderBlock* build(const std::string& name) {
        kx::ShaderBlock* block = getBlock(name);
        return block && block->link() ? block : nullptr;
    }

private:
    static const kx::BlockClassRegistry& registryWithTestBlocks() {
        static const kx::BlockClassRegistry registry = [] {
            kx::BlockClassRegistry filled;
            registerTestBlocks(filled);
            return filled;
        }();
        return registry;
    }

    kx::VexaShaderConverter converter;
};

} // namespace converttest
