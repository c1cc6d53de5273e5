// The work list of a point-cloud bake: the point primitives of a list of
// instances handed out one by one to the bake threads, and, when results
// are kept, one row of floats per point.
#pragma once

#include "core/Mutex.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace kx {

class FloatArrayPointCloud;
class Instance;
class Point;

struct PointCloudBakeItem {
    const Instance* instance = nullptr;
    const Point* point = nullptr;
};

// Made by its caller for one command run: the threads take points under the
// work lock and store rows under the results lock; the command's thread
// polls progress.
class PointCloudBakeSampleSet {
public:
    // `instances` are borrowed; with `storeResults` one zeroed row of
    // `floatsPerPoint` floats per point of each instance.
    PointCloudBakeSampleSet(const std::vector<const Instance*>& instances, bool storeResults,
                            uint32_t floatsPerPoint);
    ~PointCloudBakeSampleSet();
    PointCloudBakeSampleSet(const PointCloudBakeSampleSet&) = delete;
    PointCloudBakeSampleSet& operator=(const PointCloudBakeSampleSet&) = delete;

    // Rewinds the cursor and the handed-out count; the aborted mark stays.
    void reset();
    // The next point of the instances in order; false when none is left.
    [[nodiscard]] bool getNext(PointCloudBakeItem& item);
    // True while points remain to be handed out, with the fraction; false
    // (fraction untouched) once aborted, false with 1 when all are out.
    [[nodiscard]] bool getProgress(float& fraction);
    void abort();
    // Copies floatsPerPoint values into the row of the item's point (its
    // vertex index); false without results for the instance or for a row
    // outside the instance's points.
    [[nodiscard]] bool store(const PointCloudBakeItem& item, const float* values);
    // Adds one world-space sample per point of every instance with results,
    // in instance order; the threads must have ended.
    void exportTo(FloatArrayPointCloud& cloud) const;

    [[nodiscard]] int32_t instanceCount() const { return static_cast<int32_t>(instances.size()); }
    [[nodiscard]] int32_t pointCount() const { return total; }
    [[nodiscard]] bool storesResults() const { return storing; }
    [[nodiscard]] uint32_t getFloatsPerPoint() const { return floatsPerPoint; }

private:
    struct Result {
        uint64_t pointCount = 0;
        std::vector<float> values;
    };

    int32_t handedOut = 0;
    int32_t total = 0;
    bool aborted = false;
    std::unique_ptr<KXMutex> workLock;
    std::unique_ptr<KXMutex> resultsLock;
    std::vector<const Instance*> instances;
    int32_t instanceIndex = 0;
    int32_t currentPointCount = 0;
    int32_t pointIndex = 0;
    bool storing;
    uint32_t floatsPerPoint;
    std::map<const Instance*, Result> results;
};

} // namespace kx
