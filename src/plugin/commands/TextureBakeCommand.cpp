/*
 * Bakes surfaces into textures by rendering each target's texels as a frame, once per output pass.
 * doIt reads the options and then the flags, adjusts the settings for baking and calls redoIt,
 * which translates the scene and runs the prepasses and then the outputs, target by target.
 * bakeTarget renders one pass of one target with a margin, crops the margin away and either queues
 * a file or collects the layers for a multi-layer image. One file at a time is written in the
 * background, and finishWrite collects it. Passes and writes refer to the command's own members,
 * so the command must outlive them.
 */
#include "plugin/commands/TextureBakeCommand.h"

#include "config/PointCloudBakeSettings.h"
#include "convert/BlockClassRegistry.h"
#include "core/Log.h"
#include "core/Mutex.h"
#include "frame/Frame.h"
#include "frame/FrameUtils.h"
#include "frame/Layer.h"
#include "frontend/HLSTRender.h"
#include "frontend/RunStatistics.h"
#include "plugin/GIPointCloudDisplay.h"
#include "plugin/PluginEntry.h"
#include "plugin/RenderLayers.h"
#include "plugin/VexaRenderIO.h"
#include "plugin/VexaRenderObserver.h"
#include "plugin/bake/BakeFileNames.h"
#include "plugin/bake/BakeFlags.h"
#include "plugin/bake/BakePasses.h"
#include "plugin/bake/BakedImages.h"
#include "plugin/commands/SceneTranslation.h"
#include "scene/Scene.h"
#include "scene/motion/GatherEventHandler.h"
#include "translate/VexaSceneTranslator.h"
#include "plugin/ArgFlags.h"
#include "plugin/OutputNames.h"
#include "plugin/commands/RenderCommandSupport.h"
#include "shading/GatherPasses.h"
#include "shading/LuaBakePass.h"
#include "shading/NormalPasses.h"
#include "shading/RnmPass.h"
#include "translate/OptionsReaders.h"
#include "vexa/VexaHelpers.h"

#include <vexa/VGlobal.h>
#include <vexa/VDag.h>
#include <vexa/VNodes.h>
#include <vexa/VSelection.h>
#include <vexa/VRender.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>

namespace kx {

namespace {

// Indexes into kFlags, in declaration order.
enum Flag : size_t {
    // An entry's position has to match its row in kFlags, since flags are read by index: fSource
    // is 0 as -source is row 0, and fRegion is 24 as -region is row 24. An entry added, moved or
    // removed here needs the same change there, and kFlagCount stays last so that it equals the
    // number of flags.
    fSource, fTarget, fEnvelope, fFrontRange, fBackRange, fFrontBias, fBackBias, fSelectionMode, fTransferSpace,
    fMismatchMode, fEnvelopeMode, fIgnoreInconsistentNormals, fConsiderTransparency, fTransparencyThreshold, fCamera,
    fNormalDirection, fShadows, fOrthoRefl, fViewDependent, fAlpha, fBackgroundColor, fFrame, fLayer, fBakeLayer,
    fRegion, fWidth, fHeight, fDirectory, fFileName, fFileFormat, fEdgeDilation, fBilinearFilter, fMerge,
    fWindingOrder, fConservative, fUseRenderView, fSaveToRenderView, fSaveToFile, fVisualize, fUvRange, fUMin, fUMax,
    fVMin, fVMax, fUvSet, fTangentUvSet, fNormals, fNormalsCoordSys, fNormalsFlipChannel, fNormalsFaceTangents,
    fNormalsUseBump, fDisplacementAlpha, fStencilBake, fDisplacement, fDisplacementRemap, fDisplacementScale,
    fDisplacementOffset, fRnm, fRnmSampleType, fRnmAdjustIntensity, fRnmSamples, fDirOcc, fDirOccSamples,
    fDirOccExponent, fDirOccVector1, fDirOccVector2, fDirOccVector3, fDirOccVector4, fPtm, fPtmSampleType, fPtmOutput,
    fPtmSamples, fSph, fSphSampleType, fSphSpaceType, fSphSignLess, fSphOutput, fSphBands, fSphConeAngle, fSphSamples,
    fLua, fLuaFile, fFullShading, fIllumination, fIndirectIllumination, fAlbedo, fDiffuse, fSpecular, fAmbient,
    fIncandescence, fSss, fReflections, fRefractions, fCustom, fCustomShader, kFlagCount
};

} // namespace

const std::array<BakeFlag, 95> kxrTextureBakeCmd::kFlags = {{
    {"-s", "-source"}, {"-t", "-target"}, {"-e", "-envelope"}, {"-fr", "-frontRange"}, {"-br", "-backRange"},
    {"-fb", "-frontBias"}, {"-bb", "-backBias"}, {"-sm", "-selectionMode"}, {"-trs", "-transferSpace"},
    {"-mm", "-mismatchMode"}, {"-em", "-envelopeMode"}, {"-iin", "-ignoreInconsistentNormals"},
    {"-ctra", "-considerTransparency"}, {"-trat", "-transparencyThreshold"}, {"-c", "-camera"},
    {"-nd", "-normalDirection"}, {"-sh", "-shadows"}, {"-or", "-orthoRefl"}, {"-vd", "-viewDependent"},
    {"-alp", "-alpha"}, {"-bgc", "-backgroundColor"}, {"-f", "-frame"}, {"-l", "-layer"}, {"-bl", "-bakeLayer"},
    {"-r", "-region"}, {"-w", "-width"}, {"-h", "-height"}, {"-d", "-directory"}, {"-fn", "-fileName"},
    {"-ff", "-fileFormat"}, {"-ed", "-edgeDilation"}, {"-blf", "-bilinearFilter"}, {"-mrg", "-merge"},
    {"-wo", "-windingOrder"}, {"-cr", "-conservative"}, {"-urv", "-useRenderView"}, {"-srv", "-saveToRenderView"},
    {"-sf", "-saveToFile"}, {"-viz", "-visualize"}, {"-uvr", "-uvRange"}, {"-umn", "-uMin"}, {"-umx", "-uMax"},
    {"-vmn", "-vMin"}, {"-vmx", "-vMax"}, {"-uvs", "-uvSet"}, {"-tuvs", "-tangentUvSet"}, {"-n", "-normals"},
    {"-ncs", "-normalsCoordSys"}, {"-nfc", "-normalsFlipChannel"}, {"-nft", "-normalsFaceTangents"},
    {"-nub", "-normalsUseBump"}, {"-dia", "-displacementAlpha"}, {"-stb", "-stencilBake"},
    {"-d", "-displacement"}, {"-drm", "-displacementRemap"}, {"-ds", "-displacementScale"},
    {"-do", "-displacementOffset"}, {"-rnm", "-rnm"}, {"-rst", "-rnmSampleType"}, {"-rai", "-rnmAdjustIntensity"},
    {"-rnms", "-rnmSamples"}, {"-diro", "-dirOcc"}, {"-diros", "-dirOccSamples"}, {"-diroe", "-dirOccExponent"},
    {"-dirov1", "-dirOccVector1"}, {"-dirov2", "-dirOccVector2"}, {"-dirov3", "-dirOccVector3"},
    {"-dirov4", "-dirOccVector4"}, {"-p", "-ptm"}, {"-pst", "-ptmSampleType"}, {"-po", "-ptmOutput"},
    {"-ps", "-ptmSamples"}, {"-sph", "-sph"}, {"-sphst", "-sphSampleType"}, {"-sphspt", "-sphSpaceType"},
    {"-sphsl", "-sphSignLess"}, {"-spho", "-sphOutput"}, {"-sphb", "-sphBands"}, {"-sphca", "-sphConeAngle"},
    {"-sphs", "-sphSamples"}, {"-lua", "-lua"}, {"-luaf", "-luaFile"}, {"-fls", "-fullShading"},
    {"-il", "-illumination"}, {"-iil", "-indirectIllumination"}, {"-alb", "-albedo"}, {"-dif", "-diffuse"},
    {"-spc", "-specular"}, {"-amb", "-ambient"}, {"-inc", "-incandescence"}, {"-ss", "-sss"},
    {"-rfl", "-reflections"}, {"-rfr", "-refractions"}, {"-cu", "-custom"}, {"-cus", "-customShader"},
}};
// Compares counts only; that both lists have the same order must be kept by hand.
static_assert(kFlagCount == 95);

namespace {

// Index-based reads of this command's own flags.
struct Reader : BakeFlagReader {
    explicit Reader(const VArgList& args) : BakeFlagReader(args, kxrTextureBakeCmd::kFlags) {}
};

// An enum setting as a pass receives it: a value outside its names is
// logged and replaced by the setting's default, the stored value kept.
int32_t knownEnum(const KXCEnumBase& setting, int32_t fallback) {
    // The name table answers an unknown value with an empty name, so the test needs no numeric
    // range and follows the table when names are added.
    if (!setting.getNameTable()->nameOf(setting.get()).empty()) return setting.get();
    printMessage(WARNING, kChannelGeneral, "Unknown %s %d, using %s", setting.getName().c_str(), setting.get(),
                 setting.getNameTable()->nameOf(fallback).c_str());
    return fallback;
}

// Asks for the layer's values to be mapped to 0 to 1. Alpha takes part in both uses; `remapRGB` is
// false for normals that carry depth along, because their RGB holds directions that must stay as
// they are, and true for the displacement pass, where the depth is the image.
void addRangeRemap(SurfaceTransferSettingsBase& settings, const std::string& layer, bool remapRGB) {
    RangeRemapSettings remap;
    remap.layer.set(layer);
    remap.remapRGB.set(remapRGB);
    remap.remapAlpha.set(true);
    remap.newRangeMin.set(0.0f);
    remap.newRangeMax.set(1.0f);
    settings.rangeRemapLayers.addClone(remap);
}

} // namespace

// The table that declares the flags to the host is also the one the readers index, so a flag is
// added in one place for both.
VSyntax kxrTextureBakeCmd::newSyntax() { return bakeSyntax(kFlags); }

// Batch means that no render editor exists when the command is made. It selects the I/O and
// observer in redoIt, and in doIt whether -useRenderView is refused and a region render keeps its
// outputs.
kxrTextureBakeCmd::kxrTextureBakeCmd() : batch(!VRenderView::doesRenderEditorExist()) {}
kxrTextureBakeCmd::~kxrTextureBakeCmd() = default;

void* kxrTextureBakeCmd::creator() { return new kxrTextureBakeCmd; }

// The order matters: the pre-render script runs first, so the options it changes are still read;
// the options come before the flags, so a given flag wins; the adjustments come last, because they
// depend on both. A std::exception from any of these steps, the bake included, ends here as a
// reported failure and does not travel on into the host.
VStatus kxrTextureBakeCmd::doIt(const VArgList& args) {
    try {
        runPreRenderFrameCommand();
        readRunOptions(frame, render, gi, environment, aa, ads);
        frame.renderType.set(RenderTypeSurfaceTransfer);
        if (!readArguments(args)) return VStatus::kFailure;
        warnUnlessBakeLayerNode(bakeLayer);
        if (bake.useRenderView.get() && batch) {
            reportCommandError("Flag -useRenderView cannot be used in batch mode");
            return VStatus::kFailure;
        }
        // What baking needs whatever the options say.
        applyBakeShadows(bake.shadows.get(), render);
        // Placed after the flags, so with final gather as the primary integrator this is on
        // whatever was set before.
        if (gi.enableGI.get() && gi.primaryIntegrator.get() == LightIntegratorFinalGather) bake.orthoRefl.set(true);
        // A region render with the render editor present saves nothing and is only shown while it
        // renders. This has to come before the folder check, which then finds saveToFile off and
        // does not refuse the bake for a missing folder.
        if (frame.regionRender.get() && !batch) {
            bake.saveToRenderView.set(false);
            bake.saveToFile.set(false);
        }
        if (!outputFolderExists()) return VStatus::kFailure;
        // Only supersampling is exchanged for the edge mode; any other sampling mode from the
        // options is kept.
        if (aa.samplingMode.get() == SamplingSuperSampling) aa.samplingMode.set(SamplingTextureBakeEdge);
        aa.hardEdges.set(true);
        if (bake.edgeDilation.get() != 0 || bake.bilinearFilter.get()) frame.depthChannel.set(true);
        gi.fgAOVisualize.set(false);
        // Lives until redoIt has returned. If redoIt throws, unwinding clears the thread's slot
        // before the handler below runs.
        const HostThreadTriangleCache triangleCache;
        return redoIt();
    } catch (const std::exception& e) {
        reportCommandError(std::string("kxrTextureBakeCmd failed: ") + e.what());
        return VStatus::kFailure;
    }
}

// True also means that there is nothing to check: no file is to be saved, only the GI prepass
// runs, or the folder or file name is empty, in which case bakeTarget writes nothing. The queries
// take an error_code, so a folder that cannot be examined is refused and does not throw.
bool kxrTextureBakeCmd::outputFolderExists() const {
    const std::string& folder = bake.directory.get();
    if (!bake.saveToFile.get() || gi.renderGIPrepassOnly.get() || folder.empty() || bake.fileName.get().empty())
        return true;
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec)) return true;
    // Checked before anything is baked: every texture would be lost after
    // the whole bake otherwise.
    std::string bare = folder;
    while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
    // Tells a file standing in the folder's place from a missing folder. readValueFlags ends the
    // directory with a slash, and "out/bake/" would not be found where "out/bake" is a plain file,
    // so the slash goes first; the size test keeps the root "/" whole.
    const bool other = std::filesystem::exists(bare, ec);
    reportCommandError("The output folder " + folder + (other ? " is not a folder" : " does not exist") +
                       ", nothing was baked");
    return false;
}

namespace {

// `region` grown by `margin` on every side, clipped to the image; in 64
// bits, as a margin may be as large as an int.
Region grownWithin(const Region& region, int margin, Vec2<int> resolution) {
    // For example x 10 to 20 with a margin of 4 in an image 22 wide gives 6 to 22: the left side
    // grows by four, the right side is clipped after two.
    const int64_t m = margin;
    Region out;
    out.x0 = static_cast<int>(std::max<int64_t>(region.x0 - m, 0));
    out.y0 = static_cast<int>(std::max<int64_t>(region.y0 - m, 0));
    out.x1 = static_cast<int>(std::min<int64_t>(region.x1 + m, resolution.x));
    out.y1 = static_cast<int>(std::min<int64_t>(region.y1 + m, resolution.y));
    // Decided before the two clamps below, which would hide the case. A region outside the image,
    // say x 30 to 40 with margin 4 in an image 20 wide, gives x0 = 26 and x1 = 20; it is marked
    // invalid and then x1 becomes 26, so the width is zero and not negative.
    out.valid = out.x0 <= out.x1 && out.y0 <= out.y1;
    if (out.x1 < out.x0) out.x1 = out.x0;
    if (out.y1 < out.y0) out.y1 = out.y0;
    return out;
}

} // namespace

// `region` is what ends up in the file, `dilated` is what gets rendered around it. A target with
// its own resolution gets the full image from (0, 0) to its size for both, without a margin and
// regardless of the render region. An index of -1, for a name not among the targets, falls back to
// the render region.
void kxrTextureBakeCmd::computeTargetRegions(Region& region, Region& dilated, int texture) const {
    region = renderRegion;
    dilated = region;
    if (texture >= 0 && texture < surfaceTransfer.targets.size()) {
        const SurfaceTransferTextureBase& entry = surfaceTransfer.targets.typedAt(texture);
        if (entry.hasResolutionOverride.get()) {
            const Vec2<int> size = entry.resolutionOverride.get();
            region = Region{0, 0, size.x, size.y, true};
            dilated = region;
            return;
        }
    }
    // The filter alone still needs one texel around the region: dilation 0 with the filter on
    // gives a margin of 1, dilation 8 gives 8.
    if (bake.edgeDilation.get() != 0 || bake.bilinearFilter.get())
        dilated = grownWithin(region, std::max(bake.edgeDilation.get(), 1), frame.resolution.get());
}

// Sets up the scene and the front end, then runs all prepasses, the GI report and the outputs in
// that order. A prepass that does not finish ends the bake at once, while an output target that
// fails is noted and the remaining ones are still baked.
VStatus kxrTextureBakeCmd::redoIt() {
    const std::string layerName = render.renderLayer.get();
    // Switched before the translation, which reads the live host scene: with the wrong layer
    // current, its contents would be baked under this layer's name.
    if (!setCurrentRenderLayer(layerName)) {
        printMessage(ERROR, kChannelGeneral, "Using render layer %s failed. Aborting render.", layerName.c_str());
        return VStatus::kFailure;
    }
    // Declared in the order they are made; any return destroys them in the
    // reverse order.
    BlockClassRegistry blocks;
    registerRenderBlocks(blocks);
    VexaSceneTranslator translator(&blocks, surfaceTransfer.transferSpace.get() == 0);
    translator.workers = pluginThreads();
    // Outlives the scene: blocks in it unregister from it when deleted.
    GatherEventHandler gatherEvents;
    Scene scene;

    // Both steps come before the translation, so targets refused for their UVs do not cost a scene
    // build.
    shapePathBakeTargets(surfaceTransfer);
    if (!checkBakeTargetUVs(surfaceTransfer, bake.uvSet.get())) return VStatus::kFailure;

    // The region before the margin is written into the frame settings, so
    // that each target grows it once and crops back to it.
    renderRegion = frame.getRenderRegion();
    const Region whole = renderRegion;
    if (bake.edgeDilation.get() != 0 || bake.bilinearFilter.get()) {
        // From here on the frame settings describe the region with its margin, while
        // `renderRegion` and `whole` keep the one without. With dilation 4 and an image 512 wide,
        // x 0 to 100 becomes 0 to 104.
        const Region grown = grownWithin(whole, std::max(bake.edgeDilation.get(), 1), frame.resolution.get());
        frame.regionLowerLeft.set(Vec2<int>(grown.x0, grown.y0));
        frame.regionTopRight.set(Vec2<int>(grown.x1, grown.y1));
    }
    const Region grownWhole = frame.getRenderRegion();

    // The I/O and the observer are given this lock as a bare pointer, and the observer the I/O as
    // well. Declared as lock, I/O, observer, they are destroyed in the reverse order, so neither
    // pointer outlives its object. Moving the unique_ptr into `io` leaves the object where it is,
    // so the observer's pointer stays good.
    const KXMutexHolder lock(KXMutex::create(true, true));
    std::unique_ptr<RenderIOInterface> io;
    std::unique_ptr<LayerObserver> observer;
    if (batch) {
        auto batchIO = std::make_unique<VexaBatchRenderIO>(lock.get());
        observer = std::make_unique<VexaBatchRenderObserver>(batchIO.get());
        io = std::move(batchIO);
    } else {
        auto viewIO = std::make_unique<VexaRenderIO>(lock.get());
        const Vec2<int> resolution = frame.resolution.get();
        observer = std::make_unique<VexaRenderObserver>(frame.regionRender.get(), viewIO.get(), grownWhole, whole,
                                                        resolution.x, resolution.y, lock.get(),
                                                        frame.outputCorrection, frame.dither.get(),
                                                        frame.renderThreads.get());
        io = std::move(viewIO);
    }
    io->setDeferred(false);
    const PointCloudBakeSettings pointCloudBake;

    if (VStatus status; !translateBakeScene(translator, *io, scene, render, frame, environment, gi, pointCloudBake,
                                            gatherEvents, status))
        return status;
    // These passes are made with the translated scene and so can be added only now; the ones from
    // readPassFlags are already in the table.
    if (!addBakeOutputPasses(bake.renderComponents, passes, scene, gatherEvents)) return VStatus::kFailure;

    RunStatistics statistics("Texture Bake");
    // Ended before the status is known: its end writes the GI caches the
    // run keeps in files.
    std::optional<HLSTRender> frontEnd;
    // The request points at locals of this function and at members of the command. `frontEnd` is
    // declared after those locals, so an early return destroys it before the scene, the I/O and
    // the statistics it uses.
    frontEnd.emplace(RenderRequest{.scene = &scene,
                                   .frameSettings = &frame,
                                   .aaSettings = &aa,
                                   .adsSettings = &ads,
                                   .giSettings = &gi,
                                   .renderSettings = &render,
                                   .outputs = &passes,
                                   .io = io.get(),
                                   .observer = observer.get(),
                                   .statistics = &statistics,
                                   .gatherEvents = &gatherEvents,
                                   .extraDataRegistry = &extraData,
                                   .services = services.services(),
                                   .integrators = services.integrators(),
                                   .occlusionPrepass = translator.pendingOcclusionPrepass()},
                     bake, surfaceTransfer);
    io->setDeferred(true);
    if (const FrontEndStatus result = frontEnd->setOutputs(&passes); result != kFrontEndDone)
        return commandStatus(result);

    const int targets = frontEnd->targetCount();
    const int prepasses = frontEnd->prepassCount();
    // Finds a target's settings by the name the front end hands out. If two targets share a name
    // the first one is taken, and an unknown name gives -1, which computeTargetRegions accepts.
    const auto targetIndex = [&](const std::string& name) {
        for (int32_t t = 0; t < surfaceTransfer.targets.size(); ++t)
            if (surfaceTransfer.targets.typedAt(t).textureName.get() == name) return static_cast<int>(t);
        return -1;
    };
    frontEnd->resetPrepasses();
    // Counts over all prepasses and targets: with 2 prepasses and 3 targets the log runs from 1 /
    // 6 to 6 / 6.
    int counter = 1;
    std::string target;
    while (frontEnd->nextPrepass()) {
        const int start = counter;
        while (frontEnd->nextTarget(target)) {
            printMessage(INFO, kChannelGeneral, "Rendering prepass %d / %d", counter, prepasses * targets);
            Region region, dilated;
            computeTargetRegions(region, dilated, targetIndex(target));
            FrontEndStatus result = kFrontEndDone;
            {
                // The frame lives only for this block, so its memory is freed before the next one
                // is made. Its image is not written anywhere; the front end does the prepass's
                // lasting work.
                Frame prepassFrame(Vec2<int>(dilated.x1 - dilated.x0, dilated.y1 - dilated.y0));
                io->clearDone();
                result = frontEnd->runPrepass(prepassFrame);
            }
            if (result != kFrontEndDone) {
                // commandStatus makes a stop by the user a success and an error a failure; the I/O
                // is told to abort in both cases.
                io->abort();
                return commandStatus(result);
            }
            io->clearDone();
            ++counter;
        }
        // Runs once per prepass, after its last target and before the next prepass begins.
        if (const FrontEndStatus result = frontEnd->runPrepassFinalize(); result != kFrontEndDone) {
            io->abort();
            return commandStatus(result);
        }
        io->clearDone();
        // Set from the start of this prepass and not simply carried on, so a prepass that handed
        // out fewer targets does not shift the numbers: with 3 targets the second prepass begins
        // at 4 even if the first rendered only two.
        counter = start + targets;
    }
    if (const FrontEndStatus result = frontEnd->reportGI(); result != kFrontEndDone) return commandStatus(result);

    bool failed = false, stopped = false;
    writeFailed = false;
    // With only the GI prepass asked for, no texture is rendered and control goes straight to the
    // post-render script.
    if (!(gi.enableGI.get() && gi.renderGIPrepassOnly.get())) {
        frontEnd->beginOutputs();
        pendingLayers.clear();
        while (!stopped) {
            const RenderPass* pass = frontEnd->nextOutput();
            if (!pass) break;
            const std::string passName = pass->name;
            printMessage(VERBOSE, kChannelGeneral, "Baking output pass %s", passName.c_str());
            while (frontEnd->nextTarget(target)) {
                Region region, dilated;
                computeTargetRegions(region, dilated, targetIndex(target));
                const BakeResult result = bakeTarget(*frontEnd, passName, target, *io, dilated, region);
                // The break leaves the target loop and `stopped` ends the pass loop. A failure
                // sets only `failed`, so one bad target does not cost the others.
                if (result == BakeResult::Stopped) {
                    stopped = true;
                    break;
                }
                if (result == BakeResult::Failed) {
                    printMessage(ERROR, kChannelGeneral, "Baking pass %s of target %s failed", passName.c_str(),
                                 target.c_str());
                    failed = true;
                }
            }
        }
        // The last file has no later render to collect it. It is waited for here, before
        // `writeFailed` goes into the status.
        finishWrite();
        // One multi-layer file per target, holding every pass baked for it.
        for (auto& [name, pending] : pendingLayers) {
            // After a stop the collected images may lack passes, so none of them is written;
            // single files already handed to the writer are kept.
            if (stopped) break;
            if (!writeBakedMultiLayerImage(*pending.frame, pending.path, pending.targets, bake, surfaceTransfer)) {
                printMessage(ERROR, kChannelGeneral, "Failed to write file %s of target %s", pending.path.c_str(),
                             name.c_str());
                failed = true;
            }
        }
        pendingLayers.clear();
    }

    runPostRenderFrameCommand();
    visualizeGIPointClouds(gi);
    statistics.print();
    printMessage(PROGRESS, kChannelGeneral, "NIMBAL finished texture baking");
    frontEnd.reset();
    // Failure can come from a target or multi-layer file, from a background write or from the
    // gather events. `stopped` is not among them, so a stop with no other trouble is a success.
    return failed || writeFailed || gatherEvents.hasFailure() ? VStatus::kFailure : VStatus::kSuccess;
}

// Renders one pass of one target at the dilated size and keeps the part inside `region`.
// Single-image formats queue one file per pass; the multi-layer format gathers the layers in
// `pendingLayers`, which redoIt writes after the last pass. Done therefore does not mean that the
// file exists: a write that fails later shows up in `writeFailed`.
kxrTextureBakeCmd::BakeResult kxrTextureBakeCmd::bakeTarget(HLSTRender& frontEnd, const std::string& pass,
                                                           const std::string& target, RenderIOInterface& io,
                                                           const Region& dilated, const Region& region) {
    const bool multi = bake.imageFormat.get() == ImageFormatEXRMultiLayer;
    const std::vector<const Instance*>& instances = frontEnd.targetInstances();
    if (instances.empty()) return BakeResult::Failed;
    // A multi-layer file holds every pass of its target, so its name is made without a pass and
    // comes out the same for each of them.
    const std::string path = textureBakeFileName(render.renderLayer.get(), bakeLayer, multi ? std::string() : pass,
                                                 render.frame.get(), instances, bake);
    io.setSubLabel(path);
    Frame baked(Vec2<int>(dilated.x1 - dilated.x0, dilated.y1 - dilated.y0));
    io.clearDone();
    // The previous file may still be on its worker during this render. It is collected before this
    // result is examined, so a stopped or failed render does not swallow the report on the file
    // before it.
    const FrontEndStatus result = frontEnd.render(baked);
    // The previous target's file, written while this one baked.
    finishWrite();
    if (result == kFrontEndStopped) return BakeResult::Stopped;
    if (result != kFrontEndDone) return BakeResult::Failed;

    // The crop is in the baked frame's own coordinates, whose origin is the lower-left corner of
    // `dilated`. Region x 10 to 20 inside dilated x 6 to 22 gives cropX = 4 and a crop from 4 to
    // 14.
    const int cropX = region.x0 - dilated.x0, cropY = region.y0 - dilated.y0;
    const Region crop{cropX, cropY, cropX + (region.x1 - region.x0), cropY + (region.y1 - region.y0),
                      region.x0 <= region.x1 && region.y0 <= region.y1};
    const bool write = bake.saveToFile.get() && !gi.renderGIPrepassOnly.get();
    // An empty name (no directory or file name) writes nothing, as the
    // flags warned.
    if (!multi && write && !path.empty()) {
        // Keeps its own names, instance list and cropped pixels, because `baked` is gone and the
        // front end has moved on to another target while the worker is still writing.
        auto pending = std::make_unique<PendingWrite>();
        pending->pass = pass;
        pending->target = target;
        pending->path = path;
        pending->targets = instances;
        pending->frame = std::make_unique<Frame>(Vec2<int>(1, 1));
        FrameUtils::crop(baked, *pending->frame, crop, pass);
        // IFF files are written by the host's image library, on the host
        // thread as before.
        ThreadPool* pool = bake.imageFormat.get() == ImageFormatIFF ? nullptr : pluginThreads();
        // `cropped` refers to the frame on the heap, which stays put when `pending` moves into the
        // member below. The pass, path and dither are copied, but `bake` and the output correction
        // are read through `this` on the worker, so they must not change while a write is pending.
        pending->write = std::make_unique<BackgroundWrite>(
            pool, [this, &cropped = *pending->frame, pass, path, dither = frame.dither.get()] {
                return writeBakedImageFile(cropped, pass, path, bake, frame.outputCorrection, dither);
            });
        // The slot is empty at this point, since finishWrite ran after the render. Overwriting a
        // write that nobody had collected would lose its failure.
        pendingWrite = std::move(pending);
    }
    if (bake.saveToRenderView.get()) (void)VGlobal::executeCommand("kxrKeepImageInRenderView");
    if (multi && write && !path.empty()) {
        // The first pass of a target makes the entry with the crop's size, and later passes find
        // it by the target's name and add to it.
        PendingLayers& pending = pendingLayers[target];
        if (!pending.frame) {
            pending.frame = std::make_unique<Frame>(Vec2<int>(crop.x1 - crop.x0, crop.y1 - crop.y0));
            pending.path = path;
            pending.targets = instances;
        }
        for (const auto& [name, layer] : baked.getLayers()) {
            // A layer name that an earlier pass already brought is kept from that pass, so a layer
            // common to several passes is stored once.
            if (pending.frame->hasLayer(name)) continue;
            Layer* copy = FrameUtils::crop(baked, crop, name);
            // A layer the frame accepts belongs to the frame; a refused one is still owned here
            // and has to be deleted.
            if (copy && !pending.frame->addLayer(copy)) delete copy;
        }
    }
    return BakeResult::Done;
}

// Defined where Frame and BackgroundWrite are complete types, which destroying them through a
// unique_ptr requires.
kxrTextureBakeCmd::PendingWrite::~PendingWrite() = default;

// Waits for the one pending write, if there is one. The entry moves into a local first, so the
// slot is empty however this ends and a second call does nothing. The image is visualized only
// once its file has been written, and on the calling thread, not on the worker.
void kxrTextureBakeCmd::finishWrite() {
    if (!pendingWrite) return;
    const std::unique_ptr<PendingWrite> pending = std::move(pendingWrite);
    if (pending->write->wait()) {
        visualizeBakedImage(*pending->frame, pending->pass, pending->path, pending->targets, bake, surfaceTransfer);
        return;
    }
    printMessage(ERROR, kChannelGeneral, "Failed to write file %s", pending->path.c_str());
    printMessage(ERROR, kChannelGeneral, "Baking pass %s of target %s failed", pending->pass.c_str(),
                 pending->target.c_str());
    // Kept in a member because the failure belongs to an earlier target than the one bakeTarget is
    // about to report on.
    writeFailed = true;
}

// Targets come first, since a bake without any is refused before the rest is read. The value flags
// must precede the pass flags: readPassFlags looks at the mismatch mode in the transfer settings
// and decides from it whether a stencil colour is used.
bool kxrTextureBakeCmd::readArguments(const VArgList& args) {
    const Reader in{args};
    int32_t merge = 0;
    (void)in.readUnsigned(fMerge, merge);
    readBakeTargets(in, surfaceTransfer, merge != 0, "shapes");
    if (surfaceTransfer.targets.size() == 0) {
        reportCommandError("No surfaces given, use -target \"surfaceName\"");
        return false;
    }

    // Full paths, and in batch a single target's own bake resolution.
    fullPathBakeTargets(surfaceTransfer);
    const bool batch = !VRenderView::doesRenderEditorExist();
    for (int32_t t = 0; t < surfaceTransfer.targets.size(); ++t) {
        SurfaceTransferTextureBase& texture = surfaceTransfer.targets.typedAt(t);
        // Only a target made of a single surface has one node to ask. Merged targets, and all
        // targets outside batch, keep the render region.
        if (batch && texture.targetSurfaces.size() == 1) {
            const VObject node = findNodeByName(texture.targetSurfaces.typedAt(0).target.get());
            if (node.isNull()) continue;
            const VFnDependencyNode fn(node);
            if (getBoolPlugValue(fn, "kxrBakeResOverride", false)) {
                const Vec2<int> size(getIntPlugValue(fn, "kxrBakeResX", 64), getIntPlugValue(fn, "kxrBakeResY", 64));
                // A size without pixels would bake nothing: the render region stays.
                if (size.x < 1 || size.y < 1) {
                    printMessage(WARNING, kChannelGeneral,
                                 "Ignoring bake resolution %d x %d of %s: using the render region", size.x, size.y,
                                 texture.targetSurfaces.typedAt(0).target.get().c_str());
                    continue;
                }
                texture.hasResolutionOverride.set(true);
                texture.resolutionOverride.set(size);
            }
        }
    }

    if (!readValueFlags(args)) return false;
    if (!readPassFlags(args)) return false;
    readComponentFlags(in, bake.renderComponents);
    return true;
}

// Reads the flags that hold plain values and refuses sizes, frame numbers and names that could not
// be written at the end. After false the settings may be partly changed, which does not matter as
// doIt gives up.
bool kxrTextureBakeCmd::readValueFlags(const VArgList& args) {
    const Reader in{args};
    readTransferFlags(in, surfaceTransfer, frame);
    TextureBakeSettingsBase& tb = bake;
    readBakeSideFlags(in, tb, render, bakeLayer);
    if (readRegionFlag(args, in.shortOf(fRegion), kFlags[fRegion].longName, frame) == RegionFlag::Invalid)
        return false;
    // Starts from the resolution of the options, so a flag replaces only its own side: 640 x 480
    // with -width 1024 becomes 1024 x 480.
    Vec2<int> resolution = frame.resolution.get();
    (void)in.read(fWidth, resolution.x);
    (void)in.read(fHeight, resolution.y);
    // Refused before anything is baked: a texture without texels cannot be
    // written at the end.
    for (const auto& [flag, size] : {std::pair{fWidth, resolution.x}, std::pair{fHeight, resolution.y}}) {
        if (size >= 1) continue;
        // Only a flag that was really given is named in the message; otherwise the bad size came
        // from the options, and the user is told which flags would replace it.
        if (in.has(flag))
            reportCommandError(std::string("Invalid ") + kFlags[flag].longName + " " + std::to_string(size) +
                               ": the texture has no texels");
        else
            reportCommandError("The render resolution " + std::to_string(resolution.x) + " x " +
                               std::to_string(resolution.y) + " has no texels: give -width and -height");
        return false;
    }
    frame.resolution.set(resolution);
    // "$f" names the file by the whole frame number.
    if (!frameFitsFileName(render.frame.get())) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", static_cast<double>(render.frame.get()));
        reportCommandError(std::string(in.has(fFrame) ? "Invalid -frame " : "Invalid current frame ") + text +
                           ": the frame number does not fit a file name");
        return false;
    }
    in.intoEnum(fFileFormat, tb.imageFormat);
    std::string fileName;
    // A missing name or directory only warns, as the texture may be wanted in the render view
    // alone; one given as an empty string is dealt with at the end of this method.
    if (in.read(fFileName, fileName))
        tb.fileName.set(fileName);
    else
        reportBakeWarning("No file name given, texture will not be saved (use -fileName <string>)");
    std::string directory;
    if (in.read(fDirectory, directory)) {
        // "out" becomes "out/" and "out/" stays. An empty string is left empty, because a slash
        // added to it would name the root folder.
        if (!directory.empty() && directory.back() != '/') directory += '/';
        tb.directory.set(directory);
    } else {
        reportBakeWarning("No directory given, texture will not be saved (use -directory <string>)");
    }
    in.intoTruth(fUseRenderView, tb.useRenderView);
    in.into(fSaveToRenderView, tb.saveToRenderView);
    in.into(fSaveToFile, tb.saveToFile);
    in.into(fVisualize, tb.visualize);
    in.intoEnum(fWindingOrder, tb.windingOrder);
    in.into(fConservative, tb.conservativeRasterization);
    in.into(fEdgeDilation, tb.edgeDilation);
    in.into(fBilinearFilter, tb.bilinearFilter);
    in.into(fUvSet, tb.uvSet);
    in.into(fTangentUvSet, tb.tangentUvSet);
    in.intoEnum(fUvRange, tb.uvRange);
    in.into(fUMin, tb.uMin);
    in.into(fUMax, tb.uMax);
    in.into(fVMin, tb.vMin);
    in.into(fVMax, tb.vMax);
    // Given but empty, the name of every file would be empty and nothing
    // saved: unlike a missing flag, that is no choice the user made.
    if (tb.saveToFile.get()) {
        // Relies on saveToFile having been read above: with saving switched off, an empty name or
        // directory is accepted.
        for (const Flag f : {fFileName, fDirectory}) {
            std::string value;
            if (in.read(f, value) && value.empty()) {
                reportCommandError(std::string("Flag ") + kFlags[f].longName +
                                   " is empty: the texture cannot be saved");
                return false;
            }
        }
    }
    return true;
}

// Fills the pass table from the map flags. The flags that refine a normal map are looked at only
// when -normals is given, so without it they change nothing in the settings.
bool kxrTextureBakeCmd::readPassFlags(const VArgList& args) {
    const Reader in{args};
    SurfaceTransferSettingsBase& st = surfaceTransfer;
    // Read ahead of both blocks, since the depth carried by the normals and the displacement pass
    // both depend on it.
    bool remap = false;
    (void)in.read(fDisplacementRemap, remap);

    if (in.has(fNormals)) {
        in.intoEnum(fNormalsCoordSys, st.normalsCoordSys);
        in.intoEnum(fNormalsFlipChannel, st.normalsFlipChannel);
        in.into(fNormalsFaceTangents, st.normalsUseFaceTangents);
        in.into(fNormalsUseBump, st.normalsUseBump);
        in.into(fDisplacementAlpha, st.displacementAlpha);
        in.into(fStencilBake, st.stencilBake);
        const int32_t space = knownEnum(st.normalsCoordSys, CoordSystemTangentSpace);
        const int32_t flip = knownEnum(st.normalsFlipChannel, NormalMapFlipDefault);
        const bool background = st.mismatchMode.get() == SurfTransMismatchBackground;
        // The stencil takes precedence: with both -stencilBake and -displacementAlpha on, no depth
        // pass is made. The background colour goes along only in the background mismatch mode;
        // otherwise the pass gets null.
        if (st.stencilBake.get()) {
            // The colour lives in the command's settings, which outlive the pass.
            const Color* stencil = background ? &bake.bgColor.value : nullptr;
            passes.replacePass("tpNormals", std::make_unique<NormalsWithStencilPass>(
                                                space, st.normalsUseFaceTangents.get(), st.normalsUseBump.get(), flip,
                                                stencil, extraData));
        } else {
            std::unique_ptr<RenderPass> depth;
            if (st.displacementAlpha.get()) {
                // With a remap the two flags are not read: the depth enters with scale 1 and
                // offset 0, and addRangeRemap asks for the range 0 to 1 instead.
                float scale = 1.0f, offset = 0.0f;
                if (!remap) {
                    (void)in.read(fDisplacementScale, scale);
                    (void)in.read(fDisplacementOffset, offset);
                }
                depth = std::make_unique<DepthPass>(scale, offset, extraData);
            }
            // Noted now, because the next statement moves `depth` into the normals pass and leaves
            // the pointer null.
            const bool hasDepth = depth != nullptr;
            RenderPass* normals = passes.replacePass(
                "tpNormals", std::make_unique<NormalsPass>(space, st.normalsUseFaceTangents.get(),
                                                           st.normalsUseBump.get(), flip, std::move(depth), extraData));
            if (hasDepth && remap) addRangeRemap(st, normals->name, false);
        }
    }

    if (in.has(fDisplacement)) {
        float scale = 1.0f, offset = 0.0f;
        (void)in.read(fDisplacementScale, scale);
        (void)in.read(fDisplacementOffset, offset);
        RenderPass* depth = passes.replacePass("tpDispacement", std::make_unique<DepthPass>(scale, offset, extraData));
        if (remap) addRangeRemap(st, depth->name, true);
    }

    const BakePassParts parts{gi, extraData, run, passes};
    // The passes are made in this fixed order, whatever the order on the command line. The first
    // one refused ends the reading, and doIt fails before anything is rendered.
    for (const BakePassFlag pass :
         {BakePassFlag::Rnm, BakePassFlag::Lua, BakePassFlag::DirOcc, BakePassFlag::Ptm, BakePassFlag::Sph})
        if (!readBakePassFlag(in, pass, parts)) return false;
    return true;
}

} // namespace kx
