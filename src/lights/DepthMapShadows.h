// The operations a depth-map shadow sampler asks of its depth map: the
// occlusion of a shaded point, preparation before rendering, and saving
// after the frame.
#pragma once

namespace kx {

class ShaderContext;

// Owned by one depth-map shadow sampler and deleted through this base.
// prepare runs on the host thread while the scene is translated; occlusion
// is called by every render thread at once and renders what it lacks under
// the map's own locks.
class DepthMapShadows {
public:
    virtual ~DepthMapShadows() = default;

    // How much of the light the map's occluders hide from the position of
    // ctx's hit: 0 fully lit to 1 fully shadowed.
    [[nodiscard]] virtual float occlusion(ShaderContext& ctx) = 0;
    // Readies the map for a render (reading its file when asked to).
    virtual void prepare() = 0;
    // Writes the map's file when asked to; false when writing failed.
    [[nodiscard]] virtual bool saveIfRequested() = 0;
};

} // namespace kx
