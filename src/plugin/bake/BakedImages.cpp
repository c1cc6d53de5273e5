/*
 * Writes baked frames to image files and builds the host commands that show those files on the
 * baked objects. Single-layer output takes two steps, writeBakedImageFile and then
 * visualizeBakedImage, so the writing can run apart from the host calls; writeBakedMultiLayerImage
 * does both in one call. Both routes end in visualize, which executes the strings made by
 * bakedTextureVisualizationCommands. That function only builds text and gets its sampler test as a
 * function pointer, so it needs no host of its own.
 */
#include "plugin/bake/BakedImages.h"

#include "config/SurfaceTransferSettings.h"
#include "config/TextureBakeSettings.h"
#include "core/Log.h"
#include "frame/CustomFloatLayer.h"
#include "frame/Frame.h"
#include "frontend/UVRange.h"
#include "imageio/ExrFrameWriter.h"
#include "imageio/LayerImageWriter.h"
#include "plugin/bake/BakeFileNames.h"
#include "plugin/bake/BakePasses.h"
#include "scene/Instance.h"
#include "scene/Primitive.h"
#include "scene/Shape.h"
#include "shading/interfaces/MaterialInterface.h"
#include "vexa/VexaHelpers.h"

#include <vexa/VGlobal.h>

#include <algorithm>
#include <sstream>

namespace kx {

namespace {

// The image format value that makes bakedTextureVisualizationCommands emit commands for every
// layer and group instead of for one file.
constexpr int kMultiLayerExr = 7;

// Asks the host whether `name` is a kxrOccSampler node; the name reaches
// VEL only as a quoted string.
bool hostOcclusionSampler(const std::string& name) {
    // The name is stored in a script variable first, so it is quoted once and the existence test
    // guards nodeType against a name that is no node.
    const std::string text = "string $kxrBakedLayer = " + quoteVelString(name) +
                             "; if (`objExists $kxrBakedLayer`) nodeType $kxrBakedLayer;";
    VString type;
    // A failed command counts as "not a sampler", so the layer keeps its own name in the pass
    // lookup.
    if (VGlobal::executeCommand(VString(text), type) != VStatus::kSuccess) return false;
    return type.str() == "kxrOccSampler";
}

void visualize(const std::string& path, const std::map<std::string, std::vector<std::string>>& layers,
               const std::vector<const Instance*>& targets, int group, const TextureBakeSettingsBase& bake,
               const SurfaceTransferSettingsBase& transfer) {
    // A command that fails is logged with its full text and the loop goes on, so one material's
    // failure does not keep the others from being shown.
    for (const std::string& command :
         bakedTextureVisualizationCommands(path, layers, targets, group, bake, transfer, hostOcclusionSampler)) {
        if (VGlobal::executeCommand(VString(command), true) == VStatus::kSuccess) continue;
        printMessage(ERROR, kChannelGeneral, "kxrVisualizeBakedTexture failed");
        printMessage(ERROR, kChannelGeneral, "%s", command.c_str());
    }
}

} // namespace

std::vector<std::string> bakedTextureVisualizationCommands(
    const std::string& path, const std::map<std::string, std::vector<std::string>>& layers,
    const std::vector<const Instance*>& targets, int group, const TextureBakeSettingsBase& bake,
    const SurfaceTransferSettingsBase& transfer, bool (*isOcclusionSampler)(const std::string& name)) {
    std::vector<std::string> commands;
    if (layers.empty()) return commands;

    // Targets by the material of their shape's first primitive, in name order.
    std::map<std::string, std::vector<std::string>> byMaterial;
    // Null targets and targets without a shape are left out. A shape without a first primitive or
    // material still gets a command, under an empty material name.
    for (const Instance* target : targets) {
        if (!target || !target->shape) continue;
        const Primitive* first = firstPrimitive(*target->shape);
        const MaterialInterface* material = first ? first->getMaterial() : nullptr;
        byMaterial[material ? material->name : std::string()].push_back(target->getName());
    }

    // Computed once from all the targets, so the commands for different materials carry the same
    // UV rectangle.
    const UVRangeBox range = computeBakeUVRange(targets, bake);
    // Maps a layer and its group to the two pass numbers of the command. "tpPtm" with group 3
    // becomes "tpPtm3", which is 18; an occlusion sampler's layer with group 0 becomes
    // "tpOcclusion0", which is 24. The second number is -1 except for normals baked with
    // displacement in alpha, which give the pair 11 and 12.
    const auto passNumbers = [&](const std::string& layer, int g) {
        std::string name = (isOcclusionSampler && isOcclusionSampler(layer)) ? "tpOcclusion" : layer;
        name += std::to_string(g);
        const int second =
            name == "tpNormals0" && transfer.displacementAlpha.get() ? passLayerNumber("tpDispacement0") : -1;
        return std::pair<int, int>(passLayerNumber(name), second);
    };
    // The argument order is fixed by the called procedure: material, path, target list, UV set,
    // both pass numbers, the UV minimum, the UV width and height (not the maximum), then the
    // channels.
    const auto emit = [&](std::pair<int, int> numbers, const std::vector<std::string>& channels) {
        for (const auto& [material, names] : byMaterial) {
            std::ostringstream out;
            out << "kxrVisualizeBakedTexture " << quoteVelString(material) << ' ' << quoteVelString(path) << " {";
            for (size_t i = 0; i < names.size(); ++i) out << (i ? ", " : "") << quoteVelString(names[i]);
            out << "} " << quoteVelString(bake.uvSet.get()) << ' ' << numbers.first << ' ' << numbers.second << ' '
                << range.min.x << ' ' << range.min.y << ' ' << (range.max.x - range.min.x) << ' '
                << (range.max.y - range.min.y);
            for (const std::string& channel : channels) out << ' ' << quoteVelString(channel);
            commands.push_back(out.str());
        }
    };

    if (bake.imageFormat.get() == kMultiLayerExr) {
        for (const auto& [layer, channels] : layers) {
            // A layer with no colour channels (the depth) shows nothing.
            if (channels.empty()) continue;
            const int count = static_cast<int>(channels.size());
            const int groups = count < 5 ? 1 : count / 4;
            for (int g = 0; g < groups; ++g) {
                // A layer of fewer than four channels names the missing ones "".
                std::vector<std::string> four;
                // Group g takes channels 4g to 4g+3. A layer with three channels yields three
                // names and one empty one, so the command always has four channel arguments.
                for (int c = 4 * g; c < 4 * g + 4; ++c) four.push_back(c < count ? channels[c] : std::string());
                emit(passNumbers(layer, g), four);
            }
        }
    } else {
        // A single-layer file holds one layer, so only the first map entry is used, and its
        // channel list is ignored in favour of the plain R, G, B and A.
        emit(passNumbers(layers.begin()->first, group), {"R", "G", "B", "A"});
    }
    return commands;
}

bool writeBakedImageFile(Frame& frame, const std::string& layerName, const std::string& path,
                         const TextureBakeSettingsBase& bake, const ColorCorrectionSettingsBase& correction,
                         bool dither) {
    if (path.empty()) return false;
    std::vector<std::string> written;
    if (!writeLayerImage(frame, layerName, path, correction,
                         {.format = bake.imageFormat.get(), .alpha = bake.alpha.get(), .dither = dither,
                          .written = &written}))
        return false;
    // The writer sends a name it cannot write to a temporary file instead:
    // that is not the image asked for.
    const auto wrote = [&](const std::string& name) {
        // Compares with the names the writer reports back, so success means that the requested
        // file itself was written.
        return std::find(written.begin(), written.end(), name) != written.end();
    };
    // A custom-float layer is written under group file names, so the plain path may be missing
    // from the list; the name of group 0 then stands for success.
    return wrote(path) || wrote(customFloatGroupFileName(path, bake.imageFormat.get(), 0));
}

void visualizeBakedImage(const Frame& frame, const std::string& layerName, const std::string& path,
                         const std::vector<const Instance*>& targets, const TextureBakeSettingsBase& bake,
                         const SurfaceTransferSettingsBase& transfer) {
    if (!bake.visualize.get()) return;
    // The channel list only needs to be present: the single-layer branch reads just the layer's
    // name.
    const std::map<std::string, std::vector<std::string>> layers{{layerName, {std::string()}}};
    const Layer* layer = frame.getLayer(layerName);
    if (layer && layer->getType() == LayerType::CustomFloat) {
        // Rounds up to whole files of four channels: 4 channels give 1 file, 9 give 3. Each file's
        // index is passed on as the group and so picks its pass number.
        const int files = (static_cast<const CustomFloatLayer*>(layer)->getNumChannels() + 3) / 4;
        for (int g = 0; g < files; ++g)
            visualize(customFloatGroupFileName(path, bake.imageFormat.get(), g), layers, targets, g, bake, transfer);
    } else {
        visualize(path, layers, targets, 0, bake, transfer);
    }
}

bool writeBakedMultiLayerImage(Frame& frame, const std::string& path, const std::vector<const Instance*>& targets,
                               const TextureBakeSettingsBase& bake, const SurfaceTransferSettingsBase& transfer) {
    // The file must be written before any command names it; a failed write returns without
    // touching the host.
    if (path.empty() || !writeFrameTiledExr(path, frame, bake.alpha.get())) return false;
    if (!bake.visualize.get()) return true;
    std::map<std::string, std::vector<std::string>> layers;
    // Indexing creates an entry even for a layer that has no channel names; such empty entries are
    // skipped when the commands are built.
    for (const auto& [name, layer] : frame.getLayers()) layerChannelNames(*layer, layers[name]);
    visualize(path, layers, targets, -1, bake, transfer);
    return true;
}

} // namespace kx
