// Common render settings and image names, exact file names, the host's
// shading sampler, animation queries and the current time.
#include "HostTestSupport.h"

#include "iff/VexaIff.h"
#include "vexa/VAnim.h"
#include "vexa/VRender.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

using hosttest::HostTest;

// Opens a project folder for a test and puts the old one back after it.
class ProjectTest : public HostTest {
protected:
    // The old root is read before the new project opens, so that TearDown can return to it. The
    // folder name carries the test's name to keep tests apart, and a folder left by an earlier
    // broken-off run is removed first. m_root ends in a slash because file names are appended to
    // it directly.
    void SetUp() override {
        HostTest::SetUp();
        m_oldRoot = vel("workspace -q -rd");
        m_root = ::testing::TempDir() + "vexahost-project-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
        std::filesystem::remove_all(m_root);
        std::filesystem::create_directories(m_root + "sourceimages");
        vel("workspace -o \"" + m_root + "\"");
    }
    // Undone in reverse: the host leaves the folder before it is deleted, and the base fixture is
    // torn down last, since vel is still in use until then.
    void TearDown() override {
        vel("workspace -o \"" + m_oldRoot + "\"");
        std::filesystem::remove_all(m_root);
        HostTest::TearDown();
    }
    void touch(const std::string& relative) { std::ofstream(m_root + relative) << "x"; }
    std::string m_root, m_oldRoot;
};

// Takes a fresh copy of the settings, so call it after the setAttr commands whose effect is
// wanted. EXPECT is used because the ASSERT macros need a function that returns void.
VCommonRenderSettingsData settings() {
    VCommonRenderSettingsData d;
    EXPECT_TRUE(VRenderUtil::getCommonRenderSettings(d));
    return d;
}

TEST_F(HostTest, ImageNameForEveryNamingScheme) {
    // The scheme follows from the animation, extension and frame switches.
    struct Case {
        const char* switches;
        int scheme;
        const char* name;
    };
    // A row names just the switches that differ from the defaults, on padding 4. Its first word
    // completes the attribute name begun in the setAttr below. periodInExt picks the separator: 0
    // puts none, so shot1 and 0007 run together as shot10007, and 2 puts an underscore.
    const Case cases[] = {
        {"animation 0; setAttr defaultRenderGlobals.outFormatControl 1", 0, "shot1"},
        {"animation 0", 1, "shot1.exr"},
        {"animation 1", 2, "shot1.0007.exr"},
        {"animation 1; setAttr defaultRenderGlobals.putFrameBeforeExt 0", 3, "shot1.exr.0007"},
        {"animation 1; setAttr defaultRenderGlobals.outFormatControl 1", 4, "shot1.0007"},
        {"animation 1; setAttr defaultRenderGlobals.periodInExt 0", 5, "shot10007.exr"},
        {"animation 1; setAttr defaultRenderGlobals.periodInExt 2", 6, "shot1_0007.exr"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.switches);
        // Without the reset, a switch set by one row would still hold in the next and change its
        // scheme.
        vexahost::Session::resetScene();
        vel("setAttr defaultRenderGlobals.extensionPadding 4; setAttr defaultRenderGlobals." + std::string(c.switches));
        VCommonRenderSettingsData d = settings();
        EXPECT_EQ(d.namingScheme, c.scheme);
        VStatus s;
        EXPECT_EQ(d.getImageName(VCommonRenderSettingsData::kNameOnly, 7, "shot1", "cam1", "exr", VObject::kNullObj,
                                 false, &s)
                      .str(),
                  c.name);
        EXPECT_TRUE(s);
    }
}

TEST_F(HostTest, ImageNamePrefixTokensFramesAndLayers) {
    vel("createRenderLayer -n fgLayer; setAttr defaultRenderGlobals.renderVersion -type \"string\" \"v2\"");
    struct Case {
        const char* prefix;
        double frame;
        unsigned padding;
        bool renumber;
        const char* layer;
        const char* name;
    };
    // Scheme 2 throughout; renumbering: start frame 10, from 1 by 1.
    const Case cases[] = {
        {"", 7, 4, false, nullptr, "shot1.0007.exr"},
        {"<Scene>", 7, 4, false, nullptr, "shot1.0007.exr"},
        {"<RenderLayer>/<Scene>", 7, 4, false, nullptr, "masterLayer/shot1.0007.exr"},
        {"%l/%s_%c_%v", 7, 4, false, "fgLayer", "fgLayer/shot1_cam1_v2.0007.exr"},
        {"<Camera>/<Version>", 7, 1, false, nullptr, "cam1/v2.7.exr"},
        // A replacement holding a token is not expanded again.
        {"%c", 7, 1, false, nullptr, "cam1.7.exr"},
        {"x", 12, 4, true, nullptr, "x.0003.exr"},
        {"x", 10, 4, true, nullptr, "x.0001.exr"},
        {"x", 1234, 3, false, nullptr, "x.1234.exr"},
        {"x", 2.5, 1, false, nullptr, "x.3.exr"},
        {"x", -2.5, 3, false, nullptr, "x.-003.exr"},
    };
    // Worked rows: frame 12 renumbers to 1 + (12 - 10) x 1 = 3 and pads to 0003; 1234 is wider
    // than padding 3 and stays whole; 2.5 rounds to 3 and -2.5 to -3, halves away from zero, with
    // the padding applied to the digits after the sign (-003). An empty prefix falls back to the
    // scene name.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.prefix) + " " + std::to_string(c.frame));
        // The row's settings are all written again instead of resetting the scene, because the
        // layer and the version made above must last through the loop.
        vel("setAttr defaultRenderGlobals.animation 1; setAttr defaultRenderGlobals.startFrame 10;"
            "setAttr defaultRenderGlobals.startExtension 1; setAttr defaultRenderGlobals.byExtension 1;"
            "setAttr defaultRenderGlobals.imageFilePrefix -type \"string\" \"" +
            std::string(c.prefix) + "\"; setAttr defaultRenderGlobals.extensionPadding " +
            std::to_string(c.padding) + "; setAttr defaultRenderGlobals.modifyExtension " + (c.renumber ? "1" : "0"));
        VObject layer = c.layer ? VFnRenderLayer::findLayerByName(c.layer) : VObject::kNullObj;
        EXPECT_EQ(settings().getImageName(VCommonRenderSettingsData::kNameOnly, c.frame, "shot1", "cam1", "exr", layer,
                                          false).str(),
                  c.name);
    }
    // A layer argument that is no render layer fails.
    VStatus s;
    (void)settings().getImageName(VCommonRenderSettingsData::kNameOnly, 1, "a", "b", "exr",
                                  hosttest::nodeNamed("lambert1"), false, &s);
    EXPECT_FALSE(s);
}

TEST_F(ProjectTest, ImageNamePathKindsAndFolders) {
    vel("setAttr defaultRenderGlobals.animation 1; setAttr defaultRenderGlobals.imageFilePrefix -type \"string\" "
        "\"<RenderLayer>/<Scene>\"");
    VCommonRenderSettingsData d = settings();
    vexahost::Session::clearRecords();
    EXPECT_EQ(d.getImageName(VCommonRenderSettingsData::kRelativePath, 3, "s", "c", "png", VObject::kNullObj, false).str(),
              "images/masterLayer/s.3.png");
    std::string full =
        d.getImageName(VCommonRenderSettingsData::kFullImagePath, 3, "s", "c", "png", VObject::kNullObj, false).str();
    EXPECT_EQ(full, m_root + "images/masterLayer/s.3.png");
    // The final argument of getImageName decides whether folders are made: false returns the path
    // and leaves the disk alone, true creates the folder the prefix asks for.
    EXPECT_FALSE(std::filesystem::exists(m_root + "images/masterLayer"));
    (void)d.getImageName(VCommonRenderSettingsData::kFullImagePath, 3, "s", "c", "png", VObject::kNullObj, true);
    EXPECT_TRUE(std::filesystem::is_directory(m_root + "images/masterLayer"));
    // The host's own look-ups are not texts the plug-in sent.
    EXPECT_TRUE(vexahost::Session::velLog().empty());
}

TEST_F(ProjectTest, ExactFileNamesResolveFramesAndFailWhenMissing) {
    touch("sourceimages/wall.0012.iff");
    touch("sourceimages/plate.iff");
    vel("createNode file -n tex; createNode transform -n cam; createNode imagePlane -n plate -p cam;"
        "setAttr plate.imageName -type \"string\" \"sourceimages/plate.iff\"");
    struct Case {
        std::string setup;
        bool ok;
        std::string path;
    };
    // The rows build on one another, as tex keeps its attributes. Row three replaces 0001 by frame
    // 12 and so finds wall.0012.iff; row four changes just the frame to 13, for which there is no
    // file. plate.iff exists but has no frame number to replace while useFrameExtension is still
    // on, so it fails too.
    const Case cases[] = {
        {"setAttr tex.fileTextureName -type \"string\" \"sourceimages/wall.0012.iff\"", true,
         m_root + "sourceimages/wall.0012.iff"},
        {"setAttr tex.fileTextureName -type \"string\" \"" + m_root + "sourceimages/wall.0012.iff\"", true,
         m_root + "sourceimages/wall.0012.iff"},
        {"setAttr tex.fileTextureName -type \"string\" \"sourceimages/wall.0001.iff\"; setAttr tex.useFrameExtension 1;"
         "setAttr tex.frameExtension 12",
         true, m_root + "sourceimages/wall.0012.iff"},
        {"setAttr tex.frameExtension 13", false, ""},
        {"setAttr tex.fileTextureName -type \"string\" \"sourceimages/plate.iff\"", false, ""},
        {"setAttr tex.useFrameExtension 0; setAttr tex.fileTextureName -type \"string\" \"\"", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setup);
        vel(c.setup);
        VString path;
        VStatus s = VRenderUtil::exactFileTextureName(hosttest::nodeNamed("tex"), path);
        EXPECT_EQ(bool(s), c.ok) << s.errorString();
        if (c.ok) {
            EXPECT_EQ(path.str(), c.path);
        }
    }
    VObject plate = hosttest::nodeNamed("plate"), lambert = hosttest::nodeNamed("lambert1");
    VString path;
    ASSERT_TRUE(VRenderUtil::exactImagePlaneFileName(plate, path));
    EXPECT_EQ(path.str(), m_root + "sourceimages/plate.iff");
    EXPECT_FALSE(VRenderUtil::exactImagePlaneFileName(lambert, path));
    EXPECT_FALSE(VRenderUtil::exactFileTextureName(lambert, path));
}

struct Sampled {
    VStatus status;
    VFloatVectorArray colors, transparencies;
};

// Samples a plug at pairs of u and v. The count comes from us, so vs must have at least as many
// entries. The other per-sample inputs are passed as null, apart from the filter sizes, which are
// 0.
Sampled sample(const char* plug, const std::vector<float>& us, const std::vector<float>& vs) {
    VFloatArray u, v, filters;
    for (float x : us) u.append(x);
    for (float x : vs) v.append(x);
    for (size_t i = 0; i < us.size(); ++i) filters.append(0);
    Sampled out;
    out.status = VRenderUtil::sampleShadingNetwork(plug, static_cast<int>(us.size()), false, false, VFloatMatrix(),
                                                   nullptr, &u, &v, nullptr, nullptr, nullptr, nullptr, &filters,
                                                   out.colors, out.transparencies);
    return out;
}

void expectColor(const VVector& c, double r, double g, double b) { hosttest::expectVectorNear(c, r, g, b, 1e-6); }

TEST_F(HostTest, SampleShadingNetworkOnConstantNetworks) {
    vel(std::string("source \"") + HOST_EXAMPLE_SCENES + "/room.vel\"");
    struct Case {
        const char* plug;
        double color[3], transparency[3];
    };
    // A single-valued plug such as diffuse is spread over the three channels and has no
    // transparency. The shading engine input yields the colour of the shader connected to it,
    // while its transparency reads 0 although floorMat itself has 0.1.
    const Case cases[] = {
        {"glow.outColor", {0.2, 0.4, 0.8}, {0.25, 0.25, 0.25}},
        {"floorMat.outColor", {0.6, 0.5, 0.4}, {0.1, 0.1, 0.1}},
        {"floorMat.diffuse", {0.8, 0.8, 0.8}, {0, 0, 0}},
        // A shading engine's surface shader input follows the connection.
        {"floorSG.surfaceShader", {0.6, 0.5, 0.4}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plug);
        Sampled s = sample(c.plug, {0, 0.5f, 1}, {0, 0.25f, 1});
        ASSERT_TRUE(s.status) << s.status.errorString();
        ASSERT_EQ(s.colors.length(), 3u);
        ASSERT_EQ(s.transparencies.length(), 3u);
        for (unsigned i = 0; i < 3; ++i) {
            expectColor(s.colors[i], c.color[0], c.color[1], c.color[2]);
            expectColor(s.transparencies[i], c.transparency[0], c.transparency[1], c.transparency[2]);
        }
    }
}

TEST_F(ProjectTest, SampleShadingNetworkThroughATexture) {
    // A 2 x 2 image, bottom row first: red, green / blue, white.
    std::string image = m_root + "sourceimages/quad.iff";
    vexa::IffFile* file = vexa::iffOpen(image.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    const unsigned char rows[2][8] = {{0, 0, 255, 255, 0, 255, 0, 255}, {255, 0, 0, 255, 255, 255, 255, 128}};
    // Type, size and channel depth go in before the header is written, and then exactly as many
    // lines as the height given, two here. The file is closed before sampling, so the sampler
    // reads complete data.
    ASSERT_EQ(vexa::iffSetType(file, vexa::kIffTypeRGB | vexa::kIffTypeAlpha), 0);
    ASSERT_EQ(vexa::iffSetSize(file, 2, 2), 0);
    ASSERT_EQ(vexa::iffSetBytesPerChannel(file, 1), 0);
    ASSERT_EQ(vexa::iffPutHeader(file), 0);
    for (const auto& row : rows) ASSERT_EQ(vexa::iffWriteLine(file, row, nullptr), 0);
    ASSERT_EQ(vexa::iffEndLines(file), 0);
    ASSERT_EQ(vexa::iffClose(file), 0);

    vel("createNode file -n tex; setAttr tex.fileTextureName -type \"string\" \"sourceimages/quad.iff\";"
        "setAttr tex.colorGain 0.5 1 1; createNode lambert -n mat; connectAttr tex.outColor mat.color;"
        "createNode file -n missing; setAttr missing.defaultColor 0.1 0.2 0.3; setAttr missing.colorOffset 0.1 0 0;"
        "createNode place2dTexture -n place; setAttr place.repeatUV 2 2; createNode file -n tiled;"
        "setAttr tiled.fileTextureName -type \"string\" \"sourceimages/quad.iff\"; connectAttr place.outUV tiled.uvCoord");
    // The points are the pixel centres of the 2 x 2 image (0.25 and 0.75), so neighbours need not
    // blend in. The gain of 0.5 halves red on its way to mat: red gives 0.5 0 0 and white 0.5 1 1,
    // while green and blue stay as they are.
    Sampled s = sample("mat.outColor", {0.25f, 0.75f, 0.25f, 0.75f}, {0.25f, 0.25f, 0.75f, 0.75f});
    ASSERT_TRUE(s.status) << s.status.errorString();
    ASSERT_EQ(s.colors.length(), 4u);
    expectColor(s.colors[0], 0.5, 0, 0);
    expectColor(s.colors[1], 0, 1, 0);
    expectColor(s.colors[2], 0, 0, 1);
    expectColor(s.colors[3], 0.5, 1, 1);
    // The alpha comes back in the colour array. The colour gain does not reach it: 128 / 255 is
    // about 0.502.
    Sampled alpha = sample("tex.outAlpha", {0.75f}, {0.75f});
    ASSERT_TRUE(alpha.status);
    EXPECT_NEAR(alpha.colors[0].x, 128 / 255.0, 1e-6);
    // Without a file the default colour shows, with gain and offset.
    Sampled fallback = sample("missing.outColor", {0.5f}, {0.5f});
    ASSERT_TRUE(fallback.status);
    expectColor(fallback.colors[0], 0.2, 0.2, 0.3);
    // Repeated twice: u = 0.3 reads at 0.6, v = 0.1 at 0.2.
    Sampled tiled = sample("tiled.outColor", {0.3f}, {0.1f});
    ASSERT_TRUE(tiled.status);
    // 0.6 lies in the right half and 0.2 in the bottom row, which is green; tiled was given no
    // gain, so the colour shows in full.
    expectColor(tiled.colors[0], 0, 1, 0);
}

TEST_F(HostTest, SampleShadingNetworkErrors) {
    vel("createNode lambert -n a; createNode lambert -n b; connectAttr a.outColor b.color; connectAttr b.outColor a.color");
    VFloatArray u(2, 0.5f), v(1, 0.5f);
    VFloatVectorArray colors, transparencies;
    struct Case {
        const char* plug;
        int samples;
        const VFloatArray* v;
    };
    // In order: an unknown node, an unknown attribute, no samples, two samples with a single v
    // value, and two shaders feeding each other. The last has to end in an error and not in
    // endless evaluation, so its message is checked as well.
    const Case cases[] = {{"nothing.outColor", 1, &v}, {"lambert1.nothing", 1, &v}, {"lambert1.outColor", 0, &v},
                          {"lambert1.outColor", 2, &v}, {"a.outColor", 1, &v}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plug + std::string(" ") + std::to_string(c.samples));
        VStatus st = VRenderUtil::sampleShadingNetwork(c.plug, c.samples, false, false, VFloatMatrix(), nullptr, &u, c.v,
                                                       nullptr, nullptr, nullptr, nullptr, nullptr, colors,
                                                       transparencies);
        EXPECT_FALSE(st);
        if (std::string(c.plug) == "a.outColor") {
            EXPECT_NE(st.errorString().find("cycle"), std::string::npos) << st.errorString();
        }
    }
}

TEST_F(HostTest, AnimationCurvesMakePlugsAndPathsAnimated) {
    // The curve drives translateX of mover; childShape hangs below it through child and has no
    // animation of its own, so it separates checks of the node alone from checks that include its
    // parents.
    vel("createNode transform -n mover; createNode transform -n child -p mover; createNode mesh -n childShape -p child;"
        "createNode animCurveTL -n moverX; connectAttr moverX.outAlpha mover.translateX;"
        "createNode lambert -n still");
    auto path = [](const char* name) { return hosttest::pathNamed(name); };
    auto plug = [](const char* name) { return hosttest::plugNamed(name); };
    VStatus s;
    EXPECT_TRUE(VAnimUtil::isAnimated(path("mover"), false, &s));
    EXPECT_TRUE(s);
    // The second argument adds the ancestors to the check: childShape is animated just through
    // mover, hence false without it and true with it.
    EXPECT_FALSE(VAnimUtil::isAnimated(path("childShape"), false));
    EXPECT_TRUE(VAnimUtil::isAnimated(path("childShape"), true));
    EXPECT_TRUE(VAnimUtil::isAnimated(plug("mover.translateX")));
    // A compound plug counts as animated when one of its children is, here translateX; the sibling
    // translateY is unaffected.
    EXPECT_TRUE(VAnimUtil::isAnimated(plug("mover.translate")));
    EXPECT_FALSE(VAnimUtil::isAnimated(plug("mover.translateY")));
    EXPECT_FALSE(VAnimUtil::isAnimated(plug("child.translate"), false));
    EXPECT_TRUE(VAnimUtil::isAnimated(plug("child.translate"), true));
    VSelectionList list;
    ASSERT_TRUE(list.add("still"));
    EXPECT_FALSE(VAnimUtil::isAnimated(list));
    ASSERT_TRUE(list.add("mover"));
    EXPECT_TRUE(VAnimUtil::isAnimated(list));
    // False alone would also mean not animated; the failed status is what marks the null object as
    // an error.
    EXPECT_FALSE(VAnimUtil::isAnimated(VObject::kNullObj, false, &s));
    EXPECT_FALSE(s);

    vel("currentTime 7");
    EXPECT_DOUBLE_EQ(VAnimControl::currentTime().value(), 7);
    EXPECT_EQ(VAnimControl::currentTime().unit(), VTime::kFilm);
}

} // namespace
