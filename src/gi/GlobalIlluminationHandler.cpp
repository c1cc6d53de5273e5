/*
 * Turns GI settings into a primary and a secondary light integrator, with an optional caustics
 * one, and answers shading queries through them. Construction corrects the settings, creates the
 * secondary before the primary, fills tables from ray kind to integrator and sampling options, and
 * adds the per-shape overrides last. A query takes the kind from the context's ray and the shape
 * from its hit, then looks up integrator and options with them. Direct light or the secondary
 * steps in for what cannot be made, so both roles are filled once construction ends. Material and
 * bounce adjustments combine the sample's factors with the handler's own.
 */
#include "gi/GlobalIlluminationHandler.h"

#include "config/ShapeGIOverrides.h"
#include "core/Log.h"
#include "gi/ColorBoost.h"
#include "gi/DirectLightLi.h"
#include "gi/HitShading.h"
#include "gi/IntegratorFactory.h"
#include "gi/PhotonMapInterface.h"
#include "gi/SamplingOptions.h"
#include "raytrace/ShaderContext.h"
#include "raytrace/base/Ray.h"
#include "scene/LightManager.h"
#include "scene/Scene.h"
#include "scene/Shape.h"
#include "shading/interfaces/ShadingSampleInterface.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <sstream>

namespace kx {

namespace {

// Float settings that become counts: NaN gives 0 and values beyond the int
// range saturate, so huge or broken settings never reach an undefined
// conversion.
int truncateToInt(float v) {
    // NaN has to be caught first: both range tests below are false for it, and it would reach the
    // cast.
    if (std::isnan(v)) return 0;
    // As a float this literal rounds to 2147483648, the first value too large for an int, so >= is
    // the right test. The next float below it, 2147483520, still converts.
    if (v >= 2147483647.0f) return INT_MAX;
    if (v <= -2147483648.0f) return INT_MIN;
    return static_cast<int>(v);
}

// Photons from an accuracy in units of `perUnit` photons, never negative.
int photonsFromAccuracy(float accuracy, float perUnit) { return std::max(0, truncateToInt(accuracy * perUnit)); }

const char* integratorTypeName(int type) {
    // Indexed by the integrator type, so the order must follow the type numbers, and the length
    // must match the 6 in the test below.
    static constexpr const char* names[] = {"None",       "GlobalPhotonMap", "DynamicPhotonMap",
                                            "PathTracer", "FinalGather",     "MonteCarlo"};
    return type >= 0 && type < 6 ? names[type] : "Unknown";
}

bool isPhotonMapType(int type) {
    return type == LightIntegratorGlobalPhotonMap || type == LightIntegratorDynamicPhotonMap;
}

// Settings can hold a type that does not exist. Without the range test, a negative one would
// become a huge position and bitset::set would throw.
void setTypeBit(std::bitset<6>& bits, int type) {
    if (type >= 0 && type < 6) bits.set(static_cast<size_t>(type));
}

// bitset::test throws on a bad position too, so an unknown type simply answers false.
bool testTypeBit(const std::bitset<6>& bits, int type) {
    return type >= 0 && type < 6 && bits.test(static_cast<size_t>(type));
}

// Calls `route` (kind, use the secondary) for every ray kind that GI
// answers: camera, reflection, refraction and glossy rays by their switches,
// final-gather rays by a final-gather primary and photon rays by a global
// photon map primary. Shadow, environment, occlusion, envelope and
// image-plane rays get no integrator.
void routeRayKinds(const GISettingsBase& s, const std::function<void(unsigned, bool)>& route) {
    // Switch value 0 selects the primary and any other value the secondary.
    route(RayPrimary, s.eyeRayIntegrator.get() != 0);
    route(RayReflection, s.reflRayIntegrator.get() != 0);
    route(RayRefraction, s.refrRayIntegrator.get() != 0);
    route(RayGlossyReflection, s.glossyRayIntegrator.get() != 0);
    // The comparison is inverted because true means secondary. With a path tracer as primary, both
    // final-gather and photon rays therefore go to the secondary.
    route(RayFinalGather, s.primaryIntegrator.get() != LightIntegratorFinalGather);
    route(RayPhoton, s.primaryIntegrator.get() != LightIntegratorGlobalPhotonMap);
}

// The kind of the context's ray; a context without a ray answers no kind.
unsigned rayKind(const ShaderContext& context) {
    return context.ray ? context.ray->type : static_cast<unsigned>(RayUnknown);
}

} // namespace

GlobalIlluminationHandler::GlobalIlluminationHandler(const Scene& scene, const GISettingsBase& source,
                                                     GatherEventHandler* gatherEvents,
                                                     const IntegratorFactory* factory)
    : KXCComplexTypeInstantiator<GISettingsBase>(source), scene(scene), gatherEvents(gatherEvents) {
    // Used when the caller passes no factory. Being static, it is created once and shared by the
    // handlers that need it.
    static const IntegratorFactory baseFactory;
    build(factory ? *factory : baseFactory);
}

GlobalIlluminationHandler::~GlobalIlluminationHandler() {
    // The primary may gather through the secondary, so it goes first.
    ownedPrimary.reset();
    // This pointer may refer to the secondary's object, so it is cleared before that object is
    // destroyed.
    primary = nullptr;
    secondary.reset();
    ownedPrimaryOptions.reset();
    secondaryOptions.reset();
    caustics.reset();
    causticsOptions.reset();
    lightManager.reset();
    // The maps own their option records but only borrow the shapes used as keys.
    primaryOverrides.clear();
    secondaryOverrides.clear();
    causticsOverrides.clear();
}

void GlobalIlluminationHandler::build(const IntegratorFactory& factory) {
    // Must come first: it may switch enableGI off, and the integrators and option records made
    // below read the corrected values.
    correctSettings();

    if (enableGI.get()) {
        buildIntegrators(factory);
        // The tables hold copies of the raw pointers, so they can be filled only once both roles
        // are settled.
        fillTables();
    }
    // buildIntegrators leaves a primary on every path, so a null one here means that GI was off.
    if (!primary) {
        // GI off: direct light answers every kind of ray.
        secondary = std::make_unique<DirectLightLi>();
        initIntegrator(*secondary);
        secondaryOptions = std::make_unique<SamplingOptions>();
        // Both roles share one object, which routingEntries then lists once.
        primary = secondary.get();
        primaryOptions = secondaryOptions.get();
        // Fills the whole table, including kinds such as shadow and occlusion that routeRayKinds
        // leaves out.
        integratorTable.fill(primary);
        optionsTable.fill(primaryOptions);
    }
    // Does not depend on enableGI: caustics can be added on top of plain direct light.
    if (enableCaustics.get()) {
        caustics = factory.createCausticsPhotonMap(scene, *this);
        if (caustics)
            initIntegrator(*caustics);
        else
            printMessage(WARNING, kChannelGI, "No caustics photon map is available, caustics are off");
        // Made even when no caustics map could be created, so the options alone do not show that
        // caustics are on; queries test the integrator.
        causticsOptions =
            std::make_unique<PhotonMapSamplingOptions>(causticsPhotonMapRadius.get(), causticsPhotonMapPhotons.get());
    }
    // The handler keeps its own copy of the light manager, and none when the scene has none.
    if (const LightManager* manager = scene.getLightManager()) lightManager = std::make_unique<LightManager>(*manager);
    // Comes last because it needs the option types chosen in buildIntegrators and the caustics
    // options made above.
    buildOverrides();
}

// Steps that adjust the handler's own settings; they apply whether or not
// GI ends up on.
void GlobalIlluminationHandler::correctSettings() {
    if (primaryIntegrator.get() == LightIntegratorNone && secondaryIntegrator.get() == LightIntegratorNone)
        enableGI.set(false);
    // Final gather can only be primary.
    if (secondaryIntegrator.get() == LightIntegratorFinalGather) secondaryIntegrator.set(LightIntegratorNone);

    if (fgAOMaxDistance.get() <= 0.0f) {
        // The longest ray GI may need: the set length, else the diagonal of
        // what photon and GI rays can see.
        float rayLength = fgMaxRayLength.get();
        // Written as a negation so that NaN also falls back to the bounds. A set length of 50 is
        // used as it is; with 0 and a box of 3 by 4 by 12, the distance becomes 13.
        if (!(rayLength > 0.0f)) {
            BBox box = emptyBounds();
            scene.getBounds(RenderStats::kCastsGI | RenderStats::kReceivesGI, box);
            rayLength = box.getExtent().length();
        }
        fgAOMaxDistance.set(rayLength);
    }
    const float influence = fgAOInfluence.get();
    // Brings the influence into 0 to 1: 1.7 becomes 1, and both -0.5 and NaN become 0, since the
    // comparison fails for them.
    fgAOInfluence.set(influence >= 0.0f ? std::min(influence, 1.0f) : 0.0f);
    if (fgFalloffExponent.get() <= 0.0f) fgFalloffExponent.set(0.00001f);

    // Recorded after the final-gather correction, so a final gather is never noted as secondary.
    // The bits follow the settings and not what gets built later.
    setTypeBit(primaryTypes, primaryIntegrator.get());
    setTypeBit(secondaryTypes, secondaryIntegrator.get());

    // The photon counts must be ready before makeOptions reads them. An accuracy of 2.5 gives 250
    // caustics photons, but 750 for the global and dynamic maps.
    causticsPhotonMapPhotons.set(photonsFromAccuracy(causticsPhotonMapAccuracy.get(), 100.0f));
    globalPhotonMapPhotons.set(photonsFromAccuracy(globalPhotonMapAccuracy.get(), 300.0f));
    dynamicPhotonMapPhotons.set(photonsFromAccuracy(dynamicPhotonMapAccuracy.get(), 300.0f));

    if (!globalPhotonMapOverrideMinDepth.get()) {
        // Depth 0 is chosen only when direct light is cached in a global photon map that serves as
        // secondary under another kind of primary. A final gather over such a map gets 0; global
        // photon maps in both roles get 1.
        const bool cachedDirect = globalPhotonMapCacheDirectLight.get() &&
                                  secondaryIntegrator.get() == LightIntegratorGlobalPhotonMap &&
                                  primaryIntegrator.get() != LightIntegratorGlobalPhotonMap;
        globalPhotonMapMinDepth.set(cachedDirect ? 0 : 1);
    }
    if (fgLightLeakReduction.get()) {
        // Leak reduction applies only to a final gather over a path tracer or global photon map.
        // There it raises the depth to at least 3, so 1 becomes 3 and 5 stays. Other pairs have
        // the switch turned off, so later readers see the effective state.
        const int second = secondaryIntegrator.get();
        if (primaryIntegrator.get() == LightIntegratorFinalGather &&
            (second == LightIntegratorPathTracer || second == LightIntegratorGlobalPhotonMap))
            fgDepth.set(std::max(fgDepth.get(), 3u));
        else
            fgLightLeakReduction.set(false);
    }
}

void GlobalIlluminationHandler::buildIntegrators(const IntegratorFactory& factory) {
    const int secondType = secondaryIntegrator.get();
    // The secondary is made first because a final gather or Monte Carlo primary is handed a
    // pointer to it.
    Built second = createIntegrator(secondType, factory);
    if (!second.integrator) {
        // Everything else builds on the secondary, so direct light stands in
        // for one that cannot be made.
        reportMissing("secondary", secondType, "DirectLight");
        second.integrator = std::make_unique<DirectLightLi>();
        second.options = makeOptions(LightIntegratorNone);
        // Type None also keeps per-shape overrides away from the fallback, since makeOverride has
        // none for it.
        second.optionsType = LightIntegratorNone;
        initIntegrator(*second.integrator);
    }
    // Has to reach the member before the primary is created: createIntegrator reads
    // secondary.get().
    secondary = std::move(second.integrator);
    secondaryOptions = std::move(second.options);
    secondaryOptionsType = second.optionsType;

    const int firstType = primaryIntegrator.get();
    // Equal types share a single integrator, but the primary gets its own options record. The type
    // is taken from secondaryOptionsType, not from the setting, so a secondary replaced by direct
    // light yields plain options here too.
    if (firstType == secondType) {
        primary = secondary.get();
        ownedPrimaryOptions = makeOptions(secondaryOptionsType);
        primaryOptions = ownedPrimaryOptions.get();
        primaryOptionsType = secondaryOptionsType;
        return;
    }
    // A None primary over another secondary is a valid choice, so it skips to the shared case
    // below without a warning.
    if (firstType != LightIntegratorNone) {
        Built first = createIntegrator(firstType, factory);
        if (first.integrator) {
            ownedPrimary = std::move(first.integrator);
            primary = ownedPrimary.get();
            ownedPrimaryOptions = std::move(first.options);
            primaryOptions = ownedPrimaryOptions.get();
            primaryOptionsType = first.optionsType;
            return;
        }
        reportMissing("primary", firstType, "the secondary integrator");
    }
    // The secondary serves as primary. Its records are not of the primary
    // type's kind, so the primary type gets no per-shape overrides.
    primary = secondary.get();
    primaryOptions = secondaryOptions.get();
    primaryOptionsType = LightIntegratorNone;
}

void GlobalIlluminationHandler::reportMissing(const char* role, int type, const char* fallback) const {
    // The order of the tests matters. An unknown type has no name to print, so it is reported by
    // number; a bad fgUseCache is told apart next; what remains is a known type the factory did
    // not supply.
    if (type < LightIntegratorNone || type > LightIntegratorMonteCarlo)
        printMessage(WARNING, kChannelGI, "Unknown %s GI integrator %d, using %s", role, type, fallback);
    else if (type == LightIntegratorFinalGather && (fgUseCache.get() < 0 || fgUseCache.get() > 2))
        printMessage(WARNING, kChannelGI, "Unknown fgUseCache %d, using %s", fgUseCache.get(), fallback);
    else
        printMessage(WARNING, kChannelGI, "GI integrator %s is not available, using %s", integratorTypeName(type),
                     fallback);
}

// A null integrator: the type is unknown, or the factory has none of it.
GlobalIlluminationHandler::Built GlobalIlluminationHandler::createIntegrator(int type,
                                                                             const IntegratorFactory& factory) {
    // Starts empty and is returned that way on failure, leaving the choice of fallback to
    // buildIntegrators.
    Built built;
    switch (type) {
    case LightIntegratorNone: built.integrator = std::make_unique<DirectLightLi>(); break;
    case LightIntegratorGlobalPhotonMap: built.integrator = factory.createGlobalPhotonMap(scene, *this); break;
    case LightIntegratorDynamicPhotonMap: built.integrator = factory.createDynamicPhotonMap(scene, *this); break;
    case LightIntegratorPathTracer: built.integrator = factory.createPathTracerCache(scene, *this); break;
    case LightIntegratorMonteCarlo: {
        // Integrators that cache or map light serve the path vertices.
        const int second = secondaryIntegrator.get();
        // With None or another Monte Carlo as secondary the integrator gets null and has no inner
        // one to gather through.
        const bool innerUsable = second == LightIntegratorGlobalPhotonMap ||
                                 second == LightIntegratorDynamicPhotonMap || second == LightIntegratorPathTracer;
        built.integrator = factory.createMonteCarloIntegrator(scene, *this, innerUsable ? secondary.get() : nullptr);
        break;
    }
    case LightIntegratorFinalGather: {
        // Matters only for the two cached modes; brute force has a single kind.
        const bool legacy = fgUseLegacy.get();
        FinalGatherKind kind;
        switch (fgUseCache.get()) {
        case FinalGatherCacheOff: kind = FinalGatherKind::BruteForce; break;
        case FinalGatherCacheIrradiance:
            kind = legacy ? FinalGatherKind::IrradianceCacheLegacy : FinalGatherKind::IrradianceCache;
            break;
        case FinalGatherCacheRadianceSH:
            kind = legacy ? FinalGatherKind::RadianceCacheLegacy : FinalGatherKind::RadianceCache;
            break;
        // An unknown cache mode returns the empty result, which reportMissing then explains by
        // naming fgUseCache.
        default: return built;
        }
        built.integrator = factory.createFinalGatherIntegrator(kind, scene, *this, gatherEvents, secondary.get());
        break;
    }
    default: return built;
    }
    // Tested before init, which needs an object. On this path the options stay null as well, so
    // callers must look at the integrator first.
    if (!built.integrator) return built;
    initIntegrator(*built.integrator);
    built.options = makeOptions(type);
    built.optionsType = type;
    return built;
}

// Reads the settings after correctSettings has run, so the photon counts are already derived from
// the accuracies.
std::unique_ptr<GlobalIlluminationHandler::SamplingOptions> GlobalIlluminationHandler::makeOptions(int type) const {
    switch (type) {
    case LightIntegratorGlobalPhotonMap:
        return std::make_unique<PhotonMapSamplingOptions>(globalPhotonMapRadius.get(), globalPhotonMapPhotons.get());
    case LightIntegratorDynamicPhotonMap:
        return std::make_unique<PhotonMapSamplingOptions>(dynamicPhotonMapRadius.get(),
                                                          dynamicPhotonMapPhotons.get());
    case LightIntegratorPathTracer:
        return std::make_unique<PathTracerSamplingOptions>(ptFilterType.get(), ptFilterSize.get());
    case LightIntegratorMonteCarlo: return std::make_unique<BruteForceSamplingOptions>(mcRays.get());
    case LightIntegratorFinalGather: {
        // One record type serves every final-gather cache mode, brute force included.
        auto options = std::make_unique<IrradianceCacheSamplingOptions>();
        options->rays = static_cast<int32_t>(fgRays.get());
        options->interpolationPoints = fgInterpolationPoints.get();
        // The setting is a float, so 25.9 becomes 25.
        options->estimatePoints = truncateToInt(fgEstimatePoints.get());
        options->contrastThreshold = fgContrastThreshold.get();
        options->accuracy = fgAccuracy.get();
        options->smooth = fgSmooth.get();
        return options;
    }
    // None and unknown types get a plain record, so the result is never null.
    default: return std::make_unique<SamplingOptions>();
    }
}

void GlobalIlluminationHandler::initIntegrator(LightIntegrator& integrator) {
    // The result is not examined: an integrator that failed to initialise
    // answers with what it has.
    (void)integrator.init(scene, *this);
}

void GlobalIlluminationHandler::fillTables() {
    // Integrator and options are chosen by the same flag, so a ray kind never pairs one role's
    // integrator with the other role's options.
    routeRayKinds(*this, [this](unsigned kind, bool useSecondary) {
        integratorTable[kind] = useSecondary ? secondary.get() : primary;
        optionsTable[kind] = useSecondary ? secondaryOptions.get() : primaryOptions;
    });
}

void GlobalIlluminationHandler::buildOverrides() {
    if (!enableGI.get() && !enableCaustics.get()) return;
    // Looked up once, so a shape with meta data of the wrong type is
    // reported once.
    const ShapeOverrides shapes = findShapeOverrides();
    if (enableGI.get()) {
        // Uses the types recorded while building and not the settings, so an integrator that was
        // replaced by a fallback gets no records meant for the requested type.
        fillOverrides(primaryOptionsType, shapes, primaryOverrides);
        fillOverrides(secondaryOptionsType, shapes, secondaryOverrides);
        // Repeats the routing of fillTables, which keeps each kind's override map in step with its
        // integrator. The table points at the member maps, so they must stay in place.
        routeRayKinds(*this, [this](unsigned kind, bool useSecondary) {
            overrideTable[kind] = useSecondary ? &secondaryOverrides : &primaryOverrides;
        });
    }
    if (enableCaustics.get() && causticsOptions) {
        for (const auto& [shape, overrides] : shapes) {
            if (!overrides->causticsPhotonMapOverride.get()) continue;
            // Starts from a copy of the scene-wide caustics record, so fields other than radius
            // and photons keep their common values. The cast holds because build makes
            // causticsOptions only as this type.
            auto options = std::make_unique<PhotonMapSamplingOptions>(
                static_cast<const PhotonMapSamplingOptions&>(*causticsOptions));
            options->radius = overrides->causticsPhotonMapRadius.get();
            // Same scale as the scene-wide count: an accuracy of 0.5 gives 50 photons.
            options->photons = photonsFromAccuracy(overrides->causticsPhotonMapAccuracy.get(), 100.0f);
            causticsOverrides[shape] = std::move(options);
        }
    }
}

// A shape whose override switch is off gets no entry, and lookups then fall back to the scene-wide
// options.
void GlobalIlluminationHandler::fillOverrides(int type, const ShapeOverrides& shapes, OverrideMap& map) const {
    for (const auto& [shape, overrides] : shapes)
        if (auto options = makeOverride(type, *overrides)) map[shape] = std::move(options);
}

std::unique_ptr<GlobalIlluminationHandler::SamplingOptions>
GlobalIlluminationHandler::makeOverride(int type, const ShapeGIOverridesBase& o) const {
    // Each type has its own switch on the shape, so one shape may override its final gather and
    // still use the common path tracer options. Null means no override.
    switch (type) {
    case LightIntegratorGlobalPhotonMap: {
        if (!o.globalPhotonMapOverride.get()) return nullptr;
        auto options = std::make_unique<PhotonMapSamplingOptions>(o.globalPhotonMapRadius.get(),
                                                                  photonsFromAccuracy(o.globalPhotonMapAccuracy.get(),
                                                                                      300.0f));
        return options;
    }
    case LightIntegratorPathTracer:
        if (!o.pathTracerOverride.get()) return nullptr;
        return std::make_unique<PathTracerSamplingOptions>(o.pathTracerFilterType.get(), o.pathTracerFilterSize.get());
    case LightIntegratorFinalGather: {
        if (!o.fgOverride.get()) return nullptr;
        auto options = std::make_unique<IrradianceCacheSamplingOptions>();
        options->rays = o.fgRays.get();
        // The per-shape value is a float and is truncated here, unlike the scene-wide setting,
        // which makeOptions takes over directly.
        options->interpolationPoints = truncateToInt(o.fgInterpolationPoints.get());
        options->estimatePoints = truncateToInt(o.fgEstimatePoints.get());
        options->contrastThreshold = o.fgContrastThreshold.get();
        options->accuracy = o.fgAccuracy.get();
        options->smooth = o.fgSmooth.get();
        return options;
    }
    case LightIntegratorMonteCarlo:
        if (!o.monteCarloOverride.get()) return nullptr;
        return std::make_unique<BruteForceSamplingOptions>(o.monteCarloRays.get());
    default: return nullptr; // DynamicPhotonMap and None have no overrides
    }
}

// Both pointers in a pair are borrowed from the scene's shapes and their meta data, so the list is
// used only during construction.
GlobalIlluminationHandler::ShapeOverrides GlobalIlluminationHandler::findShapeOverrides() const {
    ShapeOverrides found;
    for (const auto& shape : scene.getShapes())
        if (const ShapeGIOverridesBase* overrides = getShapeGIOverrides(*shape))
            found.emplace_back(shape.get(), overrides);
    return found;
}

const ShapeGIOverridesBase* GlobalIlluminationHandler::getShapeGIOverrides(const Shape& shape) {
    const KXCTypeBase* entry = shape.metaData.find("ShapeGIOverrides");
    if (!entry) return nullptr;
    // The entry is found by name, so its type has to be checked. A wrong type is reported and then
    // treated like no overrides, and construction goes on.
    const auto* overrides = dynamic_cast<const ShapeGIOverridesBase*>(entry);
    if (!overrides)
        printMessage(ERROR, kChannelGI, "ShapeGIOverrides meta data in shape %s has incorrect type",
                     shape.getName().c_str());
    return overrides;
}

// A kind beyond the table gives null, which the compute functions take as nothing to evaluate.
LightIntegrator* GlobalIlluminationHandler::getIntegrator(unsigned kind) const {
    return kind < kRayKindCount ? integratorTable[kind] : nullptr;
}

const GlobalIlluminationHandler::SamplingOptions* GlobalIlluminationHandler::getSamplingOptions(
    unsigned kind, const Shape* shape) const {
    if (kind >= kRayKindCount) return nullptr;
    // The shape's own record wins over the kind's common one. A kind without a map goes straight
    // to the common record, and a null shape matches no key because the keys come from real
    // shapes.
    if (const OverrideMap* overrides = overrideTable[kind]) {
        const auto found = overrides->find(shape);
        if (found != overrides->end()) return found->second.get();
    }
    return optionsTable[kind];
}

// Looks up by role and not by ray kind, so the switches that route rays have no effect here.
const GlobalIlluminationHandler::SamplingOptions* GlobalIlluminationHandler::getPrimarySamplingOptions(
    const Shape* shape) const {
    const auto found = primaryOverrides.find(shape);
    return found != primaryOverrides.end() ? found->second.get() : primaryOptions;
}

const GlobalIlluminationHandler::SamplingOptions* GlobalIlluminationHandler::getSecondarySamplingOptions(
    const Shape* shape) const {
    const auto found = secondaryOverrides.find(shape);
    return found != secondaryOverrides.end() ? found->second.get() : secondaryOptions.get();
}

// Null when caustics are disabled, since neither the map nor the common record is filled then.
const GlobalIlluminationHandler::SamplingOptions* GlobalIlluminationHandler::getCausticsSamplingOptions(
    const Shape* shape) const {
    const auto found = causticsOverrides.find(shape);
    return found != causticsOverrides.end() ? found->second.get() : causticsOptions.get();
}

void GlobalIlluminationHandler::computeIndirect(ShaderContext& context, Vec3<float>& irradiance) {
    // Cleared first, so a ray kind without an integrator yields black rather than whatever the
    // caller passed in.
    irradiance = Vec3<float>(0.0f, 0.0f, 0.0f);
    const unsigned kind = rayKind(context);
    const Shape* shape = hitShape(context);
    if (LightIntegrator* integrator = getIntegrator(kind))
        integrator->evaluate(context, getSamplingOptions(kind, shape), irradiance);
    if (caustics) {
        // Caustics are evaluated into a separate zeroed vector and then added, so the integrator's
        // result above stays intact.
        Vec3<float> focused(0.0f, 0.0f, 0.0f);
        caustics->evaluate(context, getCausticsSamplingOptions(shape), focused);
        irradiance += focused;
    }
}

void GlobalIlluminationHandler::computeIndirectSH(ShaderContext& context, float* red, float* green, float* blue,
                                                  int bands) {
    // Clearing must come first because the caustics coefficients are added to the arrays. A
    // negative band count is turned into 0 here, as the cast would make it huge.
    clearSHCoefficients(red, green, blue, bands > 0 ? static_cast<size_t>(bands) : 0);
    const unsigned kind = rayKind(context);
    const Shape* shape = hitShape(context);
    if (LightIntegrator* integrator = getIntegrator(kind))
        integrator->evaluateSH(context, getSamplingOptions(kind, shape), red, green, blue, bands);
    // The photon map adds its coefficients to the arrays.
    if (caustics) caustics->evaluateSH(context, getCausticsSamplingOptions(shape), red, green, blue, bands);
}

// Only the integrator for the ray kind contributes; caustics are not added, unlike in
// computeIndirect.
void GlobalIlluminationHandler::computeDiffuse(ShaderContext& context, Vec3<float>& radiance) {
    radiance = Vec3<float>(0.0f, 0.0f, 0.0f);
    const unsigned kind = rayKind(context);
    if (LightIntegrator* integrator = getIntegrator(kind))
        integrator->shadeDiffuse(context, getSamplingOptions(kind, hitShape(context)), radiance);
}

void GlobalIlluminationHandler::computeDiffuseSH(ShaderContext& context, float* red, float* green, float* blue,
                                                 unsigned bands) {
    // The band count is unsigned here, so it needs no test for negative values.
    clearSHCoefficients(red, green, blue, bands);
    const unsigned kind = rayKind(context);
    if (LightIntegrator* integrator = getIntegrator(kind))
        integrator->shadeDiffuseSH(context, getSamplingOptions(kind, hitShape(context)), red, green, blue, bands);
}

// Answers for the corrected setting: a type that the factory could not supply still gives true.
bool GlobalIlluminationHandler::usesPrimaryType(int type) const { return testTypeBit(primaryTypes, type); }

bool GlobalIlluminationHandler::usesSecondaryType(int type) const { return testTypeBit(secondaryTypes, type); }

void GlobalIlluminationHandler::getIntegratorSizes(int& primaryPoints, int& primarySize, int& secondaryPoints,
                                                   int& secondarySize) const {
    // The results of getSizes are ignored below, so the zeros are what remains if it sets nothing.
    // When one integrator fills both roles, both pairs describe the same object.
    primaryPoints = primarySize = secondaryPoints = secondarySize = 0;
    if (primary) (void)primary->getSizes(primaryPoints, primarySize);
    if (secondary) (void)secondary->getSizes(secondaryPoints, secondarySize);
}

bool GlobalIlluminationHandler::printSettings() {
    // With GI off the function leaves before the flag is set, and still returns true so that the
    // commands calling it succeed.
    if (!enableGI.get() || settingsPrinted) return true;
    std::ostringstream primaryReport;
    std::ostringstream secondaryReport;
    std::ostringstream causticsReport;
    // The photon estimates go into the streams first; printIntegrator then adds the statistics
    // behind them and prints both under the integrator's name.
    writePhotonEstimate(primaryReport, primary, primaryOptions, isPhotonMapType(primaryIntegrator.get()));
    writePhotonEstimate(secondaryReport, secondary.get(), secondaryOptions.get(),
                        isPhotonMapType(secondaryIntegrator.get()));
    writePhotonEstimate(causticsReport, caustics.get(), causticsOptions.get(), true);
    printIntegrator("primary", primary, primaryReport);
    printIntegrator("secondary", secondary.get(), secondaryReport);
    printIntegrator("caustics", caustics.get(), causticsReport);
    settingsPrinted = true;
    return true;
}

void GlobalIlluminationHandler::writePhotonEstimate(std::ostream& out, const LightIntegrator* integrator,
                                                    const SamplingOptions* options, bool photonType) const {
    if (!photonType || !integrator || !options) return;
    const auto* map = dynamic_cast<const PhotonMapInterface*>(integrator);
    const auto* estimate = dynamic_cast<const PhotonMapSamplingOptions*>(options);
    // The photon type comes from the settings, while the integrator may be a fallback such as
    // direct light. The casts find that out, and nothing is written then.
    if (!map || !estimate) return;
    // A radius of 0 or less means automatic, so the line shows the radius worked out from the
    // photon count and the map's brightest value.
    const float radius = estimate->radius > 0.0f
                             ? estimate->radius
                             : static_cast<float>(defaultPhotonRadius(estimate->photons, map->getMaxLuminance()));
    out << map->getName() << " Estimate Photons : " << estimate->photons << '\n';
    out << map->getName() << " Estimate Radius  : " << radius << '\n';
}

void GlobalIlluminationHandler::printIntegrator(const char* role, const LightIntegrator* integrator,
                                                std::ostringstream& report) const {
    if (!integrator) return;
    printMessage(INFO, kChannelGeneral, "Using %s for %s GI light integration", integrator->getName().c_str(), role);
    // Appends to a report that may already hold photon lines, so text and statistics come out in
    // one run.
    integrator->printStatistics(report);
    printLines(INFO, kChannelGeneral, report.str());
}

void GlobalIlluminationHandler::adjustMaterialColors(const ShadingSampleInterface& sample, Color& diffuse,
                                                     Color& specular) const {
    const float boost = sample.giDiffuseBoost() * diffuseBoost.get();
    // A boost of exactly 1 leaves the colour untouched, so channels above
    // 0.9999 keep their value.
    if (boost != 1.0f && !std::isnan(boost)) diffuse = boostColor(diffuse, boost);
    // Scaling comes before clamping, so the limits below apply to the final colours.
    specular = colorScale(specular, sample.giSpecularScale() * specularScale.get());

    switch (clampMaterials.get()) {
    case ClampMaterialsComponent: {
        // Limits each channel alone, which can shift the hue: (1.5, 0.5, 0.2) becomes (1, 0.5,
        // 0.2).
        constexpr Color low(0.0f, 0.0f, 0.0f, 0.0f);
        constexpr Color high(1.0f, 1.0f, 1.0f, 1.0f);
        colorClamp(specular, low, high, false);
        colorClamp(diffuse, low, high, false);
        break;
    }
    case ClampMaterialsIntensity:
        // Only a colour with a red, green or blue above 1 is changed; alpha is not looked at.
        for (Color* c : {&specular, &diffuse})
            if (c->r > 1.0f || c->g > 1.0f || c->b > 1.0f) colorClampKeepHue(*c, 1.0f);
        break;
    default: break;
    }
}

void GlobalIlluminationHandler::adjustMaterialColorsWithEmission(const ShadingSampleInterface& sample, Color& diffuse,
                                                                 Color& specular, Color& incandescence) const {
    adjustMaterialColors(sample, diffuse, specular);
    // Emission is scaled but not clamped, whatever clampMaterials says, so it can stay above 1.
    incandescence = colorScale(incandescence, sample.giEmissiveScale() * emissiveScale.get());
}

void GlobalIlluminationHandler::adjustIntensitySaturation(const ShadingSampleInterface& sample, int bounce,
                                                          Vec3<float>& color) const {
    // Bounce 0 uses the primary factors and later bounces the secondary ones; in both cases the
    // sample's factor multiplies the handler's.
    const bool first = bounce == 0;
    const float intensity = first ? sample.giPrimaryIntensity() * primaryIntensity.get()
                                  : sample.giSecondaryIntensity() * secondaryIntensity.get();
    const float saturation = first ? sample.giPrimarySaturation() * primarySaturation.get()
                                   : sample.giSecondarySaturation() * secondarySaturation.get();
    // The names fit only between the two conversions: the variables enter as red, green and blue,
    // are converted in place, and hold red, green and blue again at the end.
    float h = color.x, s = color.y, v = color.z;
    rgbToHsv(h, s, v);
    v *= intensity;
    // Saturation is capped at 1, so 0.8 times 1.5 gives 1 and not 1.2. The value above has no cap,
    // so bright light stays bright.
    s = std::min(s * saturation, 1.0f);
    hsvToRgb(h, s, v);
    color = Vec3<float>(h, s, v);
}

// Prints one message per newline-ended line, so callers must end their last line too: "a\nb\n"
// prints a and b, but "a\nb" prints only a. Empty text prints nothing.
void printLines(int type, int channel, const std::string& text) {
    size_t start = 0;
    for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        // The text goes through "%s", so a percent sign in an integrator's report is not read as a
        // format.
        printMessage(type, channel, "%s", text.substr(start, end - start).c_str());
        start = end + 1;
    }
}

} // namespace kx
