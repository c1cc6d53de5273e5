/*
 * Shades the vertices of the target surfaces and stores the colours in point cloud files, in mesh
 * colour sets or in both. doIt fills the settings members, first from the stored options and then
 * from the command's flags, forces the values baking needs and calls redoIt, which works from
 * those members. redoIt translates the scene, runs the prepasses and then goes through every
 * output pass and, within it, every target, saving each cloud as soon as it is shaded. An abort or
 * a front-end error ends the run at once, whereas a file that cannot be written only makes the
 * final status a failure.
 */
#include "plugin/commands/VertexBakeCommand.h"

#include "config/AASettings.h"
#include "config/PointCloudBakeSettings.h"
#include "convert/BlockClassRegistry.h"
#include "core/Log.h"
#include "core/Mutex.h"
#include "core/Stratifier.h"
#include "frontend/HLVertexTransferRender.h"
#include "frontend/RunStatistics.h"
#include "plugin/GIPointCloudDisplay.h"
#include "plugin/PluginEntry.h"
#include "plugin/RenderLayers.h"
#include "plugin/VexaRenderIO.h"
#include "plugin/bake/BakeFileNames.h"
#include "plugin/bake/BakeFlags.h"
#include "plugin/bake/BakePasses.h"
#include "plugin/bake/VertexColorImport.h"
#include "plugin/commands/RenderCommandSupport.h"
#include "plugin/commands/SceneTranslation.h"
#include "pointcloud/PointCloud.h"
#include "pointcloud/PointCloudFile.h"
#include "scene/Instance.h"
#include "scene/Scene.h"
#include "scene/Shape.h"
#include "scene/motion/GatherEventHandler.h"
#include "shading/interfaces/OutputMapper.h"
#include "shading/interfaces/RenderPass.h"
#include "translate/OptionsReaders.h"
#include "translate/VexaSceneTranslator.h"
#include "vexa/VexaHelpers.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>

namespace kx {

// Both the syntax and the flag reader are built from this table, and readArguments looks flags up
// by their long names, so a flag read there needs a row here. The array size is part of the type:
// a new row needs a larger number here and in the class declaration.
const std::array<BakeFlag, 86> kxrVertexBakeCmd::kFlags = {{
    {"-s", "-source"}, {"-t", "-target"}, {"-e", "-envelope"}, {"-fr", "-frontRange"}, {"-br", "-backRange"},
    {"-fb", "-frontBias"}, {"-bb", "-backBias"}, {"-sm", "-selectionMode"}, {"-trs", "-transferSpace"},
    {"-mm", "-mismatchMode"}, {"-em", "-envelopeMode"}, {"-iin", "-ignoreInconsistentNormals"},
    {"-ctra", "-considerTransparency"}, {"-trat", "-transparencyThreshold"}, {"-c", "-camera"},
    {"-nd", "-normalDirection"}, {"-sh", "-shadows"}, {"-or", "-orthoRefl"}, {"-vd", "-viewDependent"},
    {"-alp", "-alpha"}, {"-bgc", "-backgroundColor"}, {"-f", "-frame"}, {"-l", "-layer"}, {"-bl", "-bakeLayer"},
    {"-sm", "-samplingMode"}, {"-mns", "-minSamples"}, {"-mxs", "-maxSamples"}, {"-vb", "-vertexBias"},
    {"-scs", "-saveToColorSet"}, {"-ocs", "-overwriteColorSet"}, {"-cs", "-colorSet"}, {"-sf", "-saveToFile"},
    {"-d", "-directory"}, {"-fn", "-fileName"}, {"-ub", "-useBlending"}, {"-rb", "-rgbBlend"},
    {"-ab", "-alphaBlend"}, {"-rs", "-rgbScale"}, {"-as", "-alphaScale"}, {"-cl", "-clamp"}, {"-rmn", "-rgbMin"},
    {"-rmx", "-rgbMax"}, {"-amx", "-alphaMin"}, {"-amn", "-alphaMax"}, {"-fl", "-filter"}, {"-flz", "-filterSize"},
    {"-fls", "-filterShape"}, {"-fln", "-filterNormalDev"}, {"-fls", "-fullShading"}, {"-il", "-illumination"},
    {"-iil", "-indirectIllumination"}, {"-alb", "-albedo"}, {"-dif", "-diffuse"}, {"-spc", "-specular"},
    {"-amb", "-ambient"}, {"-inc", "-incandescence"}, {"-ss", "-sss"}, {"-rfl", "-reflections"},
    {"-rfr", "-refractions"}, {"-cu", "-custom"}, {"-cus", "-customShader"}, {"-rnm", "-rnm"},
    {"-rst", "-rnmSampleType"}, {"-rai", "-rnmAdjustIntensity"}, {"-rnms", "-rnmSamples"}, {"-diro", "-dirOcc"},
    {"-diros", "-dirOccSamples"}, {"-diroe", "-dirOccExponent"}, {"-dirov1", "-dirOccVector1"},
    {"-dirov2", "-dirOccVector2"}, {"-dirov3", "-dirOccVector3"}, {"-dirov4", "-dirOccVector4"}, {"-p", "-ptm"},
    {"-pst", "-ptmSampleType"}, {"-po", "-ptmOutput"}, {"-ps", "-ptmSamples"}, {"-sph", "-sph"},
    {"-sphst", "-sphSampleType"}, {"-sphspt", "-sphSpaceType"}, {"-sphsl", "-sphSignLess"},
    {"-spho", "-sphOutput"}, {"-sphb", "-sphBands"}, {"-sphca", "-sphConeAngle"}, {"-sphs", "-sphSamples"},
    {"-lua", "-lua"}, {"-luaf", "-luaFile"},
}};

VSyntax kxrVertexBakeCmd::newSyntax() { return bakeSyntax(kFlags); }

kxrVertexBakeCmd::kxrVertexBakeCmd() = default;
kxrVertexBakeCmd::~kxrVertexBakeCmd() = default;

void* kxrVertexBakeCmd::creator() { return new kxrVertexBakeCmd; }

// Lays the command's flags over settings that doIt has already loaded from the stored options.
// Returns false once a problem makes the bake pointless, such as no targets or a pass that cannot
// be read.
bool kxrVertexBakeCmd::readArguments(const VArgList& args) {
    const BakeFlagReader in(args, kFlags);
    readBakeTargets(in, surfaceTransfer, true, "");
    if (surfaceTransfer.targets.size() == 0) {
        reportCommandError("No surfaces given, use -target \"surfaceName\"");
        return false;
    }
    fullPathBakeTargets(surfaceTransfer);

    VertexBakeSettingsBase& vb = vertex;
    readTransferFlags(in, surfaceTransfer, frame);
    readBakeSideFlags(in, vb, render, bakeLayer);
    VertexBakeSamplingOptionsBase& sampling = vb.vertexBakeSamplingOptions;
    in.intoEnum(in.at("-samplingMode"), sampling.Type);
    // Read into a local that starts at the present value and is stored only after a successful
    // read, so a missing flag leaves the setting as it was.
    int32_t count = sampling.MinSamples.get();
    if (in.readUnsigned(in.at("-minSamples"), count)) sampling.MinSamples.set(count);
    count = sampling.MaxSamples.get();
    if (in.readUnsigned(in.at("-maxSamples"), count)) sampling.MaxSamples.set(count);
    // Raises the maximum and never lowers the minimum: 16 and 4 become 16 and 16. It runs without
    // the flags too, so a stored pair in the wrong order is also corrected.
    sampling.MaxSamples.set(std::max(sampling.MaxSamples.get(), sampling.MinSamples.get()));
    in.into(in.at("-vertexBias"), vb.vertexBias);
    in.into(in.at("-saveToColorSet"), vb.saveToColorSet);
    in.into(in.at("-overwriteColorSet"), vb.overwriteColorSet);
    in.into(in.at("-colorSet"), vb.colorSet);
    in.into(in.at("-saveToFile"), vb.saveToFile);
    in.into(in.at("-fileName"), vb.fileName);
    std::string directory;
    if (in.read(in.at("-directory"), directory)) {
        // redoIt joins directory and file name without a separator, so "out" becomes "out/". An
        // empty directory stays empty, as a slash alone would point to the root.
        if (!directory.empty() && directory.back() != '/') directory += '/';
        vb.directory.set(directory);
    }

    // The bounds only with -clamp, each part only when given.
    if (in.has(in.at("-clamp"))) {
        // Giving the flag is enough to turn clamping on; without it the setting keeps its earlier
        // value.
        vb.clamp.set(true);
        for (const auto& [rgb, alpha, bound] : {std::tuple{"-rgbMin", "-alphaMin", &vb.colorMin},
                                                std::tuple{"-rgbMax", "-alphaMax", &vb.colorMax}}) {
            // Two flags share one colour setting, so its present value is loaded, changed and
            // stored back. The alpha flag is read second and so has the last word on the alpha
            // part.
            Color value = bound->get();
            (void)in.read(in.at(rgb), value);
            (void)in.read(in.at(alpha), value.a);
            bound->set(value);
        }
    }
    in.into(in.at("-rgbScale"), vb.rgbScale);
    in.into(in.at("-alphaScale"), vb.alphaScale);
    // Of the -useBlending values, 0 makes doIt clear both blend modes, and 2 makes redoIt hand all
    // passes to the import under one common name.
    for (const auto& [flag, setting] : {std::pair{"-useBlending", &vb.useBlending},
                                        std::pair{"-rgbBlend", &vb.rgbBlend}, std::pair{"-alphaBlend", &vb.alphaBlend}}) {
        int32_t value = setting->get();
        if (in.readUnsigned(in.at(flag), value)) setting->set(value);
    }
    if (in.has(in.at("-filter"))) {
        // The three filter details count only together with -filter; given alone they are ignored.
        vb.filter.set(true);
        in.into(in.at("-filterSize"), vb.filterSize);
        in.into(in.at("-filterShape"), vb.filterShape);
        in.into(in.at("-filterNormalDev"), vb.filterNormalDev);
    }

    const BakePassParts parts{gi, extraData, run, passes};
    // The order of this list, not that of the command line, decides the order in which the passes
    // are read.
    for (const BakePassFlag pass :
         {BakePassFlag::Rnm, BakePassFlag::Sph, BakePassFlag::DirOcc, BakePassFlag::Ptm, BakePassFlag::Lua})
        if (!readBakePassFlag(in, pass, parts)) return false;
    // Only noted here: the components become output passes in redoIt, where addBakeOutputPasses
    // has a translated scene to work with.
    readComponentFlags(in, bakeComponents);
    return true;
}

VStatus kxrVertexBakeCmd::doIt(const VArgList& args) {
    try {
        // Runs before any option is read, so that settings changed by the user's command can still
        // take effect in this bake.
        runPreRenderFrameCommand();
        // The vertex bake has no anti-aliasing: what the node says of it is dropped.
        AASettings unused;
        // Has to come before readArguments, or the stored options would replace what the flags ask
        // for.
        readRunOptions(frame, render, gi, environment, unused, ads);
        if (!readArguments(args)) return VStatus::kFailure;
        warnUnlessBakeLayerNode(bakeLayer);
        // What baking needs whatever the options say.
        applyBakeShadows(vertex.shadows.get(), render);
        // redoIt passes the blend modes to the import without looking at this switch again, so
        // modes given while blending is off must be cleared here.
        if (vertex.useBlending.get() == 0) {
            vertex.rgbBlend.set(0);
            vertex.alphaBlend.set(0);
        }
        // Set after both reads, because readRunOptions and the pass flags work on the same gi
        // settings and could otherwise replace these values.
        gi.ignoreNonDiffuse.set(false);
        gi.fgUseLegacy.set(true);
        gi.fgAOVisualize.set(false);
        // Needs a name: an unnamed temporary would be destroyed before redoIt starts, while this
        // one lasts until it has returned.
        const HostThreadTriangleCache triangleCache;
        return redoIt();
    } catch (const std::exception& e) {
        // Standard exceptions thrown inside redoIt arrive here as well, after its scene and front
        // end have been destroyed, and become a failed status instead of passing into the host.
        reportCommandError(std::string("kxrVertexBakeCmd failed: ") + e.what());
        return VStatus::kFailure;
    }
}

VStatus kxrVertexBakeCmd::redoIt() {
    const std::string layerName = render.renderLayer.get();
    // The layer is switched before anything is translated, so that the translator meets the scene
    // as this layer shows it. The same name later goes into file and colour set names.
    if (!setCurrentRenderLayer(layerName)) {
        printMessage(ERROR, kChannelGeneral, "Using render layer %s failed. Aborting render.", layerName.c_str());
        return VStatus::kFailure;
    }
    // Declared in the order they are made; any return destroys them in the
    // reverse order.
    BlockClassRegistry blocks;
    // Filled before the translator gets the registry's address.
    registerRenderBlocks(blocks);
    VexaSceneTranslator translator(&blocks, false);
    translator.workers = pluginThreads();
    // Outlives the scene: blocks in it unregister from it when deleted.
    GatherEventHandler gatherEvents;
    Scene scene;
    sampletools::initStrataTable();
    shapePathBakeTargets(surfaceTransfer);
    // io below is given this mutex and is declared after it, so io is destroyed first.
    const KXMutexHolder lock(KXMutex::create(true, true));
    // Progress goes to the host at once from the polling thread, in batch as
    // well; no render view shows a vertex bake.
    VexaRenderIO io(lock.get());
    io.setDeferred(false);
    // Set before the translation, which is handed these frame settings.
    frame.renderType.set(RenderTypeVertexTransfer);
    // Left at its defaults: translateBakeScene takes such settings, but this command never fills
    // them.
    const PointCloudBakeSettings pointCloudBake;

    // When translation stops, the callee has put the command's result into status, so it is
    // returned unchanged.
    if (VStatus status; !translateBakeScene(translator, io, scene, render, frame, environment, gi, pointCloudBake,
                                            gatherEvents, status))
        return status;
    // Placed between the translation, whose scene it needs, and the front end, which receives the
    // finished pass list.
    if (!addBakeOutputPasses(bakeComponents, passes, scene, gatherEvents)) return VStatus::kFailure;

    // Declared before the front end, which holds its address, so it is still there when an early
    // return destroys the front end.
    RunStatistics statistics("Vertex Bake");
    // Ended before the status is known: its end writes the GI caches the
    // run keeps in files.
    std::optional<HLVertexTransferRender> frontEnd;
    // The request carries addresses of members and locals, so all of them must stay in place until
    // the front end is gone. Designated initialisers must follow the order in which RenderRequest
    // declares its fields.
    frontEnd.emplace(RenderRequest{.scene = &scene,
                                   .frameSettings = &frame,
                                   .adsSettings = &ads,
                                   .giSettings = &gi,
                                   .renderSettings = &render,
                                   .outputs = &passes,
                                   .io = &io,
                                   .statistics = &statistics,
                                   .gatherEvents = &gatherEvents,
                                   .extraDataRegistry = &extraData,
                                   .services = services.services(),
                                   .integrators = services.integrators(),
                                   .occlusionPrepass = translator.pendingOcclusionPrepass()},
                     vertex, surfaceTransfer);
    const int targets = frontEnd->targetCount();
    if (const FrontEndStatus result = frontEnd->setOutputs(&passes); result != kFrontEndDone)
        return commandStatus(result);

    const int prepasses = frontEnd->prepassCount();
    frontEnd->resetPrepasses();
    std::string target;
    // base counts the target runs of the finished prepasses, for the progress text only. With 2
    // prepasses and 3 targets it is 0 and then 3, so the messages go from 0 / 6 to 5 / 6.
    for (int base = 0; frontEnd->nextPrepass(); base += targets) {
        // The abort test stands first, so no further target is fetched after a cancel. The loop
        // then simply ends, runPrepassFinalize is still called, and its status decides whether the
        // command returns.
        for (int k = 0; !io.isAborted() && frontEnd->nextTarget(target); ++k) {
            printMessage(INFO, kChannelGeneral, "Rendering prepass %d / %d", base + k, prepasses * targets);
            if (const FrontEndStatus result = frontEnd->runPrepass(); result != kFrontEndDone) {
                io.abort();
                return commandStatus(result);
            }
            io.clearDone();
        }
        if (const FrontEndStatus result = frontEnd->runPrepassFinalize(); result != kFrontEndDone) {
            io.abort();
            return commandStatus(result);
        }
        io.clearDone();
    }
    // Stands before the test below, so a run of prepasses only gets its report too.
    if (const FrontEndStatus result = frontEnd->reportGI(); result != kFrontEndDone) return commandStatus(result);

    bool notSaved = false;
    // Asking for prepasses only has an effect while GI is enabled; with GI off the outputs are
    // rendered all the same.
    if (!(gi.enableGI.get() && gi.renderGIPrepassOnly.get())) {
        const VertexBakeSettingsBase& vb = vertex;
        const int useBlending = vb.useBlending.get();
        frontEnd->beginOutputs();
        // Ends when nextOutput returns null. The index is kept because the first pass is imported
        // differently when passes are blended together.
        for (int output = 0;; ++output) {
            const RenderPass* pass = frontEnd->nextOutput();
            if (!pass) break;
            const std::string passName = pass->name;
            const OutputMapper* wide = pass->getWideOutput();
            // Floats per point: a pass with its own wide output states how many it needs, any
            // other gets the four of a colour with alpha.
            const uint32_t length = wide ? wide->componentCount() : 4u;
            // After a cancel the outer loop still steps through the remaining passes, but this
            // test keeps them from shading anything.
            while (!io.isAborted() && frontEnd->nextTarget(target)) {
                // A fresh cloud for each target, so no points carry over from the one before.
                FloatArrayPointCloud cloud(length);
                const FrontEndStatus result = frontEnd->render(cloud);
                // Every result but kFrontEndDone raises the abort flag. An error then returns
                // without the abort message, while any other result falls through to the check
                // below and is reported as an abort.
                if (result != kFrontEndDone) io.abort();
                if (result == kFrontEndError) return VStatus::kFailure;
                // Stopped by the user while shading, or just after.
                if (io.isAborted()) {
                    printMessage(INFO, kChannelGeneral, "Aborting vertex baking...");
                    return VStatus::kFailure;
                }
                const std::vector<const Instance*>& instances = frontEnd->getTargetInstances();
                if (vb.saveToFile.get()) {
                    // A target may cover several instances and then has no single shape to name
                    // the file after, so "shapes" stands in, as it does for a lone instance
                    // without a shape.
                    const std::string shape = instances.size() == 1 && instances.front()->shape
                                                  ? instances.front()->shape->getName()
                                                  : std::string("shapes");
                    const std::string path =
                        vb.directory.get() + expandFileNameTemplate(vb.fileName.get(), layerName, bakeLayer,
                                                                    passName, shape);
                    if (!writePointCloudFile(path, cloud)) {
                        printMessage(ERROR, kChannelGeneral, "Failed to save vertex colors to file: %s", path.c_str());
                        // The other targets and passes still bake; the run has failed.
                        notSaved = true;
                    }
                }
                // Independent of the file: both may be on for the same cloud, and colours are
                // imported even if writing the file has just failed.
                if (vb.saveToColorSet.get()) {
                    std::vector<std::string> meshes;
                    for (const Instance* instance : instances) meshes.push_back(instance->getName());
                    // When all passes go into one blended set, the first must not mix with colours
                    // left from earlier, so it uses mode 0, the value doIt also sets for no
                    // blending. With three passes and rgbBlend 3 the modes are 0, 3 and 3.
                    const bool first = useBlending == 2 && output == 0;
                    // The cloud was shaded for these same meshes, hence the direct method with
                    // search radius and normal error at 0.
                    const VertexColorImportOptions options{
                        .overwriteColorSet = vb.overwriteColorSet.get(),
                        .colorSetTemplate = vb.colorSet.get(),
                        .renderLayer = layerName,
                        .bakeLayer = bakeLayer,
                        .renderPass = useBlending == 2 ? std::string("blended") : passName,
                        .importAlpha = vb.alpha.get(),
                        .clamp = vb.clamp.get(),
                        .clampMin = vb.colorMin.get(),
                        .clampMax = vb.colorMax.get(),
                        .rgbScale = vb.rgbScale.get(),
                        .alphaScale = vb.alphaScale.get(),
                        .rgbBlend = first ? 0u : static_cast<uint32_t>(vb.rgbBlend.get()),
                        .alphaBlend = first ? 0u : static_cast<uint32_t>(vb.alphaBlend.get()),
                        .method = VertexColorDirect,
                        .searchRadius = 0.0f,
                        .maxNormalError = 0.0f,
                    };
                    importVertexColors(cloud, meshes, options, &io);
                }
            }
            io.clearDone();
        }
        // A cancel seen while colour sets were written stops the later
        // targets and passes; the bake is as incomplete as one cancelled
        // while shading.
        if (io.isAborted()) {
            printMessage(INFO, kChannelGeneral, "Aborting vertex baking...");
            return VStatus::kFailure;
        }
    }

    // Reached only by a run that was neither cancelled nor stopped by an error; one with an
    // unsaved file still gets here.
    runPostRenderFrameCommand();
    visualizeGIPointClouds(gi);
    statistics.print();
    printMessage(PROGRESS, kChannelGeneral, "NIMBAL finished vertex baking");
    // Reset by hand because a return value is computed before locals are destroyed: left to the
    // end of the scope, a failure recorded while the front end shuts down would come too late for
    // hasFailure.
    frontEnd.reset();
    return notSaved || gatherEvents.hasFailure() ? VStatus::kFailure : VStatus::kSuccess;
}

} // namespace kx
