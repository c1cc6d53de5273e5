// A displacement shader for the geometry tests: its settings and a value
// given as a function of the UV and the position, with the queries it saw.
#pragma once

#include "scene/DisplacementSettings.h"
#include "shading/interfaces/DisplacementShaderInterface.h"

#include <functional>
#include <utility>
#include <vector>

namespace fakes {

// One object plays both roles, shader and settings provider. Queries are recorded through mutable
// members without locking, so they must come from a single thread.
class Displacement final : public kx::DisplacementShaderInterface, public kx::DisplacementSettingsInterface {
public:
    using Value = std::function<float(const kx::Vec2<float>& uv, const kx::Vec3<float>& position)>;

    Displacement(kx::DisplacementSettings settings, Value value)
        : DisplacementShaderInterface("displacement"), settings(settings), value(std::move(value)) {}

    // Entry i of positions and of uvs belong to the same query, whereas the derivatives of just
    // the latest one are kept. An empty value function would throw here.
    float displacementAtPoint(const kx::Vec2<float>& uv, const kx::Vec2<float>& dUVdu, const kx::Vec2<float>& dUVdv,
                              const kx::Vec3<float>& position) const override {
        positions.push_back(position);
        uvs.push_back(uv);
        lastDerivatives[0] = dUVdu;
        lastDerivatives[1] = dUVdv;
        return value(uv, position);
    }
    // Hit queries answer zero and leave no record.
    float displacementAtHit(const kx::DisplacementQuery&, const kx::Ray&) const override { return 0.0f; }
    void displacementBounds(float& minimum, float& maximum) const override {
        // The bounds come from the settings and are not checked against the value function, so a
        // test has to choose limits that enclose what its function returns.
        minimum = settings.lowerBound;
        maximum = settings.upperBound;
    }
    void displacementBoundsForTriangle(float& minimum, float& maximum, const kx::Triangle&,
                                       const kx::Instance*) const override {
        // Triangle and instance are ignored: each triangle gets the bounds of the whole shader.
        displacementBounds(minimum, maximum);
    }
    const kx::DisplacementSettings& getDisplacementSettings() const override { return settings; }

    kx::DisplacementSettings settings;
    Value value;
    // Every query, in order.
    mutable std::vector<kx::Vec3<float>> positions;
    mutable std::vector<kx::Vec2<float>> uvs;
    mutable kx::Vec2<float> lastDerivatives[2];
};

// Settings of a pre-tessellating shader.
inline kx::DisplacementSettings preTessellation(int32_t maxSubdivs, float edgeLength, float edgeHeight) {
    // Fields not set below, the displacement bounds among them, keep their defaults; a test that
    // depends on them sets them on the returned copy.
    kx::DisplacementSettings s;
    s.ptMaxSubdivs = maxSubdivs;
    s.ptEdgeLength = edgeLength;
    s.ptEdgeHeight = edgeHeight;
    return s;
}

} // namespace fakes
