// libFuzzer entry: the plug-in loaded into the host library in this process,
// and each input read as a few steps on a small scene: options-node values
// set at their limits, and calls of the plug-in's commands with flag lines
// built from the syntax each command registered, every argument taken from a
// table of edge values of its type (or left out, or of the wrong type).
#include "HostFuzzSupport.h"

#include "vexa/VAttributes.h"
#include "vexa/VNodes.h"
#include "vexa/VSelection.h"
#include "vexahost/PluginCommands.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A small scene: two meshes with UVs under lambert shaders, a camera, a
// light and the options node, rendered at 8 x 6 on one thread. The default
// camera is not renderable: each batch render translates the scene once,
// which is most of a run's time.
constexpr const char* kScene = R"(
setAttr defaultResolution.width 8;
setAttr defaultResolution.height 6;
createNode transform -n cam;
setAttr cam.translate 0 1 6;
createNode camera -n camShape -p cam;
setAttr camShape.renderable 1;
setAttr perspShape.renderable 0;
polySphere -r 1 -sx 6 -sy 4 -n ball;
polyCube -w 1 -h 1 -d 1 -n box;
setAttr box.translate 2 0 0;
createNode lambert -n ballMat;
sets -renderable true -noSurfaceShader true -empty -name ballSG;
connectAttr ballMat.outColor ballSG.surfaceShader;
sets -fe ballSG ballShape;
createNode directionalLight -n sunShape;
createNode kxrOptionsNode -n NimbalRenderOptions;
setAttr NimbalRenderOptions.autoThreads 0;
setAttr NimbalRenderOptions.renderThreads 1;
)";

// Edge values of each argument kind, as VEL text.
const std::vector<std::string> kIntegers = {"0", "1", "-1", "2", "16", "255", "65536", "2147483647", "-2147483648",
                                            "4294967295", "1000000000", "9223372036854775807", "-9223372036854775808"};
const std::vector<std::string> kFloats = {"0", "1", "-1", "0.5", "1e-30", "16", "1e5", "1e9", "3.4e38", "-3.4e38",
                                          "1e308", "-1e308", "1e-320"};
const std::vector<std::string> kBooleans = {"0", "1", "true", "false", "on", "off", "2", "-1"};
const std::vector<std::string> kStrings = {"\"\"", "ball", "ballShape", "box", "boxShape", "cam", "camShape",
                                           "ballMat", "ballSG", "sunShape", "NimbalRenderOptions", "defaultRenderLayer",
                                           "persp", "\"noSuch\"", "\"map1\"", "\"out.png\"", "\"sub/\"", "\"/\"",
                                           "\"..\"", "\"$s_$p.$e\"", "\"%s%n%x\"", "\"a\\\"b\"", "\"ball.f[0:3]\"",
                                           "\"" + std::string(300, 'x') + "\""};
// What a value of the wrong kind looks like.
const std::vector<std::string> kWrong = {"abc", "\"\"", "-", "1 2 3", "nan", "inf"};

// The input, read a byte at a time; zeros once it is used up.
class Bytes {
public:
    Bytes(const uint8_t* data, size_t size) : data(data), size(size) {}
    bool empty() const { return at >= size; }
    unsigned next() { return at < size ? data[at++] : 0u; }
    template <typename T> const T& pick(const std::vector<T>& list) { return list[next() % list.size()]; }

private:
    const uint8_t* data;
    size_t size;
    size_t at = 0;
};

// A numeric attribute of the options node and the values at its limits.
struct Limits {
    std::string name;
    std::vector<double> values;
};

// The options node's numeric attributes with their hard and soft limits,
// read once from a node made in the first scene.
const std::vector<Limits>& optionLimits() {
    static const std::vector<Limits> limits = [] {
        std::vector<Limits> out;
        VSelectionList list;
        if (!list.add("NimbalRenderOptions")) return out;
        VObject node;
        if (!list.getDependNode(0, node)) return out;
        VFnDependencyNode fn(node);
        for (unsigned i = 0; i < fn.attributeCount(); ++i) {
            VStatus status;
            VFnNumericAttribute attribute(fn.attribute(i), &status);
            if (!status) continue;
            Limits row{attribute.name().str(), {0.0, 1.0}};
            double value = 0;
            if (attribute.hasMin() && attribute.getMin(value)) row.values.push_back(value);
            if (attribute.hasMax() && attribute.getMax(value)) row.values.push_back(value);
            if (attribute.hasSoftMin() && attribute.getSoftMin(value)) row.values.push_back(value);
            if (attribute.hasSoftMax() && attribute.getSoftMax(value)) row.values.push_back(value);
            out.push_back(std::move(row));
        }
        return out;
    }();
    return limits;
}

std::string numberText(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// One argument of `type`: mostly an edge value of its kind, sometimes one
// of another kind.
std::string argument(VSyntax::ArgType type, Bytes& in) {
    const unsigned choice = in.next();
    if (choice % 16 == 15) return in.pick(kWrong);
    switch (type) {
    case VSyntax::kBoolean: return in.pick(kBooleans);
    case VSyntax::kLong:
    case VSyntax::kUnsigned: return in.pick(kIntegers);
    case VSyntax::kDouble:
    case VSyntax::kDistance:
    case VSyntax::kAngle:
    case VSyntax::kTime: return in.pick(kFloats);
    default: return in.pick(kStrings);
    }
}

// A command line of `command`: up to seven flags of its syntax with their
// arguments (the last one's sometimes cut short), then its own arguments
// and objects.
std::string commandLine(const vexahost::PluginCommand& command, Bytes& in) {
    const VSyntax& syntax = command.syntax;
    std::string line = command.name;
    std::vector<std::string> extra;
    if (syntax.queryEnabled()) extra.push_back("-q");
    if (syntax.editEnabled()) extra.push_back("-e");
    const size_t flags = in.next() % 8;
    for (size_t f = 0; f < flags && !syntax.flags().empty(); ++f) {
        const unsigned which = in.next();
        if (which % 32 == 31 && !extra.empty()) {
            line += " " + in.pick(extra);
            continue;
        }
        const VSyntax::Flag& flag = syntax.flags()[(which >> 1) % syntax.flags().size()];
        // The syntax keeps its flag names without their dash.
        line += " -" + ((which & 1) ? flag.longName : flag.shortName);
        const bool cut = in.next() % 16 == 15;
        for (size_t a = 0; a < flag.types.size(); ++a) {
            if (flag.types[a] == VSyntax::kNoArg) break;
            if (cut && a + 1 == flag.types.size()) break;
            line += " " + argument(flag.types[a], in);
        }
    }
    for (VSyntax::ArgType type : syntax.args()) line += " " + argument(type, in);
    if (syntax.objectType() != VSyntax::kNone) {
        const size_t objects = in.next() % 3;
        for (size_t o = 0; o < objects; ++o) line += " " + in.pick(kStrings);
    }
    return line + ";";
}

const std::vector<vexahost::PluginCommand>& commands() {
    static const std::vector<vexahost::PluginCommand> list = vexahost::pluginCommands();
    return list;
}

// The plug-in, loaded once per process into the scratch session.
bool pluginReady() {
    static const bool ready = [] {
        if (!hostfuzz::sessionReady()) return false;
        // Kept loaded for the process and never unloaded: at exit the
        // library's own statics are gone before a static here would unload it.
        static vexahost::LoadedPlugin& plugin = *new vexahost::LoadedPlugin;
        // $NIMBAL_FUZZ_PLUGIN names another build of the library to drive.
        const char* other = std::getenv("NIMBAL_FUZZ_PLUGIN");
        const std::string path = other && *other ? other : NIMBAL_PLUGIN;
        std::string error;
        if (!plugin.load(path, error)) {
            std::fprintf(stderr, "plugin_commands_fuzzer: %s\n", error.c_str());
            return false;
        }
        return !commands().empty();
    }();
    return ready;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    hostfuzz::absoluteArguments(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!pluginReady()) return 0;
    (void)vexahost::Session::run(kScene);
    Bytes in(data, size);
    for (int step = 0; step < 6 && !in.empty(); ++step) {
        const unsigned kind = in.next();
        const std::vector<Limits>& limits = optionLimits();
        if (kind % 4 == 3 && !limits.empty()) {
            const Limits& row = limits[(in.next() << 8 | in.next()) % limits.size()];
            (void)vexahost::Session::run("setAttr NimbalRenderOptions." + row.name + " " +
                                         numberText(in.pick(row.values)) + ";");
            continue;
        }
        (void)vexahost::Session::run(commandLine(commands()[in.next() % commands().size()], in));
    }
    hostfuzz::undoRun();
    return 0;
}
