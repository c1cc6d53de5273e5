// The texture bake's flags against the host in process: one bake layer's
// flag line as a settings dump, the same line by short and by long names,
// the target walk, and the warnings and refusals.
#include "plugin/commands/TextureBakeCommand.h"

#include "BakeSettingsDump.h"
#include "HostTestSupport.h"

#include "config/KXCComplexType.h"
#include "config/KXCEnum.h"
#include "config/KXCTypeVector.h"
#include "shading/GatherPasses.h"
#include "shading/NormalPasses.h"
#include "shading/RnmPass.h"
#include "support/CapturedOutput.h"

#include <vexa/VCommands.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using vexahost::HostMessage;
using vexahost::Session;
using baketest::dumpChanges;
using baketest::hostMessages;

// Flattens one parsed command to text so that a whole flag line can be checked with a single
// string comparison. Each settings group is paired with a default-built object of its class, which
// serves as the baseline for dumpChanges, and the prefix tells the four groups apart.
std::string dumpOf(const kx::kxrTextureBakeCmd& command) {
    const kx::SurfaceTransferSettings surfaceTransfer;
    const kx::TextureBakeSettings bake;
    const kx::RenderSettings render;
    const kx::FrameSettings frame;
    std::string out;
    dumpChanges(command.surfaceTransferSettings(), &surfaceTransfer, "surfaceTransfer", out);
    dumpChanges(command.textureBakeSettings(), &bake, "bake", out);
    dumpChanges(command.renderSettings(), &render, "render", out);
    dumpChanges(command.frameSettings(), &frame, "frame", out);
    out += "bakeLayer = " + command.bakeLayerName() + "\npasses =";
    // passTable() needs a non-const command, hence the cast; the loop only reads the names. They
    // come out in name order, not flag order: -rnm given before -diro still lists tpDirOcc before
    // tpRnm.
    for (const auto& [name, pass] : const_cast<kx::kxrTextureBakeCmd&>(command).passTable().getPasses())
        out += " " + name;
    // The closing newline matches the one that ends the expected raw string, so both must change
    // together.
    return out + "\n";
}

// Gives each test a scene holding the nodes that the flag lines name. The dumps show full paths
// such as |pLow1 for a plain pLow1, so a test that names other nodes and expects their paths
// creates them itself, as the target walk does.
class TextureBakeFlags : public hosttest::HostTest {
protected:
    // The base set-up runs first because the scene commands need the host it prepares.
    void SetUp() override {
        HostTest::SetUp();
        vel("createNode transform -n bakeCam; createNode camera -n bakeCamShape -p bakeCam;"
            "createNode transform -n pLow1; createNode transform -n pHigh1; createNode transform -n pCage1;"
            "createNode transform -n pCube1;");
    }
    // Batch mode is set on Session, not on the fixture object, so it would outlast a test that
    // turns it on. It is reset here, before the base tear-down, so that it is undone even when an
    // assertion ends the test early.
    void TearDown() override {
        Session::setBatch(false);
        HostTest::TearDown();
    }
};

// A bake layer's line: (short, long, values) in the scripts' order.
struct Arg {
    // Both names carry their leading dash, because lineOf copies them into the argument list as
    // they stand.
    const char* shortName;
    const char* longName;
    // One token for each entry: a region has four entries and a colour has three, not one string
    // with spaces.
    std::vector<std::string> values;
};

// Order matters for the first four entries. A source or envelope joins the target before it, so
// pHigh1 and pCage1 go to pLow1, and the second -t opens pCube1 with neither. Moving -s behind
// that second -t would change the expected dump.
const std::vector<Arg> kBakeLayerLine = {
    {"-t", "-target", {"pLow1"}}, {"-s", "-source", {"pHigh1"}}, {"-e", "-envelope", {"pCage1"}},
    {"-t", "-target", {"pCube1"}},
    {"-fr", "-frontRange", {"2.5"}}, {"-br", "-backRange", {"0.5"}}, {"-fb", "-frontBias", {"0.01"}},
    {"-bb", "-backBias", {"0.02"}}, {"-sm", "-selectionMode", {"1"}}, {"-trs", "-transferSpace", {"0"}},
    {"-mm", "-mismatchMode", {"0"}}, {"-em", "-envelopeMode", {"3"}}, {"-iin", "-ignoreInconsistentNormals", {"0"}},
    {"-ctra", "-considerTransparency", {"1"}}, {"-trat", "-transparencyThreshold", {"0.25"}},
    {"-c", "-camera", {"bakeCam"}}, {"-nd", "-normalDirection", {"2"}}, {"-sh", "-shadows", {"1"}},
    {"-or", "-orthoRefl", {"0"}}, {"-vd", "-viewDependent", {"1"}}, {"-alp", "-alpha", {"1"}},
    {"-bgc", "-backgroundColor", {"1", "0.5", "0"}}, {"-f", "-frame", {"12"}}, {"-l", "-layer", {"bakeRL"}},
    {"-bl", "-bakeLayer", {"kxrBakeLayer1"}}, {"-r", "-region", {"10", "20", "99", "119"}},
    {"-w", "-width", {"256"}}, {"-h", "-height", {"128"}}, {"-ff", "-fileFormat", {"2"}},
    {"-fn", "-fileName", {"$t_$p.$e"}}, {"-d", "-directory", {"C:/maps"}}, {"-urv", "-useRenderView", {"1"}},
    {"-srv", "-saveToRenderView", {"1"}}, {"-sf", "-saveToFile", {"0"}}, {"-viz", "-visualize", {"1"}},
    {"-wo", "-windingOrder", {"0"}}, {"-cr", "-conservative", {"1"}}, {"-ed", "-edgeDilation", {"3"}},
    {"-blf", "-bilinearFilter", {"0"}}, {"-uvs", "-uvSet", {"map2"}}, {"-tuvs", "-tangentUvSet", {"map1"}},
    {"-uvr", "-uvRange", {"2"}}, {"-umn", "-uMin", {"0.25"}}, {"-umx", "-uMax", {"0.75"}},
    {"-vmn", "-vMin", {"0.125"}}, {"-vmx", "-vMax", {"0.5"}},
    {"-n", "-normals", {"1"}}, {"-ncs", "-normalsCoordSys", {"2"}}, {"-nfc", "-normalsFlipChannel", {"3"}},
    {"-nft", "-normalsFaceTangents", {"1"}}, {"-nub", "-normalsUseBump", {"1"}},
    {"-dia", "-displacementAlpha", {"1"}}, {"-drm", "-displacementRemap", {"1"}},
    {"-ds", "-displacementScale", {"4"}}, {"-do", "-displacementOffset", {"0.5"}},
    {"-rnm", "-rnm", {"1"}}, {"-rst", "-rnmSampleType", {"2"}}, {"-rai", "-rnmAdjustIntensity", {"1"}},
    {"-rnms", "-rnmSamples", {"64"}},
    {"-fls", "-fullShading", {"false"}}, {"-alb", "-albedo", {"1"}}, {"-rfr", "-refractions", {"1"}},
    {"-cu", "-custom", {"1"}}, {"-cus", "-customShader", {"occShader"}},
};

// Turns the table into the flat token list the command receives, each flag followed by its values.
// With short names the region entry becomes the five tokens -r 10 20 99 119. Both spellings come
// from one table, so they can differ in nothing but the flag names.
std::vector<std::string> lineOf(const std::vector<Arg>& line, bool shortNames) {
    std::vector<std::string> tokens;
    for (const Arg& a : line) {
        tokens.emplace_back(shortNames ? a.shortName : a.longName);
        tokens.insert(tokens.end(), a.values.begin(), a.values.end());
    }
    return tokens;
}

// Several values differ from what was typed. The region's upper corner 99 119 is inclusive on the
// flag line and stored as the exclusive (100, 120), so the region is 90 by 100 pixels. The
// directory C:/maps gains its closing slash, the three background colour values get a fourth
// component of 0, and enum numbers appear by name, such as -ff 2 as EXR. Node names become full
// paths, while the camera keeps the name it was given.
const char* const kBakeLayerDump = R"(surfaceTransfer.backBias = 0.02
surfaceTransfer.backRange = 0.5
surfaceTransfer.considerTransparency = 1
surfaceTransfer.displacementAlpha = 1
surfaceTransfer.envelopeMode = InsideFirst
surfaceTransfer.frontBias = 0.01
surfaceTransfer.frontRange = 2.5
surfaceTransfer.ignoreInconsistentNormals = 0
surfaceTransfer.mismatchMode = Background
surfaceTransfer.normalsCoordSys = WorldSpace
surfaceTransfer.normalsFlipChannel = FlipRedGreen
surfaceTransfer.normalsUseBump = 1
surfaceTransfer.normalsUseFaceTangents = 1
surfaceTransfer.rangeRemapLayers[0].layer = tpNormals
surfaceTransfer.rangeRemapLayers[0].remapRGB = 0
surfaceTransfer.selectionMode = Normal
surfaceTransfer.targets[0].targetSurfaces[0].envelopeSurfaces[0] = |pCage1
surfaceTransfer.targets[0].targetSurfaces[0].sourceSurfaces[0] = |pHigh1
surfaceTransfer.targets[0].targetSurfaces[0].target = |pLow1
surfaceTransfer.targets[0].textureName = pLow1
surfaceTransfer.targets[1].targetSurfaces[0].target = |pCube1
surfaceTransfer.targets[1].textureName = pCube1
surfaceTransfer.transferSpace = ObjectSpace
surfaceTransfer.transparencyThreshold = 0.25
surfaceTransfer.usingEnvelopes = 1
bake.RenderComponents.albedo = 1
bake.RenderComponents.customPasses[0] = occShader
bake.RenderComponents.fullShading = 1
bake.RenderComponents.refractions = 1
bake.alpha = 1
bake.bgColor = (1.0000, 0.5000, 0.0000, 0.0000)
bake.bilinearFilter = 0
bake.conservativeRasterization = 1
bake.directory = C:/maps/
bake.edgeDilation = 3
bake.fileName = $t_$p.$e
bake.imageFormat = EXR
bake.normalDirection = Camera
bake.orthoRefl = 0
bake.saveToFile = 0
bake.saveToRenderView = 1
bake.shadows = 1
bake.tangentUvSet = map1
bake.uMax = 0.75
bake.uMin = 0.25
bake.useRenderView = 1
bake.uvRange = Specified
bake.uvSet = map2
bake.vMax = 0.5
bake.vMin = 0.125
bake.viewDependent = 1
bake.visualize = 1
bake.windingOrder = Clockwise
render.frame = 12
render.renderLayer = bakeRL
frame.cameraName = bakeCam
frame.depthChannel = 0
frame.regionLowerLeft = (10, 20)
frame.regionRender = 1
frame.regionTopRight = (100, 120)
frame.resolution = (256, 128)
bakeLayer = kxrBakeLayer1
passes = tpNormals tpRnm
)";

TEST_F(TextureBakeFlags, BakeLayerLineReadsIntoTheSettingsByLongOrShortNames) {
    for (const bool shortNames : {false, true}) {
        SCOPED_TRACE(shortNames ? "short names" : "long names");
        // The host's messages outlive a command, so without this the second round would also see
        // those of the first, and a failure could be reported under the wrong trace.
        Session::clearRecords();
        kx::kxrTextureBakeCmd command;
        ASSERT_TRUE(command.readArguments(VArgList(lineOf(kBakeLayerLine, shortNames))));
        EXPECT_EQ(dumpOf(command), kBakeLayerDump);
        EXPECT_TRUE(hostMessages(HostMessage::kError).empty());
        EXPECT_TRUE(hostMessages(HostMessage::kWarning).empty());

        // The depth pass rides in the normal map's alpha; -drm keeps it
        // at scale 1 and offset 0 whatever -ds and -do say.
        const auto* normals = dynamic_cast<const kx::NormalsPass*>(command.passTable().getPass("tpNormals"));
        // The cast gives null both for a missing pass and for a pass of another class. The
        // assertion ends the test before the pointer is used; the other pass casts in these tests
        // are guarded in the same way.
        ASSERT_NE(normals, nullptr);
        EXPECT_EQ(normals->space, kx::CoordSystemWorldSpace);
        const auto* depth = dynamic_cast<const kx::DepthPass*>(normals->alphaPass.get());
        ASSERT_NE(depth, nullptr);
        EXPECT_EQ(depth->scale, 1.0f);
        EXPECT_EQ(depth->offset, 0.0f);
        const auto* rnm = dynamic_cast<const kx::RnmPass*>(command.passTable().getPass("tpRnm"));
        ASSERT_NE(rnm, nullptr);
        // From -rst 2. A missing -rst and one out of range each give a different set of
        // components, as later tests show.
        EXPECT_EQ(rnm->settings.components.get(), kx::RNMComponentsIndirectLight);
        EXPECT_EQ(rnm->settings.samples.get(), 64);
        EXPECT_TRUE(rnm->settings.adjustIntensity.get());
    }
}

TEST_F(TextureBakeFlags, SharedShortNameBelongsToTheDirectory) {
    // "-d" is the directory; the displacement pass needs its long name.
    kx::kxrTextureBakeCmd shortDirectory;
    // This directory already ends in a slash and must come back unchanged, while the second
    // command passes plain maps and expects the slash to be added.
    ASSERT_TRUE(shortDirectory.readArguments(VArgList(std::vector<std::string>{"-t", "pCube1", "-d", "maps/"})));
    EXPECT_EQ(shortDirectory.textureBakeSettings().directory.get(), "maps/");
    // An empty table shows that -d did not also switch on the displacement pass.
    EXPECT_EQ(shortDirectory.passTable().size(), 0u);

    kx::kxrTextureBakeCmd displacement;
    ASSERT_TRUE(displacement.readArguments(VArgList(std::vector<std::string>{
        "-t", "pCube1", "-directory", "maps", "-displacement", "1", "-drm", "1", "-ds", "2", "-do", "0.25"})));
    EXPECT_EQ(displacement.textureBakeSettings().directory.get(), "maps/");
    const auto* depth = dynamic_cast<const kx::DepthPass*>(displacement.passTable().getPass("tpDispacement"));
    ASSERT_NE(depth, nullptr);
    // As a pass of its own, displacement keeps the scale and offset from -ds and -do even with
    // -drm on. In a normal map's alpha the same flags end as scale 1 and offset 0.
    EXPECT_EQ(depth->scale, 2.0f);
    EXPECT_EQ(depth->offset, 0.25f);
    // Remapped in colour and alpha, unlike a displacement in a normal map's alpha.
    const kx::SurfaceTransferSettingsBase& st = displacement.surfaceTransferSettings();
    // Checked with an assertion because typedAt(0) below needs an element to exist.
    ASSERT_EQ(st.rangeRemapLayers.size(), 1);
    const kx::RangeRemapSettingsBase& remap = st.rangeRemapLayers.typedAt(0);
    // The remap layer refers to its pass by name, so this string has to equal the key used for the
    // pass table lookup above.
    EXPECT_EQ(remap.layer.get(), "tpDispacement");
    EXPECT_TRUE(remap.remapRGB.get());
    EXPECT_TRUE(remap.remapAlpha.get());
    // The remap targets the range 0 to 1; -ds and -do do not move these bounds.
    EXPECT_EQ(remap.newRangeMin.get(), 0.0f);
    EXPECT_EQ(remap.newRangeMax.get(), 1.0f);
}

// One flag line with the target tree it should build, written in the notation of targetsOf.
struct WalkCase {
    const char* name;
    std::vector<std::string> args;
    std::string targets; // texture: target (sources; envelopes) ...
    // Holds for the whole bake, not for one target: in the first case E has no envelope, yet true
    // is expected because A has one.
    bool usingEnvelopes;
};

// Writes one line per texture, with its target surfaces in order. Sources are each followed by a
// space and envelopes each preceded by one, so sources B and C with envelope D on target A read
// "A: |A (|B |C ; |D)", and a target with neither reads "(;)". The expected strings depend on this
// exact spacing.
std::string targetsOf(const kx::SurfaceTransferSettingsBase& s) {
    std::string out;
    for (int32_t t = 0; t < s.targets.size(); ++t) {
        const kx::SurfaceTransferTextureBase& texture = s.targets.typedAt(t);
        out += texture.textureName.get() + ":";
        for (int32_t i = 0; i < texture.targetSurfaces.size(); ++i) {
            const kx::SurfaceTransferTargetBase& target = texture.targetSurfaces.typedAt(i);
            out += " " + target.target.get() + " (";
            for (int32_t k = 0; k < target.sourceSurfaces.size(); ++k) out += target.sourceSurfaces.stringAt(k) + " ";
            out += ";";
            for (int32_t k = 0; k < target.envelopeSurfaces.size(); ++k)
                out += " " + target.envelopeSurfaces.stringAt(k);
            out += ")";
        }
        out += "\n";
    }
    return out;
}

TEST_F(TextureBakeFlags, TargetsSourcesAndEnvelopesWalk) {
    vel("createNode transform -n B; createNode transform -n C; createNode transform -n D;"
        "createNode transform -n A; createNode transform -n E;");
    // The merged case expects one texture named shapes that holds both targets, where merging off
    // gives each target a texture named after itself. The trailing -s must neither add an empty
    // source nor make the command refuse the line.
    const std::vector<WalkCase> cases = {
        {"sources then envelopes", {"-t", "A", "-s", "B", "-source", "C", "-e", "D", "-t", "E"},
         "A: |A (|B |C ; |D)\nE: |E (;)\n", true},
        {"a source after an envelope belongs to nothing", {"-t", "A", "-e", "D", "-s", "B"}, "A: |A (; |D)\n", true},
        {"merged", {"-mrg", "1", "-target", "A", "-s", "B", "-t", "E"}, "shapes: |A (|B ;) |E (;)\n", false},
        {"merge off", {"-mrg", "0", "-t", "A", "-t", "E"}, "A: |A (;)\nE: |E (;)\n", false},
        // A flag with nothing after it ends the walk.
        {"trailing source", {"-t", "A", "-s"}, "A: |A (;)\n", false},
    };
    for (const WalkCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new command for each case keeps targets of an earlier line out of the result. None of
        // these lines names a file or directory, which draws warnings, so the output is captured
        // and dropped.
        kx::kxrTextureBakeCmd command;
        (void)testsupport::captureOutput([&] { ASSERT_TRUE(command.readArguments(VArgList(c.args))); });
        // The ASSERT_TRUE above returns only from its lambda, so these two checks still run after
        // a refused line and show how far the walk got.
        EXPECT_EQ(targetsOf(command.surfaceTransferSettings()), c.targets);
        EXPECT_EQ(command.surfaceTransferSettings().usingEnvelopes.get(), c.usingEnvelopes);
    }
}

// Each refusal must make readArguments return false, leave exactly one host error and write the
// same text to the output.
TEST_F(TextureBakeFlags, RefusalsWithoutTargetOrWithAnEmptyRegion) {
    const std::string noTarget = "No surfaces given, use -target \"surfaceName\"";
    // The values of -region are left, bottom, right and top. In the last case left 9 lies beyond
    // right 3, so no column remains although rows 0 to 5 exist. That line has a valid target, so
    // the region alone causes the refusal.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, noTarget},
        {{"-mrg", "1", "-d", "maps/"}, noTarget},
        // A -t as the last argument names nothing.
        {{"-s", "B", "-t"}, noTarget},
        {{"-t", "pCube1", "-r", "9", "0", "3", "5"}, "Invalid -region 9 0 3 5: the region has no pixels"},
    };
    for (const auto& [args, error] : cases) {
        // The error list is compared as a whole below, so an error left over from the previous
        // case would fail this one.
        Session::clearRecords();
        kx::kxrTextureBakeCmd command;
        const VArgList list(args);
        const std::string log = testsupport::captureOutput([&] { EXPECT_FALSE(command.readArguments(list)); });
        EXPECT_EQ(hostMessages(HostMessage::kError), std::vector<std::string>{error});
        EXPECT_NE(log.find(error), std::string::npos) << log;
    }
}

// A pass switched on without its parameters does not make the command fail. The warnings are
// compared as one list, so their wording, number and order all count: file name and directory
// first, then the passes one after another.
TEST_F(TextureBakeFlags, MissingPassParametersWarnAndTakeTheirDefaults) {
    Session::clearRecords();
    kx::kxrTextureBakeCmd command;
    // Only the second basis vector is given, so the expected warnings name vectors 1, 3 and 4 and
    // skip 2.
    ASSERT_TRUE(command.readArguments(VArgList(std::vector<std::string>{
        "-t", "pCube1", "-rnm", "1", "-lua", "1", "-diro", "1", "-dirov2", "0", "1", "0", "-p", "1", "-sph", "1",
        "-sphspt", "0"})));
    EXPECT_EQ(hostMessages(HostMessage::kWarning),
              (std::vector<std::string>{
                  "No file name given, texture will not be saved (use -fileName <string>)",
                  "No directory given, texture will not be saved (use -directory <string>)",
                  "No sample type given for RNM pass",
                  "No Lua bake script file given",
                  "Number of samples not given for directional occlusion pass",
                  "Exponent not given for directional occlusion pass",
                  "Basis vector 1 not given for directional occlusion pass",
                  "Basis vector 3 not given for directional occlusion pass",
                  "Basis vector 4 not given for directional occlusion pass",
                  "No sample type given for PTM pass",
                  "No output given for PTM pass",
                  "Number of samples not given for PTM pass",
                  "No sample type given for Spherical Harmonics pass",
                  "No output given for Spherical Harmonics pass",
                  "Number of samples not given for Spherical Harmonics pass",
                  "Number of bands not given for Spherical Harmonics pass",
                  "Signless flag not given for Spherical Harmonics pass",
                  "Cone angle not given for Spherical Harmonics pass",
              }));
    kx::RenderPassTable& passes = command.passTable();
    std::string names;
    for (const auto& [name, pass] : passes.getPasses()) names += name + " ";
    // Five passes were asked for and four are made: -lua has no script file to run, so it yields a
    // warning and no pass.
    EXPECT_EQ(names, "tpDirOcc tpPtm tpRnm tpSh ");
    const auto* rnm = dynamic_cast<const kx::RnmPass*>(passes.getPass("tpRnm"));
    ASSERT_NE(rnm, nullptr);
    // With no sample type at all the pass takes direct and indirect light together, unlike an
    // out-of-range type, which gives direct light alone.
    EXPECT_EQ(rnm->settings.components.get(), kx::RNMComponentsDirectAndIndirectLight);
    const auto* sh = dynamic_cast<const kx::ShPass*>(passes.getPass("tpSh"));
    ASSERT_NE(sh, nullptr);
    // The band count and the signless flag were both warned about above, so 3 and true are the
    // defaults that stand in for them.
    EXPECT_EQ(sh->bands, 3u);
    EXPECT_TRUE(sh->signless);
    EXPECT_FALSE(sh->rgb);
    const auto* ptm = dynamic_cast<const kx::PtmPass*>(passes.getPass("tpPtm"));
    ASSERT_NE(ptm, nullptr);
    EXPECT_FALSE(ptm->rgb);
}

// Bad enum numbers pass through two stages. The settings keep the raw number, and the fallback is
// applied only where a pass is built from them, so the stored value and the pass's value differ on
// purpose.
TEST_F(TextureBakeFlags, OutOfRangeEnumsAreStoredAndPassesUseTheDefault) {
    kx::kxrTextureBakeCmd command;
    std::string log = testsupport::captureOutput([&] {
        // The -1 after -nfc starts with a dash like a flag, but has to be read as that flag's
        // value.
        ASSERT_TRUE(command.readArguments(VArgList(std::vector<std::string>{
            "-t", "pCube1", "-ff", "42", "-sm", "7", "-n", "1", "-ncs", "9", "-nfc", "-1", "-rnm", "1", "-rst", "7"})));
    });
    std::string dump;
    // Here there is no baseline to compare with and no prefix. A number that has no enum name is
    // written as # and the number, which is the form the searches below look for.
    dumpChanges(command.surfaceTransferSettings(), nullptr, "", dump);
    EXPECT_NE(dump.find("normalsCoordSys = #9\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("normalsFlipChannel = #-1\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("selectionMode = #7\n"), std::string::npos) << dump;
    EXPECT_EQ(command.textureBakeSettings().imageFormat.get(), 42);
    const auto* normals = dynamic_cast<const kx::NormalsPass*>(command.passTable().getPass("tpNormals"));
    ASSERT_NE(normals, nullptr);
    // The settings still hold 9 and -1 at this point; the pass has replaced them with tangent
    // space and the default flip, and the log names each replacement.
    EXPECT_EQ(normals->space, kx::CoordSystemTangentSpace);
    EXPECT_EQ(normals->flipChannel, kx::NormalMapFlipDefault);
    EXPECT_NE(log.find("Unknown normalsCoordSys 9, using TangentSpace"), std::string::npos) << log;
    EXPECT_NE(log.find("Unknown normalsFlipChannel -1, using Default"), std::string::npos) << log;
    // An RNM sample type outside 0 to 2 keeps direct light.
    const auto* rnm = dynamic_cast<const kx::RnmPass*>(command.passTable().getPass("tpRnm"));
    ASSERT_NE(rnm, nullptr);
    EXPECT_EQ(rnm->settings.components.get(), kx::RNMComponentsDirectLight);
}

// Reads the same two targets three ways: interactively, in batch, and in batch with merging on.
// Only the second may pick up the resolution stored on the node.
TEST_F(TextureBakeFlags, BatchTakesASingleTargetsOwnResolution) {
    // Only the switch and the height are added to the node. No width attribute exists, so the 64
    // expected below is the fallback for the missing half, and 32 is the value set here.
    vel("addAttr -ln kxrBakeResOverride -at bool pCube1; setAttr pCube1.kxrBakeResOverride 1;"
        "addAttr -ln kxrBakeResY -at long pCube1; setAttr pCube1.kxrBakeResY 32;");
    const std::vector<std::string> args = {"-t", "pCube1", "-t", "pLow1"};
    const std::vector<std::string> merged = {"-mrg", "1", "-t", "pCube1", "-t", "pLow1"};

    kx::kxrTextureBakeCmd interactive;
    (void)testsupport::captureOutput([&] { ASSERT_TRUE(interactive.readArguments(VArgList(args))); });
    // The node's attributes are already in place, so false here shows that they are ignored
    // outside batch mode.
    EXPECT_FALSE(interactive.surfaceTransferSettings().targets.typedAt(0).hasResolutionOverride.get());

    // Stays on for both commands that follow; TearDown turns it off again.
    Session::setBatch(true);
    kx::kxrTextureBakeCmd batch;
    (void)testsupport::captureOutput([&] { ASSERT_TRUE(batch.readArguments(VArgList(args))); });
    // Without merging, textures follow the order of the -t flags: index 0 is pCube1 with the
    // attributes, and index 1 is pLow1 without them.
    const kx::SurfaceTransferTextureBase& own = batch.surfaceTransferSettings().targets.typedAt(0);
    EXPECT_TRUE(own.hasResolutionOverride.get());
    EXPECT_EQ(own.resolutionOverride.get(), kx::Vec2<int>(64, 32));
    EXPECT_FALSE(batch.surfaceTransferSettings().targets.typedAt(1).hasResolutionOverride.get());

    kx::kxrTextureBakeCmd shared;
    (void)testsupport::captureOutput([&] { ASSERT_TRUE(shared.readArguments(VArgList(merged))); });
    // Merged, index 0 is the one texture shared by both targets, so the resolution of pCube1 alone
    // must not decide its size.
    EXPECT_FALSE(shared.surfaceTransferSettings().targets.typedAt(0).hasResolutionOverride.get());
}

// Needs no scene and so does not use the fixture: it compares the syntax object with the kFlags
// table it should reflect.
TEST(TextureBakeSyntax, DeclaresEveryFlagOnceWithItsTypes) {
    const VSyntax syntax = kx::kxrTextureBakeCmd::newSyntax();
    // Equal counts show that no table entry was dropped when the syntax was built, including the
    // second flag that shares a short name.
    ASSERT_EQ(syntax.flags().size(), kx::kxrTextureBakeCmd::kFlags.size());
    EXPECT_FALSE(syntax.queryEnabled());
    EXPECT_FALSE(syntax.editEnabled());
    std::set<std::string> longNames;
    // insert reports false in second for a name already in the set, so a repeated long name fails
    // with that name printed. Short names are left out of this check because -d occurs twice.
    for (const kx::BakeFlag& f : kx::kxrTextureBakeCmd::kFlags)
        EXPECT_TRUE(longNames.insert(f.longName).second) << f.longName;
    // These three may repeat on one line, since a bake can have several targets, each with several
    // sources and envelopes.
    for (const char* multi : {"-s", "-t", "-e"}) {
        const VSyntax::Flag* flag = syntax.findFlag(multi);
        ASSERT_NE(flag, nullptr);
        EXPECT_TRUE(flag->multiUse) << multi;
    }
    // The first of the two "-d" flags is the one the host finds.
    ASSERT_NE(syntax.findFlag("-d"), nullptr);
    // Lookups take the dash, but the stored long name has none.
    EXPECT_EQ(syntax.findFlag("-d")->longName, "directory");
    EXPECT_EQ(syntax.findFlag("-displacement")->types, std::vector<VSyntax::ArgType>{VSyntax::kBoolean});
    // Four unsigned values, so a region corner cannot be negative.
    EXPECT_EQ(syntax.findFlag("-region")->types, std::vector<VSyntax::ArgType>(4, VSyntax::kUnsigned));
    EXPECT_EQ(syntax.findFlag("-bgc")->types, std::vector<VSyntax::ArgType>(3, VSyntax::kDouble));
    EXPECT_EQ(syntax.findFlag("-customShader")->types, std::vector<VSyntax::ArgType>{VSyntax::kString});
}

} // namespace
