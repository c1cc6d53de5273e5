// A fake hemisphere gather for the pass tests: cells in equal-area rings
// over the hemisphere (or, `below`, its mirror under the horizon), each
// holding a known function of its gather-space direction. Samples the shader
// context adds are counted, not stored.
#pragma once

#include "core/Vec.h"
#include "raytrace/HemisphereGatherInterface.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace passtest {

class RingGather final : public kx::HemisphereGatherInterface {
public:
    using V3 = kx::Vec3<float>;
    using CellValue = std::function<kx::_RGB<float>(const V3&)>;

    // The frame the shader context sets is copied to `frameOut`, and the
    // count of added samples to `addedOut` when the gather dies, if given.
    RingGather(uint32_t resolution, const CellValue& value, bool below = false, V3* frameOut = nullptr,
               std::atomic<int>* addedOut = nullptr)
        : frameOut(frameOut), addedOut(addedOut) {
        constexpr double pi = 3.14159265358979323846;
        constexpr float piF = 3.14159265f;
        const long rows = std::max(1L, std::lround(std::sqrt(static_cast<double>(resolution) / pi)));
        const long columns = std::max(1L, std::lround(static_cast<double>(rows) * pi));
        for (long r = 0; r < rows; ++r)
            for (long c = 0; c < columns; ++c) {
                const float z = 1.0f - (static_cast<float>(r) + 0.5f) / static_cast<float>(rows);
                const float s = std::sqrt(1.0f - z * z);
                const float phi = 2.0f * piF * (static_cast<float>(c) + 0.5f) / static_cast<float>(columns);
                const V3 d(s * std::cos(phi), s * std::sin(phi), below ? -z : z);
                directions.push_back(d);
                values.push_back(value(d));
            }
    }
    ~RingGather() override {
        if (addedOut) *addedOut = static_cast<int>(added);
    }
    RingGather(const RingGather&) = default;

    void setFrame(const V3& u, const V3& v, const V3& w) override {
        axes[0] = u;
        axes[1] = v;
        axes[2] = w;
        if (frameOut)
            for (int i = 0; i < 3; ++i) frameOut[i] = axes[i];
    }
    V3 nextDirection() override { return getCellDirection(added % count(), true); }
    V3 currentDirection() const override { return getCellDirection(added % count(), true); }
    void currentDifferential(V3& dDdx, V3& dDdy) const override { dDdx = dDdy = V3(0, 0, 0); }
    void addSample(const V3&, float, float, uint32_t) override { ++added; }
    int32_t getMinimumSamples() const override { return static_cast<int32_t>(count()); }
    bool isFinished() const override { return added >= count(); }
    uint32_t beginSphere(uint32_t) override { return count(); }
    void sphereSample(uint32_t index, V3& direction, V3& dDdx, V3& dDdy) override {
        direction = directions[index];
        dDdx = dDdy = V3(0, 0, 0);
    }
    std::span<const kx::_RGB<float>> getCellValues() const override { return values; }
    V3 getCellDirection(uint32_t cell, bool world) const override {
        const V3& d = directions[cell];
        return world ? axes[0] * d.x + axes[1] * d.y + axes[2] * d.z : d;
    }
    void getFrame(V3& u, V3& v, V3& w) const override {
        u = axes[0];
        v = axes[1];
        w = axes[2];
    }
    [[nodiscard]] uint32_t count() const { return static_cast<uint32_t>(directions.size()); }

    std::vector<V3> directions;
    std::vector<kx::_RGB<float>> values;
    V3 axes[3] = {V3(1, 0, 0), V3(0, 1, 0), V3(0, 0, 1)};
    uint32_t added = 0;
    V3* frameOut;
    std::atomic<int>* addedOut;
};

} // namespace passtest
