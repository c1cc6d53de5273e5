// Animation curves keyed with setKeyframe drive their plugs by time; the
// playback range and the time unit.
#include "HostTestSupport.h"

#include "vexa/VAnim.h"
#include "vexa/VDag.h"
#include "vexa/VGlobal.h"

namespace {

using hosttest::HostTest;

// Two keys on each of three plugs, six in all, which is the total the keyframe count on the whole
// box expects. The first curve is keyed once as translateX and once as tx, and both keys must land
// on the same curve. It rises one unit per frame from 0 at frame 1, so frame 6 reads 5 and frame 8
// reads 7. Changing a key here changes the expected values in both tests below.
const char* const kKeys =
    "polyCube -n box;"
    "setKeyframe -t 1 -v 0 -at translateX box; setKeyframe -t 11 -v 10 -at tx box;"
    "setKeyframe -t 1 -v 0 -at rotateY -ott flat box; setKeyframe -t 11 -v 90 -at rotateY -itt flat box;"
    "setKeyframe -t 5 -v 0 -at visibility box; setKeyframe -t 6 -v 1 -at visibility box;";

TEST_F(HostTest, KeyedCurvesDriveTheirPlugsByTime) {
    struct Case {
        const char* text;
        const char* result;
    };
    // At time 3.5 rotateY is a quarter of the way from frame 1 to 11. With flat tangents the eased
    // fraction is 3(0.25)^2 - 2(0.25)^3 = 0.15625, and 90 times that is 14.0625. The range 2:20
    // leaves out the key at frame 1, so one translateX key counts. Keying frame 11 again replaces
    // the value 10 with 4. Frame 48 at 24 frames a second is two seconds, which is frame 60 at the
    // 30 of ntsc.
    const Case cases[] = {
        {"getAttr -t 6 box.translateX", "5"},
        {"getAttr -t 0 box.translateX", "0"},
        {"getAttr -t 30 box.translateX", "10"},
        {"getAttr -t 6 box.rotateY", "45"},
        {"getAttr -t 3.5 box.rotateY", "14.0625"},  // flat tangents ease in and out
        {"currentTime 11; getAttr box.translateX", "10"},
        {"getAttr -t 11 box.worldMatrix[0]", "6.12323e-17 0 -1 0 0 1 0 0 1 0 6.12323e-17 0 10 0 0 1"},
        {"setKeyframe -t 11 -v 4 box.tx; getAttr -t 11 box.tx", "4"},
        {"keyframe -q -kc box", "6"},
        {"keyframe -time \"2:20\" -attribute translateX -query -keyframeCount box;", "1"},
        {"keyframe -time \"1.000000:10.000000\" -attribute visibility -query -keyframeCount box;", "2"},
        {"listConnections -type animCurveTL box", "box_translateX"},
        {"nodeType box_rotateY", "animCurveTA"},
        {"setKeyframe -t 1 -at scaleZ box; getAttr -t 40 box.scaleZ", "1"},
        {"playbackOptions -min 5 -max 50; playbackOptions -q -max", "50"},
        {"playbackOptions -minTime 5; playbackOptions -q -min", "5"},
        {"currentTime 48; currentUnit -time ntsc; currentTime -q", "60"},
        {"currentUnit -time pal; currentUnit -q -time", "pal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The cases change time units, playback ranges and keys, so each starts from a reset scene
        // with the same six keys.
        vexahost::Session::resetScene();
        vel(kKeys);
        EXPECT_EQ(vel(c.text), c.result);
    }
    const Case refused[] = {
        {"setKeyframe -t 1 -v 0 -itt spline -at tx box", "tangent type spline is not available"},
        {"setKeyframe -t 1 -at nothing box", "No attribute 'nothing' on box"},
        {"setKeyframe -t 1 box.worldMatrix[0]", "holds no single number to key"},
        {"connectAttr lambert1.diffuse box.sx; setKeyframe -t 1 box.sx", "cannot be keyed"},
        {"setKeyframe -t 1 -v 9 box.rotateOrder", "9 is not a value of the enum attribute"},
        {"playbackOptions -min 9 -max 2", "lies after its end"},
        {"currentUnit -time fortnight", "unknown time unit fortnight"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.text);
        vexahost::Session::resetScene();
        vel(kKeys);
        // The expected text is a fragment, so the message may say more around it.
        EXPECT_NE(velError(c.text).find(c.result), std::string::npos);
    }
}

TEST_F(HostTest, AnimationQueriesSeeTheCurves) {
    vel(kKeys);
    VPlug tx = hosttest::plugNamed("box.translateX");
    EXPECT_TRUE(VAnimUtil::isAnimated(tx));
    EXPECT_FALSE(VAnimUtil::isAnimated(hosttest::plugNamed("box.translateY")));
    EXPECT_TRUE(VAnimUtil::isAnimated(hosttest::pathNamed("box"), false));
    // A plug read at the current time follows it.
    ASSERT_TRUE(VAnimControl::setCurrentTime(VTime(6.0, VTime::kFilm)));
    // The plug was fetched before the time changed and is not fetched again: it must evaluate its
    // curve on each read.
    EXPECT_DOUBLE_EQ(tx.asDouble(), 5.0);
    ASSERT_TRUE(VGlobal::viewFrame(8.0));
    EXPECT_DOUBLE_EQ(tx.asDouble(), 7.0);
    VDagPath path = hosttest::pathNamed("box");
    VMatrix world = path.inclusiveMatrix();
    // Translation sits in the last row of the matrix, so m[3][0] is the world x that the curve
    // drives.
    EXPECT_DOUBLE_EQ(world.m[3][0], 7.0);
    vel("playbackOptions -min 3 -max 30");
    EXPECT_DOUBLE_EQ(VAnimControl::minTime().value(), 3.0);
    EXPECT_DOUBLE_EQ(VAnimControl::maxTime().value(), 30.0);
}

} // namespace
