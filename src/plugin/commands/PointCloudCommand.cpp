/*
 * Turns the arguments of the point-cloud command into requested actions, targets and settings,
 * runs the actions in a fixed order, and carries out the bake. doIt parses first, because the
 * actions read members that readArguments fills; redoIt then goes through the action table until
 * one fails. Targets are gathered in command-line order with their output names already expanded.
 * The bake translates the host scene, then walks that list once per prepass and once per output
 * pass, loading an input cloud at its first use and keeping it for the rest of the run.
 */
#include "plugin/commands/PointCloudCommand.h"

#include "convert/BlockClassRegistry.h"
#include "core/Log.h"
#include "core/Mutex.h"
#include "frontend/HLPointCloudBakeRender.h"
#include "frontend/RunStatistics.h"
#include "plugin/ArgFlags.h"
#include "plugin/PluginEntry.h"
#include "plugin/VexaRenderIO.h"
#include "plugin/bake/BakeFileNames.h"
#include "plugin/commands/RenderCommandSupport.h"
#include "plugin/commands/SceneTranslation.h"
#include "pointcloud/PointCloud.h"
#include "pointcloud/PointCloudFile.h"
#include "pointcloud/PointSample.h"
#include "scene/Scene.h"
#include "scene/motion/GatherEventHandler.h"
#include "shading/LuaBakePass.h"
#include "shading/interfaces/OutputMapper.h"
#include "translate/OptionsReaders.h"
#include "translate/VexaSceneTranslator.h"
#include "vexa/VexaHelpers.h"

#include <vexa/VGlobal.h>
#include <vexa/VLights.h>
#include <vexa/VMesh.h>

#include <exception>
#include <optional>

namespace kx {

namespace {

// One command flag with both its spellings. The readers below accept either, so code names the
// constant and not the text.
struct Flag {
    const char* shortName;
    const char* longName;
    VSyntax::ArgType type;
};

constexpr Flag kInputShape{"-is", "-inputShape", VSyntax::kString};
constexpr Flag kInputFile{"-in", "-inputFile", VSyntax::kString};
constexpr Flag kOutputFile{"-out", "-outputFile", VSyntax::kString};
constexpr Flag kOutputDirectory{"-od", "-outputDirectory", VSyntax::kString};
constexpr Flag kLuaFile{"-lua", "-luaFile", VSyntax::kString};
constexpr Flag kType{"-t", "-type", VSyntax::kLong};
constexpr Flag kCreate{"-c", "-create", VSyntax::kNoArg};
constexpr Flag kBake{"-b", "-bake", VSyntax::kNoArg};
constexpr Flag kMerge{"-m", "-merge", VSyntax::kNoArg};
constexpr Flag kInfo{"-i", "-info", VSyntax::kNoArg};
constexpr Flag kRebuild{"-r", "-rebuild", VSyntax::kNoArg};
constexpr Flag kVertexType{"-vt", "-vertexType", VSyntax::kString};

// The table newSyntax walks to declare the flags. A new flag constant has to be added here as
// well, or the syntax will not contain it.
constexpr Flag kFlags[] = {kInputShape, kInputFile, kOutputFile, kOutputDirectory, kLuaFile,  kType,
                           kCreate,     kBake,      kMerge,      kInfo,            kRebuild,  kVertexType};

bool has(const VArgList& args, const Flag& flag) { return hasArgFlag(args, flag.shortName, flag.longName); }
bool read(const VArgList& args, const Flag& flag, std::string& value) {
    return getArgFlagString(args, flag.shortName, flag.longName, value);
}
bool read(const VArgList& args, const Flag& flag, int32_t& value) {
    return getArgFlagInt(args, flag.shortName, flag.longName, value);
}
// Compares whole words, so "-in" does not match "-info" or "-inputShape".
bool is(const std::string& text, const Flag& flag) { return text == flag.shortName || text == flag.longName; }

// The name of a file without its folder and its last extension: a dot
// counts only behind the last '/' or '\'.
std::string baseName(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.rfind('.');
    // In "a.b/cloud" the slash is at 3, start is 4 and the last dot is at 1, so the dot belongs to
    // the folder and "cloud" is returned whole. In "a/c.01.pc" start is 2 and the dot is at 6,
    // which gives "c.01".
    if (dot != std::string::npos && dot >= start) return path.substr(start, dot - start);
    return path.substr(start);
}

// The output template for one target: "$i" and "$s" with their values, then
// every "|" made "_".
std::string expandOutputName(const std::string& fileTemplate, const std::string& i, const std::string& s) {
    std::string name = fileTemplate;
    replaceTokenPastMatch(name, "$i", i);
    replaceTokenPastMatch(name, "$s", s);
    // Last, so that bars brought in by the values are replaced too: "bake_$s.pc" with s =
    // "|grp|mesh" becomes "bake__grp_mesh.pc".
    replaceTokenPastMatch(name, "|", "_");
    return name;
}

} // namespace

kxrPointCloudBakeCmd::kxrPointCloudBakeCmd() = default;
kxrPointCloudBakeCmd::~kxrPointCloudBakeCmd() = default;

void* kxrPointCloudBakeCmd::creator() { return new kxrPointCloudBakeCmd; }

VSyntax kxrPointCloudBakeCmd::newSyntax() {
    VSyntax syntax;
    for (const Flag& flag : kFlags) (void)syntax.addFlag(flag.shortName, flag.longName, flag.type);
    (void)syntax.makeFlagMultiUse(kInputShape.shortName);
    (void)syntax.makeFlagMultiUse(kInputFile.shortName);
    syntax.enableQuery(false);
    syntax.enableEdit(false);
    return syntax;
}

VStatus kxrPointCloudBakeCmd::doIt(const VArgList& args) {
    // Exceptions from parsing and from the actions are turned into an error message and a failure
    // status here, so that they do not pass into the host.
    try {
        if (!readArguments(args)) return VStatus::kFailure;
        // The bake reads the options node over these.
        gi.fgUseLegacy.set(true);
        gi.fgAOVisualize.set(false);
        return redoIt();
    } catch (const std::exception& e) {
        reportCommandError(std::string("kxrPointCloudCmd failed: ") + e.what());
        return VStatus::kFailure;
    }
}

VStatus kxrPointCloudBakeCmd::redoIt() {
    VStatus status = VStatus::kSuccess;
    // The order of the rows is the order of execution, whatever the order of the flags on the
    // command line. Moving a row changes what an earlier failure can hold back.
    const std::pair<bool, VStatus (kxrPointCloudBakeCmd::*)()> steps[] = {
        {requested.create, &kxrPointCloudBakeCmd::createClouds},
        {requested.bake, &kxrPointCloudBakeCmd::bakeClouds},
        {requested.merge, &kxrPointCloudBakeCmd::mergeClouds},
        {requested.info, &kxrPointCloudBakeCmd::printCloudInfo},
        {requested.rebuild, &kxrPointCloudBakeCmd::rebuildShape},
    };
    // Once an action fails, the remaining rows are passed over and its status is returned. With
    // create and info requested, a failed create means no header is printed.
    for (const auto& [wanted, action] : steps)
        if (wanted && status) status = (this->*action)();
    return status;
}

// Fills the members in an order that matters: actions first, since they decide which other flags
// are compulsory, then the output template, since adding a target expands it, then the targets and
// the types.
bool kxrPointCloudBakeCmd::readArguments(const VArgList& args) {
    requested.create = has(args, kCreate);
    requested.bake = has(args, kBake);
    requested.info = has(args, kInfo);
    requested.merge = has(args, kMerge);
    std::string vertexType;
    (void)read(args, kVertexType, vertexType);
    // Just the exact text "Vertex" selects vertex mode. A missing flag leaves the text empty and
    // so gives one sample per polygon corner, as does another spelling such as "vertex".
    polygonCorners = vertexType != "Vertex";
    requested.rebuild = has(args, kRebuild);
    const Actions& a = requested;
    if (!(a.create || a.bake || a.info || a.merge || a.rebuild)) {
        reportCommandError("No action given, use -create, -bake, -merge, -info or -reload");
        return false;
    }

    (void)read(args, kOutputFile, outputFile);
    // Info and rebuild write no point-cloud file, so they run without an output name.
    if (outputFile.empty() && (a.create || a.bake || a.merge)) {
        reportCommandError("No output file given, use -outputFile \"filepath\"");
        return false;
    }
    (void)read(args, kOutputDirectory, directory);
    // Lets the actions join directory and file name directly: "out" becomes "out/" and "out/"
    // stays. An empty directory is left empty, because adding '/' would turn a relative output
    // name into a path from the root.
    if (!directory.empty() && directory.back() != '/') directory += '/';

    // Targets in command-line order; whatever follows a target flag is its
    // value, and a flag in the last place has none.
    const unsigned count = args.length();
    // Stepping by two over a target flag keeps its value from being read as a flag. For "-in a.pc
    // -is mesh" the count is 4: p = 0 adds the file, p = 2 adds the shape, and p = 4 ends the
    // loop.
    for (unsigned p = 0; p + 1 < count;) {
        const std::string word = args.asString(p).str();
        if (is(word, kInputShape)) {
            addShapeTarget(args.asString(p + 1).str());
            p += 2;
        } else if (is(word, kInputFile)) {
            addFileTarget(args.asString(p + 1).str());
            p += 2;
        } else {
            ++p;
        }
    }
    // Counts the targets that were really added: a shape name the host does not know adds none, so
    // a command naming just such shapes ends here. Rebuild has its own check below.
    if (pointCloudBake.targets.size() == 0 && (a.create || a.bake || a.info || a.merge)) {
        reportCommandError("No targets/sources for action");
        return false;
    }

    // Any number is taken at this point; createClouds refuses the types it has no cloud for.
    if (a.create && !read(args, kType, createType)) {
        reportCommandError("No point type given for create action, use -type #");
        return false;
    }
    if (a.bake) {
        int32_t type = 0;
        if (!read(args, kType, type)) {
            reportCommandError("No output point type given for bake action, use -type #");
            return false;
        }
        KXCEnum<PCOutputTypeEnum>& outputType = pointCloudBake.pointCloudBakeComponents.luaSettings.outputType;
        // The sample type asked for decides the output mode: float-array points give mono,
        // RGB-array points give RGB. Other numbers are refused here, before a scene is translated
        // for nothing.
        if (type == PointSampleTypeFloatArrayPoint) {
            outputType.set(PCOutputMono);
        } else if (type == PointSampleTypeRGBArrayPoint) {
            outputType.set(PCOutputRGB);
        } else {
            reportCommandError("Unknown/unsupported output point cloud file format");
            return false;
        }
        std::string script;
        if (!read(args, kLuaFile, script)) {
            reportCommandError("No Lua bake script file given");
            return false;
        }
        // The pass shades the point itself; the script is read when the
        // pass is made ready for the bake.
        passes.replacePass("lua", std::make_unique<LuaPass>(script, false, extraData, gi, run));
    }
    // With no targets, this point is reached only when rebuild is the sole action, as the earlier
    // check has stopped the others.
    if (a.rebuild && pointCloudBake.targets.size() == 0) {
        reportCommandError("No shapes given for reload action, use -inputShape \"shapename\"");
        return false;
    }
    return true;
}

// For a file, "$i" stands for its base name and "$s" for nothing: the template "$i_out.pc" with
// the input "/in/dust.pc" gives "dust_out.pc".
void kxrPointCloudBakeCmd::addFileTarget(const std::string& value) {
    PCBakeTarget target;
    target.input.set(value);
    target.sourceType.set(PCSourcePointCloudFile);
    target.outputFile.set(expandOutputName(outputFile, baseName(value), ""));
    pointCloudBake.targets.addClone(target);
}

// Asks the host for the shape's full path, then records that path, the output name and the mesh's
// linked lights as one target. A name with no match is reported and adds nothing, which is not yet
// a failure of the command.
void kxrPointCloudBakeCmd::addShapeTarget(const std::string& value) {
    // The name comes from the command line: quoted, it cannot end the
    // command early.
    VStringArray found;
    (void)VGlobal::executeCommand(VString("ls -l " + quoteVelString(value)), found, false, false);
    if (found.length() == 0) {
        printMessage(ERROR, kChannelGeneral, "Could not find instance for shape %s, ignoring.", value.c_str());
        return;
    }
    PCBakeTarget target;
    // The first match is taken when the name fits several. The input becomes the full path, while
    // "$s" in the output name gets the text as it was typed.
    target.input.set(found[0].str());
    target.sourceType.set(PCSourceShape);
    target.outputFile.set(expandOutputName(outputFile, "", value));

    // The lights linked to the mesh; the host's statuses are not needed:
    // anything that is not a linked mesh gives no lights.
    VDagPath path;
    (void)VDagPath::getAPathTo(findNodeByName(target.input.get()), path);
    const VFnMesh mesh(path);
    VDagPath meshPath;
    (void)mesh.getPath(meshPath);
    VLightLinks links;
    (void)links.parseLinks(VObject::kNullObj, false, nullptr, false, true);
    VDagPathArray lights;
    (void)links.getLinkedLights(meshPath, VObject::kNullObj, lights);
    LightLinksBase& own = target.lightLinks;
    for (unsigned i = 0; i < lights.length(); ++i) {
        KXCType<std::string> name("element", lights[i].fullPathName().str());
        own.lights.addClone(name);
    }
    // Without linked lights the target's light links stay as they were constructed; switching them
    // on with an empty list in including mode would name no light at all.
    if (lights.length() > 0) {
        own.enabled.set(true);
        own.mode.set(LightLinkIncluding);
    }
    // The list gets a clone, so this has to come after the last change to the target; later edits
    // to the local object would not reach the bake.
    pointCloudBake.targets.addClone(target);
}

// Gives the dough cloud for one target, sampled from a mesh or read from a file, and keeps it in
// the cache so that later passes do not load it again. The pointer handed out belongs to the cache
// and is valid as long as the cache is. On false the pointer is untouched and nothing is cached.
bool kxrPointCloudBakeCmd::loadBakeInput(BakeInputCache& cache, const std::string& name, int32_t sourceType,
                                         DoughPointCloud*& cloud) const {
    // The source type is part of the key, so a shape and a file of the same name keep separate
    // clouds.
    const auto key = std::make_pair(name, sourceType);
    if (const auto found = cache.find(key); found != cache.end()) {
        cloud = found->second.get();
        return true;
    }
    auto loaded = std::make_unique<DoughPointCloud>();
    if (sourceType == PCSourceShape) {
        VDagPath path;
        (void)VDagPath::getAPathTo(findNodeByName(name), path);
        fillCloudFromMesh(VFnMesh(path), *loaded);
    } else {
        PointCloudFileHeader header;
        if (!readPointCloudHeader(name, header)) {
            printMessage(ERROR, kChannelGeneral, "Error reading header in file %s", name.c_str());
            return false;
        }
        // Checked between header and data, because the cloud to be filled holds dough samples; a
        // file of another type is turned away before its samples are read.
        if (header.typeId != PointSampleTypeDoughPoint) {
            printMessage(ERROR, kChannelGeneral,
                         "Unsupported point cloud type for bake action (input must be Dough Point Cloud), in file %s",
                         name.c_str());
            return false;
        }
        if (!readPointCloudFile(name, *loaded)) {
            printMessage(ERROR, kChannelGeneral, "Error reading data in file %s", name.c_str());
            return false;
        }
    }
    // Taken before the move. Moving the unique_ptr changes the owner but not the address, so the
    // pointer stays good inside the map.
    cloud = loaded.get();
    cache.emplace(key, std::move(loaded));
    return true;
}

// Reads the options, translates the scene, then drives the front-end: set the outputs, run the
// prepasses over the targets, report GI, and render one cloud per output pass and target. Steps
// must keep this order, since the output passes come after the GI the prepasses prepare.
VStatus kxrPointCloudBakeCmd::bakeClouds() {
    // Made in this order; every return destroys them in the reverse order.
    BlockClassRegistry blocks;
    registerRenderBlocks(blocks);
    VexaSceneTranslator translator(&blocks);
    translator.workers = pluginThreads();
    Scene scene;
    // Declared before the front-end, which is given references into these clouds, so they are
    // destroyed after it.
    BakeInputCache inputs;

    (void)readOutputOptions(frame);
    (void)readRenderOptionsAtCurrentTime(render);
    (void)readGIOptions(gi);
    (void)readEnvironmentOptions(environment);
    (void)readADSOptions(ads);

    const KXMutexHolder lock(KXMutex::create(true, true));
    VexaRenderIO io(lock.get());
    io.setDeferred(false);
    // Set after the output options were read into frame, so the read cannot replace it, and before
    // the translation, which receives frame.
    frame.renderType.set(RenderTypePointCloudBake);

    GatherEventHandler gatherEvents;
    if (!translateHostScene(translator, io, scene, render, frame, environment, gi, pointCloudBake, gatherEvents)) {
        // A stop by the user during translation counts as success, so a calling script sees no
        // error; other translation failures do fail the command.
        if (io.isAborted()) {
            printMessage(INFO, kChannelGeneral, "Scene translation aborted!");
            return VStatus::kSuccess;
        }
        printMessage(ERROR, kChannelGeneral, "Scene translation failed!");
        return VStatus::kFailure;
    }

    RunStatistics statistics("Point Cloud");
    // Ended before the status is known: its end writes the GI caches the
    // run keeps in files.
    std::optional<HLPointCloudBakeRender> frontEnd;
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
                                   .services = run,
                                   .integrators = services.integrators(),
                                   .occlusionPrepass = translator.pendingOcclusionPrepass()},
                     pointCloudBake);
    if (const FrontEndStatus result = frontEnd->setOutputs(&passes); result != kFrontEndDone)
        return commandStatus(result);

    // The front-end walks the same targets; this index follows its steps.
    int32_t index = -1;
    // Moves the index on and loads that target's cloud. It returns false when the front-end has
    // gone past the end of the list or when the input cannot be loaded, and both callers then
    // abort the bake.
    const auto nextInput = [&](DoughPointCloud*& cloud) {
        if (++index >= pointCloudBake.targets.size()) return false;
        const PCBakeTargetBase& target = pointCloudBake.targets.typedAt(index);
        return loadBakeInput(inputs, target.input.get(), target.sourceType.get(), cloud);
    };
    std::string name;
    frontEnd->resetPrepasses();
    while (frontEnd->nextPrepass()) {
        // The front-end starts the target list afresh for a prepass, and so must the index: from
        // -1 the first step gives 0. Without the reset, the second prepass would run past the end
        // at its first target.
        index = -1;
        // The abort test comes first, so the front-end does not move on to a target that will not
        // be run.
        while (!io.isAborted() && frontEnd->nextTarget(name)) {
            DoughPointCloud* input = nullptr;
            if (!nextInput(input)) {
                io.abort();
                return VStatus::kFailure;
            }
            if (const FrontEndStatus result = frontEnd->runPrepass(*input); result != kFrontEndDone) {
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
    if (const FrontEndStatus result = frontEnd->reportGI(); result != kFrontEndDone) return commandStatus(result);

    bool writeFailed = false;
    // Both settings are needed to leave out the outputs. Prepass-only mode with GI switched off
    // still renders them, as there would otherwise be nothing to do.
    if (!(gi.enableGI.get() && gi.renderGIPrepassOnly.get())) {
        frontEnd->beginOutputs();
        while (const RenderPass* pass = frontEnd->nextOutput()) {
            printMessage(VERBOSE, kChannelGeneral, "Baking output pass %s", pass->name.c_str());
            const OutputMapper* wide = pass->getWideOutput();
            // The number of floats stored per sample: a pass with a wide output says how many
            // components it has, and other passes get 4.
            const uint32_t width = wide ? wide->componentCount() : 4u;
            index = -1;
            while (!io.isAborted() && frontEnd->nextTarget(name)) {
                DoughPointCloud* input = nullptr;
                if (!nextInput(input)) {
                    io.abort();
                    return VStatus::kFailure;
                }
                // A new cloud for each pass and target, so the samples of one file do not run into
                // the next.
                FloatArrayPointCloud output(width);
                // A stop during a render leaves a partial cloud: nothing is
                // written and the bake fails.
                if (frontEnd->render(*input, output) != kFrontEndDone) {
                    io.abort();
                    return VStatus::kFailure;
                }
                // The render can report that it is done although a stop was requested meanwhile,
                // so the flag is looked at once more before the file is written.
                if (io.isAborted()) return VStatus::kFailure;
                std::string file;
                frontEnd->getOutputFileName(file);
                // The name is asked for inside the loops because it belongs to the pass and target
                // the front-end currently stands on.
                const std::string path = directory + file;
                // A file that cannot be written fails the bake once the
                // other targets are done.
                if (!writePointCloudFile(path, output)) {
                    printMessage(ERROR, kChannelGeneral, "Error writing to file %s", path.c_str());
                    writeFailed = true;
                }
                io.clearDone();
            }
        }
    }
    statistics.print();
    printMessage(PROGRESS, kChannelGeneral, "NIMBAL finished point cloud baking");
    frontEnd.reset();
    // Evaluated after the front-end has ended, so a failure the gather handler records during that
    // end still fails the command.
    return writeFailed || gatherEvents.hasFailure() ? VStatus::kFailure : VStatus::kSuccess;
}

} // namespace kx
