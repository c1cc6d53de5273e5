// Post-processes a finished layer of a frame.
#pragma once

#include "shading/interfaces/ShaderInterfaceBase.h"

#include <string>
#include <vector>

namespace kx {

class Frame;
class LayerObserver;
class RenderIOInterface;
struct Region;

// Owned by its camera; run after the frame is rendered, on the command thread,
// by the front-ends' output-shader command.
class OutputShaderInterface : public ShaderInterfaceBase {
public:
    using ShaderInterfaceBase::ShaderInterfaceBase;

    // Works on the layer `layerName` of `frame` inside `region`, notifying
    // `observers` of what it changes and polling `io` for progress and abort.
    // True on success.
    [[nodiscard]] virtual bool execute(Frame& frame, const Region& region, const std::string& layerName,
                                       const std::vector<LayerObserver*>& observers, RenderIOInterface& io) = 0;
};

} // namespace kx
