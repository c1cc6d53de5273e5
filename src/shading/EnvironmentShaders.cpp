#include "shading/EnvironmentShaders.h"

#include "raytrace/ShaderContext.h"
#include "raytrace/base/Ray.h"
#include "shading/ColorGamma.h"
#include "shading/KXTexture.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace kx {

namespace {

constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;

} // namespace

ConstantEnvironmentShader::ConstantEnvironmentShader(const Color& color, float gamma, std::string name)
    : EnvironmentShaderInterface(std::move(name)), color(gammaCorrected(color, gamma)) {}

Color ConstantEnvironmentShader::environmentColor(ShaderContext& context) const {
    return colorMul(color, context.ray->weight);
}

IBLEnvironmentShader::IBLEnvironmentShader(const KXTexture* texture, bool swapUpAxis, float rotationDegrees,
                                           float filterWidth, std::string name, float gamma)
    : EnvironmentShaderInterface(std::move(name)), texture(texture), gamma(gamma), filterWidth(filterWidth),
      rotation(rotationDegrees * kPi / 180.0f), swapUpAxis(swapUpAxis) {}

Color IBLEnvironmentShader::environmentColor(ShaderContext& context) const {
    if (!texture) return colorBlack;
    const Ray& ray = *context.ray;
    // Final-gather rays see the environment blurred; the others nearly sharp.
    const float w = ray.type == RayFinalGather ? std::max(filterWidth, 0.005f) : 0.001f;

    // Direction to latitude-longitude, with -z (or -y when swapped) as the pole.
    const Vec3<float>& d = ray.direction;
    const float p = swapUpAxis ? -d.y : -d.z;
    const float s = swapUpAxis ? -d.z : d.y;
    const float theta = std::acos(std::clamp(p, -1.0f, 1.0f));
    float q = d.x / std::sin(theta);
    // At the poles the quotient is 0/0: like any value not above -1 it
    // becomes -1, so the lookup stays on the image.
    if (!(q > -1.0f))
        q = -1.0f;
    else if (q > 1.0f)
        q = 1.0f;
    float phi = s >= 0.0f ? std::acos(q) : kTwoPi - std::acos(q);
    phi -= rotation; // no wrap: the lookup repeats the image

    const Vec2<float> uv(phi / kTwoPi, theta / kPi);
    Color c;
    texture->lookup(c, uv, Vec2<float>(w, 0.0f), Vec2<float>(0.0f, w));
    if (!texture->isHighPrecision()) c = gammaCorrected(c, gamma);
    c.a = 0.0f;
    return colorMul(c, ray.weight);
}

} // namespace kx
