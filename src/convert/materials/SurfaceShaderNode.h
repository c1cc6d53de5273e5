// The base of every host material's "outColor" node: the attributes all
// host materials share, the transmission through the surface (transparency,
// refraction with thin, glossy and chromatic forms, absorption) and the
// per-light terms of the light loop the materials run.
#pragma once

#include "core/Color.h"
#include "core/MersenneTwister.h"
#include "core/Vec.h"
#include "shading/ShaderNode.h"

#include <cstdint>
#include <initializer_list>
#include <string>

namespace kx {

class LightSource;
struct Ray;

// The tracing limits of the run a context belongs to, with the settings'
// defaults when the context has no render settings.
struct TraceLimits {
    int maxRayDepth = 6;
    int refractions = 4;
    float bias = 0.005f;
    double maxGlossyRays = 4294967295.0;

    [[nodiscard]] static TraceLimits of(const ShaderContext& context);
};

// The zero context of the calling thread that fixed inputs are read on at
// link time.
[[nodiscard]] ShaderContext& linkTimeContext();

// Effective index of a thin surface of thickness `thickness` seen along V,
// clamped to [0.01, 3] (not a number gives 0.01).
[[nodiscard]] float thinSurfaceIor(float ior, float thickness, const Vec3<float>& N, const Vec3<float>& V);
// Sets `ray`'s direction and medium index for a crossing of the surface with
// normal N by `direction`: a ray in the material's own index (and not thin)
// leaves to 1.0, any other enters index ior + 0.06 * channel.
void refractRayDirection(Ray& ray, const Vec3<float>& direction, float ior, int channel, const Vec3<float>& N,
                         bool thin);
// `direction` perturbed in the frame (U, W) by up to (spreadX, spreadY),
// normalised; draws two clamped floats from `random`, angle first.
[[nodiscard]] Vec3<float> jitterDirection(MersenneTwister& random, const Vec3<float>& direction,
                                          const Vec3<float>& U, const Vec3<float>& W, float spreadX, float spreadY);
// The translucence term of one light whose raw cosine at (P, N) is `cosine`;
// 0 rather than a non-finite value.
[[nodiscard]] float lightTranslucence(float cosine, const LightSource& light, float translucence, float depth,
                                      float focus, const Vec3<float>& V, const Vec3<float>& P);

// One input of a node: where its link goes, its name and its typed link
// operation.
struct InputLink {
    ShaderNode** field;
    const char* name;
    ShaderNode* (*link)(const std::string&, ShaderBlock&);
};
// Links `links` in order; false at the first that fails (the link
// operation has reported it).
[[nodiscard]] bool linkInputs(std::initializer_list<InputLink> links, ShaderBlock& block);

// Linked once on the translating thread; every operation afterwards is
// read-only on the node and runs on all render threads. Inputs are borrowed
// from the block.
class SurfaceShaderNode : public ColorNode {
public:
    SurfaceShaderNode() = default;

    [[nodiscard]] Color minColor() const override { return Color(0, 0, 0, 0); }
    [[nodiscard]] Color maxColor() const override { return Color(1, 1, 1, 1); }
    // Links the shared inputs in their order and reads the fixed settings;
    // false at the first missing or mistyped input.
    [[nodiscard]] bool init(ShaderBlock& block) override;

    // Primary transmission: adds what is seen through the surface to
    // `transmitted` (passed black), writes `alpha` and returns the opacity
    // the caller multiplies into its diffuse colour.
    Color transmit(ShaderContext& context, const Vec3<float>& N, Color& transmitted, float& alpha) const;
    // The cheap form of secondary evaluations: plain transparency or one
    // refraction ray.
    Color transmitSecondary(ShaderContext& context, const Vec3<float>& N, Color& transmitted, float& alpha) const;
    // The absorption factor along `ray` inside the material; 1 without
    // absorbance.
    [[nodiscard]] float absorption(ShaderContext& context, const Ray& ray) const;

    [[nodiscard]] int getRefractionLimit() const { return refractionLimit; }
    [[nodiscard]] bool glossyRefractionOn() const { return glossyRefraction; }
    [[nodiscard]] bool glossyRefractionAnisotropic() const { return glossyRefractionAniso; }
    [[nodiscard]] int getGlossyRefractionCap() const { return glossyRefractionCap; }
    [[nodiscard]] bool translucenceActive() const { return translucent; }
    [[nodiscard]] bool needsAbsorption() const;

    // The colour of a material whose own terms `Model` gives, in the primary
    // and the secondary form (defined in MaterialShading.h, for the
    // materials' sources).
    template <typename Model>
    [[nodiscard]] Color shadePrimary(ShaderContext& context, Model& model) const;
    template <typename Model>
    [[nodiscard]] Color shadeSecondary(ShaderContext& context, Model& model) const;

protected:
    // Set once every input of the node is linked; an unlinked node shades
    // transparent black instead of reading missing inputs.
    bool linked = false;
    ShaderNode* color = nullptr;
    ShaderNode* diffuse = nullptr;
    ShaderNode* transparency = nullptr;
    ShaderNode* refractiveIndex = nullptr;
    ShaderNode* refractions = nullptr;
    ShaderNode* normal = nullptr;
    ShaderNode* rayDirection = nullptr;
    ShaderNode* point = nullptr;
    ShaderNode* incandescence = nullptr;
    ShaderNode* ambientColor = nullptr;
    ShaderNode* translucence = nullptr;
    ShaderNode* translucenceDepth = nullptr;
    ShaderNode* translucenceFocus = nullptr;
    ShaderNode* matteOpacityMode = nullptr;
    ShaderNode* matteOpacity = nullptr;
    ShaderNode* lightAbsorbance = nullptr;
    ShaderNode* surfaceThickness = nullptr;
    ShaderNode* shadowAttenuation = nullptr;
    ShaderNode* chromaticAberration = nullptr;
    ShaderNode* refractionLimitInput = nullptr;
    ShaderNode* glossyRefrSharpness = nullptr;
    ShaderNode* glossyRefrAngle = nullptr;
    ShaderNode* glossyRefrMaximumRays = nullptr;
    ShaderNode* glossyRefrAnisotropic = nullptr;
    ShaderNode* glossyRefrSpreadX = nullptr;
    ShaderNode* glossyRefrSpreadY = nullptr;

private:
    // The refraction rays of the primary transmission (its steps 6 and 7).
    void refract(ShaderContext& context, const Vec3<float>& N, const Color& T, Color& transmitted) const;

    int32_t refractionLimit = 0;
    bool glossyRefraction = false;
    bool glossyRefractionAniso = false;
    int32_t glossyRefractionCap = 0;
    bool translucent = true;
    bool absorptionNeeded = true;
};

// The tangent frame of glossy lobes about N: with `anisotropic` the hit's
// tangents turned about N by -angle/2 degrees (unturned below 0.01 in
// magnitude), otherwise the orthonormal basis of N.
void glossyFrame(const ShaderContext& context, const Vec3<float>& N, bool anisotropic, float angle, Vec3<float>& U,
                 Vec3<float>& W);

} // namespace kx
