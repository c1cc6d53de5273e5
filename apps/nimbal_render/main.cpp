// The main job: renders the built-in example scene, with final gather and
// the irradiance cache, through the camera-render front-end on every logical
// processor and writes its beauty layer as an
// OpenEXR and a PNG file into the folder named on the command line
// (default ./nimbal-output), then prints the run statistics; then bakes the
// occlusion texture of the bake benchmark's scene beside them, and the
// direct lighting of the example scene's sphere into its vertex colours,
// written as a PLY mesh.
#include "BakeScene.h"
#include "ExampleScene.h"
#include "OcclusionBake.h"
#include "VertexColourBake.h"

#include "config/FrameSettings.h"
#include "core/CpuTopology.h"
#include "core/FileSystemUtilities.h"
#include "core/Log.h"
#include "core/Mutex.h"
#include "frame/Frame.h"
#include "frontend/interfaces/RenderIOInterface.h"
#include "frontend/RenderServices.h"
#include "frontend/RunStatistics.h"
#include "imageio/LayerImageWriter.h"
#include "pointcloud/PointCloud.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 800;
constexpr int kHeight = 600;

// Progress on the console: the title of each span and its progress in steps
// of a tenth. Nothing cancels a run. Render threads report under the
// renderer's lock, the rest from the command thread; the mutex keeps the
// lines whole anyway.
class ConsoleProgress final : public kx::RenderIOInterface {
public:
    ConsoleProgress() : mutex(kx::KXMutex::create(true, true)) {}

    void setLabel(const std::string& title) override {
        kx::KXMutexLock lock(mutex.get());
        label = title;
    }
    void beginProgress() override {
        kx::KXMutexLock lock(mutex.get());
        reported = 0;
    }
    void endProgress() override {}
    void setProgress(float fraction) override {
        kx::KXMutexLock lock(mutex.get());
        const int tenths = static_cast<int>(std::clamp(fraction, 0.0f, 1.0f) * 10.0f);
        if (tenths <= reported) return;
        reported = tenths;
        printMessage(kx::PROGRESS, kx::kChannelGeneral, "%s: %d%%", label.c_str(), tenths * 10);
    }
    [[nodiscard]] bool isDone() override { return done; }
    void setDone() override { done = true; }
    void clearDone() override { done = false; }

private:
    kx::KXMutexHolder mutex;
    std::string label;
    int reported = 0;
    bool done = false;
};

// Writes the beauty layer (or `layer`) to `target` and says where it really
// went: an unwritable name sends the image to a temporary file, which is an
// ERROR here since the file is not where it was asked for.
bool writeBeauty(kx::Frame& frame, const std::string& target, int formatIndex, bool dither,
                 const kx::ColorCorrectionSettingsBase& correction, const std::string& layer = "beauty") {
    std::vector<std::string> written;
    if (!writeLayerImage(frame, layer, target, correction,
                         {.format = formatIndex, .dither = dither, .written = &written}))
        return false;
    for (const std::string& path : written) {
        if (path == target) {
            printMessage(kx::INFO, kx::kChannelGeneral, "Wrote %s", path.c_str());
        } else {
            printMessage(kx::ERROR, kx::kChannelGeneral, "Could not write %s; the image went to %s instead",
                         target.c_str(), path.c_str());
            return false;
        }
    }
    return !written.empty();
}

// The occlusion bake of the benchmark scene (its displaced sphere, 1024 x
// 1024, 64 cosine-weighted rays per texel up to distance 1), written
// linear as occlusion.exr and occlusion.png.
bool bakeOcclusionTexture(const std::string& folder, const kx::RunServices& services, unsigned threads,
                          RunStatistics& statistics) {
    constexpr int kTexels = 1024;
    nimbal::BakeScene scene(256, 128);
    nimbal::OcclusionBakeRequest request;
    request.target = nimbal::BakeScene::targetName();
    request.cameraName = nimbal::BakeScene::cameraName();
    request.resolution = kTexels;
    request.threads = threads;
    request.statistics = &statistics;
    kx::Frame frame(kx::Vec2<int>(kTexels, kTexels));
    double seconds = 0;
    if (nimbal::bakeOcclusion(scene.getScene(), request, services, frame, seconds) != kx::kFrontEndDone) return false;
    printMessage(kx::INFO, kx::kChannelGeneral, "Baked occlusion %d x %d in %.2f s", kTexels, kTexels, seconds);
    const kx::ColorCorrectionSettings linear;
    return writeBeauty(frame, folder + "/occlusion.exr", kx::ImageFormatEXR, false, linear, "occlusion") &&
           writeBeauty(frame, folder + "/occlusion.png", kImageFormatPNG, true, linear, "occlusion");
}

// The direct lighting (default light, shadows) of the example scene's
// sphere, one sample per vertex, written with its triangles as
// vertexbake.ply.
bool bakeSphereVertexColours(const std::string& folder, const kx::RunServices& services, unsigned threads,
                             RunStatistics& statistics) {
    nimbal::ExampleScene example(static_cast<float>(kWidth) / static_cast<float>(kHeight), false);
    nimbal::VertexColourBakeRequest request;
    request.target = "sphere";
    request.cameraName = nimbal::ExampleScene::cameraName();
    request.threads = threads;
    request.statistics = &statistics;
    kx::FloatArrayPointCloud cloud(4);
    if (nimbal::bakeVertexColours(example.getScene(), request, services, cloud) != kx::kFrontEndDone) return false;
    const kx::Instance* sphere = example.getScene().findInstance(request.target);
    const std::string path = folder + "/vertexbake.ply";
    if (!sphere || !nimbal::writeColouredPly(path, cloud, *sphere)) return false;
    printMessage(kx::INFO, kx::kChannelGeneral, "Wrote %s (%zu baked vertices of %s)", path.c_str(),
                 cloud.getSamples().size(), request.target.c_str());
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 2) {
        printMessage(kx::ERROR, kx::kChannelGeneral, "Usage: %s [output folder]", argv[0]);
        return 2;
    }
    const std::string folder = argc == 2 ? argv[1] : "nimbal-output";
    if (!kx::FileSystemUtilities::instance()->makeDirectory(folder)) {
        printMessage(kx::ERROR, kx::kChannelGeneral, "Cannot create the output folder %s", folder.c_str());
        return 1;
    }
    // An existing file of that name passes for a made folder above.
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
        printMessage(kx::ERROR, kx::kChannelGeneral, "The output folder %s is not a folder", folder.c_str());
        return 1;
    }

    // The light loop and indirect light every context of the run reaches.
    const kx::RenderServices services;
    nimbal::ExampleScene example(static_cast<float>(kWidth) / static_cast<float>(kHeight), true);

    ConsoleProgress io;
    RunStatistics statistics("Render");
    kx::Frame frame(kx::Vec2<int>(kWidth, kHeight));
    kx::FrameSettings frameSettings;
    const unsigned threads = std::max(kx::processLogicalCount(), 1u);
    printMessage(kx::INFO, kx::kChannelGeneral, "Rendering %d x %d on %u threads", kWidth, kHeight, threads);
    bool succeeded = nimbal::renderExampleBeauty(example, kWidth, kHeight, threads, services, io, statistics, frame,
                                                 frameSettings);
    if (succeeded) {
        const kx::ColorCorrectionSettingsBase& correction = frameSettings.outputCorrection;
        const std::string exr = folder + "/beauty.exr";
        const std::string png = folder + "/beauty.png";
        succeeded = writeBeauty(frame, exr, kx::ImageFormatEXR, false, correction) &&
                    writeBeauty(frame, png, kImageFormatPNG, true, correction);
    }
    // The bakes are recorded in the same statistics, printed below.
    if (succeeded) succeeded = bakeOcclusionTexture(folder, services.services(), threads, statistics);
    if (succeeded) succeeded = bakeSphereVertexColours(folder, services.services(), threads, statistics);
    statistics.print();
    printMessage(kx::PROGRESS, kx::kChannelGeneral, succeeded ? "NIMBAL finished rendering" : "NIMBAL render failed");
    return succeeded ? 0 : 1;
}
