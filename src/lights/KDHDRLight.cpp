/*
 * Cuts a latitude-longitude probe into directional sublights of similar energy and lights surfaces
 * with their sum. Both constructors read the settings, check the probe's size and hand its pixels
 * to build, which splits the image recursively and stores one sublight per leaf. Shading then only
 * reads that list: getColor adds up the sublights facing the surface, tracing a shadow ray for
 * each when shadows are on. The specular lights refer back to their parent by pointer and sublight
 * index, so the list must keep its order once they exist. A width of 0 marks a probe that failed.
 */
#include "lights/KDHDRLight.h"

#include "config/EnvironmentSettings.h"
#include "core/Log.h"
#include "core/MersenneTwister.h"
#include "frame/LayerCacheGCT.h"
#include "frame/RegionOps.h"
#include "frame/TiledMemoryLayerT.h"
#include "imageio/ImageReader.h"
#include "lights/IBLPhotonEmitterFactoryInterface.h"
#include "lights/ImageSourceInterface.h"
#include "lights/PhotonEmitter.h"
#include "raytrace/hit/Intersection.h"
#include "raytrace/ObjectDataCache.h"
#include "raytrace/RenderContext.h"
#include "raytrace/ShaderContext.h"
#include "scene/LightManager.h"
#include "scene/Scene.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <string>
#include <utility>

namespace kx {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr float kPiF = 3.14159265f;
// Shadow rays end this far along a sublight's direction: beyond any scene.
constexpr float kShadowReach = 1e16f;
// Probes larger than this many pixels are refused rather than allocated.
constexpr int64_t kMaxProbePixels = int64_t(1) << 28;
// The probe layer's storage tiles and the cache the splits read through.
constexpr int32_t kProbeTileSize = 32;
constexpr uint32_t kProbeCacheBudget = 100000000;
constexpr int32_t kProbeCacheTileShift = 5;

// NaN is the one value that differs from itself; infinities still count as numbers.
bool isNumber(float x) { return x == x; }

} // namespace

// The probe during construction: its pixels behind a read-only tile cache
// and the sine weight of every row.
struct KDHDRLight::Probe {
    explicit Probe(TiledMemoryLayerT<Color>& layer) : cache(layer, kProbeCacheBudget, kProbeCacheTileShift) {}

    [[nodiscard]] const Color& pixel(int32_t x, int32_t y) { return *cache.getPixel(x, y); }

    LayerCacheGCT<Color, kLayerCacheReadOnly> cache;
    std::vector<float> sinRow;
};

KDHDRLight::KDHDRLight(uint32_t id, const EnvironmentSettingsBase& settings, ImageSourceInterface* images,
                       const IBLPhotonEmitterFactoryInterface* photonEmitters)
    : LightSource("KDHDRLight", id) {
    readSettings(settings);
    if (!images) {
        printMessage(ERROR, kChannelGeneral, "Error reading IBL lightprobe: no image source for %s",
                     settings.iblImageFile.get().c_str());
        markUnreadable();
        return;
    }
    ImageFormatInfo info;
    std::unique_ptr<ImageReader> reader(images->createReader(settings.iblImageFile.get(), "R", "G", "B", "A", info));
    if (!reader) {
        printMessage(ERROR, kChannelGeneral, "Error reading IBL lightprobe");
        markUnreadable();
        return;
    }
    width = reader->getWidth();
    height = reader->getHeight();
    // Widened before multiplying, since 65536 x 65536 would overflow 32 bits. The limit itself is
    // allowed: 16384 x 16384 is exactly 2^28 pixels.
    const int64_t count = int64_t(width) * int64_t(height);
    if (width <= 0 || height <= 0 || count > kMaxProbePixels) {
        printMessage(ERROR, kChannelGeneral, "Error reading IBL lightprobe: %s has an unusable size of %d x %d",
                     settings.iblImageFile.get().c_str(), width, height);
        markUnreadable();
        return;
    }
    // The non-throwing form gives null when memory runs out, which then takes the same error path
    // as a failed read.
    std::unique_ptr<Color[]> pixels(new (std::nothrow) Color[size_t(count)]);
    if (!pixels ||
        !reader->getPixels(Vec2<int>(0, 0), Vec2<int>(width - 1, height - 1), pixels.get(), floatRgbaSerializer())) {
        printMessage(ERROR, kChannelGeneral, "Error reading IBL lightprobe");
        markUnreadable();
        return;
    }
    // A failing build has already logged the error and marked the light unreadable.
    if (!build(pixels.get())) return;
    // The layer filled from these pixels ended with build, so the buffer can go before the emitter
    // is made.
    pixels.reset();

    // Equal areas keep their kd-tree order, so a run is repeatable.
    std::stable_sort(sublights.begin(), sublights.end(), [](const IBLSublight& a, const IBLSublight& b) {
        // Areas are multiplied in 64 bits. The sort has to come before the emitter is made and
        // before specular lights store sublight indices, because it changes which sublight an
        // index names.
        return int64_t(regionWidth(a.region)) * regionHeight(a.region) <
               int64_t(regionWidth(b.region)) * regionHeight(b.region);
    });
    // Zero lies below the threshold in regionDirection, so a jittered direction then equals the
    // centre and draws no random numbers.
    if (!shadows) bandingVsNoise = 0.0f;
    if (settings.iblEmitPhotons.get()) {
        if (!photonEmitters) {
            printMessage(ERROR, kChannelGeneral,
                         "KDHDRLight: photon emission is on but no photon emitter factory was given; "
                         "the image-based light emits no photons");
            return;
        }
        // Uses the plain intensity setting, without the 2 pi that intensityFactor carries for
        // shading.
        const float energy = static_cast<float>(settings.iblPhotonEnergy.get()) * settings.iblIntensity.get();
        // Comes last because the factory receives this light and needs its sublights finished and
        // in their final order.
        photonEmitter = photonEmitters->createEmitter(*this, settings.iblGlobalPhotons.get(),
                                                      settings.iblCausticsPhotons.get(), energy);
    }
}

KDHDRLight::KDHDRLight(uint32_t id, const EnvironmentSettingsBase& settings, std::vector<Color> pixels,
                       const Vec2<int>& resolution)
    : LightSource("KDHDRLight", id) {
    readSettings(settings);
    width = resolution.x;
    height = resolution.y;
    const int64_t count = int64_t(width) * int64_t(height);
    // The sign tests are needed beside the count: -2 x -3 would multiply to a plausible 6.
    if (width <= 0 || height <= 0 || count > kMaxProbePixels || pixels.size() != size_t(count)) {
        // Limited to the largest 32-bit integer so that the size fits the %d in the message.
        printMessage(ERROR, kChannelGeneral, "Error reading IBL lightprobe: %d pixels for a probe of %d x %d",
                     static_cast<int>(std::min<size_t>(pixels.size(), 2147483647u)), width, height);
        markUnreadable();
        return;
    }
    (void)build(pixels.data());
}

void KDHDRLight::readSettings(const EnvironmentSettingsBase& settings) {
    // Provisional: the probe's size is not known yet, so 0 switches the pixel limit off and build
    // applies it later.
    depth = depthForSamples(settings.iblSamples.get(), 0);
    bandingVsNoise = settings.iblBandingVsNoise.get();
    // Intensity 1 gives about 6.283. The product is formed in double and rounded to float once.
    intensityFactor = static_cast<float>(static_cast<double>(settings.iblIntensity.get()) * 2.0 * kPi);
    turnDome = static_cast<float>(static_cast<double>(settings.iblTurnDome.get()) * kPi / 180.0);
    specularBoost = settings.iblSpecularBoost.get();
    emitDiffuse = settings.iblEmitDiffuse.get();
    emitSpecular = settings.iblEmitSpecular.get();
    shadows = settings.iblShadows.get();
    yUp = !settings.iblSwapYZ.get();
    probeRegion = makeRegion(0, 0, 1, 1);
    setEmitDiffuse(emitDiffuse);
    // Off even when the settings ask for specular light; addSpecularSubLights reads the
    // emitSpecular member and adds separate lights for the highlights.
    setEmitSpecular(false);
}

// getColor tests the zero width, and the empty list makes addSpecularSubLights add nothing.
void KDHDRLight::markUnreadable() {
    width = 0;
    height = 0;
    sublights.clear();
}

int32_t KDHDRLight::depthForSamples(int32_t samples, int64_t pixelCount) {
    // A request for 1000 gives d = 10, as 512 is too few and 1024 enough. Zero or negative
    // requests stay at 0, which means one sublight.
    int32_t d = 0;
    while (d < 31 && (int64_t(1) << d) < int64_t(samples)) ++d;
    if (d > kMaxDepth) {
        printMessage(WARNING, kChannelGeneral, "KDHDRLight: %d samples requested, using %d sublights", samples,
                     1 << kMaxDepth);
        d = kMaxDepth;
    }
    if (pixelCount > 0 && (int64_t(1) << d) > pixelCount) {
        // Rounds down to a power of two that fits: 1024 sublights on a probe of 600 pixels become
        // 512, so d falls from 10 to 9.
        int32_t capped = d;
        while (capped > 0 && (int64_t(1) << capped) > pixelCount) --capped;
        printMessage(WARNING, kChannelGeneral,
                     "KDHDRLight: %d sublights requested but the probe has only %lld pixels, using %d sublights",
                     1 << d, static_cast<long long>(pixelCount), 1 << capped);
        d = capped;
    }
    return d;
}

bool KDHDRLight::build(const Color* pixels) {
    // More sublights than pixels would only add empty regions.
    depth = depthForSamples(1 << depth, int64_t(width) * int64_t(height));

    TiledMemoryLayerT<Color> layer("TestLayer", Vec2<int>(width, height), Vec2<int>(kProbeTileSize, kProbeTileSize));
    if (!layer.hasStorage()) {
        printMessage(ERROR, kChannelGeneral, "Error reading IBL lightprobe: no memory for %d x %d pixels", width,
                     height);
        markUnreadable();
        return false;
    }
    probeRegion = makeRegion(0, 0, width, height);
    layer.pasteRegion(probeRegion, pixels, width);

    Probe probe(layer);
    probe.sinRow.resize(size_t(height));
    // Rows near the poles cover less of the sphere and so weigh less. With four rows the weights
    // are 0, 0.707, 1 and 0.707; row 0 adds nothing to energies or colours.
    for (int32_t y = 0; y < height; ++y)
        probe.sinRow[size_t(y)] = static_cast<float>(std::sin(double(y) * kPi / double(height)));
    // Has to be set before split runs, because regionColor scales each leaf's colour by it.
    invPixelCount = 1.0f / (static_cast<float>(width) * static_cast<float>(height));

    // Every split makes two children down to depth 0, so the leaves number exactly 2^depth and the
    // list does not reallocate.
    sublights.reserve(size_t(1) << depth);
    split(probe, probeRegion, depth);

    // The main direction is the plain sum of the unit directions, weighted by neither colour nor
    // area.
    Vec3<float> sum(0, 0, 0);
    for (const IBLSublight& s : sublights) sum += s.direction;
    const float length = sum.length();
    // Written as a negation so that NaN also falls back to +y, not just directions that cancel
    // out.
    if (!(length > 0.0f)) sum = Vec3<float>(0, 1, 0);
    if (sum.lengthSquared() > 0.0f) vec3Normalize(sum);
    mainDirection = sum;
    return true;
}

// ---- kd-tree

void KDHDRLight::split(Probe& probe, const Region& region, int32_t d) {
    // Recursion ends by depth alone, so an empty region still becomes a sublight, a black one, and
    // the count stays a power of two.
    if (d == 0) {
        sublights.push_back(IBLSublight{region, regionColor(probe, region), regionDirection(region, false)});
        return;
    }
    // An empty region of the top rows would ask for the weight of a row past
    // the probe.
    const int32_t m = std::clamp((region.y0 + region.y1) / 2, 0, height - 1);
    Region a, b;
    if (static_cast<float>(region.x1 - region.x0) >=
        static_cast<float>(region.y1 - region.y0) * probe.sinRow[size_t(m)])
        splitColumns(probe, region, a, b);
    else
        splitRows(probe, region, a, b);
    split(probe, a, d - 1);
    split(probe, b, d - 1);
}

// The children share the split line's side: [x0, mid) and [mid, x1), so every
// pixel (a sun on the split line too) belongs to exactly one sublight.
void KDHDRLight::splitColumns(Probe& probe, const Region& r, Region& a, Region& b) const {
    // The names run backwards here: lo starts at the right edge and hi at the left, and the split
    // line is searched between them.
    int32_t lo = r.x1;
    int32_t hi = r.x0;
    // Column energies 4, 1, 1, 1, 1, 0, 0, 0 try column 4 (7 against 1), then 2 (5 against 3),
    // then 1 (4 against 4) and stop. The body must run at least once to fill a and b; a region one
    // column wide gives an empty a and passes everything to b.
    do {
        const int32_t mid = (lo + hi) / 2;
        a = makeRegion(r.x0, r.y0, mid, r.y1);
        b = makeRegion(mid, r.y0, r.x1, r.y1);
        const float eA = energy(probe, a);
        const float eB = energy(probe, b);
        // A black region has equal halves of 0 and is cut in the middle at once. NaN cannot steer
        // the search, so the current line is kept.
        if (eA == eB || !isNumber(eA) || !isNumber(eB)) break;
        // The heavier left part has to shrink, so the right bound moves in to mid.
        if (eA >= eB)
            lo = mid;
        else
            hi = mid;
    } while (std::abs(hi - lo) > 1);
}

void KDHDRLight::splitRows(Probe& probe, const Region& r, Region& a, Region& b) const {
    // The same search over rows, but here lo is the lower bound and hi the upper, so the updates
    // below are swapped.
    int32_t lo = r.y0;
    int32_t hi = r.y1;
    do {
        const int32_t mid = (lo + hi) / 2;
        a = makeRegion(r.x0, r.y0, r.x1, mid);
        b = makeRegion(r.x0, mid, r.x1, r.y1);
        const float eA = energy(probe, a);
        const float eB = energy(probe, b);
        if (eA == eB || !isNumber(eA) || !isNumber(eB)) break;
        if (eA >= eB)
            hi = mid;
        else
            lo = mid;
    } while (std::abs(lo - hi) > 1);
}

// Sums every pixel of the region anew for each line tried, so a split costs about the region's
// area times the number of halvings. The reads go through the probe's tile cache.
float KDHDRLight::energy(Probe& probe, const Region& r) const {
    float sum = 0.0f;
    for (int32_t y = r.y0; y < r.y1; ++y) {
        const float weight = probe.sinRow[size_t(y)];
        for (int32_t x = r.x0; x < r.x1; ++x) sum += probe.pixel(x, y).luminance() * weight;
    }
    return sum;
}

Color KDHDRLight::regionColor(Probe& probe, const Region& r) const {
    Color sum = colorBlack;
    bool any = false;
    for (int32_t y = r.y0; y < r.y1; ++y) {
        const float weight = probe.sinRow[size_t(y)];
        for (int32_t x = r.x0; x < r.x1; ++x) {
            colorAddInPlace(sum, colorScale(probe.pixel(x, y), weight));
            any = true;
        }
    }
    // Divides by the whole probe's pixel count, not the region's, so larger regions carry more
    // light. On a white 4 x 2 probe the row weights are 0 and 1, and each half of two columns sums
    // to 2 and becomes 0.25. An empty region stays black.
    if (any && sum.luminance() > 0.0f) colorScaleInPlace(sum, invPixelCount);
    return sum;
}

// ---- directions

Vec3<float> KDHDRLight::regionDirection(const Region& region, bool jitter) const {
    // Needs a non-zero width and height, which holds for any stored sublight, since a failed probe
    // has none.
    const float ua = static_cast<float>(region.x0) / static_cast<float>(width);
    const float ub = static_cast<float>(region.x1) / static_cast<float>(width);
    const float va = static_cast<float>(region.y0) / static_cast<float>(height);
    const float vb = static_cast<float>(region.y1) / static_cast<float>(height);
    float uc = (ua + ub) / 2.0f;
    float vc = (va + vb) / 2.0f;
    if (jitter && bandingVsNoise >= 1e-4f) {
        const float r1 = globalRandomRange(-1.0f, 1.0f);
        const float r2 = globalRandomRange(-1.0f, 1.0f);
        // At scale 1 the offset reaches the region's edge: for u from 0.25 to 0.5, a draw of 1
        // moves 0.375 to 0.5. At scale 0.5 it stays within the middle half.
        uc += r1 * (ub - ua) / 2.0f * bandingVsNoise;
        vc += r2 * (vb - va) / 2.0f * bandingVsNoise;
    }
    // Turns the image upright: v = 0 gives theta = pi, straight down, and v = 1 gives 0, straight
    // up.
    const float theta = kPiF - vc * kPiF;
    const float phi = uc * 2.0f * kPiF + turnDome;
    const float s = std::sin(theta);
    // Halfway up the probe at u = 0.25 with no turn, phi is pi / 2: this yields (0, 0, -1), and
    // the z-up form below (0, 1, 0).
    if (yUp) return Vec3<float>(s * std::cos(phi), std::cos(theta), -s * std::sin(phi));
    return Vec3<float>(s * std::cos(phi), s * std::sin(phi), std::cos(theta));
}

// Follows the order of the sublight list, as sublightDirections does, so equal indices name the
// same sublight.
std::vector<Color> KDHDRLight::sublightColors() const {
    std::vector<Color> colors;
    colors.reserve(sublights.size());
    for (const IBLSublight& s : sublights) colors.push_back(s.colour);
    return colors;
}

std::vector<Vec3<float>> KDHDRLight::sublightDirections() const {
    std::vector<Vec3<float>> directions;
    directions.reserve(sublights.size());
    for (const IBLSublight& s : sublights) directions.push_back(s.direction);
    return directions;
}

void KDHDRLight::addSpecularSubLights(Scene& scene) {
    // NaN is tested by itself because it would pass the comparison with zero.
    if (!isNumber(specularBoost) || specularBoost == 0.0f || !emitSpecular) return;
    const std::vector<std::string> everyObject{"*"};
    for (size_t j = 0; j < sublights.size(); ++j)
        scene.addLight(std::make_unique<KDSpecularSubLight>(scene.newLightId(), this, static_cast<int32_t>(j),
                                                            sublights[j].colour, specularBoost, shadows),
                       everyObject, LightManager::kLinkIncluding);
}

// ---- shading

Color& KDHDRLight::getColor(Color& out, const Vec3<float>& P, const Vec3<float>& N, ShaderContext& ctx,
                            bool) const {
    out = colorBlack;
    if (width == 0 || !emitDiffuse) return out;
    // Without a render context there is no cache to mark, and the shadow rays are traced all the
    // same.
    ObjectDataCache* objectData = ctx.renderContext ? ctx.renderContext->objectDataCache : nullptr;
    const Instance* instance = ctx.intersection ? ctx.intersection->instance : nullptr;
    for (const IBLSublight& s : sublights) {
        const float c = s.direction.dot(N);
        // Drops sublights behind the surface, and NaN cosines, before a shadow ray is spent on
        // them.
        if (!(c > 0.0f)) continue;
        const Color contribution = colorScale(s.colour, c);
        if (!shadows) {
            colorAddInPlace(out, contribution);
            continue;
        }
        // Only the ray is jittered; the cosine above keeps the centre direction, so noise enters
        // through the shadows and not through unshadowed light.
        const Vec3<float> d = regionDirection(s.region, true);
        // Shadow rays shade what they cross; their extra data must not
        // outlive the query.
        if (objectData) objectData->pushExtraDataMark();
        const Color transmission = ctx.traceShadow(P, P + d * kShadowReach, instance, this);
        if (objectData) objectData->popExtraDataMark();
        colorAddInPlace(out, colorMul(transmission, contribution));
    }
    // Applied once to the finished sum: a single unshadowed sublight of 0.25 at cosine 0.5 gives
    // 0.125, and at intensity 1 about 0.785.
    colorScaleInPlace(out, intensityFactor);
    return out;
}

float KDHDRLight::getCosine(const Vec3<float>&, const Vec3<float>&) const { return 1.0f; }

Vec3<float>& KDHDRLight::getDirection(Vec3<float>& out, const Vec3<float>&, const Vec3<float>& hint) const {
    return out = hint;
}

Vec3<float>& KDHDRLight::getMainDirection(Vec3<float>& out, const Vec3<float>&) const { return out = mainDirection; }

Color& KDHDRLight::getShadowColor(Color& out, ShaderContext&) const { return out = colorBlack; }

void KDHDRLight::getColors(const Vec3<float>&, const Vec3<float>&, ShaderContext&, Color& shadowed,
                           Color& unshadowed) const {
    shadowed = colorBlack;
    unshadowed = colorBlack;
}

// ---- specular sublights

KDSpecularSubLight::KDSpecularSubLight(uint32_t id, const KDHDRLight* parent, int32_t sublightIndex,
                                       const Color& colour, float boost, bool castShadows)
    : LightSource("SpecularSublight", id), parent(parent), sublightIndex(sublightIndex),
      colour(colorScale(colour, boost)),
      direction(parent->getSublights()[size_t(sublightIndex)].direction) {
    // The initializers above read the parameters, not the members of the same name. The direction
    // is copied through an unchecked index, so the parent must be fully built and the index below
    // its sublight count.
    setEmitAmbient(false);
    setEmitDiffuse(false);
    setEmitSpecular(true);
    setCastShadows(castShadows);
}

Color& KDSpecularSubLight::getColor(Color& out, const Vec3<float>&, const Vec3<float>&, ShaderContext&,
                                    bool) const {
    // Already holds the boost from construction; the parent's intensityFactor plays no part here.
    return out = colour;
}

Color& KDSpecularSubLight::getShadow(Color& out, const Vec3<float>& P, ShaderContext& ctx, float) const {
    // Past this test ctx.intersection has to be set, because its instance is read for the shadow
    // ray.
    if (!ctx.shadowsEnabled() || !passMaskTest(passBits, kPassShadow)) return out = colorWhite;
    // Asks the parent for a new jittered direction on each call, while getDirection keeps
    // returning the fixed centre, so highlights hold still as their shadows soften.
    const Vec3<float> d = parent->sublightDirection(size_t(sublightIndex), true);
    return out = ctx.traceShadow(P, P + d * kShadowReach, ctx.intersection->instance, this);
}

float KDSpecularSubLight::getCosine(const Vec3<float>&, const Vec3<float>&) const { return 0.0f; }

Vec3<float>& KDSpecularSubLight::getDirection(Vec3<float>& out, const Vec3<float>&, const Vec3<float>&) const {
    return out = direction;
}

Vec3<float>& KDSpecularSubLight::getMainDirection(Vec3<float>& out, const Vec3<float>&) const {
    return out = direction;
}

Color& KDSpecularSubLight::getShadowColor(Color& out, ShaderContext&) const { return out = colorBlack; }

} // namespace kx
