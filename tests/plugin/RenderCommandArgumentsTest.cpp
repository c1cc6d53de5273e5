// The render commands' flags against the host in process: what each flag
// sets, which flag wins, the refusals, and the host thread's triangle cache.
#include "plugin/commands/BatchRenderCommand.h"
#include "plugin/commands/RenderCommand.h"
#include "plugin/commands/RenderCommandSupport.h"

#include "HostTestSupport.h"

#include "core/ThreadData.h"
#include "raytrace/TriangleCache.h"

#include <vexa/VCommands.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using vexahost::HostMessage;
using vexahost::Session;

// Argument lists go straight into `readArguments` of a fresh command object, and the settings it
// stored are read back without rendering. A refusal shows in two places: the returned status and
// the host's messages, where this function keeps the text of the last error, or an empty string if
// there is none. Messages gather in the Session, so a loop over cases has to clear them in
// between. The last test runs whole commands instead, with this thread's data pointed at a local
// record, to see that the triangle cache slot is empty afterwards.
std::string lastHostError() {
    std::string text;
    for (const HostMessage& m : Session::messages())
        if (m.kind == HostMessage::kError) text = m.text;
    return text;
}

class RenderCommandArguments : public hosttest::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        // The commands are given the transform's name, `cam1`, not that of the camera shape below
        // it.
        vel("createNode transform -n cam1; createNode camera -n cam1Shape -p cam1;");
    }
};

// The cases use designated initialisers, which must follow the order of declaration, so moving a
// field means reordering the cases. The fields from `camera` on are compared only for accepted
// cases.
struct ArgumentCase {
    const char* name;
    std::vector<std::string> args;
    bool accepted;
    std::string error = ""; // the host's error display, when refused
    // When accepted: camera, resolution, region corners, region on, frame, layer.
    std::string camera = "cam1";
    int width = 0, height = 0;
    // The lower corner is inside the region, the upper one is one past it: `-reg 0 0 9 9` gives
    // (0, 0) and (10, 10). Without a region the upper corner equals the resolution.
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool region = false;
    float frame = 1.0f;
    std::string layer = "defaultRenderLayer";
};

TEST_F(RenderCommandArguments, FlagsSetTheSettingsOrRefuseTheRender) {
    // Shared by the cases with no camera flag, an empty name, and a name of bars only, which must
    // all be refused alike.
    const std::string noCamera = "No camera argument given, use \"-camera <cameraname>\"!";
    // Region values are cut to whole numbers before 1 is added to the upper corner: 99.9 becomes
    // 99, then 100, where rounding would give 101. In "reversed y" the top 4 becomes 5 and meets
    // the bottom 5, so the region is empty by the narrowest margin. The negative corner would span
    // pixels, yet it is refused with the same message.
    const std::vector<ArgumentCase> cases = {
        {.name = "bare name", .args = {"-c", "cam1", "-r", "64", "48", "-f", "3"}, .accepted = true,
         .width = 64, .height = 48, .x1 = 64, .y1 = 48, .frame = 3.0f},
        // Without -region the frame follows -resolution, not the host's
        // image size the options gave.
        {.name = "path with a bar, long flags",
         .args = {"-camera", "|cam1", "-resolution", "20", "10", "-frame", "2.5", "-layer", "fg"},
         .accepted = true, .width = 20, .height = 10, .x1 = 20, .y1 = 10, .frame = 2.5f, .layer = "fg"},
        {.name = "region 0 0 9 9",
         .args = {"-c", "cam1", "-r", "640", "480", "-f", "1", "-reg", "0", "0", "9", "9"}, .accepted = true,
         .width = 640, .height = 480, .x1 = 10, .y1 = 10, .region = true},
        {.name = "region values truncated",
         .args = {"-c", "cam1", "-r", "640", "480", "-f", "1", "-region", "10.7", "20.2", "99.9", "119.5"},
         .accepted = true, .width = 640, .height = 480, .x0 = 10, .y0 = 20, .x1 = 100, .y1 = 120,
         .region = true},
        {.name = "one-pixel region", .args = {"-c", "cam1", "-r", "64", "48", "-f", "1", "-reg", "5", "6", "5", "6"},
         .accepted = true, .width = 64, .height = 48, .x0 = 5, .y0 = 6, .x1 = 6, .y1 = 7, .region = true},
        {.name = "no camera", .args = {"-r", "64", "48", "-f", "1"}, .accepted = false, .error = noCamera},
        {.name = "empty camera", .args = {"-c", "", "-r", "64", "48", "-f", "1"}, .accepted = false,
         .error = noCamera},
        {.name = "bars only", .args = {"-c", "|||", "-r", "64", "48", "-f", "1"}, .accepted = false,
         .error = noCamera},
        // The first missing flag in the order camera, resolution, frame.
        {.name = "nothing", .args = {}, .accepted = false, .error = noCamera},
        {.name = "no resolution or frame", .args = {"-c", "cam1"}, .accepted = false,
         .error = "No resolution argument given, use \"-resolution <w> <h>\"!"},
        {.name = "no frame", .args = {"-c", "cam1", "-r", "64", "48"}, .accepted = false,
         .error = "No frame argument given, use \"-frame <nr>\"!"},
        {.name = "zero width", .args = {"-c", "cam1", "-r", "0", "48", "-f", "1"}, .accepted = false,
         .error = "Invalid -resolution 0 48: the image has no pixels"},
        {.name = "reversed x", .args = {"-c", "cam1", "-r", "64", "48", "-f", "1", "-reg", "9", "0", "3", "5"},
         .accepted = false, .error = "Invalid -region 9 0 3 5: the region has no pixels"},
        {.name = "reversed y", .args = {"-c", "cam1", "-r", "64", "48", "-f", "1", "-reg", "0", "5", "3", "4"},
         .accepted = false, .error = "Invalid -region 0 5 3 4: the region has no pixels"},
        {.name = "negative corner", .args = {"-c", "cam1", "-r", "64", "48", "-f", "1", "-reg", "-2", "0", "3", "4"},
         .accepted = false, .error = "Invalid -region -2 0 3 4: the region has no pixels"},
    };
    for (const ArgumentCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, lastHostError could return the refusal of an earlier case.
        Session::clearRecords();
        // A new command for each case, so that no setting carries over from the one before.
        kx::kxrRenderCmd command;
        const VStatus status = command.readArguments(VArgList(c.args));
        // Fatal: a wrong verdict ends the whole test, and the cases after it don't run.
        ASSERT_EQ(static_cast<bool>(status), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(lastHostError(), c.error);
            // What a refused command has stored by then is not checked.
            continue;
        }
        const kx::FrameSettingsBase& frame = command.frameSettings();
        EXPECT_EQ(frame.cameraName.get(), c.camera);
        EXPECT_EQ(frame.resolution.get(), kx::Vec2<int>(c.width, c.height));
        EXPECT_EQ(frame.regionLowerLeft.get(), kx::Vec2<int>(c.x0, c.y0));
        EXPECT_EQ(frame.regionTopRight.get(), kx::Vec2<int>(c.x1, c.y1));
        EXPECT_EQ(frame.regionRender.get(), c.region);
        EXPECT_FLOAT_EQ(command.renderSettings().frame.get(), c.frame);
        EXPECT_EQ(command.renderSettings().renderLayer.get(), c.layer);
    }
}

TEST_F(RenderCommandArguments, BatchTakesTheCurrentTimeOfAStillSceneAndRefusesAnEmptyRegion) {
    // No animation is switched on, so this time must come back as both the first and the last
    // frame, with a step of 1.
    vel("currentTime 7;");
    kx::kxrBatchRenderCmd still;
    // Unlike the render command, the batch command accepts arguments that name no camera,
    // resolution or frame.
    ASSERT_TRUE(still.readArguments(VArgList(std::vector<std::string>{"-l", "fg", "-sn", "shot"})));
    EXPECT_EQ(still.startFrame(), 7.0f);
    EXPECT_EQ(still.endFrame(), 7.0f);
    EXPECT_EQ(still.frameStep(), 1.0f);

    kx::kxrBatchRenderCmd reversed;
    // Here `-r` is short for `-region` and takes four numbers, while for the render command it is
    // the resolution with two. Both axes are reversed: 4 to 2 and 3 to 1.
    EXPECT_FALSE(reversed.readArguments(VArgList(std::vector<std::string>{"-r", "4", "3", "2", "1"})));
    EXPECT_EQ(lastHostError(), "Invalid -region 4 3 2 1: the region has no pixels");
}

TEST(HostThreadTriangleCache, HeldOnlyWhileTheCommandWorks) {
    kx::TLSData record;
    // From here on this thread's data is the local `record`, so the slot can be watched directly.
    // It has to be detached again before `record` goes out of scope.
    kx::initThreadData(&record);
    {
        // The constructor fills the slot and the destructor at the end of the block empties it, so
        // the object must be named to live until the check.
        const kx::HostThreadTriangleCache cache;
        ASSERT_NE(record.triangleCache, nullptr);
    }
    EXPECT_EQ(record.triangleCache, nullptr);

    // A whole command: without the options node the translation fails
    // (the output-shader step needs it); the slot is empty again afterwards.
    Session::resetScene();
    // The process id keeps runs side by side apart.
    const std::filesystem::path workspace =
        std::filesystem::temp_directory_path() / ("nimbal-tls-" + std::to_string(::getpid()));
    std::filesystem::create_directories(workspace);
    ASSERT_TRUE(Session::run("workspace -o \"" + workspace.string() + "\";"));
    ASSERT_TRUE(Session::run("createNode transform -n cam1; createNode camera -n cam1Shape -p cam1;"));
    kx::kxrRenderCmd command;
    (void)command.doIt(VArgList({"-c", "cam1", "-r", "8", "6", "-f", "1"}));
    // The command's result is dropped above because only the slot matters: it must be empty on the
    // failure path too.
    EXPECT_EQ(record.triangleCache, nullptr);
    kx::kxrBatchRenderCmd batch;
    // The region is valid, 8 by 6 pixels, so the failure doesn't come from the arguments.
    EXPECT_FALSE(batch.doIt(VArgList({"-r", "0", "0", "7", "5"})));
    EXPECT_EQ(record.triangleCache, nullptr);
    // Detaches the thread from `record` while it still exists; later tests on this thread would
    // otherwise reach a dead local.
    kx::initThreadData(nullptr);
    Session::resetScene();
    std::filesystem::remove_all(workspace);
}

} // namespace
