// The wood texture: growth rings around an axis parallel to z, from a ring
// table built at prepare, averaged over a window that follows the footprint,
// under a grain splatted into a 256 × 256 table; x and y may be rippled by
// two octave sums. The pattern repeats with period 1 in x and y.
#pragma once

#include "convert/VexaShaderBlock.h"
#include "convert/textures/VexaTexture3dNode.h"

#include <cstdint>
#include <vector>

namespace kx {

class Rand48;

inline constexpr int kVexaWoodCode = 65;

class VexaWood : public VexaShaderBlock {
public:
    class WoodNode : public VexaColorTexture3dNode {
    public:
        // Starts with the tables of no rings and no grain, so a node shaded
        // before its prepare reads defined tables.
        WoodNode();
        [[nodiscard]] bool init(ShaderBlock& block) override;
        // The base's prepare, then the ring and grain tables from the
        // constant values of their inputs, the generator restarted.
        [[nodiscard]] bool prepare(ShaderLinkContext& context) override;
        [[nodiscard]] Color calcColor(ShaderContext& context) const override { return shade(context, false); }
        // Without ripples; the Secondary default colour outside the cube.
        [[nodiscard]] Color calcColorSecondary(ShaderContext& context) const override { return shade(context, true); }
        [[nodiscard]] Color minColor() const override {
            return balancedBoundOf({fillerColor, grainColor, veinColor}, false, true);
        }
        [[nodiscard]] Color maxColor() const override {
            return balancedBoundOf({fillerColor, grainColor, veinColor}, true, true);
        }

        // The tables, for tests: ring j spans [ringStarts[j], ringEnds[j]]
        // in ring positions (1/512 of a unit), n + 1 entries; the grain at
        // (row from x, column from y).
        [[nodiscard]] const std::vector<float>& ringStarts() const { return starts; }
        [[nodiscard]] const std::vector<float>& ringEnds() const { return ends; }
        [[nodiscard]] float grainAt(int row, int column) const { return grain[256 * row + column]; }

    private:
        [[nodiscard]] Color shade(ShaderContext& context, bool secondary) const;
        void buildRingTable(ShaderContext& zero);
        void buildGrainTable(ShaderContext& zero, Rand48& generator);

        ShaderNode* fillerColor = nullptr;
        ShaderNode* veinColor = nullptr;
        ShaderNode* veinSpread = nullptr;
        ShaderNode* layerSize = nullptr;
        ShaderNode* randomness = nullptr;
        ShaderNode* age = nullptr;
        ShaderNode* grainColor = nullptr;
        ShaderNode* grainContrast = nullptr;
        ShaderNode* grainSpacing = nullptr;
        ShaderNode* center = nullptr;
        ShaderNode* amplitudeX = nullptr;
        ShaderNode* amplitudeY = nullptr;
        ShaderNode* ratio = nullptr;
        ShaderNode* ripples = nullptr;
        ShaderNode* depth = nullptr;
        ShaderNode* pixelAngle = nullptr;
        ShaderNode* rayDirection = nullptr;
        ShaderNode* rayDistance = nullptr; // linked, not read

        uint32_t ringCount = 0;
        std::vector<float> starts;
        std::vector<float> ends;
        // The ring of every integer position 0 to 9999: the first j below n
        // whose end (truncated, at most 9999) reaches the position, else n.
        std::vector<uint16_t> ringOfPosition;
        std::vector<float> grain;
    };
    using WoodFloatNode = VexaTexture3dAlphaNode;

    VexaWood(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return kVexaWoodCode; }
};

} // namespace kx
