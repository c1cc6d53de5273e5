/*
 * Runs the option readers against host scenes built with VEL commands and checks the settings
 * records they fill, the answers they return and the messages they log. A test sets attributes on
 * the options node, a camera or the host's own nodes, calls a reader on a record and compares the
 * fields. Fields are often preloaded with a value the reader should not produce, which tells a
 * written field from one left alone. Where messages matter the call runs inside logOf, which hands
 * back the log text. The message log is shared beyond a single record, so one test also checks the
 * levels and debug file that a read leaves there.
 */
#include "translate/OptionsReaders.h"

#include "TranslateTest.h"

#include "vexa/VGlobal.h"

#include <functional>
#include <string>

namespace {

using translatetest::TranslateTest;
using testsupport::countOf;

class OptionsReaders : public TranslateTest {};

// Each record first gets at least one value of its own, so a reader that reset or filled it before
// finding the node missing would show up in the listing.
TEST_F(OptionsReaders, WithoutTheOptionsNodeEveryReaderSaysSoAndChangesNothing) {
    kx::AASettings aa;
    aa.contrast.value = 0.7f;
    (void)aa.samplingMode.set(kx::SamplingSuperSampling);
    kx::ADSSettings ads;
    (void)ads.useInstancing.set(kx::InstancingAlways);
    kx::RenderSettings render;
    render.maxShadowRays.value = 3;
    kx::FrameSettings frame;
    frame.tileSize.value = kx::Vec2<int>(8, 8);
    frame.outputVerbosity.infoPrint.value = true;
    kx::TextureCacheSettings cache;
    cache.path.value = "kept/";
    kx::GISettings gi;
    gi.fgFile.value = "scene.fg";
    kx::EnvironmentSettings env;
    env.iblImageFile.value = "sky.hdr";
    // The case refers to the record through its common base, which lets one loop list records of
    // different types. The lambda captures the same record by reference, so the records have to be
    // declared before the table and outlive it.
    struct Case {
        const char* reader;
        const kx::KXCComplexType& record;
        std::function<bool()> run;
    };
    // The render record stands in two rows, one for each way of giving the time. That works
    // because neither call may change it.
    const Case cases[] = {
        {"aa", aa, [&] { return kx::readAAOptions(aa); }},
        {"ads", ads, [&] { return kx::readADSOptions(ads); }},
        {"render", render, [&] { return kx::readRenderOptions(render, 9.0f); }},
        {"render now", render, [&] { return kx::readRenderOptionsAtCurrentTime(render); }},
        {"output", frame, [&] { return kx::readOutputOptions(frame); }},
        {"texture cache", cache, [&] { return kx::readTextureCacheOptions(cache); }},
        {"gi", gi, [&] { return kx::readGIOptions(gi); }},
        {"environment", env, [&] { return kx::readEnvironmentOptions(env); }},
    };
    for (const Case& c : cases) {
        const std::string before = listing(c.record);
        // Starts as true, so the expected false can only come from the reader.
        bool answer = true;
        const std::string log = logOf([&] { answer = c.run(); });
        EXPECT_FALSE(answer) << c.reader;
        // Counted rather than merely searched for: a reader that looks for the node twice and
        // complains twice fails here.
        EXPECT_EQ(countOf(log, "[ERROR]    Couldn't find options nodes\n"), 1) << c.reader << log;
        EXPECT_EQ(listing(c.record), before) << c.reader;
    }
}

// The lines of `after` that `before` lacks.
std::string changedLines(const std::string& before, const std::string& after) {
    // Works on the text of two listings. A field whose value changed appears with its new value,
    // while a line that vanished from the listing is not reported.
    std::string changed;
    // Each step takes one line together with its newline, so the text has to end in a newline.
    // Without one, find gives npos, adding 1 wraps to 0 and the walk would begin again at the
    // start.
    for (size_t at = 0; at < after.size();) {
        const size_t end = after.find('\n', at) + 1;
        const std::string line = after.substr(at, end - at);
        // The comparison is a plain substring search over the whole earlier listing. It is exact
        // enough because a line carries the record name, the field name, the value and the
        // newline: "FrameSettings.tileSize (32, 32)" is not found where the old line had (8, 8).
        if (before.find(line) == std::string::npos) changed += line;
        at = end;
    }
    return changed;
}

// Separates two kinds of fields. Those read from an attribute keep the record's value when the
// attribute is absent; the others are written anyway, from a fixed fallback, the host or the time
// passed in. Only the second kind may appear in the expected text.
TEST_F(OptionsReaders, AnOptionsNodeWithoutAttributesChangesOnlyWhatTheReadersSetOutright) {
    vel("queryOptionsType bare");
    options();
    // Asked from the host at run time, since both directories depend on where the test runs. The
    // expected paths append to them without a separator.
    const std::string project = vel("kxrGetProjectDir");
    const std::string root = vel("workspace -q -rd");
    kx::AASettings aa;
    // Contrast and filter size are missing from the expected lines below, so they must survive;
    // the sampling mode must be replaced.
    aa.contrast.value = 0.7f;
    aa.filterSize.value = kx::Vec2<float>(3.0f, 4.0f);
    (void)aa.samplingMode.set(kx::SamplingSuperSampling);
    kx::ADSSettings ads;
    ads.gridMaxDepth.value = 9;
    (void)ads.useInstancing.set(kx::InstancingAlways);
    kx::RenderSettings render;
    render.maxRayDepth.value = 9;
    render.fps.value = 30.0f;
    render.defaultLight.value = false;
    // Tile size, input gamma and output correction must fall back to 32, 1 and 0 with gamma 1.
    // Image format, thread settings and the warning switch must stay as preloaded here, so they
    // have no line in the expected text.
    kx::FrameSettings frame;
    frame.tileSize.value = kx::Vec2<int>(8, 8);
    frame.inputGamma.value = 0.3f;
    frame.outputCorrection.gamma.value = 3.0f;
    (void)frame.outputCorrection.colorCorrection.set(kx::ColorCorrectionSRGB);
    (void)frame.imageFormat.set(kx::ImageFormatEXR);
    frame.resolution.value = kx::Vec2<int>(100, 100);
    frame.regionTopRight.value = kx::Vec2<int>(10, 10);
    frame.cameraName.value = "other";
    frame.alphaChannel.value = false;
    frame.motionChannel.value = true;
    frame.autoThreads.value = false;
    frame.renderThreads.value = 5;
    frame.outputVerbosity.warningPrint.value = false;
    // The path is emptied when its attribute is absent, but the cache size of 7 stays.
    kx::TextureCacheSettings cache;
    cache.path.value = "old/";
    cache.cacheSize.value = 7;
    // The file name is kept yet still completed to a full path, so x.fg ends up under
    // nimbal/fgMaps of the project. The frame goes from 7 to 1 and the 9 rays stay.
    kx::GISettings gi;
    gi.frame.value = 7.0f;
    gi.fgFile.value = "x.fg";
    gi.fgRays.value = 9;
    kx::EnvironmentSettings env;
    env.iblImageFile.value = "sky.hdr";
    env.skyLightColor.value = kx::Color(0.5f, 0.5f, 0.5f, 0.5f);
    // The expected text is a std::string because two rows are put together from the directories
    // queried above.
    struct Case {
        const kx::KXCComplexType& record;
        std::function<bool()> run;
        std::string changed;
    };
    // The expected lines must follow the order of the listing, since changedLines keeps that order
    // and the strings are compared whole. A field that is written with the value it already had
    // does not show, so a new preloaded value may need a new line here.
    const Case cases[] = {
        {aa, [&] { return kx::readAAOptions(aa); }, "AASettings.edgeTracing 0\nAASettings.samplingMode 1\n"},
        {ads, [&] { return kx::readADSOptions(ads); }, "ADSSettings.useInstancing 1\n"},
        {render, [&] { return kx::readRenderOptions(render, 3.0f); },
         "RenderSettings.defaultLight 1\nRenderSettings.fps 24\nRenderSettings.frame 3\n"
         "RenderSettings.maxGlossyRays 2147483647\nRenderSettings.maxShadowRays 2147483647\n"
         "RenderSettings.shutterClose 3\nRenderSettings.shutterOpen 3\n"},
        {frame, [&] { return kx::readOutputOptions(frame); },
         "FrameSettings.alphaChannel 1\nFrameSettings.cameraName persp\nFrameSettings.depthChannel 0\n"
         "FrameSettings.inputGamma 1\nFrameSettings.motionChannel 0\n"
         "FrameSettings.outputCorrection.colorCorrection 0\nFrameSettings.outputCorrection.gamma 1\n"
         "FrameSettings.regionTopRight (640, 480)\nFrameSettings.resolution (640, 480)\n"
         "FrameSettings.tileSize (32, 32)\n"},
        {cache, [&] { return kx::readTextureCacheOptions(cache); }, "TextureCacheSettings.path \n"},
        {gi, [&] { return kx::readGIOptions(gi); },
         "GISettings.fgFile " + project + "nimbal/fgMaps/x.fg\nGISettings.frame 1\n"},
        {env, [&] { return kx::readEnvironmentOptions(env); }, "EnvironmentSettings.iblImageFile " + root + "sky.hdr\n"},
    };
    for (const Case& c : cases) {
        const std::string before = listing(c.record);
        EXPECT_TRUE(c.run()) << c.record.getName();
        // Compares in both directions: an unexpected change adds a line and a missing one leaves a
        // line out.
        EXPECT_EQ(changedLines(before, listing(c.record)), c.changed) << c.record.getName();
    }
}

// The node has the right name and even a contrast of 0.9, but it is a transform. The reader must
// go by type as well as name, so the record keeps its initial 0.1.
TEST_F(OptionsReaders, ANodeOfAnotherTypeIsNoOptionsNode) {
    vel("createNode transform -n NimbalRenderOptions; addAttr -ln aaContrast -at double NimbalRenderOptions;"
        "setAttr NimbalRenderOptions.aaContrast 0.9");
    kx::AASettings aa;
    EXPECT_FALSE(kx::readAAOptions(aa));
    EXPECT_EQ(aa.contrast.value, 0.1f);
}

// Diagnose replaces both filter sizes with 1. The third row shows that this is no clamp: 0.25 is
// raised and 9 is lowered to the same 1 by 1.
TEST_F(OptionsReaders, AntiAliasingIsAdaptiveWithoutEdgeTracingAndDiagnoseUsesAOnePixelFilter) {
    struct Case {
        bool diagnose;
        float sizeX, sizeY;
        kx::Vec2<float> size;
    } const cases[] = {
        {false, 3.0f, 4.5f, {3.0f, 4.5f}},
        {true, 3.0f, 4.5f, {1.0f, 1.0f}},
        {true, 0.25f, 9.0f, {1.0f, 1.0f}},
    };
    // These values are the same for all rows, so they are set once; the loop changes just the
    // diagnose switch and the two sizes.
    options("setAttr NimbalRenderOptions.aaMinSampleRate -1; setAttr NimbalRenderOptions.aaMaxSampleRate 2;"
            "setAttr NimbalRenderOptions.aaContrast 0.05; setAttr NimbalRenderOptions.aaFilter 6;"
            "setAttr NimbalRenderOptions.aaClamp 1; setAttr NimbalRenderOptions.aaMaxValue 4");
    for (const Case& c : cases) {
        // std::to_string writes six decimals, which is enough to carry 3, 4.5 and 0.25 through the
        // command text exactly. That allows the sizes to be compared with EXPECT_EQ.
        vel("setAttr NimbalRenderOptions.aaDiagnose " + std::to_string(c.diagnose ? 1 : 0) +
            "; setAttr NimbalRenderOptions.aaFilterSizeX " + std::to_string(c.sizeX) +
            "; setAttr NimbalRenderOptions.aaFilterSizeY " + std::to_string(c.sizeY));
        kx::AASettings aa;
        (void)aa.samplingMode.set(kx::SamplingSuperSampling);
        ASSERT_TRUE(kx::readAAOptions(aa));
        EXPECT_EQ(aa.filterSize.value, c.size) << c.diagnose << " " << c.sizeX;
        EXPECT_EQ(aa.diagnose.value, c.diagnose);
        // No attribute asks for this mode. The reader sets it over the super sampling stored
        // above, and turns edge tracing off likewise.
        EXPECT_EQ(aa.samplingMode.get(), kx::SamplingAdaptive);
        EXPECT_FALSE(aa.edgeTracing.value);
        EXPECT_EQ(aa.minSampleRate.value, -1);
        EXPECT_EQ(aa.maxSampleRate.value, 2);
        EXPECT_EQ(aa.contrast.value, 0.05f);
        EXPECT_EQ(aa.filter.get(), 6);
        EXPECT_TRUE(aa.clamp.value);
        EXPECT_EQ(aa.maxValue.value, 4.0f);
    }
}

// The two attributes are made plain integers here, so that 12 and 9 can be set on the node. The
// readers hand such numbers on without a range check, in contrast to the image format, which is
// replaced when unknown.
TEST_F(OptionsReaders, EnumValuesOutsideTheNodesFieldsAreStoredAsRead) {
    plainOptions({"aaFilter long", "primaryIntegrator long"},
                 "setAttr NimbalRenderOptions.aaFilter 12; setAttr NimbalRenderOptions.primaryIntegrator 9");
    kx::AASettings aa;
    ASSERT_TRUE(kx::readAAOptions(aa));
    EXPECT_EQ(aa.filter.get(), 12);
    kx::GISettings gi;
    ASSERT_TRUE(kx::readGIOptions(gi));
    EXPECT_EQ(gi.primaryIntegrator.get(), 9);
}

// The node offers an on/off switch while the record knows three modes. Off gives InstancingNever
// and on gives InstancingAutoDetect, so the preloaded InstancingAlways must disappear in both
// rounds.
TEST_F(OptionsReaders, InstancingIsASwitchBetweenNeverAndAutoDetect) {
    options("setAttr NimbalRenderOptions.rtAlgorithm 1; setAttr NimbalRenderOptions.recursionDepth 7;"
            "setAttr NimbalRenderOptions.recursionThreshold 9; setAttr NimbalRenderOptions.memLimit 1200");
    for (const int on : {0, 1}) {
        vel("setAttr NimbalRenderOptions.useInstancing " + std::to_string(on));
        kx::ADSSettings ads;
        (void)ads.useInstancing.set(kx::InstancingAlways);
        ASSERT_TRUE(kx::readADSOptions(ads));
        EXPECT_EQ(ads.useInstancing.get(), on ? kx::InstancingAutoDetect : kx::InstancingNever);
        EXPECT_EQ(ads.adsAlgorithm.get(), 1);
        // The node and the record use different names: recursionDepth arrives as gridMaxDepth and
        // recursionThreshold as gridThreshold. The distinct numbers 7 and 9 would reveal a swap.
        EXPECT_EQ(ads.gridMaxDepth.value, 7u);
        EXPECT_EQ(ads.gridThreshold.value, 9u);
        EXPECT_EQ(ads.memLimit.value, 1200u);
        EXPECT_EQ(ads.gridDensity.value, 1.0f);
    }
}

// With the quality limits off, the 3 and 5 on the node are ignored and both maxima become
// 2147483647, the largest 32-bit signed integer. The minimum of 2 shadow rays applies either way.
TEST_F(OptionsReaders, RayLimitsApplyOnlyWithQualityLimitsAndTheShutterClosesOnTheFrame) {
    options("setAttr NimbalRenderOptions.rtMaxShadowRays 3; setAttr NimbalRenderOptions.rtMaxGlossyRays 5;"
            "setAttr NimbalRenderOptions.rtMinShadowRays 2; setAttr NimbalRenderOptions.rtReflections 9;"
            "setAttr NimbalRenderOptions.rtBias 0.25; setAttr NimbalRenderOptions.tsOddUVFlipping 0;"
            "setAttr defaultRenderGlobals.enableDefaultLight 0");
    struct Case {
        bool limits;
        unsigned shadow, glossy;
    } const cases[] = {{false, 2147483647u, 2147483647u}, {true, 3u, 5u}};
    for (const Case& c : cases) {
        vel(std::string("setAttr NimbalRenderOptions.rtQualityLimits ") + (c.limits ? "1" : "0"));
        kx::RenderSettings render;
        // No reader input is set for the motion steps; the 4 has to come through unchanged.
        render.motionSteps.value = 4;
        ASSERT_TRUE(kx::readRenderOptions(render, 7.5f));
        EXPECT_EQ(render.maxShadowRays.value, c.shadow) << c.limits;
        EXPECT_EQ(render.maxGlossyRays.value, c.glossy) << c.limits;
        EXPECT_EQ(render.minShadowRays.value, 2u);
        // The time passed in is stored three times. Opening and closing at 7.5 gives a shutter
        // interval of zero length.
        EXPECT_EQ(render.frame.value, 7.5f);
        EXPECT_EQ(render.shutterOpen.value, 7.5f);
        EXPECT_EQ(render.shutterClose.value, 7.5f);
        EXPECT_EQ(render.reflectionDepth.value, 9u);
        EXPECT_EQ(render.bias.value, 0.25f);
        EXPECT_FALSE(render.tsOddUVFlipping.value);
        EXPECT_FALSE(render.defaultLight.value) << "the host's default-light switch";
        EXPECT_EQ(render.fps.value, 24.0f);
        EXPECT_EQ(render.motionSteps.value, 4u);
    }
    // The other entry point takes its time from the host instead of a parameter, so moving the
    // host to frame 12 must show in the frame and in the shutter.
    vel("currentTime 12");
    kx::RenderSettings now;
    ASSERT_TRUE(kx::readRenderOptionsAtCurrentTime(now));
    EXPECT_EQ(now.frame.value, 12.0f);
    EXPECT_EQ(now.shutterClose.value, 12.0f);
}

// The attribute is an exponent of two: 4 gives 16, 5 gives 32 and 7 gives 128. Anything else
// becomes 32 with a warning, including 31 and -1, which would not be usable as a shift of an int.
TEST_F(OptionsReaders, TileSizesOutsideFourToSevenFallBackToThirtyTwoWithAWarning) {
    plainOptions({"tileSize long 5"});
    struct Case {
        const char* set; // empty: the node's own value
        int edge;
        bool warned;
    } const cases[] = {
        {"", 32, false}, {"4", 16, false}, {"7", 128, false}, {"3", 32, true},
        {"8", 32, true}, {"31", 32, true}, {"0", 32, true},  {"-1", 32, true},
    };
    for (const Case& c : cases) {
        if (*c.set) vel(std::string("setAttr NimbalRenderOptions.tileSize ") + c.set);
        kx::FrameSettings frame;
        bool answer = false;
        const std::string log = logOf([&] { answer = kx::readOutputOptions(frame); });
        ASSERT_TRUE(answer);
        EXPECT_EQ(frame.tileSize.value, kx::Vec2<int>(c.edge, c.edge)) << c.set;
        EXPECT_EQ(log.find("[WARNING]  Tile size ") != std::string::npos, c.warned) << c.set << log;
    }
}

// While correction is on, a gamma of 2.2 is stored as 1 / 2.2, about 0.4545. Zero and negative
// gammas give 1 with a warning. With correction off the gamma is not judged at all, so a 0 there
// passes without a warning.
TEST_F(OptionsReaders, InputGammaIsTheReciprocalOfAPositiveGammaWhileCorrectionIsOn) {
    options();
    struct Case {
        int correction;
        const char* gamma;
        float inputGamma;
        bool warned;
    } const cases[] = {
        {1, "2.2", 1.0f / 2.2f, false}, {0, "2.2", 1.0f, false}, {1, "0", 1.0f, true},
        {1, "-2", 1.0f, true},          {0, "0", 1.0f, false},
    };
    for (const Case& c : cases) {
        vel("setAttr NimbalRenderOptions.inputGammaCorrection " + std::to_string(c.correction) +
            "; setAttr NimbalRenderOptions.gammaInput " + c.gamma);
        kx::FrameSettings frame;
        frame.inputGamma.value = 0.3f;
        // The ASSERT_TRUE sits in a lambda, so a failure leaves only the lambda and the checks
        // after it still run. The preloaded 0.3 then makes a missing write visible.
        const std::string log = logOf([&] { ASSERT_TRUE(kx::readOutputOptions(frame)); });
        EXPECT_FLOAT_EQ(frame.inputGamma.value, c.inputGamma) << c.correction << " " << c.gamma;
        if (!c.correction) {
            // EXPECT_FLOAT_EQ above tolerates a few units in the last place; without correction
            // the factor must be 1 to the bit.
            EXPECT_EQ(frame.inputGamma.value, 1.0f) << "exactly one";
        }
        EXPECT_EQ(log.find("[WARNING]  Input gamma ") != std::string::npos, c.warned) << c.gamma << log;
    }
    vel("setAttr NimbalRenderOptions.inputGammaCorrection 1; setAttr NimbalRenderOptions.gammaInput 2.2");
    kx::FrameSettings frame;
    ASSERT_TRUE(kx::readOutputOptions(frame));
    // Checks against a literal number, independent of the division used in the table, that the
    // reciprocal is stored and not 2.2 itself.
    EXPECT_NEAR(frame.inputGamma.value, 0.4545f, 1e-4f);
}

// The node holds an output gamma of 2.2 throughout, but just kind 1 passes it on. The other kinds
// store 1, replacing the preloaded 3, and kind 5 is itself kept as read.
TEST_F(OptionsReaders, OutputCorrectionKeepsItsGammaOnlyForGamma) {
    struct Case {
        int kind;
        float gamma;
    } const cases[] = {{0, 1.0f}, {1, 2.2f}, {2, 1.0f}, {5, 1.0f}};
    plainOptions({"outputCorrection long", "gammaOutput float"}, "setAttr NimbalRenderOptions.gammaOutput 2.2");
    for (const Case& c : cases) {
        vel("setAttr NimbalRenderOptions.outputCorrection " + std::to_string(c.kind));
        kx::FrameSettings frame;
        frame.outputCorrection.gamma.value = 3.0f;
        ASSERT_TRUE(kx::readOutputOptions(frame));
        EXPECT_EQ(frame.outputCorrection.colorCorrection.get(), c.kind);
        EXPECT_EQ(frame.outputCorrection.gamma.value, c.gamma) << c.kind;
    }
}

// Formats 0 to 9 are the accepted range, with 9 and 10 testing its upper edge. An unknown number
// is stored as 0 with one error message, yet the reader still answers true, so callers cannot
// detect the replacement from the answer.
TEST_F(OptionsReaders, AnUnknownImageFormatBecomesTargaWithAnError) {
    plainOptions({"imageFormat long"});
    struct Case {
        int format, stored;
    } const cases[] = {{0, 0}, {9, 9}, {7, 7}, {10, 0}, {42, 0}, {-1, 0}};
    for (const Case& c : cases) {
        vel("setAttr NimbalRenderOptions.imageFormat " + std::to_string(c.format));
        kx::FrameSettings frame;
        bool answer = false;
        const std::string log = logOf([&] { answer = kx::readOutputOptions(frame); });
        EXPECT_TRUE(answer);
        EXPECT_EQ(frame.imageFormat.get(), c.stored) << c.format;
        EXPECT_EQ(countOf(log, "[ERROR]    Image format unknown. Please reselect image format\n"),
                  c.format == c.stored ? 0 : 1)
            << c.format << log;
    }
}

// Walks through four scenes by switching off the camera found so far. The new cameras are never
// switched to renderable here, so they rely on being renderable from their creation.
TEST_F(OptionsReaders, TheFirstRenderableCameraFoundNamesTheCameraAndItsChannels) {
    options();
    // The perspective camera must be switched off first, or it would be the one found. The left
    // camera has its mask off and the right one its depth on, so reading the channels from the
    // wrong camera would show.
    vel("setAttr perspShape.renderable 0;"
        "createNode transform -n left; createNode camera -n leftShape -p left; setAttr leftShape.mask 0;"
        "createNode transform -n right; createNode camera -n rightShape -p right; setAttr rightShape.depth 1");
    kx::FrameSettings frame;
    ASSERT_TRUE(kx::readOutputOptions(frame));
    EXPECT_EQ(frame.cameraName.value, "left");
    EXPECT_FALSE(frame.alphaChannel.value);
    EXPECT_FALSE(frame.depthChannel.value);
    EXPECT_FALSE(frame.motionChannel.value);

    vel("setAttr leftShape.renderable 0");
    kx::FrameSettings second;
    ASSERT_TRUE(kx::readOutputOptions(second));
    EXPECT_EQ(second.cameraName.value, "right");
    EXPECT_TRUE(second.alphaChannel.value);
    EXPECT_TRUE(second.depthChannel.value);

    vel("setAttr rightShape.renderable 0; createNode transform -n rig; createNode transform -n crane -p rig;"
        "createNode camera -n craneShape -p crane");
    kx::FrameSettings nested;
    ASSERT_TRUE(kx::readOutputOptions(nested));
    EXPECT_EQ(nested.cameraName.value, "crane") << "the camera's own transform, not the group above it";

    vel("setAttr craneShape.renderable 0");
    // With no renderable camera left the reader still succeeds, but it leaves the camera name and
    // the channels as the caller had them.
    kx::FrameSettings none;
    none.cameraName.value = "kept";
    none.depthChannel.value = true;
    ASSERT_TRUE(kx::readOutputOptions(none));
    EXPECT_EQ(none.cameraName.value, "kept");
    EXPECT_TRUE(none.depthChannel.value);
}

// The depth channel needs both depth of field and the renderer's fast switch; one alone is not
// enough. The camera's own depth output is left untouched, so it does not turn the channel on in
// the first three rows.
TEST_F(OptionsReaders, FastDepthOfFieldTurnsTheDepthChannelOn) {
    vel("createNode transform -n lens; createNode camera -n lensShape -p lens;"
        "addAttr -ln kxrFastDof -at bool lensShape");
    struct Case {
        int dof, fast;
        bool depth;
    } const cases[] = {{0, 0, false}, {1, 0, false}, {0, 1, false}, {1, 1, true}};
    for (const Case& c : cases) {
        vel("setAttr lensShape.depthOfField " + std::to_string(c.dof) + "; setAttr lensShape.kxrFastDof " +
            std::to_string(c.fast));
        kx::FrameSettings frame;
        ASSERT_TRUE(kx::readRenderCameraOptions("lens", frame));
        EXPECT_EQ(frame.depthChannel.value, c.depth) << c.dof << c.fast;
        EXPECT_EQ(frame.cameraName.value, "lens");
    }
    // For an unknown camera the answer is false, but the requested name is stored nevertheless.
    // The depth channel keeps the true it has in a new record.
    kx::FrameSettings missing;
    EXPECT_FALSE(kx::readRenderCameraOptions("noSuchCamera", missing));
    EXPECT_EQ(missing.cameraName.value, "noSuchCamera");
    EXPECT_TRUE(missing.depthChannel.value);
}

// The attribute is signed and the field unsigned, so -4 converted directly would become 4294967292
// threads. Zero and negative counts are raised to 1 with a warning instead.
TEST_F(OptionsReaders, RenderThreadsAreAtLeastOne) {
    plainOptions({"autoThreads bool", "renderThreads long"});
    struct Case {
        int autoThreads;
        int threads;
        unsigned stored;
        bool warned;
    } const cases[] = {{0, 3, 3u, false}, {0, 0, 1u, true}, {0, -4, 1u, true}};
    for (const Case& c : cases) {
        vel("setAttr NimbalRenderOptions.autoThreads " + std::to_string(c.autoThreads) +
            "; setAttr NimbalRenderOptions.renderThreads " + std::to_string(c.threads));
        kx::FrameSettings frame;
        const std::string log = logOf([&] { ASSERT_TRUE(kx::readOutputOptions(frame)); });
        EXPECT_EQ(frame.renderThreads.value, c.stored) << c.threads;
        EXPECT_EQ(log.find("render threads") != std::string::npos, c.warned) << c.threads << log;
    }
    // The node still holds -4 threads from the last row. Automatic mode must ignore it and take
    // the processor count the host reports.
    vel("setAttr NimbalRenderOptions.autoThreads 1");
    kx::FrameSettings automatic;
    ASSERT_TRUE(kx::readOutputOptions(automatic));
    EXPECT_EQ(automatic.renderThreads.value, static_cast<unsigned>(std::stoi(vel("hardware -npr"))));
}

// Order matters inside the reader: the message levels have to be in force before the tile size is
// checked. The tile size of 2 is out of range and would otherwise log its warning although
// warnings are switched off.
TEST_F(OptionsReaders, MessageLevelsApplyAtOnceAndTheDebugFileLiesUnderTheProject) {
    plainOptions({"warningPrint bool 1", "tileSize long 5", "debugFile bool", "infoPrint bool"},
                 "setAttr NimbalRenderOptions.warningPrint 0; setAttr NimbalRenderOptions.tileSize 2;"
                 "setAttr NimbalRenderOptions.debugFile 1; setAttr NimbalRenderOptions.infoPrint 1");
    kx::FrameSettings frame;
    const std::string log = logOf([&] { ASSERT_TRUE(kx::readOutputOptions(frame)); });
    EXPECT_EQ(log.find("[WARNING]"), std::string::npos) << "the tile-size warning obeys the new level: " << log;
    // This is the shared log itself and not a copy, so the same reference also shows the effect of
    // the second read below.
    const kx::MessageLog& messages = kx::MessageLog::instance();
    EXPECT_EQ(messages.channelMask(kx::kChannelGeneral) & kx::WARNING, 0u);
    // Another channel than the one above, which shows that the levels are not applied to the
    // general channel alone.
    EXPECT_NE(messages.channelMask(kx::kChannelShading) & kx::INFO, 0u);
    EXPECT_EQ(messages.debugFile(), vel("kxrGetProjectDir") + "/nimbal/temp/debug.out");
    EXPECT_TRUE(frame.outputVerbosity.debugFile.value);
    EXPECT_FALSE(frame.outputVerbosity.warningPrint.value);

    // Switching the debug file off must clear the path from the first read; otherwise the log
    // would keep its old file.
    vel("setAttr NimbalRenderOptions.debugFile 0");
    ASSERT_TRUE(kx::readOutputOptions(frame));
    EXPECT_EQ(messages.debugFile(), "");
}

// The size comes from the host's resolution node and not from the options node. The region's upper
// corner is set to the full 320 by 200, while the lower left corner is not written and keeps 5, 6.
TEST_F(OptionsReaders, TheResolutionAndRegionComeFromTheHost) {
    options();
    vel("setAttr defaultResolution.width 320; setAttr defaultResolution.height 200");
    kx::FrameSettings frame;
    frame.regionLowerLeft.value = kx::Vec2<int>(5, 6);
    ASSERT_TRUE(kx::readOutputOptions(frame));
    EXPECT_EQ(frame.resolution.value, kx::Vec2<int>(320, 200));
    EXPECT_EQ(frame.regionTopRight.value, kx::Vec2<int>(320, 200));
    EXPECT_EQ(frame.regionLowerLeft.value, kx::Vec2<int>(5, 6));
}

// A leading double slash marks a directory below the project, and absolute paths stay where they
// are. A closing slash is added when missing and not doubled when present. An empty directory
// gives an empty path and so replaces the preloaded one.
TEST_F(OptionsReaders, TheTextureCacheDirectoryIsTakenRelativeToTheProject) {
    options("setAttr NimbalRenderOptions.textureTileSize 64; setAttr NimbalRenderOptions.textureCompressionType 2;"
            "setAttr NimbalRenderOptions.enableTextureCache 1; setAttr NimbalRenderOptions.textureCacheSize 5000");
    const std::string project = vel("kxrGetProjectDir");
    struct Case {
        const char* directory;
        std::string path;
    } const cases[] = {
        {"", ""},
        {"//cache", project + "cache/"},
        {"/abs/cache/", "/abs/cache/"},
        {"C:\\\\tc", "C:/tc/"},
    };
    for (const Case& c : cases) {
        vel(std::string("setAttr -type \"string\" NimbalRenderOptions.textureCacheDirectory \"") + c.directory + "\"");
        kx::TextureCacheSettings cache;
        cache.path.value = "old/";
        ASSERT_TRUE(kx::readTextureCacheOptions(cache));
        EXPECT_EQ(cache.path.value, c.path) << c.directory;
        EXPECT_EQ(cache.tileSize.get(), 64);
        EXPECT_EQ(cache.compressionType.get(), 2);
        EXPECT_TRUE(cache.enable.value);
        EXPECT_EQ(cache.cacheSize.value, 5000u);
    }
}

} // namespace
