#include "convert/materials/VexaUseBackgroundShader.h"

#include "convert/materials/MaterialOutputNodes.h"
#include "convert/materials/SurfaceShaderNode.h"
#include "core/Geometry.h"
#include "lights/LightSource.h"
#include "raytrace/ShaderContext.h"
#include "raytrace/base/Ray.h"
#include "scene/LightIterator.h"
#include "shading/ShaderBlock.h"
#include "shading/StructuralNodes.h"
#include "shading/interfaces/PassBits.h"

#include <algorithm>
#include <memory>

namespace kx {

VexaUseBackgroundShader::VexaUseBackgroundShader(const VFnDependencyNode& node, float gammaExponent)
    : VexaShaderBlock(node, gammaExponent) {
    addNode("outColor", std::make_unique<UseBackgroundColorNode>());
    addNode("outTransparency", ColorConstantNode::create(Color(0, 0, 0, 0)));
    addNode("outMatteOpacity", ColorConstantNode::create(Color(0, 0, 0, 0)));
    addNode("colorOverride", ColorConstantNode::create(Color(0.1f, 0.1f, 0.1f, 1.0f)));
    addNode("transparencyOverride", ColorConstantNode::create(Color(0, 0, 0, 0)));
    addNode("shadowPass", std::make_unique<ShadowPassNode>());
}

bool VexaUseBackgroundShader::UseBackgroundColorNode::init(ShaderBlock& block) {
    specularColor = linkColorInput("specularColor", block);
    if (!specularColor) return false;
    reflectivity = linkFloatInput("reflectivity", block);
    if (!reflectivity) return false;
    reflectionLimit = linkIntInput("reflectionLimit", block);
    if (!reflectionLimit) return false;
    shadowMask = linkFloatInput("shadowMask", block);
    if (!shadowMask) return false;
    normal = linkVec3Input("normalWorld", block);
    if (!normal) return false;
    point = linkVec3Input("pointWorld", block);
    if (!point) return false;
    // Linked last on purpose of the test in calcColor: each earlier failure returns before this
    // line, so a non-null rayDirection means that the other inputs are linked too.
    rayDirection = linkVec3Input("rayDirectionWorld", block);
    return rayDirection != nullptr;
}

Color VexaUseBackgroundShader::UseBackgroundColorNode::calcColor(ShaderContext& context) const {
    // The null check on the ray also protects the copy of it made for the test ray below.
    if (!rayDirection || !context.ray || context.ray->type != RayPrimary) return Color(0, 0, 0, 0);
    const Color S = specularColor->evalColor(context);
    const float r = reflectivity->calcFloat(context);
    const int limit = reflectionLimit->calcInt(context);
    const Vec3<float> P = point->evalVec3(context);
    const Vec3<float> N = normal->evalVec3(context);
    const Vec3<float> D = rayDirection->evalVec3(context);
    const Vec3<float> R = vec3Reflect(D, N);

    // A light's evaluation may change the shadow bit; it is put back after
    // the loop.
    const bool shadowBit = passMaskTest(context.passMask, kPassShadow);
    float sumShadowed = 0.0f;
    float sumUnshadowed = 0.0f;
    LightIterator lights;
    context.getLights(lights);
    while (LightSourceBase* base = lights.next()) {
        Color shadowed;
        Color unshadowed;
        asLightSource(*base).getColors(P, N, context, shadowed, unshadowed);
        // Luminances are summed over the lights before dividing, so strong lights weigh more. Two
        // equal lights with one fully blocked give a ratio of 0.5.
        sumShadowed += shadowed.luminance();
        sumUnshadowed += unshadowed.luminance();
    }
    context.passMask = shadowBit ? context.passMask | kPassShadow : context.passMask & ~kPassShadow;

    // Too little light to tell counts as unshadowed.
    const float ratio = sumUnshadowed > 0.00001f ? sumShadowed / sumUnshadowed : 1.0f;
    const float m = shadowMask->calcFloat(context);
    // A mask of 0 ignores shadows and a mask of 1 takes the ratio as it is. With m = 0.5 and ratio
    // = 0.2, f is 0.6 and alpha 0.4.
    const float f = 1.0f - m + m * ratio;
    float alpha = 1.0f - std::clamp(f, 0.0f, 1.0f);

    Color reflected(0, 0, 0, 0);
    // A limit of 0 skips both the test ray and the reflection, leaving alpha as the shadow amount
    // alone.
    if (limit != 0) {
        // Whatever the mirror sees covers the background: the test ray makes
        // the point opaque.
        Ray test(*context.ray);
        // The origin is moved along R by the bias to keep the ray from hitting the surface it
        // starts on.
        test.origin = P + R * TraceLimits::of(context).bias;
        test.direction = R;
        test.type = RayReflection;
        // The constant is the largest finite float, so a smaller distance means that something was
        // hit.
        if (context.traceDistance(test) < 3.4028235e38f) alpha = 1.0f;
        reflected = context.traceReflection(N, colorScale(S, r), limit, nullptr, false, 1.0f, 0.0f);
    }
    const Color background = context.traceImagePlane();
    // The shadow factor darkens only the background, not the reflection: a background of 0.5, f =
    // 0.6 and a reflection of 0.1 give 0.4.
    return Color(background.r * f + reflected.r, background.g * f + reflected.g, background.b * f + reflected.b,
                 alpha);
}

} // namespace kx
