// The bake filter that fills the one-texel border around the UV shells
// that a bilinear lookup inside a shell still reads.
#pragma once

#include "core/Region.h"
#include "frame/LayerCacheGCT.h"
#include "frontend/interfaces/CommandInterface.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kx {

class BakeLayerCaches;
class UVLookup;
struct UVLookupCache;

// "Bilinear Filter". An empty texel (negative or NaN "Z") gets the mean of
// its baked 8-neighbours towards which a UV shell of the target reaches,
// and "Z" 1.0; baked texels, and texels filled in this run, feed no other
// texel of the run. Frame pixel (x, y) is bake texel (x + x0, y + y0) of
// the pixel region. One pass through 64 x 64 tile caches writes every texel
// of the result and of the new "Z" once.
class BilinearFilter final : public FrameCommand {
public:
    // `lookup` (not owned) must outlive the command.
    BilinearFilter(const UVLookup* lookup, const std::string& sourceName, const Region& pixelRegion);

    bool execute(Frame& frame, const std::vector<LayerObserver*>& observers, RenderIOInterface& io) override;

    // Writes the filled texel (x, y) of a frame of `size` texels to the
    // output from the unchanged source and "Z"; true when it was filled.
    bool fillTexel(BakeLayerCaches& layers, LayerCacheGCT<float, kLayerCacheReadOnly>& depth, const Vec2<int>& size,
                   int32_t x, int32_t y, UVLookupCache& cache) const;

private:
    const UVLookup* lookup;
    std::string sourceName;
    std::string outputName;
    int32_t x0;
    int32_t y0;
};

} // namespace kx
