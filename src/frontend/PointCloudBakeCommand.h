// One point-cloud bake: bake threads shade the points of a
// PointCloudBakeSampleSet and store the results per point.
#pragma once

#include "frontend/BakingThread.h"
#include "frontend/RenderExtraData.h"
#include "frontend/interfaces/CommandInterface.h"

#include <memory>
#include <string>

namespace kx {

class Instance;
struct Intersection;
class IntersectionExtraDataHandler;
class ObjectDataCache;
class Point;
class PointCloudBakeSampleSet;
class PointCloudBakeSettingsBase;
struct Ray;
class RenderContext;
class VertexBakeOperator;
struct PointCloudBakeItem;

// The hit record of `point` of `instance` (converted by the point
// primitive, its object data pushed on the context's cache) and a ray that
// arrives along the point's normal from 2 x "bias" in front of it, with
// origin differentials of 0.001 x the instance's world extent.
void makePointSampleIntersection(RenderContext& context, const Instance& instance, const Point& point,
                                 Intersection& intersection, Ray& ray);

// "Point Cloud Baking Thread": its own extra data, object-data cache and
// render context of the command's run. Everything given is borrowed.
class PointCloudBakeThread final : public BakingThread {
public:
    PointCloudBakeThread(int32_t index, PointCloudBakeSampleSet& set, const PointCloudBakeSettingsBase* settingsRef,
                         VertexBakeOperator& bakeOperator, const RenderContext& context,
                         IntersectionExtraDataHandler* registry, BakeRounds& rounds);
    ~PointCloudBakeThread() override;
    // The set's points until none is left, in the command's rounds; each
    // point draws its own numbers.
    void run() override;
    [[nodiscard]] static const char* getName() { return "Point Cloud Baking Thread"; }
    [[nodiscard]] RenderContext& getRenderContext() { return *context; }
    [[nodiscard]] int32_t getIndex() const { return index; }
    [[nodiscard]] const PointCloudBakeSettingsBase* getSettings() const { return settingsRef; }

private:
    int32_t index;
    PointCloudBakeSampleSet& set;
    const PointCloudBakeSettingsBase* settingsRef;
    VertexBakeOperator& bakeOperator;
    IntersectionExtraDataHandler* registry;
    BakeRounds& rounds;
    RenderExtraData extraData;
    std::unique_ptr<ObjectDataCache> objectDataCache;
    std::unique_ptr<RenderContext> context;
};

// Starts `count` point-cloud bake threads, polls the set every 0.25 s, joins
// them and merges their ray counters into `context`'s. False when the user
// stopped the bake.
[[nodiscard]] bool runPointCloudBakeThreads(int32_t count, PointCloudBakeSampleSet& set,
                                            const PointCloudBakeSettingsBase* settingsRef,
                                            VertexBakeOperator& bakeOperator, RenderContext& context,
                                            IntersectionExtraDataHandler* registry, RenderIOInterface& io,
                                            float pause = 0.25f);

// Runs one bake over `set` on "renderThreads" threads (at least 1) of the
// context's frame settings. Everything given is borrowed.
class PointCloudBakeCommand final : public CommandInterface {
public:
    PointCloudBakeCommand(PointCloudBakeSampleSet& set, const PointCloudBakeSettingsBase* settingsRef,
                          VertexBakeOperator& bakeOperator, RenderContext& context,
                          IntersectionExtraDataHandler* registry, std::string label, std::string name);
    // True when done; false when the user stopped it (after the threads
    // finished the remaining points).
    bool execute(RenderIOInterface& io) override;
    // The pause between polls, 0.25 s unless a caller changes it.
    void setPollPause(float seconds) { pause = seconds; }

private:
    PointCloudBakeSampleSet& set;
    const PointCloudBakeSettingsBase* settingsRef;
    VertexBakeOperator& bakeOperator;
    RenderContext& context;
    IntersectionExtraDataHandler* registry;
    std::string label;
    float pause = 0.25f;
};

} // namespace kx
