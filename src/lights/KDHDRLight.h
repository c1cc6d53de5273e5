// The image-based light: a latitude-longitude light probe cut into regions
// of equal energy, each a directional sublight of one colour, and the
// specular-only lights that carry those sublights into material highlights.
#pragma once

#include "core/Color.h"
#include "core/Region.h"
#include "core/Vec.h"
#include "lights/LightSource.h"

#include <cstdint>
#include <vector>

namespace kx {

class EnvironmentSettingsBase;
class IBLPhotonEmitterFactoryInterface;
class ImageSourceInterface;
class Scene;

// One leaf of the probe's kd-tree.
struct IBLSublight {
    Region region;         // probe pixels x0 <= x < x1, y0 <= y < y1
    Color colour;          // the region's sine-weighted sum over the probe's pixel count
    Vec3<float> direction; // unit, from the scene towards the region's centre
};

// Named "KDHDRLight"; diffuse only (when the settings emit diffuse light),
// unbounded. Built on the host thread, then read by every render and photon
// thread at once; it changes nothing while it shades. The probe's row 0 is
// the downward pole, its last row the upward one (+y, or +z when the
// settings swap y and z); column 0 lies at the dome's turn angle.
class KDHDRLight : public LightSource {
public:
    // The most sublights a light makes, as a power of two.
    static constexpr int32_t kMaxDepth = 16;

    // Reads the probe `iblImageFile` through `images` (channels "R", "G",
    // "B", "A"), builds the sublights sorted by ascending region area and,
    // with `iblEmitPhotons`, asks `photonEmitters` for the photon emitter.
    // A probe that cannot be read (or no image source) is an ERROR: the
    // light then has no sublights and gives black. Photons asked for
    // without a factory are an ERROR too; the light then has no emitter.
    KDHDRLight(uint32_t id, const EnvironmentSettingsBase& settings, ImageSourceInterface* images,
               const IBLPhotonEmitterFactoryInterface* photonEmitters);
    // From `pixels` (resolution.x x resolution.y colours, row 0 first, taken
    // over): the sublights stay in kd-tree order, the jitter scale keeps its
    // setting even without shadows, and there is no photon emitter. A pixel
    // count that does not match the resolution is an ERROR, as for a probe
    // that cannot be read.
    KDHDRLight(uint32_t id, const EnvironmentSettingsBase& settings, std::vector<Color> pixels,
               const Vec2<int>& resolution);

    // With specular emission on and a specular boost that is a non-zero
    // number: adds one KDSpecularSubLight per sublight to `scene`, in
    // sublight order, reaching every object. Call after this light was
    // added to the scene; the scene's manager owns them.
    void addSpecularSubLights(Scene& scene);

    // The direction from the scene towards `region`'s centre; with `jitter`
    // (and a jitter scale of at least 1e-4) moved inside the region by two
    // draws of the global generator, for shadow rays.
    [[nodiscard]] Vec3<float> regionDirection(const Region& region, bool jitter) const;
    [[nodiscard]] Vec3<float> sublightDirection(size_t index, bool jitter) const {
        return regionDirection(sublights[index].region, jitter);
    }
    [[nodiscard]] const std::vector<IBLSublight>& getSublights() const { return sublights; }
    [[nodiscard]] std::vector<Color> sublightColors() const;
    [[nodiscard]] std::vector<Vec3<float>> sublightDirections() const;
    [[nodiscard]] int32_t getDepth() const { return depth; }
    [[nodiscard]] int32_t getWidth() const { return width; }
    [[nodiscard]] int32_t getHeight() const { return height; }

    // The kd-tree depth for `samples` requested sublights: the smallest d
    // with 2^d >= samples, at most kMaxDepth and at most log2 of
    // `pixelCount` (when positive), each limit with a WARNING.
    [[nodiscard]] static int32_t depthForSamples(int32_t samples, int64_t pixelCount);

    // The sum over the sublights facing N (unjittered direction) of colour
    // times cosine, each shadowed by one jittered ray when shadows are on,
    // times the intensity factor; `withShadows` is not used.
    Color& getColor(Color& out, const Vec3<float>& P, const Vec3<float>& N, ShaderContext& ctx,
                    bool withShadows) const override;
    // 1: the colour already holds every sublight's cosine.
    [[nodiscard]] float getCosine(const Vec3<float>& P, const Vec3<float>& N) const override;
    // The caller's hint: the light comes from everywhere.
    Vec3<float>& getDirection(Vec3<float>& out, const Vec3<float>& P, const Vec3<float>& hint) const override;
    Vec3<float>& getMainDirection(Vec3<float>& out, const Vec3<float>& P) const override;
    Color& getShadowColor(Color& out, ShaderContext& ctx) const override;
    // Black into both: the light adds nothing to shadow-pass and matte sums.
    void getColors(const Vec3<float>& P, const Vec3<float>& N, ShaderContext& ctx, Color& shadowed,
                   Color& unshadowed) const override;

private:
    struct Probe;

    void readSettings(const EnvironmentSettingsBase& settings);
    // Splits the probe into the sublights; false (width 0) when the probe's
    // pixels cannot be held.
    bool build(const Color* pixels);
    void split(Probe& probe, const Region& region, int32_t d);
    void splitColumns(Probe& probe, const Region& r, Region& a, Region& b) const;
    void splitRows(Probe& probe, const Region& r, Region& a, Region& b) const;
    [[nodiscard]] float energy(Probe& probe, const Region& r) const;
    [[nodiscard]] Color regionColor(Probe& probe, const Region& r) const;
    void markUnreadable();

    std::vector<IBLSublight> sublights;
    int32_t depth = 0;
    int32_t width = 0; // 0: the probe could not be read
    int32_t height = 0;
    float bandingVsNoise = 0.0f;
    float invPixelCount = 0.0f;
    float intensityFactor = 0.0f;
    float turnDome = 0.0f; // radians
    float specularBoost = 0.0f;
    Region probeRegion;
    Vec3<float> mainDirection{0, 1, 0};
    bool emitDiffuse = true;
    bool emitSpecular = false;
    bool shadows = true;
    bool yUp = true;
};

// Named "SpecularSublight": one sublight of an image-based light as a
// specular-only directional light (shadowed when the parent's shadows are
// on). Read-only after construction.
class KDSpecularSubLight : public LightSource {
public:
    // `colour` is the sublight's, scaled here by `boost`; `parent` is not
    // owned and must outlive this light.
    KDSpecularSubLight(uint32_t id, const KDHDRLight* parent, int32_t sublightIndex, const Color& colour, float boost,
                       bool castShadows);

    Color& getColor(Color& out, const Vec3<float>& P, const Vec3<float>& N, ShaderContext& ctx,
                    bool withShadows) const override;
    // With shadows enabled at the hit and the shadow bit: one ray towards a
    // jittered point of the sublight's region. Otherwise white.
    Color& getShadow(Color& out, const Vec3<float>& P, ShaderContext& ctx, float importance) const override;
    // 0: the sublight adds nothing to cosine-weighted sums.
    [[nodiscard]] float getCosine(const Vec3<float>& P, const Vec3<float>& N) const override;
    Vec3<float>& getDirection(Vec3<float>& out, const Vec3<float>& P, const Vec3<float>& hint) const override;
    Vec3<float>& getMainDirection(Vec3<float>& out, const Vec3<float>& P) const override;
    Color& getShadowColor(Color& out, ShaderContext& ctx) const override;

    const KDHDRLight* parent;
    int32_t sublightIndex;
    Color colour;
    Vec3<float> direction; // the sublight's, unjittered
};

} // namespace kx
