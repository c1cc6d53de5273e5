// The vertex bake's flags against the host in process: one bake layer's
// flag line as a settings dump, by long and by short names, the flags that
// share a short name, the bounds read only with their switch, and the
// refusal without a target.
#include "plugin/commands/VertexBakeCommand.h"

#include "BakeSettingsDump.h"
#include "HostTestSupport.h"

#include "support/CapturedOutput.h"

#include <vexa/VCommands.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using baketest::dumpChanges;
using baketest::hostMessages;
using vexahost::HostMessage;
using vexahost::Session;

// Writes the command's settings as text by comparing each group with a default-constructed one, so
// a value equal to its default leaves no line. The order of the calls fixes the order of the
// groups in the expected dumps. The bake layer and pass lines are written even when empty: a
// command without either ends in "bakeLayer = " and "passes =".
std::string dumpOf(const kx::kxrVertexBakeCmd& command) {
    const kx::SurfaceTransferSettings surfaceTransfer;
    const kx::VertexBakeSettings vertex;
    const kx::RenderSettings render;
    const kx::FrameSettings frame;
    const kx::RenderComponents components;
    std::string out;
    dumpChanges(command.surfaceTransferSettings(), &surfaceTransfer, "surfaceTransfer", out);
    dumpChanges(command.vertexBakeSettings(), &vertex, "vertex", out);
    dumpChanges(command.renderSettings(), &render, "render", out);
    dumpChanges(command.frameSettings(), &frame, "frame", out);
    dumpChanges(command.components(), &components, "components", out);
    out += "bakeLayer = " + command.bakeLayerName() + "\npasses =";
    // The command arrives as const, and the cast is there only to call passTable(); the loop just
    // reads the names.
    for (const auto& [name, pass] : const_cast<kx::kxrVertexBakeCmd&>(command).passTable().getPasses())
        out += " " + name;
    return out + "\n";
}

// Builds the small scene that the flag lines refer to: a camera shape under its transform, and
// four transforms that serve as targets, source and envelope. The dumps show surfaces by path, so
// pLow1 on the flag line becomes |pLow1.
class VertexBakeFlags : public hosttest::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        vel("createNode transform -n bakeCam; createNode camera -n bakeCamShape -p bakeCam;"
            "createNode transform -n pLow1; createNode transform -n pHigh1; createNode transform -n pCage1;"
            "createNode transform -n pCube1;");
    }
    // The dump of a command that read `args`, which must be accepted.
    std::string read(const std::vector<std::string>& args) {
        // A fresh command for each call keeps one case's settings out of the next. The check is an
        // EXPECT because an ASSERT can't be used in a function that returns a value, so a refused
        // line is still dumped.
        kx::kxrVertexBakeCmd command;
        bool accepted = false;
        (void)testsupport::captureOutput([&] { accepted = command.readArguments(VArgList(args)); });
        EXPECT_TRUE(accepted);
        return dumpOf(command);
    }
};

// A bake layer's line: (short, long, values) in the scripts' order. The
// second flags of "-sm" and "-fls" have only their long names.
struct Arg {
    const char* shortName;
    const char* longName;
    std::vector<std::string> values;
};

// Order matters for the surfaces: -s and -e belong to the target before them, so pHigh1 and pCage1
// go to pLow1, while pCube1, named afterwards, gets neither. The short names of the alpha bounds
// run crosswise, -amx for alphaMin and -amn for alphaMax, so 0.2 ends up as the fourth value of
// colorMin and 0.8 as that of colorMax.
const std::vector<Arg> kBakeLayerLine = {
    {"-t", "-target", {"pLow1"}}, {"-s", "-source", {"pHigh1"}}, {"-e", "-envelope", {"pCage1"}},
    {"-t", "-target", {"pCube1"}},
    {"-fr", "-frontRange", {"2.5"}}, {"-br", "-backRange", {"0.5"}}, {"-fb", "-frontBias", {"0.01"}},
    {"-bb", "-backBias", {"0.02"}}, {"-sm", "-selectionMode", {"1"}}, {"-trs", "-transferSpace", {"0"}},
    {"-mm", "-mismatchMode", {"0"}}, {"-em", "-envelopeMode", {"3"}}, {"-iin", "-ignoreInconsistentNormals", {"0"}},
    {"-ctra", "-considerTransparency", {"1"}}, {"-trat", "-transparencyThreshold", {"0.25"}},
    {"-c", "-camera", {"bakeCam"}}, {"-nd", "-normalDirection", {"2"}}, {"-sh", "-shadows", {"1"}},
    {"-or", "-orthoRefl", {"0"}}, {"-vd", "-viewDependent", {"1"}}, {"-alp", "-alpha", {"0"}},
    {"-bgc", "-backgroundColor", {"1", "0.5", "0"}}, {"-f", "-frame", {"12"}}, {"-l", "-layer", {"bakeRL"}},
    {"-bl", "-bakeLayer", {"kxrBakeLayer1"}}, {"-samplingMode", "-samplingMode", {"0"}},
    {"-mns", "-minSamples", {"4"}}, {"-mxs", "-maxSamples", {"16"}}, {"-vb", "-vertexBias", {"0.01"}},
    {"-scs", "-saveToColorSet", {"1"}}, {"-ocs", "-overwriteColorSet", {"0"}}, {"-cs", "-colorSet", {"vb_$p"}},
    {"-sf", "-saveToFile", {"1"}}, {"-d", "-directory", {"D:/bake"}}, {"-fn", "-fileName", {"$s_$p.xml"}},
    {"-ub", "-useBlending", {"2"}}, {"-rb", "-rgbBlend", {"3"}}, {"-ab", "-alphaBlend", {"5"}},
    {"-rs", "-rgbScale", {"2"}}, {"-as", "-alphaScale", {"0.5"}}, {"-cl", "-clamp", {"1"}},
    {"-rmn", "-rgbMin", {"0", "0.1", "0.2"}}, {"-rmx", "-rgbMax", {"0.9", "1", "1"}},
    {"-amx", "-alphaMin", {"0.2"}}, {"-amn", "-alphaMax", {"0.8"}}, {"-fl", "-filter", {"1"}},
    {"-flz", "-filterSize", {"0.1"}}, {"-fls", "-filterShape", {"1.5"}}, {"-fln", "-filterNormalDev", {"12"}},
    {"-fullShading", "-fullShading", {"1"}}, {"-alb", "-albedo", {"1"}}, {"-cu", "-custom", {"1"}},
    {"-cus", "-customShader", {"occShader"}}, {"-rnm", "-rnm", {"1"}}, {"-rst", "-rnmSampleType", {"2"}},
    {"-rnms", "-rnmSamples", {"64"}},
};

// Flattens the table into the token list a command receives, each flag followed directly by its
// own values. Entries keep their order, which the surface flags depend on.
std::vector<std::string> lineOf(const std::vector<Arg>& line, bool shortNames) {
    std::vector<std::string> tokens;
    for (const Arg& a : line) {
        tokens.emplace_back(shortNames ? a.shortName : a.longName);
        tokens.insert(tokens.end(), a.values.begin(), a.values.end());
    }
    return tokens;
}

// What kBakeLayerLine must read as, whichever spelling is used. Numbers for modes appear by name,
// so -em 3 is InsideFirst and -nd 2 is Camera. Some lines combine flags: -cu with -cus gives
// customPasses[0], and -rnm 1 puts tpRnm among the passes. -scs 1 leaves no line, because the dump
// holds only differences from the defaults. The comparison is exact, so a changed default can add
// or remove lines here.
const char* const kBakeLayerDump = R"(surfaceTransfer.backBias = 0.02
surfaceTransfer.backRange = 0.5
surfaceTransfer.considerTransparency = 1
surfaceTransfer.envelopeMode = InsideFirst
surfaceTransfer.frontBias = 0.01
surfaceTransfer.frontRange = 2.5
surfaceTransfer.ignoreInconsistentNormals = 0
surfaceTransfer.mismatchMode = Background
surfaceTransfer.selectionMode = Normal
surfaceTransfer.targets[0].targetSurfaces[0].envelopeSurfaces[0] = |pCage1
surfaceTransfer.targets[0].targetSurfaces[0].sourceSurfaces[0] = |pHigh1
surfaceTransfer.targets[0].targetSurfaces[0].target = |pLow1
surfaceTransfer.targets[0].targetSurfaces[1].target = |pCube1
surfaceTransfer.transferSpace = ObjectSpace
surfaceTransfer.transparencyThreshold = 0.25
surfaceTransfer.usingEnvelopes = 1
vertex.VertexBakeSamplingOptions.MaxSamples = 16
vertex.VertexBakeSamplingOptions.MinSamples = 4
vertex.VertexBakeSamplingOptions.Type = PerVertex
vertex.alpha = 0
vertex.alphaBlend = 5
vertex.alphaScale = 0.5
vertex.bgColor = (1.0000, 0.5000, 0.0000, 0.0000)
vertex.clamp = 1
vertex.colorMax = (0.9000, 1.0000, 1.0000, 0.8000)
vertex.colorMin = (0.0000, 0.1000, 0.2000, 0.2000)
vertex.colorSet = vb_$p
vertex.directory = D:/bake/
vertex.fileName = $s_$p.xml
vertex.filter = 1
vertex.filterNormalDev = 12
vertex.filterShape = 1.5
vertex.filterSize = 0.1
vertex.normalDirection = Camera
vertex.orthoRefl = 0
vertex.overwriteColorSet = 0
vertex.rgbBlend = 3
vertex.rgbScale = 2
vertex.saveToFile = 1
vertex.shadows = 1
vertex.useBlending = 2
vertex.vertexBias = 0.01
vertex.viewDependent = 1
render.frame = 12
render.renderLayer = bakeRL
frame.cameraName = bakeCam
frame.depthChannel = 0
components.albedo = 1
components.customPasses[0] = occShader
components.fullShading = 1
bakeLayer = kxrBakeLayer1
passes = tpRnm
)";

TEST_F(VertexBakeFlags, BakeLayerLineReadsIntoTheSettingsByLongOrShortNames) {
    for (const bool shortNames : {false, true}) {
        SCOPED_TRACE(shortNames ? "short names" : "long names");
        // Clears the messages left by the scene setup or the previous spelling, so that the two
        // empty checks below speak for this pass alone.
        Session::clearRecords();
        kx::kxrVertexBakeCmd command;
        ASSERT_TRUE(command.readArguments(VArgList(lineOf(kBakeLayerLine, shortNames))));
        EXPECT_EQ(dumpOf(command), kBakeLayerDump);
        EXPECT_TRUE(hostMessages(HostMessage::kError).empty());
        // The dump alone wouldn't show a flag that was read but complained about, so the line must
        // also pass without a warning.
        EXPECT_TRUE(hostMessages(HostMessage::kWarning).empty());
    }
}

// One short flag line and its effect. The name goes into the failure trace, and an empty dump
// means that the flags must change nothing.
struct FlagCase {
    const char* name;
    std::vector<std::string> args; // after "-t pCube1"
    std::string dump;               // the lines that differ from the defaults, targets left out
};

TEST_F(VertexBakeFlags, SharedShortNamesSwitchedBoundsAndSampleCounts) {
    // With a minimum of 12 and a maximum of 4, the maximum is raised, so both read 12. Clamp
    // bounds count only with -cl, and filter values only with -fl. With -cl and just the rgb
    // minimum, the alpha minimum stays 0 and colorMax keeps its default, hence no line for it. In
    // the last case the second -t becomes targetSurfaces[1] of the same targets[0], and the
    // envelope goes to that later surface, not to pCube1.
    const std::vector<FlagCase> cases = {
        {"max samples raised to min", {"-mns", "12", "-mxs", "4"}, "vertex.VertexBakeSamplingOptions.MaxSamples = 12\nvertex.VertexBakeSamplingOptions.MinSamples = 12\n"},
        {"bounds without -cl are not read", {"-rmn", "0.1", "0.1", "0.1", "-amx", "0.2", "-rmx", "0", "0", "0"}, ""},
        {"-cl with the rgb minimum alone", {"-cl", "1", "-rmn", "0.1", "0.1", "0.1"}, "vertex.clamp = 1\nvertex.colorMin = (0.1000, 0.1000, 0.1000, 0.0000)\n"},
        {"-amx is the alpha minimum", {"-cl", "1", "-amx", "0.2", "-amn", "0.8"}, "vertex.clamp = 1\nvertex.colorMax = (1.0000, 1.0000, 1.0000, 0.8000)\n"
         "vertex.colorMin = (0.0000, 0.0000, 0.0000, 0.2000)\n"},
        {"filter values without -fl are not read", {"-flz", "0.1", "-fln", "3"}, ""},
        {"-sm is the selection mode", {"-sm", "2"}, "surfaceTransfer.selectionMode = FlippedNormal\n"},
        {"both modes by long names", {"-samplingMode", "0", "-selectionMode", "2"}, "surfaceTransfer.selectionMode = FlippedNormal\nvertex.VertexBakeSamplingOptions.Type = PerVertex\n"},
        {"-fls is the filter shape", {"-fl", "1", "-fls", "2"}, "vertex.filter = 1\nvertex.filterShape = 2\n"},
        {"full shading by its long name", {"-fullShading", "1"}, "components.fullShading = 1\n"},
        {"a directory gets its slash", {"-d", "D:/bake"}, "vertex.directory = D:/bake/\n"},
        {"an empty directory stays empty", {"-d", ""}, ""},
        {"every target in one texture", {"-t", "pLow1", "-e", "pCage1"}, "surfaceTransfer.targets[0].targetSurfaces[1].envelopeSurfaces[0] = |pCage1\n"
         "surfaceTransfer.targets[0].targetSurfaces[1].target = |pLow1\nsurfaceTransfer.usingEnvelopes = 1\n"},
    };
    for (const FlagCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"-t", "pCube1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string dump = read(args);
        // Cuts out the lines that come from the shared "-t pCube1" or from flags left unset, so
        // each case lists only its own effect. The texts must match exactly, newline included: a
        // camera name or bake layer that was filled in would stay in the dump and fail the
        // comparison.
        for (const char* common : {"surfaceTransfer.targets[0].targetSurfaces[0].target = |pCube1\n",
                                   "frame.cameraName = \n", "bakeLayer = \npasses =\n"})
            if (const size_t at = dump.find(common); at != std::string::npos) dump.erase(at, std::strlen(common));
        EXPECT_EQ(dump, c.dump);
    }
}

TEST_F(VertexBakeFlags, RefusedWithoutATarget) {
    const std::string noTarget = "No surfaces given, use -target \"surfaceName\"";
    // Three ways to have no target: no flags at all, a source and a directory without one, and a
    // -t that ends the line with no value after it.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"-s", "pHigh1", "-d", "maps"}, {"-ub", "1", "-t"}}) {
        // Without this the errors of earlier lines would pile up, and the check for exactly one
        // message would fail from the second line on.
        Session::clearRecords();
        kx::kxrVertexBakeCmd command;
        // The check sits inside the capture as an EXPECT, since an ASSERT here would only leave
        // the lambda and not the test.
        const std::string log = testsupport::captureOutput([&] { EXPECT_FALSE(command.readArguments(VArgList(args))); });
        EXPECT_EQ(hostMessages(HostMessage::kError), std::vector<std::string>{noTarget});
        // The refusal must reach the printed log as well as the host's error messages.
        EXPECT_NE(log.find(noTarget), std::string::npos) << log;
    }
}

TEST_F(VertexBakeFlags, SyntaxDeclaresEveryPairInOrder) {
    const VSyntax syntax = kx::kxrVertexBakeCmd::newSyntax();
    // Has to stop the test on a mismatch, because the loop indexes kFlags by the syntax's count
    // and could otherwise run past its end.
    ASSERT_EQ(syntax.flags().size(), kx::kxrVertexBakeCmd::kFlags.size());
    for (size_t i = 0; i < syntax.flags().size(); ++i) {
        // The syntax stores names without the dash and kFlags with it, so "sm" has to be joined to
        // "-" before comparing. Comparing by index also pins the order, which decides who owns a
        // shared short name.
        EXPECT_EQ("-" + syntax.flags()[i].shortName, kx::kxrVertexBakeCmd::kFlags[i].shortName);
        EXPECT_EQ("-" + syntax.flags()[i].longName, kx::kxrVertexBakeCmd::kFlags[i].longName);
    }
    // The host's own lookup gives a shared short name to its first flag.
    EXPECT_EQ(syntax.findFlag("-sm")->longName, "selectionMode");
    EXPECT_EQ(syntax.findFlag("-fls")->longName, "filterShape");
    // Pins the crosswise pair on the host's side too, in agreement with the values that the dumps
    // expect.
    EXPECT_EQ(syntax.findFlag("-amx")->longName, "alphaMin");
    EXPECT_EQ(syntax.findFlag("-vb")->types, std::vector<VSyntax::ArgType>{VSyntax::kDouble});
    // These flags may be repeated on one line, as kBakeLayerLine does with its two targets.
    for (const char* multi : {"-t", "-s", "-e"}) EXPECT_TRUE(syntax.findFlag(multi)->multiUse) << multi;
    EXPECT_FALSE(syntax.queryEnabled());
    EXPECT_FALSE(syntax.editEnabled());
}

} // namespace
