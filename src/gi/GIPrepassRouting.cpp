// The GI handler's routing of photon passes, prepasses and their
// finalisation to its integrators, and the commands that print its report
// after the prepasses.
#include "gi/GlobalIlluminationHandler.h"

#include "core/Log.h"
#include "gi/OcclusionPrepass.h"

namespace kx {

namespace {

// Prints the handler's report when executed: once per handler, later ones
// find it printed and print nothing. Always succeeds.
class FinalizeBakeCommand : public CommandInterface {
public:
    // The handler is borrowed through a plain pointer and never deleted here, so a command must
    // not run after its handler is gone.
    FinalizeBakeCommand(const char* name, GlobalIlluminationHandler* handler)
        : CommandInterface(name, BENCH, false), handler(handler) {}
    bool execute(RenderIOInterface&) override { return handler->printSettings(); }

private:
    GlobalIlluminationHandler* handler;
};

// Prepass number i: the entry that owns it, else, when i is the number of
// wanting entries, the pending adaptive-occlusion prepass.
template <class MakeEntry, class MakeOcclusion>
auto selectPrepass(LightIntegrator* entry, bool occlusionNumber, const MakeEntry& makeEntry,
                   const MakeOcclusion& makeOcclusion) -> decltype(makeOcclusion()) {
    // The owning entry is tried first and the two cases cannot clash, because findPassEntry finds
    // an entry only for an index below the wanting count. With two wanting entries, 0 and 1 reach
    // entries, 2 reaches occlusion, and 3 or -1 gives null.
    if (entry) return makeEntry(*entry);
    return occlusionNumber ? makeOcclusion() : nullptr;
}

// Appends the entries' commands that are not null, in entry order, then
// the adaptive-occlusion one when it is not null.
template <class C, class MakeEntry, class MakeOcclusion>
void appendBatch(const std::vector<LightIntegrator*>& entries, std::vector<std::unique_ptr<C>>& commands,
                 const MakeEntry& makeEntry, const MakeOcclusion& makeOcclusion) {
    // A null command is dropped here rather than pushed, so code that walks the list need not test
    // for it, and a batch may hold fewer commands than there are entries.
    for (LightIntegrator* entry : entries)
        if (auto command = makeEntry(*entry)) commands.push_back(std::move(command));
    // Occlusion goes last, which matches its place in the numbered forms, one past the wanting
    // entries.
    if (auto command = makeOcclusion()) commands.push_back(std::move(command));
}

} // namespace

// Frame commands have another execute signature, so this one cannot share FinalizeBakeCommand and
// repeats its single step: execution ends in the same printSettings and the same printed flag.
class GlobalIlluminationHandler::FinalizeFrameCommand : public FrameCommand {
public:
    explicit FinalizeFrameCommand(GlobalIlluminationHandler* handler)
        : FrameCommand("Finalize GI (Frame)", BENCH, false), handler(handler) {}
    bool execute(Frame&, const std::vector<LayerObserver*>&, RenderIOInterface&) override {
        return handler->printSettings();
    }

private:
    GlobalIlluminationHandler* handler;
};

// Differs from the point cloud command in its name alone; the behaviour comes from the base class.
class GlobalIlluminationHandler::FinalizeVertexCommand : public FinalizeBakeCommand {
public:
    explicit FinalizeVertexCommand(GlobalIlluminationHandler* handler)
        : FinalizeBakeCommand("Finalize GI (Vertex)", handler) {}
};

class GlobalIlluminationHandler::FinalizePointCloudCommand : public FinalizeBakeCommand {
public:
    explicit FinalizePointCloudCommand(GlobalIlluminationHandler* handler)
        : FinalizeBakeCommand("Finalize GI (Point Cloud)", handler) {}
};

// Fixes the order that both the numbered and the batch forms follow: caustics, secondary, primary.
// The pointers are borrowed from the handler. The secondary needs no null test, since build leaves
// one in place with GI on or off.
std::vector<LightIntegrator*> GlobalIlluminationHandler::routingEntries() const {
    std::vector<LightIntegrator*> entries;
    if (caustics) entries.push_back(caustics.get());
    entries.push_back(secondary.get());
    // The primary can be the very same object as the secondary, for instance when both settings
    // name one type. Listing it twice would count its passes twice and create its commands twice.
    if (primary && primary != secondary.get()) entries.push_back(primary);
    return entries;
}

// Maps a pass kind to the integrator's own question, so that counting, numbering and finalising
// agree on who takes part.
bool GlobalIlluminationHandler::wantsPass(const LightIntegrator& integrator, PassKind kind) {
    switch (kind) {
    case PassKind::Photon: return integrator.needsPhotonPass();
    case PassKind::Vertex: return integrator.needsVertexPrepass();
    case PassKind::PointCloud: return integrator.needsPointCloudPrepass();
    case PassKind::Frame: return integrator.needsFramePrepass();
    }
    // Reached only by a value outside the four kinds, which then wants no pass.
    return false;
}

// The entry owning pass number `index` of the kind, or null; `wanting`
// becomes the number of entries that want a pass of the kind.
LightIntegrator* GlobalIlluminationHandler::findPassEntry(PassKind kind, int index, int& wanting) const {
    LightIntegrator* found = nullptr;
    wanting = 0;
    // The loop goes on after a match because callers need the full count as well: index == wanting
    // is how they recognise the occlusion prepass. If caustics and primary want a pass and the
    // secondary does not, index 1 finds the primary and wanting ends at 2.
    for (LightIntegrator* entry : routingEntries()) {
        if (!wantsPass(*entry, kind)) continue;
        // The test comes before the increment, so numbers start at 0.
        if (wanting == index) found = entry;
        ++wanting;
    }
    return found;
}

int GlobalIlluminationHandler::countPasses(PassKind kind) const {
    // The running count starts at 0, so index -1 matches no entry and the call only counts. Two
    // wanting entries plus an occlusion prepass give 3 vertex prepasses but 2 photon passes.
    int wanting = 0;
    (void)findPassEntry(kind, -1, wanting);
    // Photon passes have no adaptive-occlusion counterpart.
    return wanting + (kind != PassKind::Photon && occlusionPrepass ? 1 : 0);
}

// The numbers 0 to count - 1 are the ones to hand to the matching create functions. Nothing is
// cached: each call asks the integrators again, so a changed answer between counting and creating
// would shift the numbers.
int GlobalIlluminationHandler::getPhotonPassCount() const { return countPasses(PassKind::Photon); }
int GlobalIlluminationHandler::getVertexPrepassCount() const { return countPasses(PassKind::Vertex); }
int GlobalIlluminationHandler::getPointCloudPrepassCount() const { return countPasses(PassKind::PointCloud); }
int GlobalIlluminationHandler::getFramePrepassCount() const { return countPasses(PassKind::Frame); }

// Shared by the numbered and the batch frame forms, so both treat an absent occlusion prepass
// alike: a null command, which the batch form leaves out.
std::unique_ptr<FrameCommand> GlobalIlluminationHandler::occlusionFrameCommand(RenderContext& renderContext,
                                                                               IntersectionExtraDataHandler* extra,
                                                                               SampleGenerator* generator) const {
    if (!occlusionPrepass) return nullptr;
    return occlusionPrepass->createOcclusionFramePrepassCommand(renderContext, scene, gatherEvents, extra, generator);
}

// Vertex counterpart of occlusionFrameCommand; the work queue and bake settings are passed through
// untouched.
std::unique_ptr<CommandInterface> GlobalIlluminationHandler::occlusionVertexCommand(
    RenderContext& renderContext, IntersectionExtraDataHandler* extra, VertexSampleSet* workQueue,
    VertexSampleGenerator* generator, const VertexBakeSettingsBase* settings) const {
    if (!occlusionPrepass) return nullptr;
    return occlusionPrepass->createOcclusionVertexPrepassCommand(renderContext, scene, gatherEvents, extra, workQueue,
                                                                 generator, settings);
}

// Takes two settings objects, the point cloud's own and the vertex bake's, and passes both on in
// that order.
std::unique_ptr<CommandInterface> GlobalIlluminationHandler::occlusionPointCloudCommand(
    RenderContext& renderContext, IntersectionExtraDataHandler* extra, PointCloudBakeSampleSet* workSet,
    const PointCloudBakeSettingsBase* settingsRef, const VertexBakeSettingsBase* settings) const {
    if (!occlusionPrepass) return nullptr;
    return occlusionPrepass->createOcclusionPointCloudPrepassCommand(renderContext, scene, gatherEvents, extra, workSet,
                                                                     settingsRef, settings);
}

// Photon numbers end with the last wanting entry, so an index equal to the count gives null here
// instead of an occlusion command. The count itself is not needed.
std::unique_ptr<CommandInterface> GlobalIlluminationHandler::createPhotonPassCommand(
    int index, RenderContext& renderContext, IntersectionExtraDataHandler* extra) {
    int wanting = 0;
    LightIntegrator* entry = findPassEntry(PassKind::Photon, index, wanting);
    return entry ? entry->createPhotonCommand(renderContext, scene, gatherEvents, extra) : nullptr;
}

std::unique_ptr<CommandInterface> GlobalIlluminationHandler::createVertexPrepassCommand(
    int index, RenderContext& renderContext, IntersectionExtraDataHandler* extra, VertexSampleSet* workQueue,
    VertexSampleGenerator* generator, const VertexBakeSettingsBase* settings) {
    int wanting = 0;
    LightIntegrator* entry = findPassEntry(PassKind::Vertex, index, wanting);
    // Only the chosen maker runs, so at most one command is created per call. Both capture by
    // reference, which holds because selectPrepass calls them before it returns. A null result can
    // also come from the chosen entry itself.
    return selectPrepass(
        entry, index == wanting,
        [&](LightIntegrator& e) {
            return e.createVertexPrepassCommand(renderContext, scene, gatherEvents, extra, workQueue, generator,
                                                settings);
        },
        [&] {
            return occlusionVertexCommand(renderContext, extra, workQueue, generator, settings);
        });
}

// Numbers follow the entries that want a point cloud prepass, so one integrator may have a
// different number here than among the vertex prepasses.
std::unique_ptr<CommandInterface> GlobalIlluminationHandler::createPointCloudPrepassCommand(
    int index, RenderContext& renderContext, IntersectionExtraDataHandler* extra, PointCloudBakeSampleSet* workSet,
    const PointCloudBakeSettingsBase* settingsRef, const VertexBakeSettingsBase* settings) {
    int wanting = 0;
    LightIntegrator* entry = findPassEntry(PassKind::PointCloud, index, wanting);
    return selectPrepass(
        entry, index == wanting,
        [&](LightIntegrator& e) {
            return e.createPointCloudPrepassCommand(renderContext, scene, gatherEvents, extra, workSet, settingsRef,
                                                    settings);
        },
        [&] {
            return occlusionPointCloudCommand(renderContext, extra, workSet, settingsRef, settings);
        });
}

// Returns a FrameCommand rather than a CommandInterface; selectPrepass takes its return type from
// the occlusion maker, so the same template serves both.
std::unique_ptr<FrameCommand> GlobalIlluminationHandler::createFramePrepassCommand(int index,
                                                                                   RenderContext& renderContext,
                                                                                   IntersectionExtraDataHandler* extra,
                                                                                   SampleGenerator* generator) {
    int wanting = 0;
    LightIntegrator* entry = findPassEntry(PassKind::Frame, index, wanting);
    return selectPrepass(
        entry, index == wanting,
        [&](LightIntegrator& e) {
            return e.createFramePrepassCommand(renderContext, scene, gatherEvents, extra, generator);
        },
        [&] { return occlusionFrameCommand(renderContext, extra, generator); });
}

// Uses the numbering of the create functions, so a pass and its finalisation reach the same entry
// as long as the integrators' answers hold.
std::unique_ptr<CommandInterface> GlobalIlluminationHandler::createFinalize(PassKind kind, int index,
                                                                            RenderContext& renderContext) const {
    int wanting = 0;
    LightIntegrator* entry = findPassEntry(kind, index, wanting);
    // Null covers three cases: a number outside the entries, the occlusion prepass's number, which
    // has no entry to finalise, and an entry that needs no finalisation.
    return entry && entry->needsFinalize() ? entry->createFinalizeCommand(renderContext) : nullptr;
}

std::unique_ptr<CommandInterface> GlobalIlluminationHandler::createPhotonFinalizeCommand(
    int index, RenderContext& renderContext) {
    return createFinalize(PassKind::Photon, index, renderContext);
}

std::unique_ptr<CommandInterface> GlobalIlluminationHandler::createVertexFinalizeCommand(
    int index, RenderContext& renderContext) {
    return createFinalize(PassKind::Vertex, index, renderContext);
}

std::unique_ptr<CommandInterface> GlobalIlluminationHandler::createPointCloudFinalizeCommand(
    int index, RenderContext& renderContext) {
    return createFinalize(PassKind::PointCloud, index, renderContext);
}

std::unique_ptr<CommandInterface> GlobalIlluminationHandler::createFrameFinalizeCommand(
    int index, RenderContext& renderContext) {
    return createFinalize(PassKind::Frame, index, renderContext);
}

// Appends to the list without clearing it. No needsPhotonPass test is made: the entry's null
// answer decides. Neither an occlusion command nor the report command is added.
void GlobalIlluminationHandler::createPhotonCommands(RenderContext& renderContext,
                                                     IntersectionExtraDataHandler* extra,
                                                     std::vector<std::unique_ptr<CommandInterface>>& commands) {
    for (LightIntegrator* entry : routingEntries())
        if (auto command = entry->createPhotonCommand(renderContext, scene, gatherEvents, extra))
            commands.push_back(std::move(command));
}

// The batch forms ask every entry directly: an entry answers null when it
// has nothing to run.
void GlobalIlluminationHandler::appendVertexPrepassCommands(RenderContext& renderContext,
                                                            IntersectionExtraDataHandler* extra,
                                                            VertexSampleSet* workQueue,
                                                            VertexSampleGenerator* generator,
                                                            const VertexBakeSettingsBase* settings,
                                                            std::vector<std::unique_ptr<CommandInterface>>& commands) {
    // The integrators' commands must be in the list before the report command below, so that the
    // report is printed after the prepasses when the list is run in order.
    appendBatch(
        routingEntries(), commands,
        [&](LightIntegrator& e) {
            return e.createVertexPrepassCommand(renderContext, scene, gatherEvents, extra, workQueue, generator,
                                                settings);
        },
        [&] {
            return occlusionVertexCommand(renderContext, extra, workQueue, generator, settings);
        });
    // The flag is read when the batch is built, not when it runs. Two batches built before either
    // is executed each get a report command, and the second finds the report printed. With GI off
    // printSettings leaves the flag alone, so the command is added and prints nothing.
    if (!settingsPrinted) commands.push_back(std::make_unique<FinalizeVertexCommand>(this));
}

// Works like the vertex batch, with the work set and both settings objects handed to every entry
// and to the occlusion prepass.
void GlobalIlluminationHandler::appendPointCloudPrepassCommands(
    RenderContext& renderContext, IntersectionExtraDataHandler* extra, PointCloudBakeSampleSet* workSet,
    const PointCloudBakeSettingsBase* settingsRef, const VertexBakeSettingsBase* settings,
    std::vector<std::unique_ptr<CommandInterface>>& commands) {
    appendBatch(
        routingEntries(), commands,
        [&](LightIntegrator& e) {
            return e.createPointCloudPrepassCommand(renderContext, scene, gatherEvents, extra, workSet, settingsRef,
                                                    settings);
        },
        [&] {
            return occlusionPointCloudCommand(renderContext, extra, workSet, settingsRef, settings);
        });
    // Shares settingsPrinted with the vertex and frame batches, so a report printed after one kind
    // of prepass also keeps this command out.
    if (!settingsPrinted) commands.push_back(std::make_unique<FinalizePointCloudCommand>(this));
}

// The list holds FrameCommand objects, which is why the report is added as FinalizeFrameCommand
// and not as one of the bake commands.
void GlobalIlluminationHandler::appendFramePrepassCommands(RenderContext& renderContext,
                                                           IntersectionExtraDataHandler* extra,
                                                           SampleGenerator* generator,
                                                           std::vector<std::unique_ptr<FrameCommand>>& commands) {
    appendBatch(
        routingEntries(), commands,
        [&](LightIntegrator& e) {
            return e.createFramePrepassCommand(renderContext, scene, gatherEvents, extra, generator);
        },
        [&] { return occlusionFrameCommand(renderContext, extra, generator); });
    if (!settingsPrinted) commands.push_back(std::make_unique<FinalizeFrameCommand>(this));
}

} // namespace kx
