// The samples a point cloud holds, and the factory that makes them.
#pragma once

#include "core/Vec.h"

#include <cstdint>
#include <vector>

namespace kx {

// What every sample has: its position in world space. Samples of other
// kinds are destroyed through the base.
struct PointSample {
    virtual ~PointSample() = default;

    Vec3<float> position;
};

// A shape vertex: its position, its vertex number and its normal.
struct VertexSample : PointSample {
    int32_t index = 0;
    Vec3<float> direction;
};

// A sample of a motion point cloud: one motion vector per motion step of
// its cloud. No factory makes these; whoever fills the cloud allocates
// them with new.
struct MotionVectorPointSample : PointSample {
    std::vector<Vec3<float>> vector;
};

// Makes and frees the samples of a cloud whose samples are vertex samples.
class VertexSampleFactory {
public:
    // A new sample at `position`; the cloud that asked owns it.
    [[nodiscard]] VertexSample* create(const Vec3<float>& position) const {
        auto* sample = new VertexSample;
        sample->position = position;
        return sample;
    }
    // Frees a sample of the cloud, whatever its kind.
    void destroy(PointSample* sample) const { delete sample; }
};

} // namespace kx
