#include "frontend/RenderFrameCommand.h"

#include "config/FrameSettings.h"
#include "core/Log.h"
#include "frame/CustomFloatLayer.h"
#include "frame/Frame.h"
#include "frame/LinearMemoryLayerCF.h"
#include "frame/TiledMemoryLayerT.h"
#include "frontend/interfaces/RenderIOInterface.h"
#include "lights/DepthMapShadowList.h"
#include "raytrace/RenderContext.h"
#include "sampling/TileRenderer.h"
#include "scene/motion/GatherEventHandler.h"
#include "shading/interfaces/OutputMapper.h"
#include "shading/interfaces/RenderPass.h"

#include <utility>

namespace kx {

namespace {

// Storage tiles of the layers the command makes.
const Vec2<int> kTileSize(64, 64);

// Adds `layer` under its name; true when the frame took it. A name already
// taken keeps the layer that holds it, and the new one is deleted.
bool addNewLayer(Frame& frame, Layer* layer) {
    if (frame.addLayer(layer)) return true;
    delete layer;
    return false;
}

// Adds a layer the command made, as addNewLayer does (`added` tells whether
// the frame took it). False, with an ERROR, when the new layer got no memory for its pixels (it
// has printed why): a render into it would lose them all.
template <typename LayerType>
bool addMadeLayer(Frame& frame, LayerType* layer, RenderIOInterface& io, bool* added = nullptr) {
    if (!layer->hasStorage()) {
        printMessage(ERROR, kChannelGeneral, "RenderFrameCommand failed: no memory for layer %s",
                     layer->getName().c_str());
        delete layer;
        io.endProgress();
        return false;
    }
    const bool took = addNewLayer(frame, layer);
    if (added) *added = took;
    return true;
}

bool reportMissing(const std::string& layerName, RenderIOInterface& io) {
    printMessage(ERROR, kChannelGeneral, "RenderFrameCommand failed: target layer %s not defined", layerName.c_str());
    io.endProgress();
    return false;
}

} // namespace

RenderFrameCommand::RenderFrameCommand(RenderContext& context, RendererInterface& renderer,
                                       GatherEventHandler* gatherEvents, SampleGenerator* generator,
                                       std::string label, std::string name)
    : FrameCommand(std::move(name), INFO, false), renderer(renderer), gatherEvents(gatherEvents), context(context),
      generator(generator), label(std::move(label)) {}

bool RenderFrameCommand::execute(Frame& frame, const std::vector<LayerObserver*>& observers, RenderIOInterface& io) {
    printMessage(PROGRESS, kChannelGeneral, "%s...", label.c_str());
    io.setLabel(label);
    io.beginProgress();

    if (!context.renderPass || !context.frameSettings) {
        printMessage(ERROR, kChannelGeneral, "RenderFrameCommand failed: the render context has no %s",
                     context.renderPass ? "frame settings" : "render pass");
        io.endProgress();
        return false;
    }
    const FrameSettingsBase& settings = *context.frameSettings;
    const std::string layerName = context.renderPass->name;
    const OutputMapper* wideOutput = context.renderPass->getWideOutput();
    const bool keepLayer = renderer.keepTargetLayer();
    const Vec2<int> resolution = frame.getResolution();

    Layer* passLayer = nullptr;
    bool createdPassLayer = false;
    // A layer of the name already in the frame is used as it is.
    if (!frame.hasLayer(layerName)) {
        const bool made =
            wideOutput ? addMadeLayer(frame,
                                      new LinearMemoryLayerCF(layerName, resolution,
                                                              static_cast<int>(wideOutput->componentCount())),
                                      io, &createdPassLayer)
                       : addMadeLayer(frame, new TiledMemoryLayerT<Color>(layerName, resolution, kTileSize), io,
                                      &createdPassLayer);
        if (!made) return false;
    }
    if (wideOutput)
        passLayer = frame.getCustomFloatLayer(layerName);
    else
        passLayer = frame.getColorLayer(layerName);
    if (!passLayer) return reportMissing(layerName, io);

    if (settings.depthChannel.get()) {
        if (!frame.hasLayer("Z") && !addMadeLayer(frame, new TiledMemoryLayerT<float>("Z", resolution, kTileSize), io))
            return false;
        if (!frame.getFloatLayer("Z")) return reportMissing("Z", io);
    }
    if (settings.motionChannel.get()) {
        if (!frame.hasLayer("MV") && !addMadeLayer(frame, new TiledMemoryLayerT<Color>("MV", resolution, kTileSize), io))
            return false;
        if (!frame.getColorLayer("MV")) return reportMissing("MV", io);
    }

    if (gatherEvents) gatherEvents->fireEvent(GatherEventHandler::kLayerStart);
    passLayer->addObservers(observers);
    renderer.render(frame, context, generator, &io);
    passLayer->removeObservers(observers);
    // A layer that was in the frame before belongs to whoever made it: only
    // the one made here is discarded.
    if (!keepLayer && createdPassLayer) frame.deleteLayer(layerName);

    if (gatherEvents) gatherEvents->fireEvent(GatherEventHandler::kLayerEnd);
    finishDepthMapShadows();

    io.endProgress();
    return !io.isAborted() && !renderer.failed();
}

} // namespace kx
