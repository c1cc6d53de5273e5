/*
 * Renders the camera's view into a frame layer by assembling lists of frame commands and handing
 * them to the engine. runPrepass queues the single GI command for the current prepass; render
 * queues the frame rendering, then an optional filter, then the camera's output shaders. Both need
 * a camera, and both keep the generator and context on the stack, where the queued commands refer
 * to them while the engine runs the list.
 */
#include "frontend/HLRenderRender.h"

#include "frame/post/PremultiplyFilter.h"
#include "frontend/CommandExecutor.h"
#include "frontend/OutputShaderCommand.h"
#include "frontend/PostFilterCommand.h"
#include "frontend/RenderFrameCommand.h"
#include "frontend/RenderSampleGenerator.h"
#include "gi/GlobalIlluminationHandler.h"
#include "raytrace/RenderContext.h"
#include "scene/Camera.h"
#include "scene/Scene.h"
#include "shading/RenderPassTable.h"

namespace kx {

namespace {

// The name of the one target of every prepass and output.
constexpr const char* kTargetName = "shape";

// Requests the tile renderer that render later takes from the engine for its RenderFrameCommand.
EngineSetup cameraRenderSetup() {
    EngineSetup setup;
    setup.tileRenderer = true;
    return setup;
}

} // namespace

HLRenderRender::HLRenderRender(const RenderRequest& request) : EngineFrontEnd(request, cameraRenderSetup()) {}

FrontEndStatus HLRenderRender::setOutputs(RenderPassTable* table) {
    return engine.setOutputs(table, "No output specified, sorry") ? kFrontEndDone : kFrontEndError;
}

bool HLRenderRender::nextTarget(std::string& name) {
    // With a count of 1, the first call after the targets restart succeeds and the next one
    // returns false.
    if (!engine.nextTargetIndex(1)) return false;
    name = kTargetName;
    engine.getStatistics().beginTarget(name);
    return true;
}

FrontEndStatus HLRenderRender::runPrepass(Frame& frame) {
    const Camera* camera = engine.requireCamera();
    // Must come before the generator, which dereferences the camera.
    if (!camera) return kFrontEndError;
    NullRenderPass pass;
    RenderSampleGenerator generator(*camera, engine.getGrid(), engine.frameSettings().resolution.get());
    RenderContext context = engine.makeContext(pass, camera);
    // Declared after what its commands point to, so it dies first.
    CommandExecutor executor;
    // The factory returns a smart pointer; release hands the raw command to the executor, which
    // deletes it.
    executor.addFrameCommand(engine.getGIHandler()
                                 .createFramePrepassCommand(engine.currentPrepass(), context, engine.registry(),
                                                            &generator)
                                 .release());
    return engine.runFrameCommands(executor, frame, context);
}

FrontEndStatus HLRenderRender::render(Frame& frame) {
    RenderPass* output = engine.requireOutput();
    if (!output) return kFrontEndError;
    const FrameSettings& settings = engine.frameSettings();
    // The filter and the output shaders find the rendered layer by this name, so they all work on
    // the current output.
    const std::string layerName = output->name;
    const Vec2<int> lowerLeft = settings.regionLowerLeft.get();
    const Vec2<int> topRight = settings.regionTopRight.get();
    // The last field tells whether the corners are in order. Corners (5,5) and (5,5) give true,
    // since equal values count; (10,0) and (9,20) give false because 10 > 9.
    const Region region{lowerLeft.x, lowerLeft.y, topRight.x, topRight.y,
                        lowerLeft.x <= topRight.x && lowerLeft.y <= topRight.y};
    const Camera* camera = engine.requireCamera();
    if (!camera) return kFrontEndError;
    output->setup(engine.getScene());

    RenderSampleGenerator generator(*camera, engine.getGrid(), settings.resolution.get());
    RenderContext context = engine.makeContext(*output, camera);
    CommandExecutor executor;
    executor.addFrameCommand(new RenderFrameCommand(context, engine.getTileRenderer(), &engine.getGatherEvents(),
                                                    &generator, "Rendering Frame", "Camera Render"));
    // Commands run in the order they are added, so the filter works on finished pixels and the
    // output shaders then see its result.
    if (!settings.premultiply.get()) {
        executor.addFrameCommand(new PostFilterCommand(std::make_unique<PremultiplyFilter>(
            layerName, settings.premultiplyThreshold.get(), camera->getCameraEnvironment().backgroundColor)));
    }
    // The shaders stay owned by the camera; each command only borrows its pointer, and they run in
    // the camera's order.
    for (const std::unique_ptr<OutputShaderInterface>& shader : camera->getOutputShaders())
        executor.addFrameCommand(new OutputShaderCommand(shader.get(), layerName, region));

    const FrontEndStatus status = engine.runFrameCommands(executor, frame, context);
    // Reported after a failed or stopped run too; the status was taken beforehand and is returned
    // unchanged.
    engine.reportIntegratorSizes();
    return status;
}

} // namespace kx
