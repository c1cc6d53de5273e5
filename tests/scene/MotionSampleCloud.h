// A cloud of motion-vector samples for the tests. No factory makes these
// samples, so the helper owns them beside the cloud.
#pragma once

#include "pointcloud/PointCloud.h"
#include "pointcloud/PointSample.h"

#include <deque>
#include <utility>
#include <vector>

namespace scenetest {

struct MotionSampleCloud {
    explicit MotionSampleCloud(uint32_t steps) { cloud.setMotionSteps(steps); }
    // Inserts a sample at `position` with one vector per motion step.
    void add(const kx::Vec3<float>& position, std::vector<kx::Vec3<float>> vectors) {
        kx::MotionVectorPointSample& sample = samples.emplace_back();
        sample.position = position;
        sample.vector = std::move(vectors);
        cloud.insert(&sample);
    }

    std::deque<kx::MotionVectorPointSample> samples; // outlives the cloud
    kx::PointCloud cloud;
};

} // namespace scenetest
