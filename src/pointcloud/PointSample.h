// The samples a point cloud holds, and the factory that makes them.
#pragma once

#include "core/Vec.h"

#include <cstdint>

namespace kx {

// What every sample has: its position in world space.
struct PointSample {
    Vec3<float> position;
};

// A shape vertex: its position, its vertex number and its normal.
struct VertexSample : PointSample {
    int32_t index = 0;
    Vec3<float> direction;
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
    // Frees a sample this factory made.
    void destroy(PointSample* sample) const { delete static_cast<VertexSample*>(sample); }
};

} // namespace kx
