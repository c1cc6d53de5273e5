/*
 * Runs one output shader on a named colour layer as a step in a frame command list, after checking
 * that the layer exists.
 */
#include "frontend/OutputShaderCommand.h"

#include "core/Log.h"
#include "frame/Frame.h"
#include "shading/interfaces/OutputShaderInterface.h"

namespace kx {

OutputShaderCommand::OutputShaderCommand(OutputShaderInterface* outputShader, const std::string& layerName,
                                         const Region& region)
    : FrameCommand("Output Shader", BENCH, false), outputShader(outputShader), layerName(layerName),
      region(region) {}

bool OutputShaderCommand::execute(Frame& frame, const std::vector<LayerObserver*>& observers,
                                  RenderIOInterface& io) {
    // Checked before the shader pointer, so a missing layer is reported even when there is no
    // shader either.
    if (!frame.getColorLayer(layerName)) {
        printMessage(ERROR, kChannelGeneral, "OutputShaderCommand failed: target layer %s not defined",
                     layerName.c_str());
        return false;
    }
    if (!outputShader) return false;
    // The shader's own failure fails the command, so the executor reports it.
    return outputShader->execute(frame, region, layerName, observers, io);
}

} // namespace kx
