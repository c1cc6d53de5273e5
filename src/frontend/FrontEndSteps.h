// Pieces the front-ends share beyond the engine: the output cursor, the
// walk of a target texture's entries, the envelope flags and the grid's
// exclusion set of transfer targets.
#pragma once

#include "config/SurfaceTransferSettings.h"
#include "raytrace/CompleteGrid.h"

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class RunStatistics;

namespace kx {

class Instance;
class RenderEngine;
class RenderPass;
class RenderPassTable;
class Scene;
struct RenderStats;

// The output passes of a request (borrowed) walked in name order.
class OutputCursor {
public:
    // Keeps `table`; false when it is null or empty.
    [[nodiscard]] bool setOutputs(RenderPassTable* table);
    [[nodiscard]] int count() const;
    void begin();
    // The next pass, begun in the statistics under its name; null at the
    // end or before begin.
    [[nodiscard]] RenderPass* next(RunStatistics& statistics);
    [[nodiscard]] RenderPass* current() const { return currentPass; }

private:
    RenderPassTable* outputs = nullptr;
    std::map<std::string, std::unique_ptr<RenderPass>>::const_iterator position;
    bool begun = false;
    RenderPass* currentPass = nullptr;
};

// The render flags of an envelope: seen only by the envelope rays of
// surface transfer.
[[nodiscard]] RenderStats envelopeRenderFlags();

// The names of the target surfaces that have sources other than
// themselves: left out of the grid so that transfer rays hit sources only.
[[nodiscard]] CompleteGrid::NameSet excludedTargets(const SurfaceTransferSettingsBase& transferSettings);

// One entry of a target texture whose target instance exists, with the
// source instances found, in order (the target itself included when it is
// named).
struct FoundTarget {
    const SurfaceTransferTarget& entry;
    Instance& target;
    std::vector<const Instance*> sources;
};
// Calls `visit` for each entry of `texture` in order; an entry whose target
// is not in the scene is reported with an ERROR and skipped, source names
// without an instance are skipped silently.
void forEachFoundTarget(const Scene& scene, const SurfaceTransferTexture& texture,
                        const std::function<void(const FoundTarget&)>& visit);
// Advances `engine` to its next target, the next texture of `transfer`;
// null past the last.
[[nodiscard]] const SurfaceTransferTexture* nextTexture(RenderEngine& engine,
                                                        const SurfaceTransferSettingsBase& transfer);
// Begins `texture` in the run statistics; `name` becomes its textureName.
void beginTexture(RenderEngine& engine, const SurfaceTransferTexture& texture, std::string& name);
// Gives the entry's envelope instances other than its target the envelope
// flags (for the rest of the run, the engine's grid included) and adds them
// to `envelopes`.
void addEnvelopes(RenderEngine& engine, const FoundTarget& found, std::set<const Instance*>& envelopes);

} // namespace kx
