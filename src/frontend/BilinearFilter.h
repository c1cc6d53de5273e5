// The bake filter that fills the one-texel border around the UV shells
// that a bilinear lookup inside a shell still reads.
#pragma once

#include "core/Region.h"
#include "frontend/interfaces/CommandInterface.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kx {

class BakeLayerImage;
class UVLookup;
struct UVLookupCache;

// "Bilinear Filter". An empty texel (negative or NaN "Z") gets the mean of
// its baked 8-neighbours towards which a UV shell of the target reaches,
// and "Z" 1.0; baked texels, and texels filled in this run, feed no other
// texel of the run. Frame pixel (x, y) is bake texel (x + x0, y + y0) of
// the pixel region.
class BilinearFilter final : public FrameCommand {
public:
    // `lookup` (not owned) must outlive the command.
    BilinearFilter(const UVLookup* lookup, const std::string& sourceName, const Region& pixelRegion);

    bool execute(Frame& frame, const std::vector<LayerObserver*>& observers, RenderIOInterface& io) override;

    // Fills (x, y) of `output` and `outDepth` from the unchanged `source`
    // and `depth`; true when the texel was filled.
    bool fillTexel(const BakeLayerImage& source, const std::vector<float>& depth, BakeLayerImage& output,
                   std::vector<float>& outDepth, int32_t x, int32_t y, UVLookupCache& cache) const;

private:
    const UVLookup* lookup;
    std::string sourceName;
    std::string outputName;
    int32_t x0;
    int32_t y0;
};

} // namespace kx
