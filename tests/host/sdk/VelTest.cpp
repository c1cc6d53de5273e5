// The VEL interpreter: statements, quoting, lists, procedures, variables,
// the built-ins' answers and every built-in's error path.
#include "HostTestSupport.h"

namespace {

using hosttest::HostTest;

// The rows share one scene, which is not reset between them, so their order and node names matter.
// For instance, the row listing lambert* expects lambert1 alone, which holds only because the
// lambert nodes made by earlier rows are called m1, m2 and m3. Give a new row names that no other
// row uses or matches.
TEST_F(HostTest, StatementsGiveTheLastResult) {
    struct Case {
        const char* text;
        const char* result;
    };
    // Lists come back joined by single spaces, so the array of t1 and t2 reads "t1 t2", just as
    // the single string "x y" keeps its own space. print has no result of its own, which is why
    // the row that takes the else branch expects empty text. The "p;q" row checks that a semicolon
    // inside quotes does not end the statement.
    const Case cases[] = {
        {"createNode lambert -n m1", "m1"},
        {"createNode lambert -n m2; getAttr m2.diffuse", "0.8"},
        {"createNode lambert -name m3;\n getAttr m3.color;", "0.5 0.5 0.5"},
        {"// a comment\ncreateNode transform -n t1; { getAttr t1.visibility; }", "1"},
        {"string $n = \"lambert1\"; if (objExists($n)) nodeType $n;", "lambert"},
        {"string $n = \"nothing\"; if (objExists($n)) nodeType $n; else print \"none\";", ""},
        {"if (!objExists(\"nothing\")) createNode transform -n t2;", "t2"},
        {"global proc string echoName(string $who) { return $who; } echoName(\"x y\");", "x y"},
        {"global proc int three() { return 3; } three", "3"},
        {"global proc string[] pass(string $items[]) { return $items; } pass({\"t1\", \"t2\"})", "t1 t2"},
        {"global proc string first(string $a, string $b) { return $a; } first \"p;q\" \"r\"", "p;q"},
        {"attributeExists(\"diffuse\", \"lambert1\")", "1"},
        {"attributeExists(\"shatter\", \"lambert1\");", "0"},
        {"objExists lambert1.color", "1"},
        {"objExists lambert1.nothing", "0"},
        {"currentTime 7; currentTime -query", "7"},
        {"keyframe -time \"1.000000:10.000000\" -attribute visibility -query -keyframeCount persp;", "0"},
        {"listConnections -type rigidBody persp", ""},
        {"ls -l \"nothing*\"", ""},
        {"ls -type nurbsSurface -type mesh  -type subdiv -noIntermediate -l -untemplated", ""},
        {"ls \"lambert*\"", "lambert1"},
        {"select -r persp; ls -sl", "persp"},
        {"createNode transform -n p1; rename p1 p2", "p2"},
        {"createNode transform -n dup; createNode transform -n dup", "dup1"},
        {"eval \"createNode transform -n ev\"", "ev"},
        {"setAttr lambert1.diffuse true; getAttr lambert1.diffuse", "1"},
        {"setAttr defaultResolution.width 320; getAttr defaultResolution.width", "320"},
        {"select -r `ls \"persp*\"`; ls -sl", "persp perspShape"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(vel(c.text), c.result);
    }
    // The processor count depends on the machine, so only its lower bound can be tested.
    EXPECT_GE(std::stoi(vel("hardware -npr")), 1);
    std::string images = vel("workspace -expandName \"images\"");
    // The project directory differs between machines, so only the last seven characters, the
    // length of "/images", are compared.
    EXPECT_EQ(images.substr(images.size() - 7), "/images");
    // The root directory is answered with its closing slash, so a relative path can be appended to
    // it directly.
    EXPECT_EQ(vel("workspace -q -rd").back(), '/');
    // An absolute path has to come back unchanged instead of being placed under the project
    // directory.
    EXPECT_EQ(vel("workspace -expandName \"/abs/x\""), "/abs/x");
}

// A text is logged as it was received, whether or not it runs: the second one names an unknown
// command and still has to appear, unaltered and in order. The count of two also requires that the
// log holds nothing from before this test.
TEST_F(HostTest, EveryTextReceivedIsRecorded) {
    vel("createNode transform -n logged");
    (void)vexahost::Session::run("noSuchCommand 1 2", nullptr);
    const auto& log = vexahost::Session::velLog();
    // The size check has to stop the test on failure, because the lines after it index into the
    // log.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "createNode transform -n logged");
    EXPECT_EQ(log[1], "noSuchCommand 1 2");
}

TEST_F(HostTest, SysFileMakesDirectories) {
    // The path has several levels below the temporary directory, so -makeDir has to create the
    // missing parents as well.
    std::string dir = ::testing::TempDir() + "vexahost-sysfile/a/b";
    EXPECT_EQ(vel("sysFile -makeDir \"" + dir + "\""), "1");
    // A directory that exists already counts as success. The test depends on this when it is
    // repeated too, since it does not remove what it made.
    EXPECT_EQ(vel("sysFile -makeDir \"" + dir + "\""), "1");
    // Deleting a path that does not exist is answered with 0 and is not an error.
    EXPECT_EQ(vel("sysFile -delete \"" + dir + "/missing\""), "0");
}

// Each built-in's failure is a VEL error naming the command, never a crash.
TEST_F(HostTest, BuiltInErrorsAreReportedWithMessages) {
    // These two nodes are the material for the rows below: t is a transform, and m is a node
    // outside the DAG that is neither a transform nor a set. The commands are meant to fail and
    // leave both as they are, since later rows use the same names again.
    vel("createNode transform -n t; createNode lambert -n m");
    struct Case {
        const char* text;
        const char* message;
    };
    // The connectAttr rows separate causes that look alike. m.outColor is refused as a destination
    // because it is not writable, and m.diffuse because a colour does not fit a single number.
    // initialShadingGroup.surfaceShader is already fed by lambert1.outColor, so connecting that
    // same source again is "already connected", while m.outColor meets "already has an incoming
    // connection". Likewise, a missing node and a missing attribute have different messages.
    const Case cases[] = {
        {"createNode noSuchType", "Unknown object type: noSuchType"},
        {"createNode", "createNode: one node type"},
        {"createNode transform -n \"a.b\"", "Invalid node name"},
        {"createNode transform -p m", "not a DAG node"},
        {"createNode transform -bogus", "createNode: Invalid flag '-bogus'"},
        {"createNode transform -n", "needs 1 argument"},
        {"setAttr nothing.x 1", "No object matches name: nothing"},
        {"setAttr m.nothing 1", "No attribute 'nothing' on m"},
        {"setAttr m.outColor 1 1 1", "not writable"},
        {"setAttr m.diffuse abc", "Error reading data element number 1: abc"},
        {"setAttr m.color 1 2", "wrong number of values"},
        {"setAttr m.diffuse", "no value given"},
        {"setAttr m", "No attribute named"},
        {"setAttr m.color[2] 1", "is not an array"},
        {"setAttr m.color[x] 1", "Malformed array index"},
        {"getAttr m.nothing", "No attribute"},
        {"getAttr", "one attribute expected"},
        {"getAttr m.message", "holds no value"},
        {"getAttr renderLayerManager.renderLayerId", "name an element"},
        {"connectAttr m.outColor", "two attributes expected"},
        {"connectAttr m.outColor m.outColor", "not writable"},
        {"connectAttr m.outColor m.diffuse", "not compatible"},
        {"connectAttr m.message m.diffuse", "not compatible"},
        {"connectAttr lambert1.outColor initialShadingGroup.surfaceShader", "already connected"},
        {"connectAttr m.outColor initialShadingGroup.surfaceShader", "already has an incoming connection"},
        {"disconnectAttr m.outColor t.translate", "is not connected"},
        {"disconnectAttr m.outColor", "two attributes"},
        {"listConnections nothing", "No object matches name"},
        {"listConnections m.nothing", "No attribute"},
        {"ls -bogus", "ls: Invalid flag '-bogus'"},
        {"parent t", "nodes and a parent expected"},
        {"parent t nothing", "No object matches name"},
        {"parent t m", "not a DAG node"},
        {"instance nothing", "No object matches name"},
        {"instance m", "not a transform"},
        {"delete lambert1", "Cannot delete the default node"},
        {"delete nothing", "No object matches name"},
        {"delete", "nothing to delete"},
        {"rename nothing x", "No object matches name"},
        {"rename t \"a|b\"", "Invalid node name"},
        {"rename lambert1 x", "cannot be renamed"},
        {"select nothing", "No object matches name: nothing"},
        {"sets -in nothing t", "No object matches name"},
        {"sets -in m t", "m is not a set"},
        {"sets -in initialShadingGroup nothing", "No object matches name"},
        {"sets -q", "one set expected"},
        {"sets nothing", "No object matches name"},
        {"listRelatives nothing", "No object matches name"},
        {"objExists", "one name expected"},
        {"nodeType nothing", "No object matches name"},
        {"attributeExists(\"diffuse\")", "an attribute and a node expected"},
        {"currentTime abc", "not a time"},
        {"currentTime -q 3", "no value with -query"},
        {"workspace", "no action given"},
        {"workspace -o \"/nonexistent/ws\"", "Workspace not found"},
        {"sysFile", "one path expected"},
        {"sysFile \"/tmp\"", "no action given"},
        {"editRenderLayerGlobals -currentRenderLayer nolayer", "No render layer named nolayer"},
        {"editRenderLayerGlobals", "no action given"},
        {"hardware", "no query given"},
        {"keyframe -q -kc nothing", "No object matches name"},
        {"keyframe -q -kc -at shatter t", "No attribute 'shatter'"},
        {"keyframe t", "only -query -keyframeCount"},
        {"source \"/nonexistent/x.vel\"", "Cannot open file"},
        {"addAttr -ln x -at noType m", "unknown attribute type"},
        {"addAttr -at float m", "-longName is required"},
        {"addAttr -ln diffuse m", "exists already"},
        {"createRenderLayer -n l2 nothing", "No object matches name"},
        {"eval \"createNode\"", "createNode: one node type"},
        {"instance", "one node expected"},
        {"sets -rm initialShadingGroup nothing", "No object matches name"},
        {"sets -ims initialShadingGroup nothing", "No object matches name"},
        {"noSuchCommand", "Cannot find procedure \"noSuchCommand\"."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Rows list only the telling part of a message, so wording around it may change without
        // breaking the test. A mismatch does not end the loop, and the trace names the row that
        // failed.
        std::string error = velError(c.text);
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

// Most rows break off inside a construct, and the message has to say which one was left open: a
// string, a backquote, a block, a list, a parameter list or a procedure body. A single general
// syntax error for all of them would not pass.
TEST_F(HostTest, MalformedTextIsAnErrorNotACrash) {
    struct Case {
        const char* text;
        const char* message;
    };
    // Some rows parse and fail only when run. one() passes no argument to a procedure that takes
    // one, and $x = 1 shows that assigning to a name does not declare it. The last procedure calls
    // itself without end, so the host has to stop it with an error at some depth before its own
    // stack runs out.
    const Case cases[] = {
        {"createNode \"lambert", "unterminated string"},
        {"print `ls", "unterminated backquote"},
        {"{ print \"x\"", "unclosed '{' block"},
        {"print {\"a\", \"b\"", "unclosed '{' list"},
        {"global proc broken(", "unclosed parameter list"},
        {"global proc broken() print", "has no body"},
        {"global proc nobody() { print \"x\";", "unclosed body"},
        {"global proc string one(string $a) { return $a; } one()", "wrong number of arguments"},
        {"attributeExists(\"a\", \"b\"", "missing ')'"},
        {"if (1 print", "'if' needs ')'"},
        {"if 1", "'if' needs '('"},
        {"print $undeclared", "Undeclared variable: $undeclared"},
        {"$x = 1", "Undeclared variable: $x"},
        {"print )", "Syntax error"},
        {"global proc loop() { loop; } loop", "nested too deeply"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error = velError(c.text);
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

} // namespace

namespace {

// The stand-in start-up script answers the texts the renderer sends.
TEST_F(HostTest, StartupScriptStubsAnswerTheRendererTexts) {
    // The kxr procedures called below come from this script, so it has to be sourced before the
    // first row.
    vel(std::string("sourceFile(\"") + HOST_STARTUP_SCRIPT + "\")");
    struct Case {
        const char* text;
        const char* result;
    };
    // Order matters here: the kxrCreateImageTexture row leaves the node T in the scene, and the
    // two rows after it read T's uvCoord connection and its file name. The rows also mix the ways
    // of calling a procedure: with parentheses, as a command with arguments separated by spaces,
    // and as a command with a comma between them.
    const Case cases[] = {
        {"kxrStartup( \"nimbal\" , \"/opt/nimbal\" )", ""},
        {"kxrRegisterRenderer", ""},
        {"kxrProgressBegin(\"Rendering\"); kxrSetProgress(\"Rendering\", 40); kxrProgressEnd", ""},
        {"kxrProgressIsCancelled", "0"},
        {"kxrVisualizePointCloud \"/tmp/a.pc\", \"irradiance\"", ""},
        {"kxrVisualizeBakedTexture \"m\" \"img\" {\"t1\", \"t2\"} \"map1\" 1 2 0 0 1 1 \"R\" \"G\" \"B\" \"A\"", "1"},
        // No image the host can read: no aspect, the nodes still made.
        {"kxrCreateImageTexture \"T\" \"F\" 1 2 3 4 5 6 7 8 9 10 11", "0"},
        {"listConnections -p true T.uvCoord", "TkxrTexPlace2D.outUV"},
        {"getAttr T.fileTextureName", "F"},
        {"kxrKeepImageInRenderView; kxrUnRegisterRenderer", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(vel(c.text), c.result) << c.text;
    // Both sides are asked from the host, so the test holds wherever the project directory lies.
    EXPECT_EQ(vel("kxrGetProjectDir"), vel("workspace -q -rd"));
    std::string images = vel("kxrGetImageDir");
    // Here the directory ends in a slash, unlike the answer of workspace -expandName, so the last
    // eight characters are compared instead of seven.
    EXPECT_EQ(images.substr(images.size() - 8), "/images/");
    // The row above passes this procedure its full set of arguments; with the first one alone, the
    // call has to be refused.
    EXPECT_NE(velError("kxrVisualizeBakedTexture \"m\"").find("wrong number of arguments"), std::string::npos);
}

} // namespace
