// The water texture: a height of up to 100 travelling cosine waves spread
// around a wind direction, plus a circular ripple spreading from a drop,
// optionally mirrored in a reflection box. In fast mode the wave table is
// built once and shared by the render threads until the wave count changes.
#pragma once

#include "convert/VexaShaderBlock.h"
#include "convert/textures/VexaTexture2dNode.h"
#include "core/Mutex.h"

#include <array>
#include <memory>
#include <vector>

namespace kx {

inline constexpr int kVexaWaterCode = 40;
inline constexpr int kMaxWaterWaves = 100;

class VexaWater : public VexaShaderBlock {
public:
    // One built table with the ripple constants it was built with, so a
    // reader always sees the three of one build.
    struct WaveTable {
        int waveCount = 0;
        float rippleVariance = 1.0f;
        float rippleFactor = 1.0f;
        std::vector<float> rows; // kx, ky, amplitude, phase per wave
    };

    // The record of one output: its random values, its inputs and, in fast
    // mode, the shared table.
    class WaterState {
    public:
        WaterState();
        [[nodiscard]] bool linkWaterInputs(ShaderBlock& block);
        // A table for the context's inputs; the ripple constants start from
        // `previous` (they keep their values when rippleTime is not above 0).
        [[nodiscard]] WaveTable buildWaveTable(ShaderContext& context, const WaveTable& previous) const;
        [[nodiscard]] float height(ShaderContext& context, const Vec2<float>& uv) const;
        // The table fast mode reads now, or null before the first build.
        [[nodiscard]] std::shared_ptr<const WaveTable> cachedTable() const {
            KXMutexLock held(lock.get());
            return cached;
        }
        [[nodiscard]] const std::array<float, 3 * kMaxWaterWaves>& randomValues() const { return random; }

    private:
        // The cached table for n waves, rebuilt under the lock when missing
        // or built for another count; a replaced table lives on until its
        // last reader lets it go.
        [[nodiscard]] std::shared_ptr<const WaveTable> fastTable(ShaderContext& context, int n) const;

        std::array<float, 3 * kMaxWaterWaves> random{};
        KXMutexHolder lock;
        mutable std::shared_ptr<const WaveTable> cached; // guarded by `lock`

        ShaderNode* numberOfWaves = nullptr;
        ShaderNode* waveTime = nullptr;
        ShaderNode* waveVelocity = nullptr;
        ShaderNode* waveAmplitude = nullptr;
        ShaderNode* fast = nullptr;
        ShaderNode* waveFrequency = nullptr;
        ShaderNode* subWaveFrequency = nullptr;
        ShaderNode* smoothness = nullptr;
        ShaderNode* windUV = nullptr;
        ShaderNode* rippleTime = nullptr;
        ShaderNode* rippleFrequency = nullptr;
        ShaderNode* rippleAmplitude = nullptr;
        ShaderNode* dropSize = nullptr;
        ShaderNode* rippleOrigin = nullptr;
        ShaderNode* groupVelocity = nullptr;
        ShaderNode* phaseVelocity = nullptr;
        ShaderNode* spreadStart = nullptr;
        ShaderNode* spreadRate = nullptr;
        ShaderNode* reflectionBox = nullptr;
        ShaderNode* boxMin = nullptr;
        ShaderNode* boxMax = nullptr;
    };

    template <typename Base>
    class Pattern : public Base {
    public:
        [[nodiscard]] bool init(ShaderBlock& block) override {
            return state.linkWaterInputs(block) && VexaTexture2dNode::init(block);
        }
        [[nodiscard]] const WaterState& waterState() const { return state; }

    protected:
        // The balanced (h, h, h, 1), or with `heightInAlpha` (0, 0, 0, h).
        [[nodiscard]] Color shade(ShaderContext& context, bool heightInAlpha) const;

        WaterState state;
    };

    class ColorOutputNode : public Pattern<VexaColorTexture2dNode> {
    public:
        [[nodiscard]] Color calcColor(ShaderContext& context) const override { return shade(context, false); }
        [[nodiscard]] Color calcColorSecondary(ShaderContext& context) const override { return calcColor(context); }
        [[nodiscard]] Color minColor() const override { return Color(0, 0, 0, 0); }
        [[nodiscard]] Color maxColor() const override { return Color(1, 1, 1, 1); }
    };

    class AlphaOutputNode : public Pattern<VexaFloatTexture2dNode> {
    public:
        [[nodiscard]] float calcFloat(ShaderContext& context) const override { return shade(context, true).a; }
        [[nodiscard]] float calcFloatSecondary(ShaderContext& context) const override { return calcFloat(context); }
        [[nodiscard]] float minFloat() const override { return 0.0f; }
        [[nodiscard]] float maxFloat() const override { return 1.0f; }
    };

    VexaWater(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return kVexaWaterCode; }
};

} // namespace kx
