// A hemisphere gather with its cells: what the bake passes read of a gather
// after the shader context has filled it.
#pragma once

#include "core/Color.h"
#include "core/Vec.h"
#include "raytrace/GatherSamplerInterface.h"

#include <cstdint>
#include <span>

namespace kx {

// A hemisphere gather as the Lua pass sees it: a gather sampler whose
// samples are the cells of a fixed distribution over the gathered cone,
// each holding the value gathered in it. Implemented by global
// illumination's hemisphere gather; one serves one gather on one thread.
class HemisphereGatherInterface : public GatherSamplerInterface {
public:
    virtual ~HemisphereGatherInterface() = default;

    // One (r, g, b) per cell, in cell order; filled by ShaderContext::gather.
    [[nodiscard]] virtual std::span<const _RGB<float>> getCellValues() const = 0;
    // The direction of cell `cell` (below the cell count): in gather space,
    // or with `world` in world space through the frame.
    [[nodiscard]] virtual Vec3<float> getCellDirection(uint32_t cell, bool world) const = 0;
    // The gather frame last set (world space).
    virtual void getFrame(Vec3<float>& u, Vec3<float>& v, Vec3<float>& w) const = 0;
};

} // namespace kx
