// End to end: vexa-host renders the room's floor, which carries a second UV
// set mirrored in u, with a file texture placed through a uvChooser linked to
// that set, so the image shows mirrored.
#include "RoomRender.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using roomrender::expectLitHeadOn;

using UVChooserRender = roomrender::RoomRenderTest;

TEST_F(UVChooserRender, TheTextureIsLaidOutByTheLinkedSet) {
    const std::string path = (workspace / "quarters.iff").string();
    ASSERT_TRUE(roomrender::writeQuarterImage(path));
    // Pixel centres fall on x, z = ±2.5, the quarters' centres.
    const roomrender::TopView view{120};
    const testsupport::ExrImage image = render(
        "chooser",
        std::string(roomrender::kFloorUnderTheSun) +
            "setAttr floorMat.transparency 0 0 0;\n"
            "polyUVSet -copy -uvSet map1 -newUVSet mirrored floorShape;\n"
            "polyUVSet -currentUVSet -uvSet mirrored floorShape;\n"
            "polyMoveUV -s -1 1 -pvt 0.5 0 floorShape.map[0:3];\n"
            "polyUVSet -currentUVSet -uvSet map1 floorShape;\n"
            "createNode uvChooser -n chooser;\n"
            "connectAttr floorShape.uvSet[1].uvSetName chooser.uvSets[0];\n"
            "createNode place2dTexture -n floorPlace;\nconnectAttr chooser.outUv floorPlace.uvCoord;\n"
            "createNode file -n floorFile;\nsetAttr floorFile.filterType 1;\n"
            "setAttr floorFile.fileTextureName -type \"string\" \"" + path + "\";\n"
            "connectAttr floorPlace.outUV floorFile.uvCoord;\n"
            "connectAttr floorFile.outColor floorMat.color;\n",
        hosttest::topCameraFrame(view.size));
    ASSERT_EQ(image.width, view.size) << lastRun.output;
    // The first set puts red at the bottom left (u, v = 0.25); the mirrored
    // one puts it at the bottom right.
    expectLitHeadOn(image.at(view.column(-2.5f), view.row(2.5f)), 0, 1, 0, "bottom left");
    expectLitHeadOn(image.at(view.column(2.5f), view.row(2.5f)), 1, 0, 0, "bottom right");
    expectLitHeadOn(image.at(view.column(-2.5f), view.row(-2.5f)), 1, 1, 1, "top left");
    expectLitHeadOn(image.at(view.column(2.5f), view.row(-2.5f)), 0, 0, 1, "top right");
}

} // namespace
