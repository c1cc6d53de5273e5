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
// renderer's plug-in does, and it registers a provisional options node type
// "kxrOptionsNode" (the options type id) with the attributes the options
// readers name, typed and defaulted as the settings members they fill.
#include "vexa/VexaHelpers.h"

#include "support/ConvertTestBlocks.h"
#include "support/LightTestBlocks.h"
#include "support/SettingsListing.h"
#include "support/VexaQueryRender.h"

#include "config/KXCTypeVisitor.h"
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
#include <set>
#include <string>

extern "C" {
__attribute__((visibility("default"))) extern const char VApiVersion[];
const char VApiVersion[] = VEXA_API_VERSION;
}

namespace {

// Makes one attribute of the options node with the kind and the value of a
// settings member as its default; enums become plain integers.
class AttributeMaker final : public kx::KXCTypeVisitor {
public:
    explicit AttributeMaker(const char* name) : name(name) {}
    VStatus status = VStatus::kSuccess;

    void visitBool(kx::KXCType<bool>& m) override { number(VFnNumericData::kBoolean, m.value ? 1 : 0); }
    void visitInt(kx::KXCType<int>& m) override { number(VFnNumericData::kInt, m.value); }
    void visitUnsigned(kx::KXCType<unsigned>& m) override { number(VFnNumericData::kInt, m.value); }
    void visitEnum(kx::KXCEnumBase& m) override { number(VFnNumericData::kInt, m.get()); }
    void visitFloat(kx::KXCType<float>& m) override { number(VFnNumericData::kFloat, m.value); }
    void visitString(kx::KXCType<std::string>& m) override {
        VFnTypedAttribute typed;
        VFnStringData text;
        add(typed.create(name, name, VFnData::kString, text.create(VString(m.value)), &status));
    }
    void visitRGB(kx::KXCType<kx::_RGB<float>>& m) override { colour(m.value.r, m.value.g, m.value.b); }
    void visitColor(kx::KXCType<kx::Color>& m) override { colour(m.value.r, m.value.g, m.value.b); }
    void visitVec3(kx::KXCType<kx::Vec3<float>>& m) override {
        VFnNumericAttribute num;
        const VObject attribute = num.createPoint(name, name, &status);
        if (status) status = num.setDefault(m.value.x, m.value.y, m.value.z);
        add(attribute);
    }
    void visitMtx4(kx::KXCType<kx::Mtx4<float>>&) override { unexpected(); }
    void visitComplex(kx::KXCComplexType&) override { unexpected(); }
    void visitList(kx::KXCTypeVector&) override { unexpected(); }
    void visitVec2f(kx::KXCType<kx::Vec2<float>>&) override { unexpected(); }
    void visitVec2i(kx::KXCType<kx::Vec2<int>>&) override { unexpected(); }

    void number(int type, double value) {
        VFnNumericAttribute num;
        add(num.create(name, name, type, value, &status));
    }

private:
    void colour(float r, float g, float b) {
        VFnNumericAttribute num;
        const VObject attribute = num.createColor(name, name, &status);
        if (status) status = num.setDefault(r, g, b);
        if (status) status = num.setUsedAsColor(true);
        add(attribute);
    }
    void add(const VObject& attribute) {
        if (status) status = VPxNode::addAttribute(attribute);
    }
    void unexpected() { status = VStatus(VStatus::kInvalidParameter, std::string("no attribute kind for ") + name); }

    const char* name;
};

// The provisional options node: the attributes the readers name, made from
// the settings records. Where the attribute and the member share a name the
// member gives both; the other rows name their member or their kind.
class OptionsNode : public VPxNode {
public:
    static void* creator() { return new OptionsNode; }
    static VStatus initialize() {
        const kx::AASettings aa;
        const kx::ADSSettings ads;
        const kx::RenderSettings render;
        const kx::FrameSettings frame;
        const kx::TextureCacheSettings cache;
        const kx::GISettings gi;
        const kx::EnvironmentSettings env;
        const kx::OutputVerbosityBase& verbosity = frame.outputVerbosity;
        const struct Row {
            const char* attribute;
            const kx::KXCTypeBase& member;
        } renamed[] = {
            {"aaMinSampleRate", aa.minSampleRate},       {"aaMaxSampleRate", aa.maxSampleRate},
            {"aaContrast", aa.contrast},                 {"aaDiagnose", aa.diagnose},
            {"aaHardEdges", aa.hardEdges},               {"aaClamp", aa.clamp},
            {"aaMinValue", aa.minValue},                 {"aaMaxValue", aa.maxValue},
            {"aaFilter", aa.filter},                     {"rtAlgorithm", ads.adsAlgorithm},
            {"recursionDepth", ads.gridMaxDepth},        {"recursionThreshold", ads.gridThreshold},
            {"rtMaxRayDepth", render.maxRayDepth},       {"rtReflections", render.reflectionDepth},
            {"rtRefractions", render.refractionDepth},   {"rtShadows", render.shadowDepth},
            {"rtGITransparency", render.giTransparencyDepth}, {"rtBias", render.bias},
            {"rtMinShadowRays", render.minShadowRays},   {"preMultiply", frame.premultiply},
            {"preMultiplyThreshold", frame.premultiplyThreshold},
            {"outputCorrection", frame.outputCorrection.colorCorrection},
            {"gammaOutput", frame.outputCorrection.gamma},
            {"enableTextureCache", cache.enable},        {"readOnlyCache", cache.readOnly},
            {"textureTileSize", cache.tileSize},         {"textureCacheSize", cache.cacheSize},
            {"minimumTextureSize", cache.minSize},       {"textureCompressionType", cache.compressionType},
            {"textureCacheDirectory", cache.path},       {"giEnvironmentPrimaryScale", env.giPrimaryScale},
            {"giEnvironmentSecondaryScale", env.giSecondaryScale}, {"skyLightShader", env.skyLightColor},
        };
        const kx::KXCTypeBase* same[] = {
            &ads.memLimitEnabled, &ads.memLimit, &ads.useSSE, &render.ignoreLightLinks, &render.tsOddUVFlipping,
            &render.tsVertexOrthogonalization, &render.tsVertexNormalization,
            &render.tsIntersectionOrthogonalization, &render.tsIntersectionNormalization,
            &render.vertexMergeThreshold, &verbosity.debugPrint, &verbosity.verbosePrint, &verbosity.progressPrint,
            &verbosity.warningPrint, &verbosity.infoPrint, &verbosity.benchmarkPrint, &verbosity.errorPrint,
            &verbosity.debugFile, &frame.tileScheme, &frame.dither, &frame.imageFormat, &frame.autoThreads,
            &frame.renderThreads, &env.rtEnvironment, &env.rtEnvironmentIntensity, &env.rtEnvironmentEye,
            &env.rtEnvironmentRefl, &env.rtEnvironmentRefr, &env.giEnvironment, &env.giEnvironmentIntensity,
            &env.iblImageFile, &env.iblSwapYZ, &env.iblSpecularBoost, &env.iblTurnDome, &env.iblEmitLight,
            &env.iblEmitDiffuse, &env.iblEmitSpecular, &env.iblSamples, &env.iblIntensity, &env.iblShadows,
            &env.iblBandingVsNoise, &env.iblEmitPhotons, &env.iblGlobalPhotons, &env.iblCausticsPhotons,
            &env.iblPhotonEnergy, &env.iblGIEnvBlur,
        };
        // Options the readers take with fixed defaults, or in another kind
        // than their member's.
        const struct Number {
            const char* attribute;
            int type;
            double value;
        } numbers[] = {
            {"aaFilterSizeX", VFnNumericData::kFloat, aa.filterSize.value.x},
            {"aaFilterSizeY", VFnNumericData::kFloat, aa.filterSize.value.y},
            {"useInstancing", VFnNumericData::kBoolean, 1},
            {"rtQualityLimits", VFnNumericData::kBoolean, 0},
            {"rtMaxShadowRays", VFnNumericData::kInt, 2147483647},
            {"rtMaxGlossyRays", VFnNumericData::kInt, 2147483647},
            {"tileSize", VFnNumericData::kInt, 5},
            {"inputGammaCorrection", VFnNumericData::kBoolean, 0},
            {"gammaInput", VFnNumericData::kFloat, 1},
            {"globalPhotonMapOverrideMinDepth", VFnNumericData::kInt, 0},
            {"dynamicPhotonMapSHBands", VFnNumericData::kFloat, double(gi.dynamicPhotonMapSHBands.value)},
            {"dynamicPhotonMapSHGatherCells", VFnNumericData::kFloat, double(gi.dynamicPhotonMapSHGatherCells.value)},
        };
        // Every GI member is an attribute of its own name but these.
        const std::set<std::string> giSkipped = {
            "frame", "ignoreNonDiffuse", "causticsPhotonMapPhotons", "causticsPhotonMapFilterKernel",
            "globalPhotonMapPhotons", "dynamicPhotonMapPhotons", "ptNormalThreshold", "ptDiffuseIllum",
            "ptSpecularIllum", "ptTransmissiveIllum", "globalPhotonMapOverrideMinDepth", "dynamicPhotonMapSHBands",
            "dynamicPhotonMapSHGatherCells"};

        auto make = [](const char* attribute, const kx::KXCTypeBase& member) {
            AttributeMaker maker(attribute);
            const_cast<kx::KXCTypeBase&>(member).accept(maker);
            return maker.status;
        };
        for (const Row& row : renamed)
            if (VStatus s = make(row.attribute, row.member); !s) return s;
        for (const kx::KXCTypeBase* member : same)
            if (VStatus s = make(member->getName().c_str(), *member); !s) return s;
        for (const auto& [name, member] : gi.getMembers())
            if (!giSkipped.count(name))
                if (VStatus s = make(name.c_str(), *member); !s) return s;
        for (const Number& n : numbers) {
            AttributeMaker maker(n.attribute);
            maker.number(n.type, n.value);
            if (!maker.status) return maker.status;
        }
        return VStatus::kSuccess;
    }
};

// Host entry points turn exceptions into a failed status.
template <class Body>
VStatus guarded(const char* command, Body body) {
    try {
        return body();
    } catch (const std::exception& e) {
        VGlobal::displayError(VString(std::string(command) + ": " + e.what()));
        return VStatus::kFailure;
    }
}

// The shading engine of one shape path by the query its surface kind uses.
VObject shadingGroupOf(const VDagPath& path) {
    const unsigned instance = path.instanceNumber();
    if (path.hasFn(VFn::kMesh)) return kx::findMeshShadingGroup(VFnMesh(path), instance);
    if (path.hasFn(VFn::kSubdiv)) return kx::findSubdivShadingGroup(VFnSubd(path), instance);
    return kx::findInstanceShadingGroup(VFnDagNode(path), instance);
}

class QuerySceneCommand : public VPxCommand {
public:
    static void* creator() { return new QuerySceneCommand; }
    VStatus doIt(const VArgList&) override {
        return guarded("queryScene", [] {
            VObject options;
            printMessage(kx::INFO, kx::kChannelGeneral, "options node %s",
                         kx::findOptionsNode(options) ? "found" : "missing");
            for (VItDag it(VItDag::kDepthFirst); !it.isDone(); (void)it.next()) {
                VDagPath path;
                (void)it.getPath(path);
                if (!path.hasFn(VFn::kMesh) && !path.hasFn(VFn::kNurbsSurface) && !path.hasFn(VFn::kSubdiv)) continue;
                const kx::RenderStats stats = kx::readRenderStats(VFnDagNode(path));
                const VObject group = shadingGroupOf(path);
                const std::string groupName = group.isNull() ? "none" : VFnDependencyNode(group).name().str();
                printMessage(kx::INFO, kx::kChannelGeneral, "%s flags 0x%05X visible %d shadingGroup %s",
                             path.fullPathName().asChar(), stats.flags, kx::isPathVisible(path) ? 1 : 0,
                             groupName.c_str());
            }
            return VStatus(VStatus::kSuccess);
        });
    }
};

class QueryRenderScriptCommand : public VPxCommand {
public:
    static void* creator() { return new QueryRenderScriptCommand; }
    VStatus doIt(const VArgList& args) override {
        return guarded("queryRenderScript", [&] {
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
            auto report = [](const char* reader, bool answer, const kx::KXCComplexType& record) {
                const std::string text =
                    std::string(reader) + " " + (answer ? "true" : "false") + "\n" + testsupport::settingsListing(record);
                std::fputs(text.c_str(), stdout);
                std::fflush(stdout);
            };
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
    std::snprintf(text, sizeof(text), "%.4f", std::fabs(value) < 5e-5f ? 0.0f : value);
    return text;
}

std::string channelKind(const kx::ShaderChannel& channel) {
    if (const auto* reference = dynamic_cast<const kx::ReferenceChannel*>(&channel))
        return "reference " + reference->getBlockName() + "." + reference->getOutputName();
    if (dynamic_cast<const kx::ConstantChannel*>(&channel)) return "constant";
    if (dynamic_cast<const kx::ImplicitChannel*>(&channel)) return "implicit";
    if (dynamic_cast<const kx::VexaNormalProxyChannel*>(&channel)) return "normal proxy";
    if (const auto* group = dynamic_cast<const kx::ChannelGroup*>(&channel))
        return (dynamic_cast<const kx::ArrayChannel*>(&channel) ? "array of " : "compound of ") +
               std::to_string(group->size());
    return "override";
}

// The value of an output node by its type.
std::string valueText(const kx::ShaderNode& node, kx::ShaderContext& context) {
    std::string text;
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
        for (int i = 0; i < 16; ++i) text += (i ? " " : "") + number(m.m[i]);
        return text;
    }
    case kx::ShaderTypeString: return node.calcString(context);
    default: return "(" + node.getType().toString() + ")";
    }
}

class QueryShadingCommand : public VPxCommand {
public:
    static void* creator() { return new QueryShadingCommand; }
    VStatus doIt(const VArgList& args) override {
        return guarded("queryShading", [&] {
            std::vector<std::string> outputs;
            std::vector<float> distances;
            bool atDistances = false;
            for (unsigned i = 1; i < args.length(); ++i) {
                const std::string word = args.asString(i).str();
                if (word == "at") atDistances = true;
                else if (atDistances) distances.push_back(std::strtof(word.c_str(), nullptr));
                else outputs.push_back(word);
            }
            if (args.length() < 2 || outputs.empty() || distances.empty()) {
                displayError("queryShading: <node> <output>... at <distance>... expected");
                return VStatus(VStatus::kInvalidParameter);
            }
            kx::registerImplicitValues();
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
            for (const kx::ShaderChannel* channel : block->getChannels())
                text += "channel " + channel->getName() + ": " + channelKind(*channel) + " " +
                        channel->getType().toString() + "\n";
            for (float distance : distances) {
                kx::Intersection hit;
                hit.position = kx::Vec3<float>(0.0f, 0.0f, 5.0f - distance);
                hit.normal = hit.geometricNormal = kx::Vec3<float>(0, 0, 1);
                hit.distance = distance;
                hit.flags = kx::Intersection::kFlagValid;
                kx::Ray ray;
                ray.origin = kx::Vec3<float>(0.0f, 0.0f, 5.0f);
                ray.direction = kx::Vec3<float>(0, 0, -1);
                kx::ShaderContext context(&hit, &ray, nullptr);
                for (const std::string& output : outputs) {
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
                const kx::ShaderBlock* block = converter.findBlock(name);
                if (!block) {
                    text += "block " + name + ": not converted\n";
                    continue;
                }
                text += "block " + name + " code " + std::to_string(block->getTypeCode()) + "\n";
                for (const kx::ShaderChannel* channel : block->getChannels())
                    if (const auto* reference = dynamic_cast<const kx::ReferenceChannel*>(channel))
                        text += "  " + channel->getName() + " <- " + reference->getBlockName() + "." +
                                reference->getOutputName() +
                                (reference->getBlock() == converter.findBlock(reference->getBlockName())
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
            translator.materialConverter = &materials;
            kx::EnvironmentSettings environment;
            kx::FrameSettings frame;
            (void)kx::readEnvironmentOptions(environment);
            std::string text;
            char line[256];
            for (unsigned i = 0; i < args.length(); ++i) {
                const std::string name = args.asString(i).str();
                VDagPathArray paths;
                if (!kx::findShapePaths(name, paths, false) || paths.length() == 0) continue;
                const VDagPath& path = paths[0];
                if (path.node().hasFn(VFn::kCamera)) {
                    const std::unique_ptr<kx::Camera> camera = translator.convertCamera(environment, frame, path);
                    if (dynamic_cast<const kx::OrthoCamera*>(camera.get())) {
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
                    continue;
                }
                VFnMesh mesh(path);
                VObjectArray groups;
                VIntArray groupOfPolygon;
                (void)mesh.getConnectedShaders(0, groups, groupOfPolygon);
                VStringArray sets;
                (void)mesh.getUVSetNames(sets);
                VFloatVectorArray normals;
                (void)mesh.getNormals(normals);
                kx::PolygonFeed feed{&mesh, 0, &sets, &normals, nullptr};
                text += "mesh " + name + "\n";
                for (VItMeshPolygon polygon(path); !polygon.isDone(); polygon.next()) {
                    const int p = polygon.index();
                    const int group = p < static_cast<int>(groupOfPolygon.length()) ? groupOfPolygon[static_cast<unsigned>(p)] : -1;
                    const kx::MaterialInterface* material =
                        group >= 0 ? materials.getMaterial(VFnDependencyNode(groups[static_cast<unsigned>(group)]).name().str())
                                   : materials.getMaterial("nullMaterialInterface");
                    kx::addPolygonTriangles(feed, polygon,
                                            [&](const kx::Vec3<float>[3], const kx::Vec3<float>[3],
                                                const kx::Vec2<float>* uvs, const kx::Color*, const int32_t* ids) {
                                                std::snprintf(line, sizeof line, "  triangle %d %d %d %s", ids[0],
                                                              ids[1], ids[2],
                                                              material ? material->name.c_str() : "(none)");
                                                text += line;
                                                for (unsigned s = 0; s < sets.length(); ++s) {
                                                    text += " |";
                                                    for (unsigned c = 0; c < 3; ++c) {
                                                        const kx::Vec2<float>& uv = uvs[3 * s + c];
                                                        std::snprintf(line, sizeof line, " (%.2f, %.2f)",
                                                                      static_cast<double>(uv.x),
                                                                      static_cast<double>(uv.y));
                                                        text += line;
                                                    }
                                                }
                                                text += "\n";
                                            });
                    feed.faceVertexOffset += static_cast<int>(polygon.polygonVertexCount());
                }
            }
            std::fputs(text.c_str(), stdout);
            std::fflush(stdout);
            return VStatus(VStatus::kSuccess);
        });
    }
};

class QueryLightCommand : public VPxCommand {
public:
    static void* creator() { return new QueryLightCommand; }
    VStatus doIt(const VArgList& args) override {
        return guarded("queryLight", [&] {
            std::vector<kx::Vec3<float>> points;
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
            if (!block || !block->link()) {
                displayError(VString("queryLight: " + name + " does not link"));
                return VStatus(VStatus::kFailure);
            }
            kx::ShaderContext zero = kx::ShaderContext::makeZeroContext();
            const kx::Mtx4<float> toWorld = block->getOutputNode("worldMatrix")->calcMatrix(zero);
            const kx::Mtx4<float> toLight = block->getOutputNode("worldInverseMatrix")->calcMatrix(zero);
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

const VTypeId kOptionsNodeId(kx::kOptionsNodeTypeId);
// A node type of the renderer's own that converts as a plain block, without a
// message; registered bare, since only its type name matters here.
const VTypeId kBakeVisualizerId(kx::kOptionsNodeTypeId + 1);

class BakeVisualizerNode : public VPxNode {
public:
    static void* creator() { return new BakeVisualizerNode; }
};

// The plug-in object the host handed to initializePlugin.
VObject thePlugin;

VStatus initializeBareOptionsNode() { return VStatus::kSuccess; }

class QueryOptionsTypeCommand : public VPxCommand {
public:
    static void* creator() { return new QueryOptionsTypeCommand; }
    VStatus doIt(const VArgList& args) override {
        return guarded("queryOptionsType", [&] {
            const std::string which = args.length() == 1 ? args.asString(0).str() : std::string();
            if (which != "bare" && which != "full") {
                displayError("queryOptionsType: bare or full expected");
                return VStatus(VStatus::kInvalidParameter);
            }
            VFnPlugin plugin(thePlugin);
            VStatus s = plugin.deregisterNode(kOptionsNodeId);
            if (!s) return s;
            return plugin.registerNode("kxrOptionsNode", kOptionsNodeId, OptionsNode::creator,
                                       which == "bare" ? initializeBareOptionsNode : OptionsNode::initialize);
        });
    }
};

} // namespace

#if defined(__clang__)
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif

extern "C" __attribute__((visibility("default"))) VStatus initializePlugin(VObject object) {
    VStatus s;
    VFnPlugin plugin(object, "Nimbal query tests", "1.0", "Any", &s);
    if (!s) return s;
    s = VGlobal::sourceFile(plugin.loadPath() + VString("/scripts/kxrStartup.vel"));
    if (!s) return s;
    s = plugin.registerNode("kxrOptionsNode", kOptionsNodeId, OptionsNode::creator, OptionsNode::initialize);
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
    thePlugin = object;
    return plugin.registerCommand("queryRenderScript", QueryRenderScriptCommand::creator);
}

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
    return plugin.deregisterNode(kOptionsNodeId);
}
