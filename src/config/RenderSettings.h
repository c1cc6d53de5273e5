// Settings of one render or bake run for everything that concerns rays
// rather than pixels: time, ray depths and caps, motion blur, tangent spaces.
#pragma once

#include "config/KXCComplexTypeInstantiator.h"
#include "config/KXCEnum.h"
#include "config/KXCType.h"

namespace kx {

enum MotionBlurMode : int { MotionBlurOff = 0, MotionBlur2D = 1, MotionBlur3D = 2 };

template <>
struct EnumNames<MotionBlurMode> {
    static constexpr const char* typeName = "MotionBlurMode";
    // Each entry carries its own value, and the position in the list is not that value: entries[1]
    // is "3D" with value 2, entries[2] is "2D" with value 1. Look a mode up by its value field,
    // not by index.
    static constexpr EnumEntry entries[] = {{"Off", 0}, {"3D", 2}, {"2D", 1}};
};

// The base is constructed before the members, so passing this to their initialisers is valid. The
// initialisers also hold the defaults, which makes this class the one place to change them.
class RenderSettingsBase : public KXCComplexType {
public:
    RenderSettingsBase() : KXCComplexType("RenderSettings") {}
    [[nodiscard]] HelpMap helpTexts() const override;

    KXCType<float> frame{"frame", 1.0f, this};
    KXCType<float> fps{"fps", 24.0f, this};
    KXCType<std::string> defaultEnvironment{"defaultEnvironment", "", this};
    KXCType<std::string> renderLayer{"renderLayer", "defaultRenderLayer", this};
    KXCType<bool> defaultLight{"defaultLight", true, this};
    KXCType<bool> ignoreLightLinks{"ignoreLightLinks", false, this};
    KXCType<bool> shadowsIgnoreLightLinks{"shadowsIgnoreLightLinks", false, this};
    KXCType<float> vertexMergeThreshold{"vertexMergeThreshold", 0.001f, this};
    KXCType<unsigned> maxRayDepth{"maxRayDepth", 6u, this};
    KXCType<unsigned> reflectionDepth{"reflectionDepth", 2u, this};
    KXCType<unsigned> refractionDepth{"refractionDepth", 4u, this};
    KXCType<unsigned> transparencyDepth{"transparencyDepth", 50u, this};
    KXCType<unsigned> giTransparencyDepth{"giTransparencyDepth", 2u, this};
    KXCType<unsigned> shadowDepth{"shadowDepth", 2u, this};
    // The scene-dependent choice needs an explicit 0; the default is a fixed bias.
    KXCType<float> bias{"bias", 0.005f, this};
    // The largest 32-bit unsigned value, so by default there is in effect no cap. Adding 1 to it
    // wraps to 0, so compare against it rather than computing with it.
    KXCType<unsigned> maxShadowRays{"maxShadowRays", 4294967295u, this};
    KXCType<unsigned> minShadowRays{"minShadowRays", 0u, this};
    KXCType<unsigned> maxGlossyRays{"maxGlossyRays", 4294967295u, this};
    KXCType<float> reflectionThreshold{"reflectionThreshold", 0.001f, this};
    KXCType<float> refractionThreshold{"refractionThreshold", 0.001f, this};
    KXCEnum<MotionBlurMode> motionBlur{"motionBlur", MotionBlurOff, this};
    // One piece is a single straight line between the end positions; a curved path needs at least
    // 2.
    KXCType<unsigned> motionSteps{"motionSteps", 1u, this};
    KXCType<float> blurLength{"blurLength", 1.0f, this};
    // Open and close are both 1 by default, an interval of zero length. They count frames, not
    // seconds: from 1.0 to 1.5 at 24 fps is 0.5 / 24, about 0.021 seconds.
    KXCType<float> shutterOpen{"shutterOpen", 1.0f, this};
    KXCType<float> shutterClose{"shutterClose", 1.0f, this};
    KXCType<bool> motionVectorsOnly{"motionVectorsOnly", false, this};
    KXCType<bool> cameraBlur{"cameraBlur", false, this};
    KXCType<bool> deformationBlur{"deformationBlur", false, this};
    KXCType<bool> lightsBlur{"lightsBlur", false, this};
    KXCType<bool> tsOddUVFlipping{"tsOddUVFlipping", true, this};
    KXCType<bool> tsVertexOrthogonalization{"tsVertexOrthogonalization", true, this};
    KXCType<bool> tsVertexNormalization{"tsVertexNormalization", true, this};
    KXCType<bool> tsIntersectionOrthogonalization{"tsIntersectionOrthogonalization", true, this};
    // Separate from the per-vertex switch because blending unit vectors shortens them: halfway
    // between (1,0,0) and (0,1,0) lies (0.5,0.5,0), of length about 0.71.
    KXCType<bool> tsIntersectionNormalization{"tsIntersectionNormalization", true, this};
};

using RenderSettings = KXCComplexTypeInstantiator<RenderSettingsBase>;

} // namespace kx
