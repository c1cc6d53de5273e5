/*
 * Checks the frame settings: member names, defaults and help texts, the numbers behind the enum
 * names, the nested output settings, and the render region worked out from them. The nested
 * objects are single members of the frame settings, and their own members are reached only through
 * them. getRenderRegion is run over a table of cases that covers whole images, partial regions and
 * inconsistent input.
 */
#include "config/FrameSettings.h"

#include "SettingsTableCheck.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using settingstest::EnumRow;
using settingstest::MemberRow;

// Help text shared by the motion and premultiply rows below.
constexpr const char* kNotRelevant = "Not relevant for Ovrim";

TEST(FrameSettings, MembersDefaultsAndHelpTexts) {
    const MemberRow rows[] = {
        {"resolution", "(640, 480)"},
        {"tileSize", "(32, 32)"},
        {"tileScheme", "Hilbert"},
        {"cameraName", "persp"},
        {"regionRender", "0"},
        {"regionLowerLeft", "(0, 0)",
         "Lower left (inclusive) of the render region. Only valid if regionRender is true"},
        {"regionTopRight", "(640, 480)",
         "Upper right (exclusive) of the render region. Only valid if regionRender is true"},
        {"renderType", "Render"},
        {"imageFormat", "TGA"},
        {"alphaChannel", "1"},
        {"depthChannel", "1"},
        {"motionChannel", "0", kNotRelevant},
        {"premultiply", "1", kNotRelevant},
        {"premultiplyThreshold", "0", kNotRelevant},
        {"inputGamma", "1",
         "Gamma correction to apply to input colors and textures. For degamma of images of gamma "
         "2.2, a good value is .45"},
        {"outputCorrection", "", "Output color correction settings"},
        {"dither", "1"},
        {"outputVerbosity", "", "Output verbosity settings"},
        {"autoThreads", "1"},
        {"autoThreadsSubtract", "0",
         "Number to subtract from number of rendering threads if autoThreads is true. Can be used "
         "to leave some cores free for other work."},
        {"renderThreads", "2", "Number of threads to use for rendering. Disregarded if autoThreads is true"},
    };
    kx::FrameSettings s;
    settingstest::expectMembers(s, "FrameSettings", rows);
    // The rows for these three members carry no help text, so the ending is checked here. at
    // throws if a key is missing, which would fail the test.
    const auto help = s.helpTexts();
    for (const char* hostOnly : {"imageFormat", "alphaChannel", "depthChannel"})
        EXPECT_TRUE(help.at(hostOnly).ends_with("(Vexa)")) << hostOnly;
}

TEST(FrameSettings, NameTables) {
    const EnumRow schemes[] = {{"Hilbert", 0}, {"LeftToRight", 1}, {"Concentric", 2}, {"Random", 3}};
    settingstest::expectEnumTable<kx::TileSchemeType>("TileSchemeType", schemes);
    const EnumRow renderTypes[] = {{"Render", 0},          {"TextureBake", 1},    {"VertexBake", 2},
                                   {"SurfaceTransfer", 3}, {"VertexTransfer", 4}, {"PointCloudBake", 5}};
    settingstest::expectEnumTable<kx::RenderType>("RenderType", renderTypes);
    const EnumRow formats[] = {{"TGA", 0},    {"PPM", 1},    {"EXR", 2}, {"TIFF8", 3},
                               {"TIFF16", 4}, {"TIFF32", 5}, {"IFF", 6}, {"EXRMultiLayer", 7}};
    settingstest::expectEnumTable<kx::ImageFormatType>("ImageFormatType", formats);

    kx::FrameSettings s;
    // The last entry of the table shows that the highest number, 7, is reachable by name. The
    // lower-case spelling after it is refused and leaves 7 in place.
    EXPECT_TRUE(s.imageFormat.setByName("EXRMultiLayer"));
    EXPECT_EQ(s.imageFormat.get(), 7);
    EXPECT_FALSE(s.imageFormat.setByName("exrmultilayer"));
    EXPECT_EQ(s.imageFormat.get(), 7);
}

TEST(FrameSettings, NestedSettingsAreMembersUnderTheirTypeNames) {
    kx::FrameSettings s;
    EXPECT_EQ(s.findMember("outputCorrection"), &s.outputCorrection);
    EXPECT_EQ(s.findMember("outputVerbosity"), &s.outputVerbosity);
    // Names that belong to the nested objects must not leak into the outer map.
    for (const char* inner : {"colorCorrection", "gamma", "errorPrint", "debugFile"})
        EXPECT_EQ(s.findMember(inner), nullptr) << inner;

    // Copies reach into the nested objects by name, and own them.
    s.outputCorrection.colorCorrection.set(kx::ColorCorrectionSRGB);
    s.outputVerbosity.debugPrint.value = true;
    s.resolution.value = kx::Vec2<int>(1920, 1080);
    kx::FrameSettings copy(s);
    EXPECT_EQ(copy.outputCorrection.colorCorrection.get(), kx::ColorCorrectionSRGB);
    EXPECT_TRUE(copy.outputVerbosity.debugPrint.value);
    EXPECT_EQ(copy.resolution.toString(), "(1920, 1080)");
    // The entry must lead to the copy's own nested object; a pointer taken over from s would still
    // give the right values.
    EXPECT_EQ(copy.findMember("outputCorrection"), &copy.outputCorrection);
}

TEST(FrameSettings, RenderRegion) {
    // One row holds the input and the expected result; label names the row in a failure message.
    struct Case {
        const char* label;
        bool regionRender;
        kx::Vec2<int> resolution, lowerLeft, topRight;
        int x0, y0, x1, y1;
        bool valid;
    };
    using V = kx::Vec2<int>;
    // With regionRender off, the region runs from (0, 0) to the resolution and the corners are
    // ignored. With it on, the corners are taken as they are, without clipping to the image. A
    // region is valid when neither extent is negative: from (10, 10) to (10, 20) has zero width
    // and passes, while from (10, 10) to (5, 20) has a width of -5 and fails.
    const Case cases[] = {
        {"defaults", false, V(640, 480), V(0, 0), V(640, 480), 0, 0, 640, 480, true},
        {"whole image ignores inconsistent corners", false, V(320, 200), V(10, 10), V(5, 5), 0, 0,
         320, 200, true},
        {"empty image", false, V(0, 0), V(0, 0), V(0, 0), 0, 0, 0, 0, true},
        {"negative width", false, V(-1, 480), V(0, 0), V(0, 0), 0, 0, -1, 480, false},
        {"negative height", false, V(640, -480), V(0, 0), V(0, 0), 0, 0, 640, -480, false},
        {"region", true, V(640, 480), V(10, 20), V(100, 200), 10, 20, 100, 200, true},
        {"region inverted in x", true, V(640, 480), V(10, 10), V(5, 20), 10, 10, 5, 20, false},
        {"region inverted in y", true, V(640, 480), V(10, 30), V(50, 20), 10, 30, 50, 20, false},
        {"region of zero width", true, V(640, 480), V(10, 10), V(10, 20), 10, 10, 10, 20, true},
        {"region not clipped", true, V(640, 480), V(-16, -16), V(700, 500), -16, -16, 700, 500,
         true},
    };
    for (const Case& c : cases) {
        // A fresh object per case keeps values from an earlier row out of the next one.
        kx::FrameSettings s;
        s.regionRender.value = c.regionRender;
        s.resolution.value = c.resolution;
        s.regionLowerLeft.value = c.lowerLeft;
        s.regionTopRight.value = c.topRight;
        const kx::Region r = s.getRenderRegion();
        // The coordinates are compared for invalid regions too: a resolution of (-1, 480) still
        // returns x1 as -1, with only the flag showing the problem.
        EXPECT_EQ(r.x0, c.x0) << c.label;
        EXPECT_EQ(r.y0, c.y0) << c.label;
        EXPECT_EQ(r.x1, c.x1) << c.label;
        EXPECT_EQ(r.y1, c.y1) << c.label;
        EXPECT_EQ(r.valid, c.valid) << c.label;
    }
}

} // namespace
