// The point-cloud command's flags and targets against the host in process:
// the refusals in their order, output names from the templates, the
// directory, the vertex type, shapes found through the host and their light
// links, and the order in which the actions run.
#include "plugin/commands/PointCloudCommand.h"

#include "HostTestSupport.h"
#include "support/CapturedOutput.h"

#include <vexa/VCommands.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using vexahost::HostMessage;
using vexahost::Session;

// Goes through the whole message list and keeps the last error, so later errors win over earlier
// ones. With no error recorded the result is an empty string. Messages stay until the records are
// cleared, so a test that checks several lines in a row has to clear them between lines.
std::string lastHostError() {
    std::string last;
    for (const HostMessage& m : Session::messages())
        if (m.kind == HostMessage::kError) last = m.text;
    return last;
}

// Every test starts from the scene built in SetUp. The tests mostly call read, which parses a flag
// line without running its actions, and then look at the settings the command holds; the last test
// goes through doIt instead.
class PointCloudFlags : public hosttest::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        // Two meshes, one under a group; a light linked to the first only,
        // and a second light that no link names, which lights both.
        vel("createNode transform -n group1; polyCube -n meshA; parent meshA group1;"
            "polyCube -n meshB;"
            "createNode transform -n key; createNode pointLight -n keyShape -p key;"
            "createNode transform -n fill; createNode pointLight -n fillShape -p fill;"
            "createNode lightLinker -n links;"
            "connectAttr keyShape.message links.link[0].light;"
            "connectAttr meshAShape.message links.link[0].object;");
    }
    // readArguments over `tokens`; the log it wrote goes to `log`.
    bool read(kx::kxrPointCloudBakeCmd& command, const std::vector<std::string>& tokens, std::string* log = nullptr) {
        // The call runs inside the capturing lambda, so its result comes out through this
        // variable, captured by reference.
        bool ok = false;
        const std::string out = testsupport::captureOutput([&] { ok = command.readArguments(VArgList(tokens)); });
        if (log) *log = out;
        return ok;
    }
    // Output names in target order, so a comparison with a whole vector checks count, order and
    // text at once.
    static std::vector<std::string> outputs(const kx::kxrPointCloudBakeCmd& command) {
        std::vector<std::string> names;
        const auto& targets = command.bakeSettings().targets;
        for (int32_t i = 0; i < targets.size(); ++i) names.push_back(targets.typedAt(i).outputFile.get());
        return names;
    }
    // For a shape target the input is the long path the host returned, not the name on the line;
    // for a file target it is the name as written.
    static std::vector<std::string> inputs(const kx::kxrPointCloudBakeCmd& command) {
        std::vector<std::string> names;
        const auto& targets = command.bakeSettings().targets;
        for (int32_t i = 0; i < targets.size(); ++i) names.push_back(targets.typedAt(i).input.get());
        return names;
    }
};

// Most rows also lack something that a later check would refuse, so the message shows which check
// came first. For example "-c -in a.pc" has neither an output file nor a point type, and the
// output file is what it must complain about.
TEST_F(PointCloudFlags, RefusalsComeInTheOrderOfTheChecks) {
    struct Case {
        std::vector<std::string> tokens;
        std::string message;
    };
    // The four bake rows move one check further: with no type the type is missed, type 6 is
    // present but not a bake format, and type 7 is a bake format, so that line gets as far as the
    // missing Lua script.
    const std::vector<Case> cases = {
        {{"-in", "a.pc"}, "No action given, use -create, -bake, -merge, -info or -reload"},
        // The output file is checked before any target is read.
        {{"-c", "-in", "a.pc"}, "No output file given, use -outputFile \"filepath\""},
        {{"-m", "-in", "a.pc"}, "No output file given, use -outputFile \"filepath\""},
        {{"-i", "-out", "x.pc"}, "No targets/sources for action"},
        // A target flag in the last place has no value.
        {{"-i", "-in"}, "No targets/sources for action"},
        {{"-c", "-out", "x.pc", "-in", "a.pc"}, "No point type given for create action, use -type #"},
        {{"-b", "-out", "x.pc", "-in", "a.pc"}, "No output point type given for bake action, use -type #"},
        {{"-b", "-t", "6", "-out", "x.pc", "-in", "a.pc"}, "Unknown/unsupported output point cloud file format"},
        {{"-b", "-t", "7", "-out", "x.pc", "-in", "a.pc"}, "No Lua bake script file given"},
        // Rebuild alone names the flag the scripts once used.
        {{"-r"}, "No shapes given for reload action, use -inputShape \"shapename\""},
        {{"-rebuild", "-is", "noSuchShape"}, "No shapes given for reload action, use -inputShape \"shapename\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Neighbouring rows can expect the same message, so one left over from the row before
        // would let a silent refusal pass.
        Session::clearRecords();
        kx::kxrPointCloudBakeCmd command;
        std::string log;
        EXPECT_FALSE(read(command, c.tokens, &log));
        // The host's error has to match exactly, while the log need only contain the text, since
        // it may hold other lines such as the notice for a shape that was not found.
        EXPECT_EQ(lastHostError(), c.message);
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
    }
}

TEST_F(PointCloudFlags, AcceptedLinesGiveTheirActionsAndPointTypes) {
    kx::kxrPointCloudBakeCmd info;
    // The action flag may follow its target, and info needs no output file.
    ASSERT_TRUE(read(info, {"-in", "a.pc", "-i"}));
    EXPECT_TRUE(info.actions().info);
    EXPECT_FALSE(info.actions().create || info.actions().bake || info.actions().merge || info.actions().rebuild);

    kx::kxrPointCloudBakeCmd bake;
    ASSERT_TRUE(read(bake, {"-bake", "-type", "8", "-luaFile", "bake.lua", "-outputFile", "o.pc", "-inputFile", "a.pc"}));
    EXPECT_EQ(bake.bakeSettings().pointCloudBakeComponents.luaSettings.outputType.get(), kx::PCOutputRGB);
    // Reading a bake line already enters a pass named "lua" in the pass table; no action has run
    // at this point.
    EXPECT_NE(bake.passTable().getPasses().find("lua"), bake.passTable().getPasses().end());

    kx::kxrPointCloudBakeCmd create;
    // The name given here is the mesh's transform, not its shape, and it still counts as a target.
    ASSERT_TRUE(read(create, {"-c", "-t", "2", "-out", "o.pc", "-is", "meshB"}));
    EXPECT_EQ(create.createPointType(), 2);
}

// In a template $i stands for a file target's base name and $s for a shape target's name as typed;
// the token of the other kind becomes empty. For "C:/data/scan.hi.pc" the folder goes first, then
// only the last extension, leaving "scan.hi", so "cloud_$i.xml" gives "cloud_scan.hi.xml". Bars
// are replaced in the template's own text as well as in the shape's name.
TEST_F(PointCloudFlags, OutputNamesFollowTheTemplatePerTarget) {
    struct Case {
        const char* name;
        std::vector<std::string> tokens;
        std::vector<std::string> outputs;
    };
    const std::vector<Case> cases = {
        {"file base name", {"-out", "cloud_$i.xml", "-in", "C:/data/scan.hi.pc"}, {"cloud_scan.hi.xml"}},
        {"backslash folders", {"-out", "$i.pc", "-in", "C:\\data\\scan.hi.pc"}, {"scan.hi.pc"}},
        {"dot in a folder only", {"-out", "$i.pc", "-in", "dir.old/scan"}, {"scan.pc"}},
        {"shape as written", {"-out", "$s_$i.pc", "-is", "meshBShape"}, {"meshBShape_.pc"}},
        {"bars become underscores", {"-out", "$s.pc", "-is", "|group1|meshA|meshAShape"},
         {"_group1_meshA_meshAShape.pc"}},
        // An empty value lets a token right behind a removed one stand.
        {"token behind a removed one", {"-out", "$s$s.pc", "-in", "a.pc"}, {"$s.pc"}},
        // Values holding the token are not expanded again.
        {"base name holding the token", {"-out", "$i_$i.pc", "-in", "x$iy.pc"}, {"x$iy_x$iy.pc"}},
        {"shape name holding a bar", {"-out", "|$s|.pc", "-is", "meshB*"}, {"_meshB*_.pc"}},
        {"two files in order", {"-out", "$i.pc", "-in", "b.pc", "-in", "a.pc"}, {"b.pc", "a.pc"}},
        {"long flag names", {"-outputFile", "$i.pc", "-inputFile", "b.pc", "-inputShape", "meshB"}, {"b.pc", ".pc"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kx::kxrPointCloudBakeCmd command;
        std::vector<std::string> tokens = c.tokens;
        // Info asks for no point type or script, so the rows need only their names and templates.
        tokens.emplace_back("-i");
        ASSERT_TRUE(read(command, tokens));
        EXPECT_EQ(outputs(command), c.outputs);
    }
}

TEST_F(PointCloudFlags, DirectoryAndVertexTypeAreReadAsWritten) {
    struct Case {
        std::vector<std::string> extra;
        std::string directory;
        // True is the default, and only the exact word "Vertex" turns it off; other spellings
        // leave it as it was.
        bool corners;
    };
    // A directory gets a closing "/" unless it is empty or already ends in one, so that an output
    // name can be appended directly.
    const std::vector<Case> cases = {
        {{"-od", "C:/out"}, "C:/out/", true},
        {{"-od", "C:/out/"}, "C:/out/", true},
        // A backslash is no separator here.
        {{"-od", "C:\\out\\"}, "C:\\out\\/", true},
        {{"-od", ""}, "", true},
        {{"-vt", "Vertex"}, "", false},
        {{"-vertexType", "vertex"}, "", true},
        {{"-vt", "Corner"}, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.directory);
        kx::kxrPointCloudBakeCmd command;
        std::vector<std::string> tokens = {"-i", "-in", "a.pc"};
        tokens.insert(tokens.end(), c.extra.begin(), c.extra.end());
        ASSERT_TRUE(read(command, tokens));
        EXPECT_EQ(command.outputDirectory(), c.directory);
        EXPECT_EQ(command.polygonCornerMode(), c.corners);
    }
}

TEST_F(PointCloudFlags, ShapeTargetsAreFoundThroughTheHostWithTheirLightLinks) {
    kx::kxrPointCloudBakeCmd command;
    std::string log;
    // The missing shape leaves no gap: the five names give four targets, numbered 0 to 3 in the
    // order of the line, and the indices below rely on that.
    ASSERT_TRUE(read(command, {"-i", "-out", "$s.pc", "-is", "meshAShape", "-is", "missing", "-in", "a.pc", "-is",
                               "meshBShape", "-is", "mesh*Shape"},
                     &log));
    EXPECT_NE(log.find("Could not find instance for shape missing, ignoring."), std::string::npos) << log;
    // A pattern takes the first long name the host gives.
    EXPECT_EQ(inputs(command), (std::vector<std::string>{"|group1|meshA|meshAShape", "a.pc", "|meshB|meshBShape",
                                                         "|group1|meshA|meshAShape"}));
    const auto& targets = command.bakeSettings().targets;
    const kx::LightLinksBase& linked = targets.typedAt(0).lightLinks;
    EXPECT_TRUE(linked.enabled.get());
    EXPECT_EQ(linked.mode.get(), kx::LightLinkIncluding);
    // Stops the test here, because the next lines read the list by index.
    ASSERT_EQ(linked.lights.size(), 2);
    EXPECT_EQ(linked.lights.stringAt(0), "|key|keyShape");
    EXPECT_EQ(linked.lights.stringAt(1), "|fill|fillShape");
    EXPECT_EQ(targets.typedAt(0).sourceType.get(), kx::PCSourceShape);
    EXPECT_EQ(targets.typedAt(1).sourceType.get(), kx::PCSourcePointCloudFile);
    const kx::LightLinksBase& other = targets.typedAt(2).lightLinks;
    EXPECT_TRUE(other.enabled.get());
    // The key light is linked to meshA alone, so it drops out for meshB and only the unlinked fill
    // light remains.
    ASSERT_EQ(other.lights.size(), 1);
    EXPECT_EQ(other.lights.stringAt(0), "|fill|fillShape");
    // A file target has no links of its own.
    EXPECT_FALSE(targets.typedAt(1).lightLinks.enabled.get());
}

TEST_F(PointCloudFlags, ShapeNamesAreQuotedForTheHost) {
    // A name that would end the look-up and run a command of its own.
    kx::kxrPointCloudBakeCmd command;
    std::string log;
    // The first quote in the name would close the look-up's string, and the final ls with its
    // quote would pair with the closing one, leaving a well-formed line that makes a cube.
    EXPECT_FALSE(read(command, {"-i", "-is", "x\"; polyCube -n injected; ls \""}, &log));
    EXPECT_EQ(vel("objExists injected"), "0");
    // Taken as one quoted name it matches no shape, so the line ends with no targets.
    EXPECT_EQ(lastHostError(), "No targets/sources for action");
}

TEST_F(PointCloudFlags, ActionsRunInTheirOrderWhileTheyAllSucceed) {
    // Create fails on type 7 before the bake would run.
    {
        Session::clearRecords();
        kx::kxrPointCloudBakeCmd command;
        VStatus status;
        const std::string log = testsupport::captureOutput([&] {
            // Type 7 and a script name satisfy the bake's checks on the line, so what stops the
            // command is the create action.
            status = command.doIt(VArgList(
                {"-c", "-b", "-t", "7", "-luaFile", "missing.lua", "-out", "x.pc", "-is", "meshBShape"}));
        });
        EXPECT_FALSE(status);
        EXPECT_NE(log.find("Unsupported point type for create action"), std::string::npos) << log;
        EXPECT_EQ(log.find("Scene translation"), std::string::npos) << log;
        EXPECT_EQ(log.find("point cloud baking"), std::string::npos) << log;
    }
    // Info after create, whatever the order on the line; the shape's path
    // is no file.
    {
        // The process id keeps test runs going on at the same time out of each other's folder.
        const std::filesystem::path folder =
            std::filesystem::temp_directory_path() / ("nimbal-pc-order-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        kx::kxrPointCloudBakeCmd command;
        VStatus status;
        const std::string log = testsupport::captureOutput([&] {
            status = command.doIt(
                VArgList({"-i", "-c", "-t", "6", "-od", folder.string(), "-out", "$s.pc", "-is", "meshBShape"}));
        });
        EXPECT_FALSE(status);
        // The cube has 6 faces of 4 corners each, and corners are the default vertex type: 6 x 4 =
        // 24 samples. One sample per vertex would give 8.
        const size_t created = log.find("Generated point cloud, 24 samples. Done.");
        const size_t info = log.find("Error reading header in file |meshB|meshBShape");
        ASSERT_NE(created, std::string::npos) << log;
        // A failed find returns the largest size_t, which would pass the comparison below, so both
        // texts must be found first.
        ASSERT_NE(info, std::string::npos) << log;
        EXPECT_LT(created, info);
        // The directory was given without a closing slash, and $s is the name as typed. The
        // created file stays although the info action after it failed.
        EXPECT_TRUE(std::filesystem::exists(folder / "meshBShape.pc"));
        std::filesystem::remove_all(folder);
    }
}

} // namespace
