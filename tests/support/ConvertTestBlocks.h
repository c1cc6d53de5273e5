// A small block table for the conversion tests and the query plug-in: host
// node types mapped to the conversion's block classes, plus three stand-in
// blocks (a texture, a bump node and a remap node with two ramps) until the
// converters of those nodes exist. It is the reference creator of the
// networks it builds and owns their blocks.
#pragma once

#include "convert/VexaDagNodes.h"
#include "convert/VexaImagePlaneShader.h"
#include "convert/VexaRampAttribute.h"
#include "convert/VexaShaderBlock.h"
#include "shading/ReferenceCreator.h"
#include "shading/StructuralNodes.h"
#include "vexa/VexaHelpers.h"

#include <map>
#include <memory>
#include <string>

namespace converttest {

// A texture: "outColor" is its colour gain, "outAlpha" its alpha gain.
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

class TestBlockTable : public kx::ReferenceCreator {
public:
    explicit TestBlockTable(float gammaExponent) : gammaExponent(gammaExponent) {}

    // The block of the host node `name`, made on first request, with its
    // upstream network; null when there is no such node.
    [[nodiscard]] kx::ShaderBlock* getBlock(const std::string& name) override {
        if (auto it = blocks.find(name); it != blocks.end()) return it->second.get();
        const VObject object = kx::findNodeByName(name);
        if (object.isNull()) return nullptr;
        const VFnDependencyNode node(object);
        kx::ShaderBlock* block = (blocks[name] = make(node)).get();
        (void)block->createReferences(*this);
        return block;
    }

    // The linked network of `name`, or null.
    [[nodiscard]] kx::ShaderBlock* build(const std::string& name) {
        kx::ShaderBlock* block = getBlock(name);
        return block && block->link() ? block : nullptr;
    }

private:
    [[nodiscard]] std::unique_ptr<kx::ShaderBlock> make(const VFnDependencyNode& node) const {
        const std::string type = node.typeName().str();
        if (type == "transform" || type == "place3dTexture")
            return std::make_unique<kx::VexaTransformNode>(node, gammaExponent);
        if (type == "camera") return std::make_unique<kx::VexaCameraNode>(node, gammaExponent);
        if (type == "dagNode" || type == "renderSphere" || type == "renderCone" || type == "directedDisc")
            return std::make_unique<kx::VexaDagNode>(node, gammaExponent);
        if (type == "imagePlane") return std::make_unique<kx::VexaImagePlaneShader>(node, gammaExponent);
        if (type == "file") return std::make_unique<TestTextureBlock>(node, gammaExponent);
        if (type == "bump2d") return std::make_unique<TestBumpBlock>(node, gammaExponent);
        if (type == "remapValue") return std::make_unique<TestRemapBlock>(node, gammaExponent);
        return std::make_unique<kx::VexaShaderBlock>(node, gammaExponent);
    }

    float gammaExponent;
    std::map<std::string, std::unique_ptr<kx::ShaderBlock>> blocks;
};

} // namespace converttest
