/*
 * Routes requests for occlusion prepass commands to the one prepass object currently pending. That
 * object sits in a single process-wide pointer: one call sets it, and the same call with null
 * clears it. While it is null, the frame, vertex and point-cloud creators each return no command,
 * so callers have to handle a null result.
 */
#include "gi/OcclusionPrepass.h"

#include "frontend/interfaces/CommandInterface.h"

#include <atomic>

namespace kx {

namespace {

// Set and cleared between jobs, read by whichever thread builds a job's
// command lists.
std::atomic<OcclusionPrepassInterface*> pendingPrepass{nullptr};

} // namespace

// The pointer is not owned here. Whoever sets it must clear or replace it before the object is
// destroyed, because the creators call through it. A second set simply replaces the first.
void setOcclusionPrepass(OcclusionPrepassInterface* prepass) { pendingPrepass.store(prepass); }

// The answer holds only for the moment of the call, as each creator loads the pointer again for
// itself.
bool needsOcclusionPrepass() { return pendingPrepass.load() != nullptr; }

std::unique_ptr<FrameCommand> createOcclusionFramePrepassCommand(RenderContext& renderContext, const Scene& scene,
                                                                 GatherEventHandler* events,
                                                                 IntersectionExtraDataHandler* extra,
                                                                 SampleGenerator* generator) {
    // A single load into a local makes the null test and the call below use the same pointer, even
    // when another thread stores null in between.
    OcclusionPrepassInterface* prepass = pendingPrepass.load();
    if (!prepass) return nullptr;
    return prepass->createFramePrepassCommand(renderContext, scene, events, extra, generator);
}

std::unique_ptr<CommandInterface> createOcclusionVertexPrepassCommand(
    RenderContext& renderContext, const Scene& scene, GatherEventHandler* events, IntersectionExtraDataHandler* extra,
    VertexSampleSet* workQueue, VertexSampleGenerator* generator, const VertexBakeSettingsBase* settings) {
    OcclusionPrepassInterface* prepass = pendingPrepass.load();
    if (!prepass) return nullptr;
    return prepass->createVertexPrepassCommand(renderContext, scene, events, extra, workQueue, generator, settings);
}

std::unique_ptr<CommandInterface> createOcclusionPointCloudPrepassCommand(
    RenderContext& renderContext, const Scene& scene, GatherEventHandler* events, IntersectionExtraDataHandler* extra,
    PointCloudBakeSampleSet* workSet, const PointCloudBakeSettingsBase* settingsRef,
    const VertexBakeSettingsBase* settings) {
    OcclusionPrepassInterface* prepass = pendingPrepass.load();
    if (!prepass) return nullptr;
    return prepass->createPointCloudPrepassCommand(renderContext, scene, events, extra, workSet, settingsRef,
                                                   settings);
}

} // namespace kx
