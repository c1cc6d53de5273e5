// The query plug-in's render command: the host scene translated and
// rendered through the camera front-end as the renderer's commands do it.
#include "support/VexaQueryRender.h"

#include "config/AASettings.h"
#include "config/ADSSettings.h"
#include "config/EnvironmentSettings.h"
#include "config/FrameSettings.h"
#include "config/GISettings.h"
#include "config/RenderSettings.h"
#include "convert/BlockClassRegistry.h"
#include "core/Log.h"
#include "core/Mutex.h"
#include "frame/Frame.h"
#include "frontend/HLRenderRender.h"
#include "frontend/RenderServices.h"
#include "imageio/LayerImageWriter.h"
#include "plugin/VexaRenderIO.h"
#include "plugin/VexaRenderObserver.h"
#include "scene/Scene.h"
#include "scene/TrianglePrimitive.h"
#include "shading/RenderPassTable.h"
#include "support/ConvertTestBlocks.h"
#include "translate/OptionsReaders.h"
#include "translate/VexaLightShaders.h"
#include "translate/VexaSceneTranslator.h"

#include <vexa/VGlobal.h>
#include <vexa/VPlugin.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

namespace {

// queryRender <camera> <file prefix> <threads>: the options, the scene
// translation, the render layer's passes, then each pass rendered and
// written as <prefix>_<pass>.exr; prints the scene's shape, triangle and
// instance counts after translation.
class QueryRenderCommand : public VPxCommand {
public:
    // A std::exception thrown inside render ends here as a displayed message and kFailure, so it
    // does not travel on into the host that called the command.
    VStatus doIt(const VArgList& args) override {
        if (args.length() != 3) {
            VGlobal::displayError("queryRender: <camera> <file prefix> <threads> expected");
            return VStatus::kFailure;
        }
        try {
            // strtoul reads the leading digits: "8" gives 8, and text that starts with no digit
            // gives 0. The number goes into the render request as it stands.
            return render(args.asString(0).str(), args.asString(1).str(),
                          static_cast<unsigned>(std::strtoul(args.asString(2).asChar(), nullptr, 10)));
        } catch (const std::exception& e) {
            VGlobal::displayError(VString(std::string("queryRender: ") + e.what()));
            return VStatus::kFailure;
        }
    }

private:
    // The order matters: the settings are read first because both the translator and the render
    // request use them, the translation then fills the scene, and the front-end renders that scene
    // last.
    VStatus render(const std::string& camera, const std::string& prefix, unsigned threads) {
        // The settings start with their defaults, and the results of the readers below are
        // discarded, so a reader that reports a failure does not end the command.
        kx::RenderSettings renderSettings;
        kx::FrameSettings frameSettings;
        kx::AASettings aa;
        kx::ADSSettings ads;
        kx::EnvironmentSettings environment;
        kx::GISettings gi;
        (void)kx::readRenderOptionsAtCurrentTime(renderSettings);
        (void)kx::readAAOptions(aa);
        (void)kx::readADSOptions(ads);
        (void)kx::readOutputOptions(frameSettings);
        (void)kx::readRenderCameraOptions(camera, frameSettings);
        (void)kx::readEnvironmentOptions(environment);
        (void)kx::readGIOptions(gi);

        // Declared before io, which is built on the mutex it holds. Locals are destroyed in
        // reverse order, so io, the observer and the front-end are gone before this holder.
        const kx::KXMutexHolder lock(kx::KXMutex::create(true, true));
        kx::VexaBatchRenderIO io(lock.get());
        // Both registrations come before the translator receives the registry's address, and the
        // registry outlives the translator.
        kx::BlockClassRegistry blocks;
        converttest::registerTestBlocks(blocks);
        kx::registerTranslateBlocks(blocks);
        kx::Scene scene;
        {
            // The inner scope destroys the translator before the counting and rendering start;
            // what it produced lives on in the scene.
            kx::VexaSceneTranslator translator(&blocks);
            if (!translator.translate(&io, scene, renderSettings, frameSettings, environment, gi, nullptr)) {
                // translate returns false for an abort as well as for an error, so io decides
                // which it was. An aborted translation ends the command with success, without a
                // render.
                if (io.isAborted()) {
                    printMessage(kx::INFO, kx::kChannelGeneral, "Scene translation aborted!");
                    return VStatus::kSuccess;
                }
                printMessage(kx::ERROR, kx::kChannelGeneral, "Scene translation failed!");
                return VStatus::kFailure;
            }
        }
        // The sum runs over shapes, not instances: one shape of 12 triangles placed three times
        // prints 1 shape, 12 triangles and 3 instances.
        size_t triangles = 0;
        for (const auto& shape : scene.getShapes()) triangles += shape->triangles.size();
        std::printf("Scene: %zu shapes, %zu triangles, %zu instances\n", scene.getShapes().size(), triangles,
                    scene.getInstances().size());
        // Flushed so that the line is out before the render begins, even when stdout is a buffered
        // pipe or file.
        std::fflush(stdout);

        kx::RenderPassTable passes;
        (void)kx::readRenderLayerPasses(passes);
        const kx::RenderServices services;
        kx::VexaBatchRenderObserver observer(&io);
        // The request holds the addresses of locals declared above, so those objects must outlive
        // frontEnd, which their order of declaration ensures. Designated initializers must also
        // follow the order of the request's members.
        kx::HLRenderRender frontEnd(kx::RenderRequest{.scene = &scene,
                                                      .frameSettings = &frameSettings,
                                                      .aaSettings = &aa,
                                                      .adsSettings = &ads,
                                                      .giSettings = &gi,
                                                      .renderSettings = &renderSettings,
                                                      .threads = threads,
                                                      .outputs = &passes,
                                                      .io = &io,
                                                      .observer = &observer,
                                                      .services = services.services(),
                                                      .integrators = services.integrators()});
        // Sized from the resolution, so it has to come after the output and camera options have
        // been read into frameSettings.
        kx::Frame frame(frameSettings.resolution.get());
        // Remembers a failed image write apart from the status of runRequest, since the final
        // result requires both to be good.
        bool written = true;
        const kx::FrontEndStatus status =
            kx::runRequest(frontEnd, frame, [&](const kx::RenderPass& output, const std::string&) {
                // The prefix is used as it is and may contain a directory: "out/shot" with a pass
                // named "depth" gives "out/shot_depth.exr".
                const std::string file = prefix + "_" + output.name + ".exr";
                // The callback reads its pixels from the one frame shared by the passes, so a pass
                // has to be written here, before a later one is rendered into it.
                if (!writeLayerImage(frame, output.name, file, frameSettings.outputCorrection,
                                         {.format = kx::ImageFormatEXR, .alpha = true})) {
                    written = false;
                    return kx::kFrontEndError;
                }
                std::printf("Wrote %s\n", file.c_str());
                std::fflush(stdout);
                return kx::kFrontEndDone;
            });
        // A status other than kFrontEndDone fails the command, unlike an aborted translation,
        // which returned success above.
        return status == kx::kFrontEndDone && written ? VStatus::kSuccess : VStatus::kFailure;
    }
};

} // namespace

namespace querytest {

// The caller receives a heap object that nothing here keeps or deletes.
void* createQueryRenderCommand() { return new QueryRenderCommand; }

} // namespace querytest
