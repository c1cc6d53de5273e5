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
    const testsupport::ExrImage image = render(
        "switch",
        std::string(roomrender::kFloorUnderTheSun) +
            // Above everything in the room, so nothing shadows them.
            "polyPlane -w 2 -h 2 -n left; setAttr left.translate -8 6 8;\n"
            "polyPlane -w 2 -h 2 -n right; setAttr right.translate 8 6 8;\n"
            "createNode tripleShadingSwitch -n sw;\n"
            "setAttr sw.input[0].inTriple 0.2 0.2 0.2; connectAttr leftShape.message sw.input[0].inShape;\n"
            "setAttr sw.input[1].inTriple 0.8 0.8 0.8; connectAttr rightShape.message sw.input[1].inShape;\n"
            "createNode lambert -n swMat; setAttr swMat.diffuse 1; connectAttr sw.output swMat.color;\n"
            "sets -renderable true -noSurfaceShader true -empty -name swSG;\n"
            "connectAttr swMat.outColor swSG.surfaceShader;\n"
            "sets -fe swSG leftShape; sets -fe swSG rightShape;\n",
        hosttest::topCameraFrame(view.size));
    ASSERT_EQ(image.width, view.size) << lastRun.output;
    // A white light straight down at intensity 1 on planes facing it.
    EXPECT_NEAR(image.at(view.column(-8.0f), view.row(8.0f)).r, 0.2f, 1e-3f) << lastRun.output;
    EXPECT_NEAR(image.at(view.column(8.0f), view.row(8.0f)).g, 0.8f, 1e-3f) << lastRun.output;
}

} // namespace
