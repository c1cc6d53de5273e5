// The one base through which shading code asks any light for light and
// shadow: pass bits, influence bounds and the ten operations every light
// kind answers.
#pragma once

#include "core/Color.h"
#include "core/Vec.h"
#include "scene/LightSourceBase.h"
#include "shading/interfaces/PassBits.h"

#include <cstdint>
#include <string>

namespace kx {

class PhotonEmitter;
class ShaderContext;

// Made by a light converter or the scene translation with an identifier from
// Scene::newLightId and handed to Scene::addLight; from then on owned by the
// scene's light manager. The setters and fields change only while the scene
// is built, on one thread. The operations are called by every render, bake
// and photon thread at once: they must not change the light, keep their
// per-call state in `ctx`, and restore anything of `ctx` they change before
// returning. P is a world-space point, N a unit normal; out-parameters are
// written and returned. Nothing here fails: a light that cannot answer gives
// black, white (getShadow) or false (affects).
class LightSource : public LightSourceBase {
public:
    // No pass bits, not an area light, unbounded (+-1e12), no emitter.
    LightSource(std::string name, uint32_t id);
    // Deletes the photon emitter.
    ~LightSource() override;
    LightSource(const LightSource&) = delete;
    LightSource& operator=(const LightSource&) = delete;

    // Each sets its pass bit when `on` and clears it otherwise.
    void setEmitSpecular(bool on) { setPassBit(kPassSpecular, on); }
    void setEmitDiffuse(bool on) { setPassBit(kPassDiffuse, on); }
    void setEmitAmbient(bool on) { setPassBit(kPassAmbient, on); }
    void setEmitIndirect(bool on) { setPassBit(kPassIndirectIllum, on); }
    void setEmitSss(bool on) { setPassBit(kPassSss, on); }
    void setCastShadows(bool on) { setPassBit(kPassShadow, on); }

    // The colour (radiance times intensity, before the cosine) delivered at
    // P; with `withShadows` including the occlusion the light computes
    // itself, otherwise unoccluded.
    virtual Color& getColor(Color& out, const Vec3<float>& P, const Vec3<float>& N, ShaderContext& ctx,
                            bool withShadows) const = 0;
    // The transmission from the light to P, white = fully lit. `importance`
    // is the luminance of the contribution the result will scale; shadow
    // samplers choose their ray count by it. Base: white.
    virtual Color& getShadow(Color& out, const Vec3<float>& P, ShaderContext& ctx, float importance) const;
    // Cosine between N and the direction from P towards the light; may be
    // negative. Lights without a direction give a constant.
    [[nodiscard]] virtual float getCosine(const Vec3<float>& P, const Vec3<float>& N) const = 0;
    // Unit direction from P towards the light for specular terms; `hint` is
    // the caller's lobe axis, which positioned lights ignore.
    virtual Vec3<float>& getDirection(Vec3<float>& out, const Vec3<float>& P, const Vec3<float>& hint) const = 0;
    // One representative direction from P towards the light. Base: (0, 1, 0).
    virtual Vec3<float>& getMainDirection(Vec3<float>& out, const Vec3<float>& P) const;
    // Distance from P to the light's position. Base: -1 (no position).
    [[nodiscard]] virtual float getDistance(const Vec3<float>& P) const;
    // The colour fully shadowed points receive instead of black.
    virtual Color& getShadowColor(Color& out, ShaderContext& ctx) const = 0;
    // Both colours at P in one call. Base: unshadowed = getColor without
    // shadows, shadowed = unshadowed times getShadow at importance 1, all
    // four channels.
    virtual void getColors(const Vec3<float>& P, const Vec3<float>& N, ShaderContext& ctx, Color& shadowed,
                           Color& unshadowed) const;

    bool isAreaLight = false; // material nodes weight an area light's highlight by the cosine
    BBox bounds;              // world-space box of the light's influence
    // The emitter photon emission uses for this light, or null. Owned by the
    // light, which deletes it with itself.
    PhotonEmitter* photonEmitter = nullptr;

private:
    void setPassBit(uint32_t bit, bool on) { passBits = on ? (passBits | bit) : (passBits & ~bit); }
};

// Every light a light manager holds is a LightSource: iterators hand them
// out as their scene-side base, and light code narrows them here.
[[nodiscard]] inline LightSource* asLightSource(LightSourceBase* light) { return static_cast<LightSource*>(light); }
[[nodiscard]] inline const LightSource& asLightSource(const LightSourceBase& light) {
    return static_cast<const LightSource&>(light);
}

} // namespace kx
