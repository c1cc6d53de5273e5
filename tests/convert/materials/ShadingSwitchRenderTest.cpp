// End to end: vexa-host renders the room from above through the plug-in's
// batch render command, with two planes sharing one lambert whose colour
// comes from a shading switch, so each plane shows its own element's value.
#include "RoomRender.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using ShadingSwitchRender = roomrender::RoomRenderTest;

TEST_F(ShadingSwitchRender, EachPlaneShowsItsOwnSwitchElement) {
    const roomrender::TopView view{120};
    // The switch's output feeds the colour whole (three floats) or, for a
    // pair, its red and green through its two children; the lambert's blue
    // stays 0.5 then.
    const struct {
        const char* name;
        const char* values; // the two elements' values and how the output feeds the colour
        float left[2], right[2];
    } cases[] = {
        {"triple",
         "createNode tripleShadingSwitch -n sw;\n"
         "setAttr sw.input[0].inTriple 0.2 0.2 0.2; setAttr sw.input[1].inTriple 0.8 0.8 0.8;\n"
         "connectAttr sw.output swMat.color;\n",
         {0.2f, 0.2f},
         {0.8f, 0.8f}},
        {"double",
         "createNode doubleShadingSwitch -n sw;\n"
         "setAttr sw.input[0].inDouble 0.2 0.6; setAttr sw.input[1].inDouble 0.8 0.4;\n"
         "connectAttr sw.outputX swMat.colorR; connectAttr sw.outputY swMat.colorG;\n",
         {0.2f, 0.6f},
         {0.8f, 0.4f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const testsupport::ExrImage image = render(
            c.name,
            std::string(roomrender::kFloorUnderTheSun) +
                // Above everything in the room, so nothing shadows them.
                "polyPlane -w 2 -h 2 -n left; setAttr left.translate -8 6 8;\n"
                "polyPlane -w 2 -h 2 -n right; setAttr right.translate 8 6 8;\n"
                "createNode lambert -n swMat; setAttr swMat.diffuse 1;\n" +
                c.values +
                "connectAttr leftShape.message sw.input[0].inShape; connectAttr rightShape.message sw.input[1].inShape;\n"
                "sets -renderable true -noSurfaceShader true -empty -name swSG;\n"
                "connectAttr swMat.outColor swSG.surfaceShader;\n"
                "sets -fe swSG leftShape; sets -fe swSG rightShape;\n",
            hosttest::topCameraFrame(view.size));
        ASSERT_EQ(image.width, view.size) << lastRun.output;
        // A white light straight down at intensity 1 on planes facing it.
        const kx::Color& left = image.at(view.column(-8.0f), view.row(8.0f));
        const kx::Color& right = image.at(view.column(8.0f), view.row(8.0f));
        EXPECT_NEAR(left.r, c.left[0], 1e-3f) << lastRun.output;
        EXPECT_NEAR(left.g, c.left[1], 1e-3f);
        EXPECT_NEAR(right.r, c.right[0], 1e-3f);
        EXPECT_NEAR(right.g, c.right[1], 1e-3f);
    }
}

} // namespace
