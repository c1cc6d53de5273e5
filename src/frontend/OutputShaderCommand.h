// The frame command that runs one of the camera's output shaders over a
// finished layer.
#pragma once

#include "core/Region.h"
#include "frontend/interfaces/CommandInterface.h"

#include <string>

namespace kx {

class OutputShaderInterface;

// Named "Output Shader", success reported at BENCH. The shader belongs to
// the camera; the layer name and region are copied.
class OutputShaderCommand final : public FrameCommand {
public:
    OutputShaderCommand(OutputShaderInterface* outputShader, const std::string& layerName, const Region& region);

    // Runs the shader on the colour layer `layerName` inside the region and
    // returns its result. False, with an ERROR, when the frame has no such
    // colour layer, and without a message when there is no shader.
    bool execute(Frame& frame, const std::vector<LayerObserver*>& observers, RenderIOInterface& io) override;

    [[nodiscard]] OutputShaderInterface* getOutputShader() const { return outputShader; }
    [[nodiscard]] const std::string& getLayerName() const { return layerName; }
    [[nodiscard]] const Region& getRegion() const { return region; }

private:
    OutputShaderInterface* outputShader;
    std::string layerName;
    Region region;
};

} // namespace kx
