// The one owner of global illumination per render or bake job: its own
// corrected copy of the GI settings, the integrators chosen for each kind of
// ray, per-shape sampling overrides, the routing of requests for indirect
// light, the GI material adjustments and the routing of GI prepasses.
#pragma once

#include "config/GISettings.h"
#include "core/Color.h"
#include "core/Vec.h"
#include "frontend/interfaces/CommandInterface.h"
#include "gi/LightIntegrator.h"

#include <array>
#include <bitset>
#include <map>
#include <iosfwd>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kx {

class BakePrepassCommands;
class GatherEventHandler;
class IntegratorFactory;
class IntersectionExtraDataHandler;
class LightManager;
class OcclusionPrepassInterface;
class PointCloudBakeSampleSet;
class PointCloudBakeSettingsBase;
class RenderContext;
class SampleGenerator;
class Scene;
class ShaderContext;
class ShadingSampleInterface;
class Shape;
class ShapeGIOverridesBase;
class VertexBakeSettingsBase;
class VertexSampleGenerator;
class VertexSampleSet;

// Made in a front-end's constructor on the host thread and destroyed with
// the front-end. Also the job's GI settings object: integrators read every
// GI setting from it. After construction the integrator choice, tables,
// overrides and corrected settings never change, so the evaluation and
// material operations run concurrently on all render threads without a
// lock; the pass routing and printSettings run on the thread that drives
// the front-end's commands.
class GlobalIlluminationHandler : public KXCComplexTypeInstantiator<GISettingsBase> {
public:
    using SamplingOptions = LightIntegrator::SamplingOptions;
    // Per-shape option records, owned by the map.
    using OverrideMap = std::map<const Shape*, std::unique_ptr<SamplingOptions>>;

    // Ray kinds 0 to 10 (the kind byte of a ray) index the tables.
    static constexpr unsigned kRayKindCount = 11;

    class FinalizeFrameCommand;
    class FinalizeVertexCommand;
    class FinalizePointCloudCommand;

    // Copies `source` member by member, then builds the integrators (made
    // through `factory`, null for the base factory, which makes none of the
    // kinds that live outside this library), the tables, the overrides and
    // a copy of the scene's light manager, correcting its own settings on
    // the way. `scene`, `gatherEvents` and `factory` are not owned and must
    // outlive the handler (the factory only the constructor).
    GlobalIlluminationHandler(const Scene& scene, const GISettingsBase& source, GatherEventHandler* gatherEvents,
                              const IntegratorFactory* factory = nullptr);
    // Deletes the primary, then the secondary when it is another object,
    // their option records, the caustics map and its options, the light
    // manager copy and every override record.
    ~GlobalIlluminationHandler() override;

    // Indirect irradiance at the context's hit, caustics included; (0, 0, 0)
    // when the ray's kind has no integrator and there are no caustics.
    void computeIndirect(ShaderContext& context, Vec3<float>& irradiance);
    // The same as `bands` x `bands` spherical-harmonic coefficients per
    // channel, the arrays zeroed first.
    void computeIndirectSH(ShaderContext& context, float* red, float* green, float* blue, int bands);
    // The radiance a gather ray finds at the context's hit; no caustics.
    void computeDiffuse(ShaderContext& context, Vec3<float>& radiance);
    void computeDiffuseSH(ShaderContext& context, float* red, float* green, float* blue, unsigned bands);

    // The option record in force for a ray of `kind` hitting `shape`: the
    // shape's override for that kind, else the kind's record; null for a
    // kind without an integrator or outside 0 to 10.
    [[nodiscard]] const SamplingOptions* getSamplingOptions(unsigned kind, const Shape* shape) const;
    // The primary (secondary) integrator's record for `shape`: its override
    // when it has one, else the default record; null without GI.
    [[nodiscard]] const SamplingOptions* getPrimarySamplingOptions(const Shape* shape) const;
    [[nodiscard]] const SamplingOptions* getSecondarySamplingOptions(const Shape* shape) const;
    // The caustics map's record for `shape`; null without caustics.
    [[nodiscard]] const SamplingOptions* getCausticsSamplingOptions(const Shape* shape) const;

    // Whether the primary or secondary integrator was chosen for a
    // LightIntegratorType value; false for values outside 0 to 5.
    [[nodiscard]] bool usesPrimaryType(int type) const;
    [[nodiscard]] bool usesSecondaryType(int type) const;

    // Once per handler, and only with GI on: logs which integrator serves
    // the primary, secondary and caustics light and their report lines.
    // Always true.
    bool printSettings();
    [[nodiscard]] bool isSettingsPrinted() const { return settingsPrinted; }

    // Each pair from that integrator's getSizes; zeros without it.
    void getIntegratorSizes(int& primaryPoints, int& primarySize, int& secondaryPoints, int& secondarySize) const;

    // The handler's own copy of the scene's light manager, with which GI
    // prepass renderers build their render contexts.
    [[nodiscard]] LightManager* getLightManager() const { return lightManager.get(); }

    [[nodiscard]] LightIntegrator* getPrimary() const { return primary; }
    [[nodiscard]] LightIntegrator* getSecondary() const { return secondary.get(); }
    [[nodiscard]] LightIntegrator* getCaustics() const { return caustics.get(); }
    // The integrator answering rays of `kind`; null for a kind without one.
    [[nodiscard]] LightIntegrator* getIntegrator(unsigned kind) const;

    // GI material adjustments. `sample` is the hit material's shading
    // sample; colours are changed in place.
    //
    // Boosts the diffuse colour by the material's and the settings' diffuse
    // boost, scales the specular colour by their specular scale, then clamps
    // both by `clampMaterials`.
    void adjustMaterialColors(const ShadingSampleInterface& sample, Color& diffuse, Color& specular) const;
    // The same, then scales the incandescence by the emissive scales.
    void adjustMaterialColorsWithEmission(const ShadingSampleInterface& sample, Color& diffuse, Color& specular,
                                          Color& incandescence) const;
    // Scales the brightness and saturation (capped at 1) of bounced light:
    // by the primary factors for `bounce` 0, the secondary ones otherwise.
    void adjustIntensitySaturation(const ShadingSampleInterface& sample, int bounce, Vec3<float>& color) const;

    // GI prepass routing. Entries are walked in the fixed order caustics,
    // secondary, primary (only when another object than the secondary),
    // then, for the bake and frame kinds, the pending adaptive-occlusion
    // prepass. Pass numbers count, from 0, only the entries that want a pass
    // of the kind. Every command returned belongs to the caller; the handler
    // supplies its own scene and gather event handler.
    //
    // This handler's pending adaptive-occlusion prepass (not owned; null
    // clears it): set when an adaptive occlusion integrator is initialised
    // with the handler, cleared when it goes. The shading blocks' integrators
    // are initialised with the translation's handler; whoever starts a run
    // hands that handler's prepass to the run's (`RenderRequest`), and the
    // scene that owns the integrators outlives the run.
    void setOcclusionPrepass(OcclusionPrepassInterface* prepass) { occlusionPrepass = prepass; }
    [[nodiscard]] OcclusionPrepassInterface* getOcclusionPrepass() const { return occlusionPrepass; }
    [[nodiscard]] bool needsOcclusionPrepass() const { return occlusionPrepass != nullptr; }

    // The run's maker of bake commands (not owned; set by whoever runs the
    // job before the prepasses), through which the cache integrators make
    // their vertex and point-cloud prepasses; null: they can make none.
    void setBakePrepassCommands(BakePrepassCommands* commands) { bakeCommands = commands; }
    [[nodiscard]] BakePrepassCommands* getBakePrepassCommands() const { return bakeCommands; }

    // The number of passes of each kind.
    [[nodiscard]] int getPhotonPassCount() const;
    [[nodiscard]] int getVertexPrepassCount() const;
    [[nodiscard]] int getPointCloudPrepassCount() const;
    [[nodiscard]] int getFramePrepassCount() const;

    // The command of pass number `index`, or null for an index beyond them.
    [[nodiscard]] std::unique_ptr<CommandInterface> createPhotonPassCommand(int index, RenderContext& renderContext,
                                                                            IntersectionExtraDataHandler* extra);
    [[nodiscard]] std::unique_ptr<CommandInterface> createVertexPrepassCommand(
        int index, RenderContext& renderContext, IntersectionExtraDataHandler* extra, VertexSampleSet* workQueue,
        VertexSampleGenerator* generator, const VertexBakeSettingsBase* settings);
    [[nodiscard]] std::unique_ptr<CommandInterface> createPointCloudPrepassCommand(
        int index, RenderContext& renderContext, IntersectionExtraDataHandler* extra, PointCloudBakeSampleSet* workSet,
        const PointCloudBakeSettingsBase* settingsRef, const VertexBakeSettingsBase* settings);
    [[nodiscard]] std::unique_ptr<FrameCommand> createFramePrepassCommand(int index, RenderContext& renderContext,
                                                                          IntersectionExtraDataHandler* extra,
                                                                          SampleGenerator* generator);

    // The finalize command of the integrator owning pass number `index`;
    // null when it needs none, and for the adaptive-occlusion number.
    [[nodiscard]] std::unique_ptr<CommandInterface> createPhotonFinalizeCommand(int index,
                                                                                RenderContext& renderContext);
    [[nodiscard]] std::unique_ptr<CommandInterface> createVertexFinalizeCommand(int index,
                                                                                RenderContext& renderContext);
    [[nodiscard]] std::unique_ptr<CommandInterface> createPointCloudFinalizeCommand(int index,
                                                                                    RenderContext& renderContext);
    [[nodiscard]] std::unique_ptr<CommandInterface> createFrameFinalizeCommand(int index,
                                                                               RenderContext& renderContext);
    // The names the vertex-bake and point-cloud-bake front-ends ask by: the
    // vertex and point-cloud finalize commands above.
    [[nodiscard]] std::unique_ptr<CommandInterface> createVertexPrepassFinalizeCommand(
        int index, RenderContext& renderContext) {
        return createVertexFinalizeCommand(index, renderContext);
    }
    [[nodiscard]] std::unique_ptr<CommandInterface> createPrepassFinalizeCommand(int index,
                                                                                 RenderContext& renderContext) {
        return createPointCloudFinalizeCommand(index, renderContext);
    }

    // Appends every entry's photon command that is not null, in entry order.
    void createPhotonCommands(RenderContext& renderContext, IntersectionExtraDataHandler* extra,
                              std::vector<std::unique_ptr<CommandInterface>>& commands);
    // Append every entry's prepass command of the kind that is not null,
    // then the adaptive-occlusion one when pending, then, unless the
    // settings were printed already, a finalize command of the kind.
    void appendVertexPrepassCommands(RenderContext& renderContext, IntersectionExtraDataHandler* extra,
                                     VertexSampleSet* workQueue, VertexSampleGenerator* generator,
                                     const VertexBakeSettingsBase* settings,
                                     std::vector<std::unique_ptr<CommandInterface>>& commands);
    void appendPointCloudPrepassCommands(RenderContext& renderContext, IntersectionExtraDataHandler* extra,
                                         PointCloudBakeSampleSet* workSet,
                                         const PointCloudBakeSettingsBase* settingsRef,
                                         const VertexBakeSettingsBase* settings,
                                         std::vector<std::unique_ptr<CommandInterface>>& commands);
    void appendFramePrepassCommands(RenderContext& renderContext, IntersectionExtraDataHandler* extra,
                                    SampleGenerator* generator, std::vector<std::unique_ptr<FrameCommand>>& commands);

private:
    // An integrator with the option record it reads and the
    // LightIntegratorType whose records those are.
    struct Built {
        std::unique_ptr<LightIntegrator> integrator;
        std::unique_ptr<SamplingOptions> options;
        int optionsType = LightIntegratorNone;
    };

    enum class PassKind { Photon, Vertex, PointCloud, Frame };

    void build(const IntegratorFactory& factory);
    void correctSettings();
    void buildIntegrators(const IntegratorFactory& factory);
    void fillTables();
    void buildOverrides();
    [[nodiscard]] Built createIntegrator(int type, const IntegratorFactory& factory);
    [[nodiscard]] std::unique_ptr<SamplingOptions> makeOptions(int type) const;
    // A new record of `type` from the global settings, overwritten by the
    // shape's overrides; null when the type has none or its flag is off.
    [[nodiscard]] std::unique_ptr<SamplingOptions> makeOverride(int type, const ShapeGIOverridesBase& o) const;
    using ShapeOverrides = std::vector<std::pair<const Shape*, const ShapeGIOverridesBase*>>;
    void fillOverrides(int type, const ShapeOverrides& shapes, OverrideMap& map) const;
    void initIntegrator(LightIntegrator& integrator);
    // The overrides of every shape that has usable ones, in scene order.
    [[nodiscard]] ShapeOverrides findShapeOverrides() const;
    // The shape's "ShapeGIOverrides" meta data; null when absent, and after
    // an ERROR when of another type.
    [[nodiscard]] static const ShapeGIOverridesBase* getShapeGIOverrides(const Shape& shape);
    // Warns that the `role` integrator of `type` could not be made.
    void reportMissing(const char* role, int type, const char* fallback) const;
    void writePhotonEstimate(std::ostream& out, const LightIntegrator* integrator, const SamplingOptions* options,
                             bool photonType) const;
    void printIntegrator(const char* role, const LightIntegrator* integrator, std::ostringstream& report) const;

    // Prepass routing over the entries.
    [[nodiscard]] std::vector<LightIntegrator*> routingEntries() const;
    [[nodiscard]] static bool wantsPass(const LightIntegrator& integrator, PassKind kind);
    [[nodiscard]] LightIntegrator* findPassEntry(PassKind kind, int index, int& wanting) const;
    [[nodiscard]] int countPasses(PassKind kind) const;
    [[nodiscard]] std::unique_ptr<CommandInterface> createFinalize(PassKind kind, int index,
                                                                   RenderContext& renderContext) const;
    // The pending adaptive-occlusion prepass's command of each kind; null
    // when none is pending.
    [[nodiscard]] std::unique_ptr<FrameCommand> occlusionFrameCommand(RenderContext& renderContext,
                                                                      IntersectionExtraDataHandler* extra,
                                                                      SampleGenerator* generator) const;
    [[nodiscard]] std::unique_ptr<CommandInterface> occlusionVertexCommand(RenderContext& renderContext,
                                                                           IntersectionExtraDataHandler* extra,
                                                                           VertexSampleSet* workQueue,
                                                                           VertexSampleGenerator* generator,
                                                                           const VertexBakeSettingsBase* settings) const;
    [[nodiscard]] std::unique_ptr<CommandInterface> occlusionPointCloudCommand(
        RenderContext& renderContext, IntersectionExtraDataHandler* extra, PointCloudBakeSampleSet* workSet,
        const PointCloudBakeSettingsBase* settingsRef, const VertexBakeSettingsBase* settings) const;

    const Scene& scene;
    std::unique_ptr<LightIntegrator> ownedPrimary; // null when the primary is the secondary
    LightIntegrator* primary = nullptr;
    std::unique_ptr<LightIntegrator> secondary;
    std::unique_ptr<LightIntegrator> caustics;
    std::unique_ptr<SamplingOptions> ownedPrimaryOptions; // null when shared with the secondary
    SamplingOptions* primaryOptions = nullptr;
    std::unique_ptr<SamplingOptions> secondaryOptions;
    std::unique_ptr<SamplingOptions> causticsOptions;
    // The record kinds the primary and secondary integrators read, which
    // choose the kind of their per-shape overrides.
    int primaryOptionsType = LightIntegratorNone;
    int secondaryOptionsType = LightIntegratorNone;
    std::array<LightIntegrator*, kRayKindCount> integratorTable{};
    std::array<const SamplingOptions*, kRayKindCount> optionsTable{};
    OverrideMap primaryOverrides;
    OverrideMap secondaryOverrides;
    OverrideMap causticsOverrides;
    std::array<const OverrideMap*, kRayKindCount> overrideTable{};
    std::unique_ptr<LightManager> lightManager;
    std::bitset<6> primaryTypes;
    std::bitset<6> secondaryTypes;
    GatherEventHandler* gatherEvents;
    // Set and cleared on the thread that prepares or tears down the job.
    OcclusionPrepassInterface* occlusionPrepass = nullptr;
    BakePrepassCommands* bakeCommands = nullptr;
    bool settingsPrinted = false;
};

// Prints every line of `text` (up to each newline) as one message of that
// type and channel; characters after the last newline are not printed.
void printLines(int type, int channel, const std::string& text);

} // namespace kx
