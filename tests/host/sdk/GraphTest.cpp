// The host's scene through the plug-in API: DAG paths and matrices with
// instancing, shading networks, connections and array elements.
#include "HostTestSupport.h"

#include "vexa/VAttributes.h"
#include "vexa/VDag.h"
#include "vexa/VGlobal.h"
#include "vexa/VLights.h"
#include "vexa/VSelection.h"

#include <cmath>
#include <string>

namespace {

using hosttest::HostTest;

// Gives a null object when the name cannot be resolved, so a caller that needs the node checks
// isNull or sees its next assertion fail.
VObject nodeNamed(const char* name) {
    VSelectionList list;
    VObject node;
    if (list.add(name)) (void)list.getDependNode(0, node);
    return node;
}

// a (translate 1 2 3) > b (rotateY 90) > boxShape, and c (scale 2) > boxShape.
const char* const kInstancedScene =
    "createNode transform -n a; setAttr a.translate 1 2 3;"
    "createNode transform -n b -p a; setAttr b.rotateY 90;"
    "createNode mesh -n boxShape -p b;"
    "createNode transform -n c; setAttr c.scale 2 2 2;"
    "parent -add boxShape c;";

// Points are row vectors multiplied from the left: rows 0 to 2 hold the turned and scaled axes and
// row 3 the translation. With this convention a child's matrix is applied before its parent's.
VPoint transformPoint(const VMatrix& m, double x, double y, double z) {
    return VPoint(x * m(0, 0) + y * m(1, 0) + z * m(2, 0) + m(3, 0), x * m(0, 1) + y * m(1, 1) + z * m(2, 1) + m(3, 1),
                  x * m(0, 2) + y * m(1, 2) + z * m(2, 2) + m(3, 2));
}

TEST_F(HostTest, InstancedShapeHasOnePathPerParent) {
    vel(kInstancedScene);
    VObject shape = nodeNamed("boxShape");
    ASSERT_FALSE(shape.isNull());
    VDagPathArray paths;
    ASSERT_TRUE(VDagPath::getAllPathsTo(shape, paths));
    ASSERT_EQ(paths.length(), 2u);
    // Paths come in the order in which the parents were added, b first and c second, and the
    // instance numbers follow the same order. The world matrix elements are indexed by these
    // numbers.
    EXPECT_EQ(paths[0].fullPathName().str(), "|a|b|boxShape");
    EXPECT_EQ(paths[1].fullPathName().str(), "|c|boxShape");
    // The shape's name alone fits two paths, so the partial name adds the nearest parent, which is
    // enough to tell them apart.
    EXPECT_EQ(paths[0].partialPathName().str(), "b|boxShape");
    EXPECT_EQ(paths[1].partialPathName().str(), "c|boxShape");
    EXPECT_EQ(paths[0].instanceNumber(), 0u);
    EXPECT_EQ(paths[1].instanceNumber(), 1u);
    EXPECT_TRUE(paths[1].isInstanced());
    // The length counts the nodes on the path, a, b and boxShape, without the world above them.
    EXPECT_EQ(paths[0].length(), 3u);
    EXPECT_TRUE(paths[0].hasFn(VFn::kMesh));
    EXPECT_TRUE(paths[0].hasFn(VFn::kShape));
    EXPECT_EQ(paths[0].apiType(), VFn::kMesh);
    // The transform of a shape's path is the lowest transform on it, here b and not the top node
    // a.
    VFnDagNode b(paths[0].transform());
    EXPECT_EQ(b.name().str(), "b");

    // A unique node keeps its plain name; a path up to a transform extends to its shape.
    VDagPath toB = paths[0];
    // Popping drops the shape and leaves |a|b. The copy is changed, so that paths[0] still names
    // the shape for later use.
    ASSERT_TRUE(toB.pop());
    EXPECT_EQ(toB.partialPathName().str(), "b");
    ASSERT_TRUE(toB.extendToShape());
    EXPECT_EQ(toB.fullPathName().str(), "|a|b|boxShape");

    EXPECT_EQ(vel("ls -l -type mesh"), "|a|b|boxShape |c|boxShape");
    // Asking for all parents gives both instances' transforms in instance order.
    EXPECT_EQ(vel("listRelatives -ap boxShape"), "b c");
    EXPECT_EQ(vel("listRelatives -f -ad a"), "|a|b |a|b|boxShape");

    VItDag it(VItDag::kDepthFirst, VFn::kMesh);
    std::vector<std::string> found;
    for (; !it.isDone(); (void)it.next()) {
        VDagPath p;
        ASSERT_TRUE(it.getPath(p));
        found.push_back(p.fullPathName().str());
    }
    // The iterator visits the instanced shape once per path, so one mesh node gives two entries.
    EXPECT_EQ(found, (std::vector<std::string>{"|a|b|boxShape", "|c|boxShape"}));
}

TEST_F(HostTest, PathMatricesComposeParentsInOrder) {
    vel(kInstancedScene);
    VDagPathArray paths;
    ASSERT_TRUE(VDagPath::getAllPathsTo(nodeNamed("boxShape"), paths));
    // Rotating +x a quarter turn about y gives -z; then the translation.
    VPoint p = transformPoint(paths[0].inclusiveMatrix(), 1, 0, 0);
    EXPECT_NEAR(p.x, 1, 1e-12);
    EXPECT_NEAR(p.y, 2, 1e-12);
    EXPECT_NEAR(p.z, 2, 1e-12);
    VMatrix second = paths[1].inclusiveMatrix();
    // The second path goes through c alone: a scale of 2 and no translation, so nothing of a or b
    // may leak into it.
    EXPECT_NEAR(second(0, 0), 2, 1e-12);
    EXPECT_NEAR(second(3, 0), 0, 1e-12);
    // The shape adds no placement of its own.
    EXPECT_TRUE(paths[0].exclusiveMatrix().isEquivalent(paths[0].inclusiveMatrix()));
    // The product with the inverse has to be the identity, which a default matrix is here, up to
    // rounding.
    EXPECT_TRUE((paths[0].inclusiveMatrix() * paths[0].inclusiveMatrixInverse()).isEquivalent(VMatrix(), 1e-12));

    // The world matrix plug answers per instance.
    VFnDependencyNode shape(nodeNamed("boxShape"));
    VPlug wm = shape.findPlug("worldMatrix");
    ASSERT_TRUE(wm.isArray());
    VObject data;
    // Logical index 1 is the instance under c, so its matrix must equal the one computed from the
    // second path.
    ASSERT_TRUE(wm.elementByLogicalIndex(1).getValue(data));
    EXPECT_TRUE(data.hasFn(VFn::kMatrixData));
    EXPECT_TRUE(VFnMatrixData(data).matrix().isEquivalent(second));

    // A transform's own matrix and its placement record agree.
    VFnTransform a(nodeNamed("a"));
    VTransformationMatrix tm = a.transformation();
    EXPECT_NEAR(tm.translation().z, 3, 1e-12);
    EXPECT_TRUE(a.transformationMatrix().isEquivalent(tm.asMatrix()));
    double angles[3];
    VTransformationMatrix::RotationOrder order;
    ASSERT_TRUE(VFnTransform(nodeNamed("b")).transformation().getRotation(angles, order));
    // The rotation was set as 90 degrees and comes back in radians, about 1.5708.
    EXPECT_NEAR(angles[1], 3.14159265358979 / 2, 1e-9);
    EXPECT_EQ(order, VTransformationMatrix::kXYZ);
}

// Needs no scene or session, so it runs without the host fixture. Each case builds a matrix from
// its parts, takes it apart and composes it again.
TEST(TransformationMatrix, DecomposedMatrixComposesBack) {
    struct Case {
        double rotate[3];
        double scale[3];
        VVector translate;
    };
    const Case cases[] = {
        {{0.3, -0.7, 1.1}, {1, 2, 3}, VVector(1, -2, 3)},
        // Rotations of a quarter turn about y meet the gimbal.
        {{0.4, 3.14159265358979 / 2, 0.2}, {1, 1, 1}, VVector(0, 0, 0)},
        // A mirror keeps its sign in one scale.
        {{0, 0, 0.5}, {-1, 2, 0.5}, VVector(4, 5, 6)},
    };
    for (const Case& c : cases) {
        VTransformationMatrix placed;
        ASSERT_TRUE(placed.setRotation(c.rotate, VTransformationMatrix::kXYZ));
        ASSERT_TRUE(placed.setScale(c.scale));
        ASSERT_TRUE(placed.setTranslation(c.translate));
        const VMatrix matrix = placed.asMatrix();
        // Matrices are compared and not the angles, because different angles and scales can
        // describe the same placement. At the gimbal the first and third angles turn about the
        // same axis, so just their combination can be recovered.
        EXPECT_TRUE(VTransformationMatrix(matrix).asMatrix().isEquivalent(matrix, 1e-9));
    }
}

TEST_F(HostTest, ReparentingRejectsCyclesAndKeepsPaths) {
    vel(kInstancedScene);
    // A shape cannot be a parent, and a node cannot go under its own child. The two failed
    // commands must leave the hierarchy as it was, since the steps below build on it.
    EXPECT_NE(velError("parent a boxShape").find("transform"), std::string::npos);
    EXPECT_NE(velError("parent a b").find("below itself"), std::string::npos);
    // Moving b to the world shortens its path from |a|b to |b|, and the shape below moves with it.
    vel("parent -w b");
    EXPECT_EQ(vel("ls -l b"), "|b");
    vel("delete c");
    // Deleting c removes one instance, but the shape survives because b still holds it.
    EXPECT_EQ(vel("ls -l -type mesh"), "|b|boxShape");
    EXPECT_EQ(vel("objExists c"), "0");
}

TEST_F(HostTest, ShadingNetworkReadsBackThroughPlugs) {
    vel(kInstancedScene);
    // Builds a small network: the file drives the lambert's diffuse, the lambert drives a shading
    // group with the mesh in it, and a layered shader uses elements 2, 5 and 7. The gaps between
    // these indices are what separates logical from physical indexing in the checks below.
    vel("createNode lambert -n red; setAttr red.color 1 0.5 0.25;"
        "createNode file -n tex; setAttr tex.fileTextureName \"/textures/a.iff\" -type \"string\";"
        "connectAttr tex.outAlpha red.diffuse;"
        "sets -renderable true -noSurfaceShader true -empty -name redSG;"
        "connectAttr red.outColor redSG.surfaceShader;"
        "sets -fe redSG boxShape;"
        "createNode layeredShader -n lay;"
        "connectAttr red.color lay.inputs[2].color;"
        "connectAttr tex.outColor lay.inputs[5].transparency;"
        "setAttr lay.inputs[7].glowColor 0.1 0.2 0.3;");

    VFnDependencyNode red(nodeNamed("red"));
    EXPECT_EQ(red.typeName().str(), "lambert");
    VPlug color = red.findPlug("color");
    ASSERT_TRUE(color.isCompound());
    ASSERT_EQ(color.numChildren(), 3u);
    // The children of a colour carry the parent's name with R, G and B, and child 1 is the green
    // value 0.5 set above.
    EXPECT_EQ(color.child(1).partialName(true).str(), "colorG");
    EXPECT_FLOAT_EQ(color.child(1).asFloat(), 0.5f);
    EXPECT_TRUE(VFnAttribute(color.attribute()).isUsedAsColor());
    // A connected input reads its source: the file's alpha output.
    EXPECT_FLOAT_EQ(red.findPlug("diffuse").asFloat(), 0.0f);
    EXPECT_TRUE(red.findPlug("diffuse").isDestination());
    VString file;
    ASSERT_TRUE(VFnDependencyNode(nodeNamed("tex")).findPlug("fileTextureName").getValue(file));
    EXPECT_EQ(file.str(), "/textures/a.iff");

    VPlugArray sources;
    // The two flags ask for sources and not for destinations, so the file's alpha is the one plug
    // returned.
    EXPECT_EQ(red.findPlug("diffuse").connectedTo(sources, true, false), 1u);
    // The plug's own name uses the short attribute name oa, whereas the script command on the next
    // line reports the long outAlpha. Code that compares the two forms has to allow for this.
    EXPECT_EQ(sources[0].name().str(), "tex.oa");
    EXPECT_EQ(vel("listConnections -p true red.diffuse"), "tex.outAlpha");
    EXPECT_EQ(vel("listConnections -type shadingEngine red"), "redSG");
    EXPECT_EQ(vel("sets -q redSG"), "boxShape");

    VFnDependencyNode lay(nodeNamed("lay"));
    VPlug inputs = lay.findPlug("inputs");
    ASSERT_TRUE(inputs.isArray());
    // Three elements exist although the highest index is 7: the array is sparse and counts just
    // those in use.
    EXPECT_EQ(inputs.numElements(), 3u);
    // A physical index counts existing elements in order, so position 1 is logical index 5 and
    // position 2 is logical index 7.
    EXPECT_EQ(inputs.elementByPhysicalIndex(1).logicalIndex(), 5);
    EXPECT_EQ(inputs.elementByPhysicalIndex(2).logicalIndex(), 7);
    VStatus status;
    (void)inputs.elementByPhysicalIndex(3, &status);
    // Physical index 3 is past the last of the three elements, and the failure is reported through
    // the status.
    EXPECT_FALSE(status);
    VPlug element = inputs.elementByLogicalIndex(2);
    EXPECT_TRUE(element.isElement());
    // The element's name uses the short form cs, while partialName(true) below gives the long name
    // inputs.
    EXPECT_EQ(element.name().str(), "lay.cs[2]");
    VPlug layerColor = element.child(0);
    EXPECT_EQ(layerColor.partialName(true).str(), "inputs[2].color");
    EXPECT_TRUE(layerColor.isChild());
    // Going down to a child and back up must give an equal plug, with the element index still in
    // it.
    EXPECT_TRUE(layerColor.parent() == element);
    EXPECT_TRUE(layerColor.isConnected());
    // The connection was made to the whole colour, yet each component reads through it: 1 and 0.25
    // are the red and blue of red.color.
    EXPECT_FLOAT_EQ(layerColor.child(0).asFloat(), 1.0f);
    EXPECT_FLOAT_EQ(layerColor.child(2).asFloat(), 0.25f);
    // Child 2 of an element is glowColor and its child 1 the green part, so this reads the 0.2 set
    // on element 7.
    EXPECT_FLOAT_EQ(inputs.elementByLogicalIndex(7).child(2).child(1).asFloat(), 0.2f);
    EXPECT_EQ(vel("getAttr -size lay.inputs"), "3");
    VPlugArray all;
    EXPECT_EQ(inputs.elementByLogicalIndex(5).child(1).connectedTo(all, true, false), 1u);
    EXPECT_EQ(all[0].name().str(), "tex.oc");

    // Changing the source shows downstream at once.
    vel("setAttr red.color 0 0 1");
    // The plug was fetched before the change, so it has to follow the connection on each read and
    // not keep the old 0.25.
    EXPECT_FLOAT_EQ(layerColor.child(2).asFloat(), 1.0f);
    // A connected input takes its value from the source, so setting it directly is refused.
    EXPECT_NE(velError("setAttr lay.inputs[2].color 1 1 1").find("connected"), std::string::npos);
}

TEST_F(HostTest, DefaultSceneAnswersTheRendererQueries) {
    EXPECT_EQ(vel("ls -cameras"), "perspShape");
    EXPECT_EQ(vel("ls -type camera -l"), "|persp|perspShape");
    EXPECT_EQ(vel("getAttr perspShape.renderable;"), "1");
    // The layer manager is connected to each layer, starting with the default one. Creating pass2
    // has to add it to this list, where layers are found through connections.
    EXPECT_EQ(vel("listConnections renderLayerManager.renderLayerId"), "defaultRenderLayer");
    EXPECT_EQ(vel("getAttr defaultRenderGlobals.renderVersion;"), "");
    EXPECT_EQ(vel("listConnections -s 1 initialShadingGroup.surfaceShader"), "lambert1");
    vel("createRenderLayer -n pass2");
    EXPECT_EQ(vel("listConnections renderLayerManager.renderLayerId"), "defaultRenderLayer pass2");
    vel("editRenderLayerGlobals -currentRenderLayer pass2");
    // A query that names no setting answers with the current layer.
    EXPECT_EQ(vel("editRenderLayerGlobals -q"), "pass2");
    EXPECT_TRUE(nodeNamed("pass2").hasFn(VFn::kRenderLayer));
    EXPECT_TRUE(nodeNamed("defaultLightSet").hasFn(VFn::kSet));
}

// A rotation made from two directions, set on a new transform, turns the
// first onto the second; a directional light under it shines back along it.
TEST_F(HostTest, QuaternionFromTwoDirectionsTurnsOneOntoTheOther) {
    struct Case {
        VVector from, to;
    };
    // The lengths of the vectors differ on purpose, as just their directions may matter. The two
    // opposite pairs are the hard ones: their cross product is zero, so it gives no axis to turn
    // about. The pair that already agrees must give no turn.
    const Case cases[] = {
        {{0, 0, 1}, {10, 0, 0}}, {{0, 0, 1}, {0, -3, 0}}, {{0, 0, 1}, {1, 2, -2}},
        {{0, 0, 1}, {0, 0, 5}},  {{0, 0, 1}, {0, 0, -1}}, {{1, 1, 0}, {-2, -2, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.to.x) + " " + std::to_string(c.to.y) + " " + std::to_string(c.to.z));
        const VQuaternion q(c.from, c.to);
        // The quaternion has to be of unit length, even for inputs such as (10, 0, 0).
        EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0, 1e-12);
        VFnTransform transform;
        const VObject node = transform.create();
        ASSERT_TRUE(transform.setRotation(q, 2));
        VDagPath path;
        ASSERT_TRUE(VDagPath::getAPathTo(node, path));
        // Both directions are scaled to length one before they are compared. For (1, 2, -2) the
        // length is 3, so the turned vector must be (1/3, 2/3, -2/3).
        const double lf = std::sqrt(c.from.x * c.from.x + c.from.y * c.from.y + c.from.z * c.from.z);
        const double lt = std::sqrt(c.to.x * c.to.x + c.to.y * c.to.y + c.to.z * c.to.z);
        const VPoint turned = transformPoint(path.inclusiveMatrix(), c.from.x / lf, c.from.y / lf, c.from.z / lf);
        EXPECT_NEAR(turned.x, c.to.x / lt, 1e-9);
        EXPECT_NEAR(turned.y, c.to.y / lt, 1e-9);
        EXPECT_NEAR(turned.z, c.to.z / lt, 1e-9);
        // A light shines along its local -z. When the rotation takes +z onto the target, the light
        // therefore points the opposite way, which is why the expected direction is negated. The
        // case starting from (1, 1, 0) says nothing about z and is left out.
        if (c.from.z == 1) {
            VFnDirectionalLight light;
            (void)light.create(node);
            hosttest::expectVectorNear(light.lightDirection(0, 4), -c.to.x / lt, -c.to.y / lt, -c.to.z / lt, 1e-9);
        }
    }
    const VQuaternion none(VVector(0, 0, 0), VVector(1, 0, 0));
    // A zero vector has no direction, so the result falls back on the identity, whose w is 1.
    EXPECT_EQ(none.w, 1.0);
}

// Every host shading and scene type the renderer converts exists, keeps its
// name and answers for its kind.
TEST_F(HostTest, HostNodeTypesCoverTheConvertedShadingTypes) {
    const char* const names[] = {
        "phong", "phongE", "blinn", "checker", "grid", "noise", "cloth", "fractal", "ocean", "place2dTexture",
        "anisotropic", "lambert", "file", "psdFileTex", "bump2d", "ramp", "mountain", "layeredTexture",
        "place3dTexture", "brownian", "snow", "samplerInfo", "reverse", "blendColors", "multiplyDivide", "hsvToRgb",
        "rgbToHsv", "luminance", "vectorProduct", "setRange", "clamp", "surfaceLuminance", "gammaCorrect",
        "condition", "contrast", "remapColor", "remapHsv", "remapValue", "plusMinusAverage", "stencil", "water",
        "bulge", "displacementShader", "surfaceShader", "layeredShader", "rampShader", "useBackground", "shadingMap",
        "oceanShader", "bump3d", "distanceBetween", "time", "unitConversion", "unitToTimeConversion",
        "timeToUnitConversion", "crater", "marble", "cloud", "envCube", "envSky", "envChrome", "envSphere", "envBall",
        "solidFractal", "volumeNoise", "granite", "leather", "wood", "stucco", "rock", "projection", "animCurveTL",
        "animCurveTA", "animCurveTT", "animCurveTU", "animCurveUL", "animCurveUA", "animCurveUT", "animCurveUU",
        "dagNode", "renderSphere", "renderCone", "directedDisc", "transform", "clearCoat", "tripleShadingSwitch",
        "doubleShadingSwitch", "singleShadingSwitch", "pointLight", "spotLight", "directionalLight", "areaLight",
        "ambientLight", "volumeLight", "camera", "imagePlane", "lightInfo", "lightFog", "movie", "uvChooser",
        "hairSystem", "FurDescription", "follicle"};
    for (const char* type : names) {
        SCOPED_TRACE(type);
        // createNode returns the name the node was given, which may differ from the type name, so
        // the later query uses the returned name.
        std::string name = vel(std::string("createNode ") + type);
        ASSERT_FALSE(name.empty());
        // The type must come back exactly as asked for, not as some more general type.
        EXPECT_EQ(vel("nodeType " + name), type);
    }
    struct Kind {
        const char* type;
        int fn;
    };
    // Some types are listed twice, once with their own kind and once with a more general one: a
    // point light must answer as kPointLight and as kLight. Code that filters by the general kind
    // depends on the second answer.
    const Kind kinds[] = {{"pointLight", VFn::kPointLight}, {"pointLight", VFn::kLight}, {"spotLight", VFn::kSpotLight},
                          {"spotLight", VFn::kNonExtendedLight}, {"ambientLight", VFn::kAmbientLight},
                          {"areaLight", VFn::kAreaLight}, {"directionalLight", VFn::kDirectionalLight},
                          {"volumeLight", VFn::kVolumeLight}, {"imagePlane", VFn::kImagePlane},
                          {"psdFileTex", VFn::kPsdFileTexture}, {"shadingEngine", VFn::kShadingEngine},
                          {"nurbsSurface", VFn::kNurbsSurface}, {"subdiv", VFn::kSubdiv},
                          {"displayLayer", VFn::kDisplayLayer}, {"transform", VFn::kTransform}};
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.type);
        std::string name = vel(std::string("createNode ") + k.type);
        EXPECT_TRUE(nodeNamed(name.c_str()).hasFn(k.fn));
    }
    // The kind test also has to say no, or the loop above would pass for a host that accepts
    // anything.
    EXPECT_FALSE(nodeNamed("lambert1").hasFn(VFn::kLight));
}

TEST_F(HostTest, HostAttributesKeepKindsDefaultsAndLimits) {
    vel("createNode spotLight -n spotShape");
    VFnDependencyNode spot(nodeNamed("spotShape"));
    VObject cone = spot.attribute("coneAngle");
    ASSERT_TRUE(cone.hasFn(VFn::kUnitAttribute));
    EXPECT_EQ(VFnUnitAttribute(cone).unitType(), VFnUnitAttribute::kAngle);
    // The same attribute is 40 degrees to scripts and about 0.698 radians through the plug. Code
    // that moves values between the two has to convert.
    EXPECT_NEAR(spot.findPlug("coneAngle").asDouble(), 40 * 3.14159265358979 / 180, 1e-9);
    EXPECT_EQ(vel("getAttr spotShape.coneAngle"), "40");
    // Attributes are found by their short names too; in is the intensity.
    VObject intensity = spot.attribute("in");
    EXPECT_EQ(VFnNumericAttribute(intensity).unitType(), VFnNumericData::kFloat);
    EXPECT_TRUE(VFnAttribute(intensity).isKeyable());
    EXPECT_TRUE(spot.attribute("color").hasFn(VFn::kCompoundAttribute));
    EXPECT_TRUE(spot.attribute("colorR").hasFn(VFn::kNumericAttribute));
    // A component knows the compound it belongs to, while the compound itself has no parent.
    EXPECT_FALSE(VFnAttribute(spot.attribute("colorR")).parent().isNull());
    EXPECT_TRUE(VFnAttribute(spot.attribute("color")).parent().isNull());
    EXPECT_EQ(VFnTypedAttribute(VFnDependencyNode(nodeNamed("defaultRenderGlobals")).attribute("preRenderVel")).attrType(),
              VFnData::kString);

    // Hard limits clamp; enums take their labels.
    vel("setAttr perspShape.focalLength 1");
    // The value 1 lies below the lower limit of the focal length, so 2.5 is stored and no error is
    // raised.
    EXPECT_EQ(vel("getAttr perspShape.focalLength"), "2.5");
    vel("setAttr perspShape.filmFit overscan");
    // The label overscan is stored as its number, 3, and both the script and the plug read it back
    // as that number.
    EXPECT_EQ(vel("getAttr perspShape.filmFit"), "3");
    EXPECT_EQ(VFnDependencyNode(nodeNamed("perspShape")).findPlug("ff").asInt(), 3);
}

TEST_F(HostTest, DynamicAttributesJoinOneNodeOnly) {
    VFnDependencyNode lambert(nodeNamed("lambert1"));
    VFnNumericAttribute num;
    VObject attr = num.create("kxrDisplacementScale", "kds", VFnNumericData::kFloat, 0.5);
    // The attribute has to be added to a node before a plug can be found for it. It then starts at
    // the default of 0.5 given when it was created.
    ASSERT_TRUE(lambert.addAttribute(attr));
    EXPECT_TRUE(VFnAttribute(attr).isDynamic());
    EXPECT_FLOAT_EQ(lambert.findPlug("kxrDisplacementScale").asFloat(), 0.5f);
    // Adding the same attribute a second time is refused.
    EXPECT_FALSE(lambert.addAttribute(attr));
    VFnNumericAttribute clash;
    // The long name color is already taken on a lambert, so the attribute is refused even though
    // its short name is different.
    EXPECT_FALSE(lambert.addAttribute(clash.create("color", "c2", VFnNumericData::kFloat)));
    vel("createNode lambert -n other; addAttr -ln kxrZbrush -dt \"string\" other;"
        "setAttr other.kxrZbrush \"on\" -type \"string\"");
    EXPECT_EQ(vel("getAttr other.kxrZbrush"), "on");
    // An attribute added to one lambert stays on that node: lambert1 is of the same type and must
    // not gain it.
    EXPECT_EQ(vel("attributeExists(\"kxrZbrush\", \"lambert1\")"), "0");
    EXPECT_EQ(vel("attributeExists(\"kxrZbrush\", \"other\")"), "1");
}

// Numbers made as pairs or triples of one numeric type keep that type and
// have one child per component, numbered; a point's children are X, Y, Z.
TEST_F(HostTest, NumericPairsAndTriplesHaveOneChildPerComponent) {
    VFnDependencyNode lambert(nodeNamed("lambert1"));
    const struct {
        const char* name;
        // Zero selects createPoint in place of create, and the expected unit type is then k3Float.
        int type; // 0: a point
        const char* children;
        const char* value;
    } cases[] = {
        {"kxrPair", VFnNumericData::k2Float, "kxrPair0 kxrPair1", "1.5 -2"},
        {"kxrTriple", VFnNumericData::k3Float, "kxrTriple0 kxrTriple1 kxrTriple2", "1.5 -2 3"},
        {"kxrWide", VFnNumericData::k3Double, "kxrWide0 kxrWide1 kxrWide2", "1.5 -2 3"},
        {"kxrCount", VFnNumericData::k2Int, "kxrCount0 kxrCount1", "4 -2"},
        {"kxrPoint", 0, "kxrPointX kxrPointY kxrPointZ", "1.5 -2 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VFnNumericAttribute fn;
        // The default of 1.0 is a single number, though the attribute has two or three components.
        // The point takes no default here, so the check on defaults further down leaves it out.
        const VObject attribute =
            c.type ? fn.create(c.name, c.name, c.type, 1.0) : fn.createPoint(c.name, c.name);
        ASSERT_TRUE(lambert.addAttribute(attribute));
        EXPECT_EQ(fn.unitType(), c.type ? c.type : int(VFnNumericData::k3Float));
        EXPECT_FALSE(fn.isUsedAsColor());
        const VPlug plug = lambert.findPlug(c.name);
        std::string names;
        // The children are joined in index order, so a wrong count, a wrong name and a wrong order
        // all show up in one comparison.
        for (unsigned i = 0; i < plug.numChildren(); ++i)
            names += (i ? " " : "") + plug.child(i).partialName(true).str();
        EXPECT_EQ(names, c.children);
        if (c.type) {
            EXPECT_FLOAT_EQ(plug.child(1).asFloat(), 1.0f) << "the default is each component's";
        }
        vel(std::string("setAttr lambert1.") + c.name + " " + c.value);
        // Setting all components at once and reading them back as one string also shows the type:
        // the integer pair comes back as 4 -2, without decimals.
        EXPECT_EQ(vel(std::string("getAttr lambert1.") + c.name), c.value);
        // Each row has -2 as its second component, so one check fits pairs and triples alike. The
        // plug was fetched before the value was set and must show the new one.
        EXPECT_FLOAT_EQ(plug.child(1).asFloat(), -2.0f);
    }
}

} // namespace
