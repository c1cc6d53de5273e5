// The example room scene read back through the camera, light, light-link
// and render-layer function sets, against values worked out by hand.
#include "HostTestSupport.h"

#include "vexa/VCamera.h"
#include "vexa/VLights.h"
#include "vexa/VMesh.h"
#include "vexa/VRender.h"

#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;
// Scene scripts set angles in degrees while the light function sets return radians, so expected
// angles are multiplied by this: a 50 degree cone reads back as about 0.8727.
constexpr double kDegree = kPi / 180.0;

// Loads the room scene anew for each test, so a test may delete nodes or switch layers without
// affecting the next. The helpers turn names into DAG paths and path lists into full names that
// can be compared as plain vectors.
class RoomScene : public hosttest::HostTest {
protected:
    void SetUp() override {
        // The base set-up comes first, so that the scene file is run in a prepared session.
        HostTest::SetUp();
        VStatus s = vexahost::Session::runFile(std::string(HOST_EXAMPLE_SCENES) + "/room.vel");
        // A fatal failure in SetUp makes the test framework skip the test body, so a scene that
        // fails to load gives one clear error and not a string of wrong values.
        ASSERT_TRUE(s) << s.errorString();
    }

    static VDagPath path(const char* name) { return hosttest::pathNamed(name); }

    // Keeps the order of the list and uses full paths, because an instanced shape appears once per
    // parent: box2Shape comes back as |box2|box2Shape and as |box3|box2Shape.
    static std::vector<std::string> names(const VSelectionList& list) {
        std::vector<std::string> out;
        for (unsigned i = 0; i < list.length(); ++i) {
            VDagPath p;
            EXPECT_TRUE(list.getDagPath(i, p));
            out.push_back(p.fullPathName().str());
        }
        return out;
    }

    // The same conversion for path arrays, so that linked lights and layer members are compared in
    // the same way as linked objects.
    static std::vector<std::string> names(const VDagPathArray& paths) {
        std::vector<std::string> out;
        for (unsigned i = 0; i < paths.length(); ++i) out.push_back(paths[i].fullPathName().str());
        return out;
    }
};

void expectVector(const VVector& v, double x, double y, double z) { hosttest::expectVectorNear(v, x, y, z, 1e-9); }

TEST_F(RoomScene, CameraFilmBackLensAndDirections) {
    VStatus s;
    // The constructor reports through the status whether the node suits the function set, so the
    // status is checked before any value is read.
    VFnCamera cam(path("renderCamShape"), &s);
    ASSERT_TRUE(s);
    EXPECT_DOUBLE_EQ(cam.focalLength(), 50);
    EXPECT_DOUBLE_EQ(cam.horizontalFilmAperture(), 1.5);
    EXPECT_DOUBLE_EQ(cam.verticalFilmAperture(), 1.0);
    EXPECT_EQ(cam.filmFit(), VFnCamera::kHorizontalFilmFit);
    EXPECT_DOUBLE_EQ(cam.horizontalFilmOffset(), 0.1);
    EXPECT_DOUBLE_EQ(cam.verticalFilmOffset(), -0.05);
    EXPECT_DOUBLE_EQ(cam.filmFitOffset(), 0);
    EXPECT_DOUBLE_EQ(cam.lensSqueezeRatio(), 1);
    EXPECT_DOUBLE_EQ(cam.cameraScale(), 1);
    EXPECT_DOUBLE_EQ(cam.fStop(), 8);
    EXPECT_DOUBLE_EQ(cam.focusDistance(), 20);
    EXPECT_TRUE(cam.isDepthOfField());
    EXPECT_FALSE(cam.isOrtho());
    // A camera looks along its own -z with +y up. This one is moved but not turned, so its world
    // directions equal its local ones.
    expectVector(cam.viewDirection(VTransformationMatrix::kWorld), 0, 0, -1);
    expectVector(cam.upDirection(VTransformationMatrix::kWorld), 0, 1, 0);
    VPoint eye = cam.eyePoint(VTransformationMatrix::kWorld);
    EXPECT_NEAR(eye.y, 5, 1e-9);
    EXPECT_NEAR(eye.z, 20, 1e-9);

    // topCam is turned -90 degrees about x: it looks down with -z up.
    VFnCamera top(path("topCamShape"), &s);
    ASSERT_TRUE(s);
    expectVector(top.viewDirection(VTransformationMatrix::kWorld), 0, -1, 0);
    expectVector(top.upDirection(VTransformationMatrix::kWorld), 0, 0, -1);
    // In object space the camera's own turn is left out, so the view direction is again plain -z.
    expectVector(top.viewDirection(VTransformationMatrix::kObject), 0, 0, -1);
    EXPECT_TRUE(top.isOrtho());
    EXPECT_DOUBLE_EQ(top.orthoWidth(), 24);
    EXPECT_EQ(top.filmFit(), VFnCamera::kVerticalFilmFit);

    // Not a camera: the function set refuses it.
    VFnCamera none(path("floorShape"), &s);
    EXPECT_FALSE(s);
}

TEST_F(RoomScene, FilmFrustumCorners) {
    // Film back 1.5 x 1.0 in, offset (0.1, -0.05) in, 50 mm: one inch of
    // film spans 25.4 / 50 = 0.508 at unit distance.
    struct Case {
        const char* camera;
        double distance;
        // Left, right, bottom and top edges of the frustum rectangle and its depth, in camera
        // space.
        double x0, x1, y0, y1, z;
    };
    const double k = 25.4 / 50;
    // The orthographic width of 24 gives a half width of 12. The height follows from the shape of
    // the default film back: 12 * 0.945 / 1.417 is about 8.003.
    const double orthoHalfHeight = 12 * 0.945 / 1.417;
    // For renderCamShape at unit distance the left edge is (0.1 - 0.75) * 0.508 = -0.3302 and the
    // right edge 0.4318; ten units away both are ten times as large. The sign of the distance has
    // no effect on the side: -1 and 10 both give corners in front of the camera, at z -1 and -10.
    // For the default camera 12.7 is half an inch in millimetres, so the half width is 1.417 *
    // 12.7 / 35, about 0.514. The orthographic rectangle keeps its size at any distance tested.
    const Case cases[] = {
        {"renderCamShape", -1, (0.1 - 0.75) * k, (0.1 + 0.75) * k, (-0.05 - 0.5) * k, (-0.05 + 0.5) * k, -1},
        {"renderCamShape", 10, (0.1 - 0.75) * k * 10, (0.1 + 0.75) * k * 10, (-0.05 - 0.5) * k * 10,
         (-0.05 + 0.5) * k * 10, -10},
        // The default camera: 1.417 x 0.945 in at 35 mm.
        {"perspShape", -1, -1.417 * 12.7 / 35, 1.417 * 12.7 / 35, -0.945 * 12.7 / 35, 0.945 * 12.7 / 35, -1},
        {"topCamShape", -1, -12, 12, -orthoHalfHeight, orthoHalfHeight, -1},
        {"topCamShape", -5, -12, 12, -orthoHalfHeight, orthoHalfHeight, -5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.camera) + " at " + std::to_string(c.distance));
        VFnCamera cam(path(c.camera));
        VPointArray corners;
        ASSERT_TRUE(cam.getFilmFrustum(c.distance, corners));
        ASSERT_EQ(corners.length(), 4u);
        // Corners run from the lower left to the lower right, upper right and upper left. Code
        // that indexes the array depends on this order.
        const double expected[4][2] = {{c.x0, c.y0}, {c.x1, c.y0}, {c.x1, c.y1}, {c.x0, c.y1}};
        for (unsigned i = 0; i < 4; ++i) {
            EXPECT_NEAR(corners[i].x, expected[i][0], 1e-9) << "corner " << i;
            EXPECT_NEAR(corners[i].y, expected[i][1], 1e-9) << "corner " << i;
            EXPECT_NEAR(corners[i].z, c.z, 1e-9) << "corner " << i;
        }
    }
    VPointArray corners;
    // At distance zero the frustum would shrink to a point, so the call has to fail.
    EXPECT_FALSE(VFnCamera(path("renderCamShape")).getFilmFrustum(0, corners));
}

TEST_F(RoomScene, LightsReadBackByKind) {
    VStatus s;
    VFnSpotLight spot(path("spotShape"), &s);
    ASSERT_TRUE(s);
    // The scene gives the cone and penumbra in degrees; the function set answers in radians.
    EXPECT_NEAR(spot.coneAngle(), 50 * kDegree, 1e-12);
    EXPECT_NEAR(spot.penumbraAngle(), 5 * kDegree, 1e-12);
    EXPECT_DOUBLE_EQ(spot.dropOff(), 2);
    EXPECT_FLOAT_EQ(spot.intensity(), 1.5f);
    VColor c = spot.color();
    EXPECT_FLOAT_EQ(c.r, 1.0f);
    EXPECT_FLOAT_EQ(c.g, 0.9f);
    EXPECT_FLOAT_EQ(c.b, 0.8f);
    EXPECT_TRUE(spot.useRayTraceShadows());
    EXPECT_EQ(spot.numShadowSamples(), 4);
    EXPECT_FLOAT_EQ(spot.shadowRadius(), 0.5f);
    EXPECT_TRUE(spot.lightDiffuse());
    // The spot shines along its local -z, and its transform turns that to point straight down in
    // world space.
    expectVector(spot.lightDirection(0, VTransformationMatrix::kWorld), 0, -1, 0);
    EXPECT_EQ(VFnPointLight(path("bulbShape")).decayRate(), 2);
    EXPECT_FLOAT_EQ(VFnAreaLight(path("panelShape")).intensity(), 2.0f);

    // Lights read by name carry the shared and the kind's own attributes.
    VFnDependencyNode node(path("spotShape").node());
    for (const char* attr : {"intensity", "color", "shadowColor", "decayRate", "dropoff", "dmapResolution",
                             "dmapBias", "emitDiffuse", "emitSpecular"})
        EXPECT_TRUE(node.hasAttribute(attr)) << attr;

    // Which function sets attach to which light kinds.
    struct Case {
        const char* shape;
        bool point, spot, area, nonExtended;
    };
    // Each shape attaches to the function set of its own kind and to no other kind's. The area
    // light is also refused by the non-extended set, which takes the spot and the point light.
    const Case cases[] = {{"spotShape", false, true, false, true},
                          {"bulbShape", true, false, false, true},
                          {"panelShape", false, false, true, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.shape);
        VStatus p, sp, a, n, l;
        // These objects are temporaries, built just for the status each constructor writes. The
        // separate status variables keep one result from overwriting another.
        VFnPointLight(path(k.shape), &p);
        VFnSpotLight(path(k.shape), &sp);
        VFnAreaLight(path(k.shape), &a);
        VFnNonExtendedLight(path(k.shape), &n);
        VFnLight(path(k.shape), &l);
        EXPECT_EQ(bool(p), k.point);
        EXPECT_EQ(bool(sp), k.spot);
        EXPECT_EQ(bool(a), k.area);
        EXPECT_EQ(bool(n), k.nonExtended);
        // The general light set has to accept each of the three kinds.
        EXPECT_TRUE(l);
    }
    // A mesh shape must be refused even by the general light set.
    VFnLight notLight(path("ballShape"), &s);
    EXPECT_FALSE(s);
    // A set made empty keeps its kind when attached later.
    VFnSpotLight laterSpot;
    // An empty spot set given a point light has to fail, or the set would read spot attributes
    // from a node without them. The same object then accepts the real spot, so a refused
    // attachment does not spoil it.
    EXPECT_FALSE(laterSpot.setObject(path("bulbShape")));
    EXPECT_TRUE(laterSpot.setObject(path("spotShape")));
    VFnLight anyLight;
    EXPECT_TRUE(anyLight.setObject(path("bulbShape")));

    // The light filter walks the DAG in order.
    std::vector<std::string> found;
    for (VItDag it(VItDag::kDepthFirst, VFn::kLight); !it.isDone(); (void)it.next()) {
        VDagPath p;
        ASSERT_TRUE(it.getPath(p));
        found.push_back(p.fullPathName().str());
    }
    // The three lights come out in DAG order with nothing else between them, although the scene
    // also holds cameras and geometry.
    EXPECT_EQ(found, (std::vector<std::string>{"|spot|spotShape", "|bulb|bulbShape", "|panel|panelShape"}));
}

TEST_F(RoomScene, AmbientDirectionalAndVolumeLights) {
    // The room has none of these three kinds, so they are made here, each under a named transform.
    // Turning the sun's transform, and not its shape, is what changes the light's world direction.
    vel("createNode transform -n amb; createNode ambientLight -n ambShape -p amb; setAttr ambShape.shadowRadius 0.25;"
        "createNode transform -n sun; setAttr sun.rotate 0 90 0; createNode directionalLight -n sunShape -p sun;"
        "setAttr sunShape.lightAngle 3;"
        "createNode transform -n fog; createNode volumeLight -n fogShape -p fog; setAttr fogShape.volumeLightDir 2;"
        "setAttr fogShape.lightAngle 10; setAttr fogShape.arc 180");
    VStatus s;
    VFnAmbientLight amb(path("ambShape"), &s);
    ASSERT_TRUE(s);
    EXPECT_FLOAT_EQ(amb.shadowRadius(), 0.25f);
    EXPECT_FLOAT_EQ(amb.ambientShade(), 0.45f);
    VFnDirectionalLight sun(path("sunShape"), &s);
    ASSERT_TRUE(s);
    EXPECT_NEAR(sun.shadowAngle(), 3 * kDegree, 1e-6);
    // Turned 90 degrees about y, -z becomes -x.
    expectVector(sun.lightDirection(0, VTransformationMatrix::kWorld), -1, 0, 0);
    VFnVolumeLight fog(path("fogShape"), &s);
    ASSERT_TRUE(s);
    // The attribute value 2 must map to the downward axis of the enum.
    EXPECT_EQ(fog.volumeLightDirection(), VFnVolumeLight::kDownAxis);
    EXPECT_NEAR(fog.shadowAngle(), 10 * kDegree, 1e-6);
    // An arc of 180 degrees reads back as pi.
    EXPECT_NEAR(fog.arc(), kPi, 1e-12);
    vel("setAttr fogShape.lightRadius 1.5");
    // Volume lights take their shadow radius as non-extended lights do.
    VFnNonExtendedLight fogRadius(path("fogShape"), &s);
    ASSERT_TRUE(s);
    EXPECT_FLOAT_EQ(fogRadius.shadowRadius(), 1.5f);
    // The volume light is accepted as a non-extended light but is not a point light, so sharing a
    // base must not make the kinds interchangeable.
    VFnPointLight(path("fogShape"), &s);
    EXPECT_FALSE(s);
    // An ambient light has no part in the non-ambient set, which also carries the depth-map
    // settings read below.
    VFnNonAmbientLight(path("ambShape"), &s);
    EXPECT_FALSE(s);
    // The host's depth-map set on every non-ambient light, with its defaults.
    EXPECT_EQ(vel("getAttr sunShape.dmapName"), "depthmap");
    EXPECT_EQ(vel("getAttr sunShape.dmapFilterSize"), "1");
    EXPECT_EQ(vel("getAttr sunShape.useMidDistDmap"), "1");
    // Two commands run in one call and the answer is that of the last, so the value compared is
    // reuseDmap; writeDmap just has to be readable.
    EXPECT_EQ(vel("getAttr fogShape.writeDmap; getAttr fogShape.reuseDmap"), "0");
    EXPECT_EQ(vel("getAttr ambShape.rayDepthLimit"), "1");
    EXPECT_FALSE(VFnNonAmbientLight(path("sunShape")).useDepthMapShadows());

    // A directional light made and set through the function sets.
    VFnDirectionalLight made;
    // With a null parent the light gets a transform of its own. The last check of this test finds
    // that transform, directionalLight1, as the parent of the shape.
    VObject shape = made.create(VObject::kNullObj, false, false, &s);
    ASSERT_TRUE(s);
    EXPECT_TRUE(made.setShadowAngle(0.5f));
    EXPECT_TRUE(made.setColor(VColor(0.25f, 0.5f, 1.0f)));
    EXPECT_TRUE(made.setIntensity(4));
    EXPECT_TRUE(made.setUseRayTraceShadows(true));
    EXPECT_TRUE(made.setNumShadowSamples(9));
    std::string name = VFnDependencyNode(shape).name().str();
    // The angle was given in radians and must come back unchanged, with no conversion to degrees
    // on the way.
    EXPECT_FLOAT_EQ(made.shadowAngle(), 0.5f);
    // The settings are read again through script commands, which shows that the function set wrote
    // the node's attributes and did not just keep the values itself.
    EXPECT_EQ(vel("getAttr " + name + ".color"), "0.25 0.5 1");
    EXPECT_EQ(vel("getAttr " + name + ".intensity"), "4");
    EXPECT_EQ(vel("getAttr " + name + ".shadowRays"), "9");
    EXPECT_EQ(vel("listRelatives -p " + name), "directionalLight1");
}

TEST_F(RoomScene, LightLinksLinkedObjectsAndLights) {
    VLightLinks links;
    VSelectionList objects;
    // Nothing has been parsed yet, so the query must fail and not answer with an empty list.
    EXPECT_FALSE(links.getLinkedObjects(path("spotShape"), objects));
    ASSERT_TRUE(links.parseLinks(VObject::kNullObj, false, nullptr, false, true));
    struct Case {
        const char* light;
        std::vector<std::string> objects;
    };
    // Links apply to paths and not just to shapes: the bulb lists box2Shape twice, once under box2
    // and once under its other parent box3. The order of the results is checked as well.
    const Case cases[] = {
        {"spotShape", {"|floor|floorShape", "|box1|box1Shape"}},
        {"bulbShape", {"|floor|floorShape", "|box1|box1Shape", "|box2|box2Shape", "|box3|box2Shape", "|ball|ballShape"}},
        {"panelShape", {"|ball|ballShape", "|patch|patchShape"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.light);
        ASSERT_TRUE(links.getLinkedObjects(path(c.light), objects));
        EXPECT_EQ(names(objects), c.objects);
    }
    struct Back {
        const char* object;
        std::vector<std::string> lights;
    };
    // The same links read from the object's side. The floor is in the lists of the spot and the
    // bulb above, so those two are its lights; the patch is in the panel's list alone.
    const Back backs[] = {
        {"|floor|floorShape", {"|spot|spotShape", "|bulb|bulbShape"}},
        {"|box3|box2Shape", {"|bulb|bulbShape"}},
        {"|ball|ballShape", {"|bulb|bulbShape", "|panel|panelShape"}},
        {"|patch|patchShape", {"|panel|panelShape"}},
    };
    for (const Back& b : backs) {
        SCOPED_TRACE(b.object);
        VDagPathArray lights;
        ASSERT_TRUE(links.getLinkedLights(path(b.object), VObject::kNullObj, lights));
        EXPECT_EQ(names(lights), b.lights);
    }
    // A scene without a linker: every light lights every object.
    vel("delete lightLinker1");
    // The links have to be parsed again after the linker is deleted, so that the next query
    // answers for the changed scene.
    ASSERT_TRUE(links.parseLinks());
    ASSERT_TRUE(links.getLinkedObjects(path("spotShape"), objects));
    // Six paths and not five shapes: floor, box1, box2, box3, ball and patch, with box2's shape
    // counted under both of its parents.
    EXPECT_EQ(objects.length(), 6u);
    // Only lightLinker nodes can be parsed on their own.
    EXPECT_FALSE(links.parseLinks(hosttest::nodeNamed("floorMat")));
}

TEST_F(RoomScene, RenderLayerMembershipAndPassSwitches) {
    VObjectArray layers;
    ASSERT_TRUE(VFnRenderLayer::listAllRenderLayers(layers));
    std::vector<std::string> layerNames;
    for (unsigned i = 0; i < layers.length(); ++i) layerNames.push_back(VFnRenderLayer(layers[i]).name().str());
    // The default layer comes first, followed by the scene's own two layers.
    EXPECT_EQ(layerNames, (std::vector<std::string>{"defaultRenderLayer", "propsLayer", "floorLayer"}));
    // A name that no node has gives a null object. So does floorMat, which exists but is a
    // material: the lookup checks the kind of node as well as its name.
    EXPECT_TRUE(VFnRenderLayer::findLayerByName("nothing").isNull());
    EXPECT_TRUE(VFnRenderLayer::findLayerByName("floorMat").isNull());

    struct Case {
        const char* layer;
        std::vector<std::string> shapes;
    };
    // The default layer holds everything in the scene, cameras and lights included, with box2's
    // shape under both parents. The other layers list the shapes below the objects that were put
    // in them.
    const Case cases[] = {
        {"defaultRenderLayer",
         {"|persp|perspShape", "|renderCam|renderCamShape", "|topCam|topCamShape", "|floor|floorShape",
          "|box1|box1Shape", "|box2|box2Shape", "|box3|box2Shape", "|ball|ballShape", "|patch|patchShape",
          "|spot|spotShape", "|bulb|bulbShape", "|panel|panelShape"}},
        // box3 is another parent of box2's shape, not a member itself.
        {"propsLayer", {"|box1|box1Shape", "|box2|box2Shape", "|ball|ballShape"}},
        {"floorLayer", {"|floor|floorShape", "|spot|spotShape"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layer);
        // The layer is switched by script and read back through the function set, so both have to
        // share the same current layer.
        vel(std::string("editRenderLayerGlobals -currentRenderLayer ") + c.layer);
        VStatus s;
        VFnRenderLayer current(VFnRenderLayer::currentLayer(&s), &s);
        ASSERT_TRUE(s);
        EXPECT_EQ(current.name().str(), c.layer);
        VDagPathArray shapes;
        ASSERT_TRUE(current.layerMembers(shapes));
        EXPECT_EQ(names(shapes), c.shapes);
        bool floorIn = std::find(c.shapes.begin(), c.shapes.end(), "|floor|floorShape") != c.shapes.end();
        // The function set is attached to the default layer here, yet the answer is about
        // whichever layer is current. For propsLayer it must be false, although the default layer
        // does contain the floor.
        EXPECT_EQ(VFnRenderLayer(VFnRenderLayer::defaultRenderLayer()).inCurrentRenderLayer(path("floorShape")), floorIn);
    }

    struct Switch {
        const char* plug;
        bool on;
    };
    // Layers carry their own pass switches: propsLayer has beauty, shadow and diffuse on with
    // specular and color off, while floorLayer has color and specular on with beauty off.
    const Switch switches[] = {{"propsLayer.beauty", true}, {"propsLayer.shadow", true}, {"propsLayer.diffuse", true},
                               {"propsLayer.specular", false}, {"propsLayer.color", false},
                               {"floorLayer.color", true}, {"floorLayer.beauty", false},
                               {"floorLayer.specular", true}, {"defaultRenderLayer.beauty", true}};
    for (const Switch& w : switches) {
        SCOPED_TRACE(w.plug);
        VStatus s;
        EXPECT_EQ(hosttest::plugNamed(w.plug).asBool(&s), w.on);
        // A plug that could not be read might also look like a switch that is off, so the status
        // is checked besides the value.
        EXPECT_TRUE(s);
    }
}

TEST_F(RoomScene, CommonRenderSettings) {
    VCommonRenderSettingsData d;
    ASSERT_TRUE(VRenderUtil::getCommonRenderSettings(d));
    EXPECT_EQ(d.width, 320u);
    EXPECT_EQ(d.height, 240u);
    // 320 / 240 gives 1.3333, so the aspect ratio agrees with the resolution of square pixels.
    EXPECT_NEAR(d.deviceAspectRatio, 1.333333f, 1e-6);
    EXPECT_FALSE(d.enableDefaultLight);
    EXPECT_TRUE(d.isAnimated());
    EXPECT_DOUBLE_EQ(d.frameStart.value(), 1);
    EXPECT_DOUBLE_EQ(d.frameEnd.value(), 24);
    EXPECT_DOUBLE_EQ(d.frameBy, 1);
    EXPECT_EQ(d.namingScheme, VCommonRenderSettingsData::kNameFrameExt);
    EXPECT_EQ(d.framePadding, 4u);
    EXPECT_EQ(d.name.str(), "<Scene>_<RenderLayer>");
    // The name pattern expands to the scene and layer, then the frame padded to four digits and
    // the extension: frame 7 becomes 0007. A null layer stands for the default one, which is
    // written as masterLayer in file names.
    EXPECT_EQ(d.getImageName(VCommonRenderSettingsData::kNameOnly, 7, "room", "renderCam", "exr", VObject::kNullObj)
                  .str(),
              "room_masterLayer.0007.exr");
    // With a layer passed in, its own name fills the layer part. The layer need not be the current
    // one.
    EXPECT_EQ(d.getImageName(VCommonRenderSettingsData::kNameOnly, 7, "room", "renderCam", "exr",
                             VFnRenderLayer::findLayerByName("propsLayer"))
                  .str(),
              "room_propsLayer.0007.exr");
}

TEST_F(RoomScene, GeometryTrianglesAndBounds) {
    struct Case {
        const char* shape;
        int triangles;
        double halfWidth, top;
    };
    // Object space: a unit plane, 2-unit cubes, a unit sphere of 16 x 8 faces
    // (two fans of 16 triangles and six rings of 16 quads).
    for (const Case& c : {Case{"floorShape", 2, 0.5, 0.0}, Case{"box1Shape", 12, 1.0, 1.0},
                          Case{"box2Shape", 12, 1.0, 1.0}, Case{"ballShape", 224, 1.0, 1.0}}) {
        // The mesh is attached by node and not by path, so its bounds leave out the transforms
        // above it.
        VFnMesh mesh(hosttest::nodeNamed(c.shape));
        int triangles = 0;
        for (VItMeshPolygon it(mesh.object()); !it.isDone(); it.next()) {
            int n = 0;
            ASSERT_TRUE(it.numTriangles(n));
            // Triangles are added up polygon by polygon. A cube gives 6 * 2 = 12; the sphere gives
            // 2 * 16 for the fans and 6 * 16 * 2 for the rings, 224 together.
            triangles += n;
        }
        EXPECT_EQ(triangles, c.triangles) << c.shape;
        VBoundingBox box = mesh.boundingBox();
        // Both sides of x are checked, so a shape of the right width that is off centre fails too.
        EXPECT_NEAR(box.max().x, c.halfWidth, 1e-6) << c.shape;
        EXPECT_NEAR(box.min().x, -c.halfWidth, 1e-6) << c.shape;
        EXPECT_NEAR(box.max().y, c.top, 1e-6) << c.shape;
    }
    // The 3-unit patch, tessellated in world space where it hangs at y = 3, z = -4.
    vel("nurbsToPoly -mrt 1 -name patchMesh patch");
    VFnMesh patch(hosttest::nodeNamed("patchMeshShape"));
    VBoundingBox box = patch.boundingBox();
    // A width of 3 centred on x = 0 runs from -1.5 to 1.5, and centred on z = -4 it runs from -5.5
    // to -2.5. The patch lies flat, so its lowest and highest y are both 3.
    EXPECT_NEAR(box.min().x, -1.5, 1e-6);
    EXPECT_NEAR(box.max().x, 1.5, 1e-6);
    EXPECT_NEAR(box.min().y, 3.0, 1e-6);
    EXPECT_NEAR(box.max().y, 3.0, 1e-6);
    EXPECT_NEAR(box.min().z, -5.5, 1e-6);
    EXPECT_NEAR(box.max().z, -2.5, 1e-6);
}

// The bake target: its UV sets, its textured material and the sun over it.
class BakeScene : public RoomScene {
protected:
    void SetUp() override {
        // Calls the base of RoomScene directly and skips RoomScene's own set-up; otherwise the
        // room would be loaded as well and its nodes would mix with those of the bake scene.
        HostTest::SetUp();
        VStatus s = vexahost::Session::runFile(std::string(HOST_EXAMPLE_SCENES) + "/bake.vel");
        ASSERT_TRUE(s) << s.errorString();
    }
};

TEST_F(BakeScene, UvSetsMaterialAndLight) {
    EXPECT_EQ(vel("getAttr bakeTargetShape.uvSet[0].uvSetName"), "map1");
    EXPECT_EQ(vel("getAttr bakeTargetShape.uvSet[1].uvSetName"), "lightmap");
    EXPECT_EQ(vel("getAttr bakeTargetShape.currentUVSet"), "lightmap");
    // The current set is the light map, so the UV counts below name their set explicitly and do
    // not depend on which one is current.
    VFnMesh target(hosttest::nodeNamed("bakeTargetShape"));
    const VString map1("map1"), lightmap("lightmap");
    // A 2 x 2 plane has 3 x 3 UVs in both sets, the light map a copy.
    EXPECT_EQ(target.numUVs(&map1), 9);
    EXPECT_EQ(target.numUVs(&lightmap), 9);
    EXPECT_EQ(vel("polyColorSet -q -acs bakeTarget"), "tint");
    EXPECT_EQ(vel("sets -isMember bakeSG bakeTargetShape"), "1");
    EXPECT_EQ(vel("listConnections -type shadingEngine bakeMat"), "bakeSG");
    VStatus s;
    VFnDirectionalLight sun(path("sunShape"), &s);
    ASSERT_TRUE(s);
    // Turned -45 degrees about x: -z tilts down.
    const double h = std::sqrt(0.5);
    // Turning -z by -45 degrees about x splits it equally between down and forward: sqrt(0.5),
    // about 0.7071, on each axis.
    expectVector(sun.lightDirection(0, VTransformationMatrix::kWorld), 0, -h, -h);
    EXPECT_NEAR(sun.shadowAngle(), 2 * kDegree, 1e-6);
    EXPECT_FLOAT_EQ(sun.intensity(), 3.0f);
    // The texture has no file: the material samples its default colour.
    VFloatArray u(2, 0.5f), v(2, 0.5f);
    VFloatVectorArray colors, transparencies;
    ASSERT_TRUE(VRenderUtil::sampleShadingNetwork("bakeMat.outColor", 2, false, false, VFloatMatrix(), nullptr, &u,
                                                  &v, nullptr, nullptr, nullptr, nullptr, nullptr, colors,
                                                  transparencies));
    ASSERT_EQ(colors.length(), 2u);
    // The second sample is the one compared, which shows that the results were filled beyond the
    // first entry.
    expectVector(colors[1], 0.5, 0.5, 0.5);
}

} // namespace
