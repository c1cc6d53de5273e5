/*
 * Supplies the default answer of each material output, so that a sample class overrides only the
 * outputs it has. Colour, reflectance and scalar outputs answer constants, while secondary
 * evaluations forward to their primary through a virtual call and so follow an override of it. The
 * constancy tests don't forward: each answers true until it is overridden itself. The only state
 * touched here is the flag that limits the missing-reader message to one per sample.
 */
#include "shading/interfaces/ShadingSampleInterface.h"

#include "core/Log.h"

namespace kx {

namespace {

// Its alpha of 1 sets it apart from `colorBlack`, whose alpha is 0 and which serves transparency,
// reflected colour and reflectivity below.
constexpr Color kOpaqueBlack{0, 0, 0, 1};

} // namespace

// A sample that overrides only `diffuseColor` changes four answers: `diffuseColorSecondary` and
// `color` call it, and `colorSecondary` reaches it through `color`.
Color ShadingSampleInterface::color(ShaderContext& context) const { return diffuseColor(context); }
Color ShadingSampleInterface::colorSecondary(ShaderContext& context) const { return color(context); }
// Stays true even when `color` forwards to an overridden `diffuseColor`. A sample whose diffuse
// colour varies must therefore override this test as well as `isDiffuseColorConstant`.
bool ShadingSampleInterface::isColorConstant() const { return true; }

Color ShadingSampleInterface::diffuseColor(ShaderContext&) const { return kOpaqueBlack; }
Color ShadingSampleInterface::diffuseColorSecondary(ShaderContext& context) const { return diffuseColor(context); }
bool ShadingSampleInterface::isDiffuseColorConstant() const { return true; }
float ShadingSampleInterface::giDiffuseBoost() const { return 1.0f; }

Color ShadingSampleInterface::incandescence(ShaderContext&) const { return kOpaqueBlack; }
Color ShadingSampleInterface::incandescenceSecondary(ShaderContext& context) const { return incandescence(context); }
bool ShadingSampleInterface::isIncandescenceConstant() const { return true; }
float ShadingSampleInterface::giEmissiveScale() const { return 1.0f; }

Color ShadingSampleInterface::specularReflectance(ShaderContext&) const { return kOpaqueBlack; }
Color ShadingSampleInterface::specularReflectanceSecondary(ShaderContext& context) const {
    return specularReflectance(context);
}
bool ShadingSampleInterface::isSpecularReflectanceConstant() const { return true; }
float ShadingSampleInterface::giSpecularScale() const { return 1.0f; }

Color ShadingSampleInterface::transparency(ShaderContext&) const { return colorBlack; }
Color ShadingSampleInterface::transparencySecondary(ShaderContext& context) const { return transparency(context); }
bool ShadingSampleInterface::isTransparencyConstant() const { return true; }

Color ShadingSampleInterface::reflectedColor(ShaderContext&) const { return colorBlack; }
Color ShadingSampleInterface::reflectedColorSecondary(ShaderContext& context) const {
    return reflectedColor(context);
}
bool ShadingSampleInterface::isReflectedColorConstant() const { return true; }

float ShadingSampleInterface::diffuse(ShaderContext&) const { return 1.0f; }
bool ShadingSampleInterface::isDiffuseConstant() const { return true; }
float ShadingSampleInterface::refractiveIndex(ShaderContext&) const { return 1.0f; }
bool ShadingSampleInterface::isRefractiveIndexConstant() const { return true; }
float ShadingSampleInterface::shadowAttenuation(ShaderContext&) const { return 1.0f; }
bool ShadingSampleInterface::isShadowAttenuationConstant() const { return true; }
float ShadingSampleInterface::translucenceDepth(ShaderContext&) const { return 0.0f; }
bool ShadingSampleInterface::isTranslucenceDepthConstant() const { return true; }

Color ShadingSampleInterface::reflectivityColor(ShaderContext&) const { return colorBlack; }
Color ShadingSampleInterface::reflectivityColorSecondary(ShaderContext& context) const {
    return reflectivityColor(context);
}
bool ShadingSampleInterface::isReflectivityColorConstant() const { return true; }

Vec3<float> ShadingSampleInterface::normal(ShaderContext& context) const {
    if (normalReader) return normalReader(context);
    // Render threads share the sample, so the exchange lets just the first caller see false and
    // print. Relaxed order is enough because the flag guards no other data.
    if (!missingReaderReported.exchange(true, std::memory_order_relaxed))
        printMessage(ERROR, kChannelShading, "Shading sample built without a shading-normal reader: its normals are 0");
    return Vec3<float>(0, 0, 0);
}
Vec3<float> ShadingSampleInterface::normalSecondary(ShaderContext& context) const { return normal(context); }

bool ShadingSampleInterface::refractions() const { return false; }
float ShadingSampleInterface::giPrimaryIntensity() const { return 1.0f; }
float ShadingSampleInterface::giPrimarySaturation() const { return 1.0f; }
float ShadingSampleInterface::giSecondaryIntensity() const { return 1.0f; }
float ShadingSampleInterface::giSecondarySaturation() const { return 1.0f; }

} // namespace kx
