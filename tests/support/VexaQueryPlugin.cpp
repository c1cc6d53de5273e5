// A plug-in for tests that run the host queries of src/vexa end to end:
// vexa-host loads it, a scene script builds the scene, and its commands
// print what the queries answer.
//
//   queryScene                  one line for the options node, then one per
//                               shape path: flags, visibility, shading group
//   queryRenderScript <which>   runs the preFrame, postFrame, preLayer or
//                               postLayer script of the render settings
//   queryOptions                runs every options reader on fresh records
//                               and prints each reader's answer, its record
//                               and the passes of the current render layer
//   queryOptionsType bare|full  registers the options node type again,
//                               without any attribute or with them all, so
//                               that tests can show what readers do when
//                               the node lacks their attributes (no node of
//                               the type may exist)
//   queryShading <node> <output>... [at <distance>...]
//                               builds and links the shading network of the
//                               node through the tests' block table, with
//                               the gamma exponent the output-options reader
//                               gives, and prints the block's channels, then
//                               each output at hits the given distance below
//                               the eye (a hit facing up at the origin)
//   queryTranslation <shape>... converts each camera shape (kind, fields of
//                               view or view size, environment weights,
//                               with the options node's environments) and
//                               feeds each mesh shape's polygons, printing
//                               the triangles with their shading groups'
//                               materials and the UVs of every set
//   queryLight <light> at <x> <y> <z>...
//                               converts the light through the tests' block
//                               table with the light blocks and a stand-in
//                               under the ramp's code (the UV it is read
//                               at), sets it up with its DAG path's world
//                               matrices and no shadows, and prints
//                               "lightIntensity", "preShadowIntensity" and
//                               "shadowColor" at world points
//
// At load it sources scripts/kxrStartup.vel from its own folder, as the
// renderer's plug-in does, and it registers the renderer's own options node
// type kxrOptionsNode.
#include "vexa/VexaHelpers.h"

#include "support/ConvertTestBlocks.h"
#include "support/LightTestBlocks.h"
#include "support/SettingsListing.h"
#include "support/VexaQueryRender.h"

#include "core/Log.h"
#include "convert/VexaNormalProxy.h"
#include "raytrace/ShaderContext.h"
#include "raytrace/base/Ray.h"
#include "raytrace/hit/Intersection.h"
#include "shading/ImplicitNode.h"
#include "translate/VexaLightShaders.h"
#include "shading/RenderPassTable.h"
#include "shading/ShaderChannel.h"
#include "translate/OptionsReaders.h"
#include "translate/TriangleFeeding.h"
#include "translate/VexaSceneTranslator.h"
#include "convert/VexaMaterialConverter.h"
#include "plugin/nodes/OptionsNode.h"
#include "config/EnvironmentSettings.h"
#include "config/FrameSettings.h"
#include "scene/OrthoCamera.h"
#include "shading/interfaces/MaterialInterface.h"
#include "vexa/VCamera.h"
#include "vexa/VDag.h"

#include "vexa/VAttributes.h"
#include "vexa/VCommands.h"
#include "vexa/VGeometry.h"
#include "vexa/VGlobal.h"
#include "vexa/VMesh.h"
#include "vexa/VPlugin.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

extern "C" {
// A const at namespace scope has internal linkage in C++ unless it was declared extern before, so
// this declaration is what makes the definition below an exported symbol. C linkage keeps the name
// unmangled, and the visibility attribute exports it even when the build hides symbols by default.
__attribute__((visibility("default"))) extern const char VApiVersion[];
const char VApiVersion[] = VEXA_API_VERSION;
}

namespace {

// Host entry points turn exceptions into a failed status.
template <class Body>
VStatus guarded(const char* command, Body body) {
    // The body's own status passes through unchanged, and a std::exception becomes an error
    // message led by the command's name plus kFailure. The bodies are lambdas with deduced return
    // types, so where one has several returns they must agree on one type; that is why they write
    // VStatus(VStatus::kSuccess) and not the bare enumerator.
    try {
        return body();
    } catch (const std::exception& e) {
        VGlobal::displayError(VString(std::string(command) + ": " + e.what()));
        return VStatus::kFailure;
    }
}

// The shading engine of one shape path by the query its surface kind uses.
VObject shadingGroupOf(const VDagPath& path) {
    // The instance number goes to each query so that the answer belongs to this path and not to
    // the shape as a whole. A NURBS surface, the third kind queryScene lets through, has no branch
    // of its own and takes the general query on the last line.
    const unsigned instance = path.instanceNumber();
    if (path.hasFn(VFn::kMesh)) return kx::findMeshShadingGroup(VFnMesh(path), instance);
    if (path.hasFn(VFn::kSubdiv)) return kx::findSubdivShadingGroup(VFnSubd(path), instance);
    return kx::findInstanceShadingGroup(VFnDagNode(path), instance);
}

// Walks the whole DAG and reports through the renderer's log, unlike the other listing commands
// here, which build a text and write it to stdout.
class QuerySceneCommand : public VPxCommand {
public:
    // Passed to registerCommand as a plain function pointer, so it has to be static. Each call
    // makes a new command object; the other commands follow the same pattern.
    static void* creator() { return new QuerySceneCommand; }
    VStatus doIt(const VArgList&) override {
        return guarded("queryScene", [] {
            VObject options;
            // Only the found or missing answer is printed; the node object that findOptionsNode
            // fills in is not used further.
            printMessage(kx::INFO, kx::kChannelGeneral, "options node %s",
                         kx::findOptionsNode(options) ? "found" : "missing");
            for (VItDag it(VItDag::kDepthFirst); !it.isDone(); (void)it.next()) {
                VDagPath path;
                (void)it.getPath(path);
                // Paths that are none of the three surface kinds get no line, so a scene without
                // surfaces prints just the options node line.
                if (!path.hasFn(VFn::kMesh) && !path.hasFn(VFn::kNurbsSurface) && !path.hasFn(VFn::kSubdiv)) continue;
                const kx::RenderStats stats = kx::readRenderStats(VFnDagNode(path));
                const VObject group = shadingGroupOf(path);
                // The null test has to come before the function set is attached, since a path
                // without a shading group has no node to ask for a name. Such a path prints
                // "none".
                const std::string groupName = group.isNull() ? "none" : VFnDependencyNode(group).name().str();
                // The flags are padded to five hex digits, so 0x21 prints as 0x00021 and listings
                // line up whatever bits are set.
                printMessage(kx::INFO, kx::kChannelGeneral, "%s flags 0x%05X visible %d shadingGroup %s",
                             path.fullPathName().asChar(), stats.flags, kx::isPathVisible(path) ? 1 : 0,
                             groupName.c_str());
            }
            return VStatus(VStatus::kSuccess);
        });
    }
};

// Maps one word to one of the four script runners. Success means that the word was known and
// nothing was thrown; the command does not report what the script itself did.
class QueryRenderScriptCommand : public VPxCommand {
public:
    static void* creator() { return new QueryRenderScriptCommand; }
    VStatus doIt(const VArgList& args) override {
        return guarded("queryRenderScript", [&] {
            // Any argument count other than one gives an empty word, which matches none of the
            // names, so a missing or extra argument ends in the same error as an unknown name.
            const std::string which = args.length() == 1 ? args.asString(0).str() : std::string();
            if (which == "preFrame") kx::runPreRenderFrameCommand();
            else if (which == "postFrame") kx::runPostRenderFrameCommand();
            else if (which == "preLayer") kx::runPreRenderLayerCommand();
            else if (which == "postLayer") kx::runPostRenderLayerCommand();
            else {
                displayError("queryRenderScript: preFrame, postFrame, preLayer or postLayer expected");
                return VStatus(VStatus::kInvalidParameter);
            }
            return VStatus(VStatus::kSuccess);
        });
    }
};

// Each reader on a fresh record: its answer and the whole record, then the
// passes of the current render layer.
class QueryOptionsCommand : public VPxCommand {
public:
    static void* creator() { return new QueryOptionsCommand; }
    VStatus doIt(const VArgList&) override {
        return guarded("queryOptions", [] {
            // The record is taken by reference on purpose. In calls such as
            // report("readAAOptions", readAAOptions(aa), aa) the order in which arguments are
            // evaluated is not fixed, but the fields are read only inside the lambda, after the
            // reader has filled them. Taken by value, the record could be copied before the reader
            // ran, and would be cut down to its base class.
            auto report = [](const char* reader, bool answer, const kx::KXCComplexType& record) {
                const std::string text =
                    std::string(reader) + " " + (answer ? "true" : "false") + "\n" + testsupport::settingsListing(record);
                // The text goes out in one fputs, so percent signs in it are not taken as formats.
                // The flush pushes each listing out before the next reader runs, so earlier
                // listings are already written if a later reader throws.
                std::fputs(text.c_str(), stdout);
                std::fflush(stdout);
            };
            // Each reader gets a record of its own, so a field that a reader leaves alone shows
            // the value the record was constructed with and nothing left over from another reader.
            kx::AASettings aa;
            report("readAAOptions", kx::readAAOptions(aa), aa);
            kx::ADSSettings ads;
            report("readADSOptions", kx::readADSOptions(ads), ads);
            kx::RenderSettings render;
            report("readRenderOptionsAtCurrentTime", kx::readRenderOptionsAtCurrentTime(render), render);
            kx::FrameSettings frame;
            report("readOutputOptions", kx::readOutputOptions(frame), frame);
            kx::TextureCacheSettings cache;
            report("readTextureCacheOptions", kx::readTextureCacheOptions(cache), cache);
            kx::GISettings gi;
            report("readGIOptions", kx::readGIOptions(gi), gi);
            kx::EnvironmentSettings env;
            report("readEnvironmentOptions", kx::readEnvironmentOptions(env), env);
            kx::RenderPassTable passes;
            std::string text = std::string("readRenderLayerPasses ") +
                               (kx::readRenderLayerPasses(passes) ? "true" : "false") + "\npasses";
            // Only the keys of the pass table are printed, all on one line. An empty table leaves
            // the bare word "passes", so the line is there in either case.
            for (const auto& entry : passes.getPasses()) text += " " + entry.first;
            text += "\n";
            std::fputs(text.c_str(), stdout);
            std::fflush(stdout);
            return VStatus(VStatus::kSuccess);
        });
    }
};

// One number as the listings print it: four decimals, no negative zero.
std::string number(float value) {
    char text[32];
    // 5e-5 is half of the last printed decimal. Below it the value would round to zero but keep
    // its sign, so -0.00003 would print as -0.0000; it is replaced by a plain zero. At -0.00006
    // the value is kept and prints as -0.0001.
    std::snprintf(text, sizeof(text), "%.4f", std::fabs(value) < 5e-5f ? 0.0f : value);
    return text;
}

// Finds the kind by trying one dynamic cast after another, and the first match decides the text. A
// reference also names its source as block.output. A channel that matches no cast is reported as
// "override".
std::string channelKind(const kx::ShaderChannel& channel) {
    if (const auto* reference = dynamic_cast<const kx::ReferenceChannel*>(&channel))
        return "reference " + reference->getBlockName() + "." + reference->getOutputName();
    if (dynamic_cast<const kx::ConstantChannel*>(&channel)) return "constant";
    if (dynamic_cast<const kx::ImplicitChannel*>(&channel)) return "implicit";
    if (dynamic_cast<const kx::VexaNormalProxyChannel*>(&channel)) return "normal proxy";
    // Arrays are told apart from compounds only inside the group branch, since both share the
    // group's size. An array channel with three elements prints "array of 3", any other group of
    // three "compound of 3".
    if (const auto* group = dynamic_cast<const kx::ChannelGroup*>(&channel))
        return (dynamic_cast<const kx::ArrayChannel*>(&channel) ? "array of " : "compound of ") +
               std::to_string(group->size());
    return "override";
}

// The value of an output node by its type.
std::string valueText(const kx::ShaderNode& node, kx::ShaderContext& context) {
    std::string text;
    // The node's own type picks the call, so a value is never read through a converting accessor.
    // Numbers go through number() for stable text, while ints, bools and strings print as they
    // are.
    switch (node.getType().simpleId()) {
    case kx::ShaderTypeFloat: return number(node.calcFloat(context));
    case kx::ShaderTypeInt: return std::to_string(node.calcInt(context));
    case kx::ShaderTypeBool: return node.calcBool(context) ? "true" : "false";
    case kx::ShaderTypeVec2: {
        const kx::Vec2<float> v = node.calcVec2(context);
        return number(v.x) + " " + number(v.y);
    }
    case kx::ShaderTypeVec3: {
        const kx::Vec3<float> v = node.evalVec3(context);
        return number(v.x) + " " + number(v.y) + " " + number(v.z);
    }
    case kx::ShaderTypeColor: {
        const kx::Color c = node.evalColor(context);
        return number(c.r) + " " + number(c.g) + " " + number(c.b) + " " + number(c.a);
    }
    case kx::ShaderTypeMatrix: {
        const kx::Mtx4<float> m = node.evalMatrix(context);
        // The sixteen elements are printed in the order they are stored in m, with a space before
        // each one but the first.
        for (int i = 0; i < 16; ++i) text += (i ? " " : "") + number(m.m[i]);
        return text;
    }
    case kx::ShaderTypeString: return node.calcString(context);
    // A type without a case prints its name in parentheses instead of failing, so the remaining
    // outputs of the listing still appear.
    default: return "(" + node.getType().toString() + ")";
    }
}

// Builds one linked network and evaluates it at hand-made hits, with no scene to trace. The whole
// report is collected in one string and written at the end, so a failure on the way prints no
// partial listing.
class QueryShadingCommand : public VPxCommand {
public:
    static void* creator() { return new QueryShadingCommand; }
    VStatus doIt(const VArgList& args) override {
        return guarded("queryShading", [&] {
            std::vector<std::string> outputs;
            std::vector<float> distances;
            bool atDistances = false;
            // Argument 0 is the node, so the scan starts at 1. The word "at" switches from outputs
            // to distances for good: "node outColor at 1 2.5" gives the output outColor and the
            // distances 1 and 2.5. After the switch strtof reads each word, and text that is not a
            // number counts as 0.
            for (unsigned i = 1; i < args.length(); ++i) {
                const std::string word = args.asString(i).str();
                if (word == "at") atDistances = true;
                else if (atDistances) distances.push_back(std::strtof(word.c_str(), nullptr));
                else outputs.push_back(word);
            }
            // At least one output and one distance are required, so a call without "at" is refused
            // here as well.
            if (args.length() < 2 || outputs.empty() || distances.empty()) {
                displayError("queryShading: <node> <output>... at <distance>... expected");
                return VStatus(VStatus::kInvalidParameter);
            }
            kx::registerImplicitValues();
            // The reader's answer is dropped: when it cannot read the options, the exponent is
            // whatever inputGamma holds in the record. The value is printed with the block, so a
            // test can see which one was used.
            kx::FrameSettings frame;
            (void)kx::readOutputOptions(frame);
            const float gamma = frame.inputGamma.get();
            converttest::TestBlockTable table(gamma);
            const std::string name = args.asString(0).str();
            kx::ShaderBlock* block = table.build(name);
            if (!block) {
                displayError(VString("queryShading: the network of " + name + " does not link"));
                return VStatus(VStatus::kFailure);
            }
            std::string text = "block " + name + " code " + std::to_string(block->getTypeCode()) + " gamma exponent " +
                               number(gamma) + "\n";
            // Lists the channels of the named block itself; blocks further up the network show
            // only as the targets of reference channels.
            for (const kx::ShaderChannel* channel : block->getChannels())
                text += "channel " + channel->getName() + ": " + channelKind(*channel) + " " +
                        channel->getType().toString() + "\n";
            for (float distance : distances) {
                kx::Intersection hit;
                // The eye sits at z = 5 and looks down -z, so a distance of 2 puts the hit at z =
                // 3 and a distance of 5 at the origin. Position, distance and ray have to agree,
                // since a shader may read any of them.
                hit.position = kx::Vec3<float>(0.0f, 0.0f, 5.0f - distance);
                hit.normal = hit.geometricNormal = kx::Vec3<float>(0, 0, 1);
                hit.distance = distance;
                hit.flags = kx::Intersection::kFlagValid;
                kx::Ray ray;
                ray.origin = kx::Vec3<float>(0.0f, 0.0f, 5.0f);
                ray.direction = kx::Vec3<float>(0, 0, -1);
                // The context is given the addresses of hit and ray, so both are declared in the
                // same loop body and outlive it. A new context for each distance keeps state from
                // one hit out of the next.
                kx::ShaderContext context(&hit, &ray, nullptr);
                for (const std::string& output : outputs) {
                    // An output name that the block does not have prints "missing" and the command
                    // goes on, so one wrong name does not hide the other values.
                    const kx::ShaderNode* node = block->getOutputNode(output);
                    text += "at " + number(distance) + " " + output + ": " +
                            (node ? valueText(*node, context) : std::string("missing")) + "\n";
                }
            }
            std::fputs(text.c_str(), stdout);
            std::fflush(stdout);
            return VStatus(VStatus::kSuccess);
        });
    }
};

// Converts the network of the first node through the shader converter,
// without linking it (a cycle does not link), and prints for each named node
// its block's type code and reference channels, or that it has none.
class QueryConversionCommand : public VPxCommand {
public:
    static void* creator() { return new QueryConversionCommand; }
    VStatus doIt(const VArgList& args) override {
        return guarded("queryConversion", [&] {
            if (args.length() < 1) {
                displayError("queryConversion: <node>... expected");
                return VStatus(VStatus::kInvalidParameter);
            }
            kx::BlockClassRegistry registry;
            converttest::registerTestBlocks(registry);
            kx::VexaShaderConverter converter(registry, nullptr, 1.0f);
            (void)converter.getBlock(args.asString(0).str());
            std::string text;
            for (unsigned i = 0; i < args.length(); ++i) {
                const std::string name = args.asString(i).str();
                // findBlock is asked by name after the conversion, so a node that the first node's
                // network did not reach prints "not converted". That is an expected answer and not
                // an error.
                const kx::ShaderBlock* block = converter.findBlock(name);
                if (!block) {
                    text += "block " + name + ": not converted\n";
                    continue;
                }
                text += "block " + name + " code " + std::to_string(block->getTypeCode()) + "\n";
                // Only reference channels are listed. The suffix compares pointers: a reference
                // either closes a cycle, points at the very block the converter holds under that
                // name, or points at a different object with the same name.
                for (const kx::ShaderChannel* channel : block->getChannels())
                    if (const auto* reference = dynamic_cast<const kx::ReferenceChannel*>(channel))
                        text += "  " + channel->getName() + " <- " + reference->getBlockName() + "." +
                                reference->getOutputName() +
                                (reference->closesCycle() ? " (closes a cycle)\n"
                                 : reference->getBlock() == converter.findBlock(reference->getBlockName())
                                     ? " (cached block)\n"
                                     : " (another block)\n");
            }
            std::fputs(text.c_str(), stdout);
            std::fflush(stdout);
            return VStatus(VStatus::kSuccess);
        });
    }
};

// queryTranslation <shape>...: each camera shape as the renderer's camera
// (its kind, fields of view or view size, and the twelve environment
// weights) and each mesh shape's triangles with their shading groups' materials
// and the UVs of every set.
class QueryTranslationCommand : public VPxCommand {
public:
    static void* creator() { return new QueryTranslationCommand; }
    VStatus doIt(const VArgList& args) override {
        return guarded("queryTranslation", [&] {
            kx::BlockClassRegistry registry;
            converttest::registerTestBlocks(registry);
            kx::VexaMaterialConverter materials(registry, nullptr, 1.0f, "");
            kx::VexaSceneTranslator translator;
            // The translator is given a plain pointer to the converter. Because materials is
            // declared first it is destroyed last, so the pointer stays valid for the translator's
            // whole life.
            translator.materialConverter = &materials;
            kx::EnvironmentSettings environment;
            // The frame record stays as constructed, since only the environment options are read
            // from the scene. The camera lines therefore do not depend on the scene's output
            // settings.
            kx::FrameSettings frame;
            (void)kx::readEnvironmentOptions(environment);
            std::string text;
            char line[256];
            for (unsigned i = 0; i < args.length(); ++i) {
                const std::string name = args.asString(i).str();
                VDagPathArray paths;
                // A name without a shape path is passed over without a message or an error. When a
                // shape has several paths, only the first is converted.
                if (!kx::findShapePaths(name, paths, false) || paths.length() == 0) continue;
                const VDagPath& path = paths[0];
                if (path.node().hasFn(VFn::kCamera)) {
                    const std::unique_ptr<kx::Camera> camera = translator.convertCamera(environment, frame, path);
                    if (dynamic_cast<const kx::OrthoCamera*>(camera.get())) {
                        // The view size is measured from the rays of two opposite screen corners,
                        // (0, 0) and (1, 1). The second argument is the same for both, so only the
                        // screen position differs. Origins at x = -5 and x = 5 give a width of
                        // 10.0000. The difference is taken per axis, so it is the view size when
                        // the camera's sides run along x and y.
                        kx::Ray low;
                        kx::Ray high;
                        camera->generateRay(kx::Vec2<float>(0, 0), kx::Vec2<float>(0.5f, 0.5f), low);
                        camera->generateRay(kx::Vec2<float>(1, 1), kx::Vec2<float>(0.5f, 0.5f), high);
                        std::snprintf(line, sizeof line, "camera %s ortho size %.4f %.4f\n",
                                      camera->getName().c_str(), std::fabs(high.origin.x - low.origin.x),
                                      std::fabs(high.origin.y - low.origin.y));
                    } else {
                        std::snprintf(line, sizeof line, "camera %s perspective fov %.4f %.4f\n",
                                      camera->getName().c_str(), camera->getFovX(), camera->getFovY());
                    }
                    text += line;
                    text += "  weights";
                    for (float weight : camera->getCameraEnvironment().intensities) {
                        std::snprintf(line, sizeof line, " %g", static_cast<double>(weight));
                        text += line;
                    }
                    text += "\n";
                    // The camera is finished here; everything below treats the path as a mesh.
                    continue;
                }
                VFnMesh mesh(path);
                VObjectArray groups;
                // groupOfPolygon holds, for each polygon, an index into groups, so the two arrays
                // are only useful together.
                VIntArray groupOfPolygon;
                (void)mesh.getConnectedShaders(0, groups, groupOfPolygon);
                VStringArray sets;
                (void)mesh.getUVSetNames(sets);
                VFloatVectorArray normals;
                (void)mesh.getNormals(normals);
                // The feed holds pointers to the mesh, the set names and the normals, so these
                // locals have to live until the polygon loop ends. The running corner offset
                // starts at 0.
                kx::PolygonFeed feed{&mesh, 0, &sets, &normals, nullptr};
                text += "mesh " + name + "\n";
                for (VItMeshPolygon polygon(path); !polygon.isDone(); polygon.next()) {
                    const int p = polygon.index();
                    // A polygon past the end of the table is treated like one without a group. The
                    // length is cast to int so that the comparison is signed.
                    const int group = p < static_cast<int>(groupOfPolygon.length()) ? groupOfPolygon[static_cast<unsigned>(p)] : -1;
                    // A polygon without a shading group asks for the converter's material under
                    // the fixed name "nullMaterialInterface". If either lookup gives null, the
                    // triangle line shows "(none)".
                    const kx::MaterialInterface* material =
                        group >= 0 ? materials.getMaterial(VFnDependencyNode(groups[static_cast<unsigned>(group)]).name().str())
                                   : materials.getMaterial("nullMaterialInterface");
                    kx::addPolygonTriangles(feed, polygon,
                                            [&](const kx::Vec3<float>[3], const kx::Vec3<float>[3],
                                                const kx::Vec2<float>* uvs, const kx::Color*, const int32_t* ids) {
                                                // One triangle becomes one line: its three ids, the
                                                // material, then one " |" section for each UV set.
                                                // The unnamed parameters are not printed. The line
                                                // buffer is reused for each piece, so each piece has
                                                // to be appended before the next is formatted.
                                                std::snprintf(line, sizeof line, "  triangle %d %d %d %s", ids[0],
                                                              ids[1], ids[2],
                                                              material ? material->name.c_str() : "(none)");
                                                text += line;
                                                for (unsigned s = 0; s < sets.length(); ++s) {
                                                    text += " |";
                                                    for (unsigned c = 0; c < 3; ++c) {
                                                        // The UVs arrive set after set with three corners
                                                        // each, so corner 2 of set 1 is at 3 * 1 + 2 = 5.
                                                        const kx::Vec2<float>& uv = uvs[3 * s + c];
                                                        std::snprintf(line, sizeof line, " (%.2f, %.2f)",
                                                                      static_cast<double>(uv.x),
                                                                      static_cast<double>(uv.y));
                                                        text += line;
                                                    }
                                                }
                                                text += "\n";
                                            });
                    // Moves the offset past this polygon's corners and has to come after the
                    // polygon is fed. It counts polygon corners and not triangle corners: for a
                    // quad followed by a triangle the offsets are 0, 4 and then 7, although the
                    // quad may yield two triangles.
                    feed.faceVertexOffset += static_cast<int>(polygon.polygonVertexCount());
                }
            }
            std::fputs(text.c_str(), stdout);
            std::fflush(stdout);
            return VStatus(VStatus::kSuccess);
        });
    }
};

// Needs a linked light block, its world matrices and a successful setup, in that order, before any
// point is evaluated. Like queryShading it writes its text only once everything has succeeded.
class QueryLightCommand : public VPxCommand {
public:
    static void* creator() { return new QueryLightCommand; }
    VStatus doIt(const VArgList& args) override {
        return guarded("queryLight", [&] {
            std::vector<kx::Vec3<float>> points;
            // A light, the word "at" and whole triples are required: 5 arguments give one point
            // and 8 give two, while 6 or 7 fail the remainder test. A malformed call leaves points
            // empty, so the check below covers all these cases with one message.
            if (args.length() >= 5 && args.asString(1).str() == "at" && (args.length() - 2) % 3 == 0)
                for (unsigned i = 2; i + 2 < args.length(); i += 3)
                    points.emplace_back(std::strtof(args.asString(i).str().c_str(), nullptr),
                                        std::strtof(args.asString(i + 1).str().c_str(), nullptr),
                                        std::strtof(args.asString(i + 2).str().c_str(), nullptr));
            if (points.empty()) {
                displayError("queryLight: <light> at <x> <y> <z>... expected");
                return VStatus(VStatus::kInvalidParameter);
            }
            kx::registerImplicitValues();
            kx::BlockClassRegistry registry;
            converttest::registerTestBlocks(registry);
            kx::registerTranslateBlocks(registry);
            registry.add(lighttest::kRampCode, lighttest::makeUVBlock);
            kx::VexaShaderConverter converter(registry, nullptr, 1.0f);
            const std::string name = args.asString(0).str();
            kx::ShaderBlock* block = converter.getBlock(name);
            // The null test comes first, so link() runs only on a converted block. Linking is
            // required here, unlike in queryConversion, because the outputs are evaluated below.
            if (!block || !block->link()) {
                displayError(VString("queryLight: " + name + " does not link"));
                return VStatus(VStatus::kFailure);
            }
            // The matrices are outputs of the light's own block and are evaluated in a zero
            // context, as there is no hit yet. They are held in locals because setupLight takes
            // their addresses.
            kx::ShaderContext zero = kx::ShaderContext::makeZeroContext();
            const kx::Mtx4<float> toWorld = block->getOutputNode("worldMatrix")->calcMatrix(zero);
            const kx::Mtx4<float> toLight = block->getOutputNode("worldInverseMatrix")->calcMatrix(zero);
            // Stays false when the block is none of the four light types and also when setupLight
            // itself returns false, so both cases end in the error below.
            bool ready = false;
            if (auto* point = dynamic_cast<kx::VexaPointLightShader*>(block))
                ready = point->setupLight(&toWorld, &toLight, nullptr, nullptr);
            else if (auto* spot = dynamic_cast<kx::VexaSpotLightShader*>(block))
                ready = spot->setupLight(&toWorld, &toLight, nullptr, nullptr);
            else if (auto* sun = dynamic_cast<kx::VexaDirectionalLightShader*>(block))
                ready = sun->setupLight(&toWorld, &toLight, nullptr, nullptr);
            else if (auto* ambient = dynamic_cast<kx::VexaAmbientLightShader*>(block))
                ready = ambient->setupLight(&toWorld, &toLight, nullptr, nullptr);
            if (!ready) {
                displayError(VString("queryLight: " + name + " is not a light block"));
                return VStatus(VStatus::kFailure);
            }
            std::string text = "light " + name + " code " + std::to_string(block->getTypeCode()) + "\n";
            for (const kx::Vec3<float>& P : points) {
                kx::Intersection hit;
                // The hit is made by hand at the given world point with its normal along +y, and
                // the ray keeps its default values. All three outputs are read in the same
                // context, so they describe the same hit.
                hit.position = P;
                hit.normal = hit.geometricNormal = kx::Vec3<float>(0, 1, 0);
                hit.flags = kx::Intersection::kFlagValid;
                kx::Ray ray;
                kx::ShaderContext context(&hit, &ray, nullptr);
                for (const char* output : {"lightIntensity", "preShadowIntensity", "shadowColor"})
                    text += "at " + number(P.x) + " " + number(P.y) + " " + number(P.z) + " " + output + ": " +
                            valueText(*block->getOutputNode(output), context) + "\n";
            }
            std::fputs(text.c_str(), stdout);
            std::fflush(stdout);
            return VStatus(VStatus::kSuccess);
        });
    }
};

// Shared by loading, queryOptionsType and unloading, which have to name the same type. The bake
// visualizer's id is derived from it as the next number, so the two cannot coincide.
const VTypeId kOptionsNodeId(kx::kOptionsNodeTypeId);
// A node type of the renderer's own that converts as a plain block, without a
// message; registered bare, since only its type name matters here.
const VTypeId kBakeVisualizerId(kx::kOptionsNodeTypeId + 1);

// Adds neither attributes nor behaviour to the base node; it exists so that nodes of this type can
// be created in a test scene.
class BakeVisualizerNode : public VPxNode {
public:
    static void* creator() { return new BakeVisualizerNode; }
};

// The plug-in object the host handed to initializePlugin.
VObject thePlugin;

// Reports success without adding an attribute. It serves as the initializer of the bake visualizer
// and of the options node type in its bare form.
VStatus initializeBareOptionsNode() { return VStatus::kSuccess; }

// Swaps the registration of the options node type while the plug-in stays loaded. Name, id and
// creator remain the same in both forms, so code that looks the type up finds it either way.
class QueryOptionsTypeCommand : public VPxCommand {
public:
    static void* creator() { return new QueryOptionsTypeCommand; }
    VStatus doIt(const VArgList& args) override {
        return guarded("queryOptionsType", [&] {
            const std::string which = args.length() == 1 ? args.asString(0).str() : std::string();
            // Checked before anything is deregistered, so a mistyped word leaves the current
            // registration as it was.
            if (which != "bare" && which != "full") {
                displayError("queryOptionsType: bare or full expected");
                return VStatus(VStatus::kInvalidParameter);
            }
            VFnPlugin plugin(thePlugin);
            // The old registration has to go first, because the new one uses the same name and id.
            // If the host refuses, its status is returned and the type stays as it was.
            VStatus s = plugin.deregisterNode(kOptionsNodeId);
            if (!s) return s;
            // The initializer is the only difference between the two forms: the bare one adds no
            // attributes, the full one is the same function initializePlugin uses.
            return plugin.registerNode("kxrOptionsNode", kOptionsNodeId, kx::nodes::kxrOptionsNode::creator,
                                       which == "bare" ? initializeBareOptionsNode : kx::nodes::kxrOptionsNode::initialize);
        });
    }
};

} // namespace

#if defined(__clang__)
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif

// Looked up by the host under this exact name, hence C linkage and default visibility. The steps
// run in order and the first failure is returned as the result of loading, so later registrations
// are not attempted.
extern "C" __attribute__((visibility("default"))) VStatus initializePlugin(VObject object) {
    VStatus s;
    VFnPlugin plugin(object, "Nimbal query tests", "1.0", "Any", &s);
    if (!s) return s;
    // The script path is built from the folder the plug-in was loaded from, so scripts/ has to lie
    // beside the binary. A script that fails to source stops the load before any node or command
    // is registered.
    s = VGlobal::sourceFile(plugin.loadPath() + VString("/scripts/kxrStartup.vel"));
    if (!s) return s;
    s = plugin.registerNode("kxrOptionsNode", kOptionsNodeId, kx::nodes::kxrOptionsNode::creator, kx::nodes::kxrOptionsNode::initialize);
    if (!s) return s;
    s = plugin.registerCommand("queryScene", QuerySceneCommand::creator);
    if (!s) return s;
    s = plugin.registerCommand("queryOptions", QueryOptionsCommand::creator);
    if (!s) return s;
    s = plugin.registerCommand("queryOptionsType", QueryOptionsTypeCommand::creator);
    if (!s) return s;
    s = plugin.registerCommand("queryShading", QueryShadingCommand::creator);
    if (!s) return s;
    s = plugin.registerCommand("queryConversion", QueryConversionCommand::creator);
    if (!s) return s;
    s = plugin.registerCommand("queryTranslation", QueryTranslationCommand::creator);
    if (!s) return s;
    s = plugin.registerCommand("queryLight", QueryLightCommand::creator);
    if (!s) return s;
    s = plugin.registerCommand("queryRender", querytest::createQueryRenderCommand);
    if (!s) return s;
    s = plugin.registerNode("kxrHwBakeVisualizer", kBakeVisualizerId, BakeVisualizerNode::creator,
                            initializeBareOptionsNode);
    if (!s) return s;
    // Kept for queryOptionsType, which has to reach the plug-in again long after this call.
    // Commands run only once loading is done, so it is early enough to set it here.
    thePlugin = object;
    return plugin.registerCommand("queryRenderScript", QueryRenderScriptCommand::creator);
}

// Takes back each node type and command that initializePlugin registered, so a new registration
// there needs its counterpart here. It stops at the first failure and returns that status.
extern "C" __attribute__((visibility("default"))) VStatus uninitializePlugin(VObject object) {
    VFnPlugin plugin(object);
    VStatus s = plugin.deregisterCommand("queryShading");
    if (!s) return s;
    s = plugin.deregisterCommand("queryTranslation");
    if (!s) return s;
    s = plugin.deregisterCommand("queryConversion");
    if (!s) return s;
    s = plugin.deregisterCommand("queryLight");
    if (!s) return s;
    s = plugin.deregisterCommand("queryRender");
    if (!s) return s;
    s = plugin.deregisterNode(kBakeVisualizerId);
    if (!s) return s;
    s = plugin.deregisterCommand("queryOptionsType");
    if (!s) return s;
    s = plugin.deregisterCommand("queryOptions");
    if (!s) return s;
    s = plugin.deregisterCommand("queryRenderScript");
    if (!s) return s;
    s = plugin.deregisterCommand("queryScene");
    if (!s) return s;
    // The options node type goes last, after the commands that work with it. It is removed by id,
    // so this works whether queryOptionsType left the bare or the full form registered.
    return plugin.deregisterNode(kOptionsNodeId);
}
