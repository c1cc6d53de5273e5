// uvChooser (102): the UV set each linked shape's textures read, named in
// the host, resolved to a set index once the shapes exist, and switched to
// by "outUv".
#pragma once

#include "convert/NodeTypeTable.h"
#include "convert/UVChooserInterface.h"
#include "convert/VexaShaderBlock.h"
#include "shading/ShaderNode.h"

#include <map>
#include <string>

namespace kx {

class Shape;

class VexaUVChooser : public VexaShaderBlock, public UVChooserInterface {
public:
    VexaUVChooser(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return kUVChooserBlockCode; }

    // Shape names (the host's short node names, which the scene's shapes
    // carry) to UV set names, read from the host's "uvSets" links.
    static void readUVLinks(const VFnDependencyNode& node, std::map<std::string, std::string>& links);
    void resolveUVSets(const Scene& scene) override;

    // Makes the hit shape's set the context's UV set, and leaves it so for
    // the lookups that follow in that context; gives the hit's UV in that
    // set plus the context's offset.
    class OutUVNode : public Vec2Node {
    public:
        explicit OutUVNode(const std::map<std::string, std::string>& links) : links(&links) {}
        [[nodiscard]] bool init(ShaderBlock& block) override;
        [[nodiscard]] bool isConstant() const override { return false; }
        [[nodiscard]] Vec2<float> calcVec2(ShaderContext& context) const override;
        [[nodiscard]] Vec2<float> calcVec2Secondary(ShaderContext& context) const override {
            return calcVec2(context);
        }

    private:
        friend class VexaUVChooser;
        const std::map<std::string, std::string>* links;
        std::map<const Shape*, int> resolved;
        std::string blockName;
    };

private:
    std::map<std::string, std::string> links;
    OutUVNode* output = nullptr;
};

} // namespace kx
