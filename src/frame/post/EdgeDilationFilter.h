// The bake filter that grows baked texels outwards into the empty texels
// around the UV shells, so that texture filtering near a shell's border does
// not pull in the background.
#pragma once

#include "core/Color.h"
#include "frame/LayerCacheGCT.h"
#include "frontend/interfaces/CommandInterface.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kx {

class BakeLayerCaches;

// "Edge Dilation Filter". Works on the pass layer (colour or custom-float)
// and reads which texels were baked from "Z"; the result replaces the pass
// layer under its name. An empty texel takes, per channel group, the
// brightest baked texel (luminance 0.299 r + 0.587 g + 0.114 b, the first of
// equals in ring order) of the nearest square ring up to `distance` that has
// one, or `background` when none has. Layers are read and written through
// 64 x 64 tile caches of three tile rows.
class EdgeDilationFilter final : public FrameCommand {
public:
    EdgeDilationFilter(int32_t distance, const Color& background, const std::string& sourceName);

    bool execute(Frame& frame, const std::vector<LayerObserver*>& observers, RenderIOInterface& io) override;

    // The colour for the empty texel (x, y) in channel group `group`, of a
    // frame of `size` texels.
    [[nodiscard]] Color findDilationColor(BakeLayerCaches& source, LayerCacheGCT<float, kLayerCacheReadOnly>& depth,
                                          const Vec2<int>& size, int32_t x, int32_t y, int32_t group) const;

private:
    std::string sourceName;
    std::string outputName;
    int32_t distance;
    Color background;
};

} // namespace kx
