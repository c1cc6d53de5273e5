/*
 * Walks the output passes of a request and the target textures of a surface transfer. OutputCursor
 * goes through the pass table in key order and starts each pass in the run statistics. For
 * transfers, nextTexture takes its position from the engine, forEachFoundTarget resolves the
 * texture's names to scene instances, and addEnvelopes uses each resolved entry to change render
 * flags in the scene and the engine's grid.
 */
#include "frontend/FrontEndSteps.h"

#include "config/SurfaceTransferSettings.h"
#include "core/Log.h"
#include "frontend/RenderEngine.h"
#include "frontend/RunStatistics.h"
#include "raytrace/base/Ray.h"
#include "scene/Instance.h"
#include "scene/Scene.h"
#include "shading/RenderPassTable.h"

namespace kx {

bool OutputCursor::setOutputs(RenderPassTable* table) {
    outputs = table;
    // An iterator into an earlier table must not be used again, so next returns null until begin
    // is called for this table.
    begun = false;
    currentPass = nullptr;
    return outputs && outputs->size() != 0;
}

int OutputCursor::count() const { return outputs ? static_cast<int>(outputs->size()) : 0; }

void OutputCursor::begin() {
    // Without a table the cursor stays unbegun, and next returns null before it looks at the
    // iterator or the table.
    begun = outputs != nullptr;
    currentPass = nullptr;
    if (outputs) position = outputs->getPasses().begin();
}

RenderPass* OutputCursor::next(RunStatistics& statistics) {
    if (!begun || position == outputs->getPasses().end()) {
        // Past the last output nothing is current: a render then fails
        // instead of rendering the last pass again.
        currentPass = nullptr;
        return nullptr;
    }
    // With passes "a" and "b", two calls return them in that order; the third returns null and
    // clears the current pass. The iterator moves on at once, so it already points past the pass
    // that current() returns.
    currentPass = position->second.get();
    ++position;
    statistics.beginPass(currentPass->name);
    return currentPass;
}

RenderStats envelopeRenderFlags() {
    RenderStats flags;
    // Every ray type in this range is hidden first; the envelope bit is added afterwards so that
    // it is the one visibility granted here.
    for (unsigned type = 0; type <= 10; ++type) flags.makeInvisible(type);
    flags.flags |= RenderStats::kVisibleToEnvelope;
    return flags;
}

CompleteGrid::NameSet excludedTargets(const SurfaceTransferSettingsBase& transferSettings) {
    CompleteGrid::NameSet names;
    for (int32_t t = 0; t < transferSettings.targets.size(); ++t) {
        const SurfaceTransferTexture& texture = transferSettings.targets.typedAt(t);
        for (int32_t e = 0; e < texture.targetSurfaces.size(); ++e) {
            const SurfaceTransferTarget& entry = texture.targetSurfaces.typedAt(e);
            const KXCTypedVector<std::string>& sources = entry.sourceSurfaces;
            // A target "a" stays in the grid with no sources or with just "a" as its source.
            // Sources "b", or "a" and "b", put it in the set.
            if (sources.size() == 0 || (sources.size() == 1 && sources.stringAt(0) == entry.target.get())) continue;
            names.insert(entry.target.get());
        }
    }
    return names;
}

void forEachFoundTarget(const Scene& scene, const SurfaceTransferTexture& texture,
                        const std::function<void(const FoundTarget&)>& visit) {
    for (int32_t e = 0; e < texture.targetSurfaces.size(); ++e) {
        const SurfaceTransferTarget& entry = texture.targetSurfaces.typedAt(e);
        Instance* target = scene.findInstance(entry.target.get());
        if (!target) {
            printMessage(ERROR, kChannelGeneral, "Instance %s not found, make sure it exists in the scene",
                         entry.target.get().c_str());
            continue;
        }
        // Refers to the settings entry and the scene instance without copying them, so both must
        // outlive the visit.
        FoundTarget found{entry, *target, {}};
        for (int32_t k = 0; k < entry.sourceSurfaces.size(); ++k)
            if (const Instance* source = scene.findInstance(entry.sourceSurfaces.stringAt(k)))
                found.sources.push_back(source);
        visit(found);
    }
}

const SurfaceTransferTexture* nextTexture(RenderEngine& engine, const SurfaceTransferSettingsBase& transfer) {
    // The engine holds the index, so it is read back only after a successful advance. The returned
    // texture belongs to `transfer`.
    if (!engine.nextTargetIndex(static_cast<int>(transfer.targets.size()))) return nullptr;
    return &transfer.targets.typedAt(engine.targetIndex());
}

void beginTexture(RenderEngine& engine, const SurfaceTransferTexture& texture, std::string& name) {
    name = texture.textureName.get();
    engine.getStatistics().beginTarget(name);
}

void addEnvelopes(RenderEngine& engine, const FoundTarget& found, std::set<const Instance*>& envelopes) {
    const RenderStats flags = envelopeRenderFlags();
    bool changed = false;
    for (int32_t k = 0; k < found.entry.envelopeSurfaces.size(); ++k) {
        Instance* envelope = engine.getScene().findInstance(found.entry.envelopeSurfaces.stringAt(k));
        if (!envelope || envelope == &found.target) continue;
        // Compared before the flags are overwritten. An envelope that already has them from an
        // earlier entry or pass causes no further refresh.
        changed = changed || envelope->renderFlags != flags;
        envelope->renderFlags = flags;
        envelopes.insert(envelope);
    }
    // The grid was built with the envelope's own flags.
    if (changed) engine.refreshRenderFlags();
}

} // namespace kx
