// Host lights as renderer lights: geometry, reach, shadow samplers and their
// settings, and the light dispatch, light links and output shaders of the
// translation, over host scenes built in VEL.
#include "translate/VexaLightSources.h"

#include "config/EnvironmentSettings.h"
#include "config/FrameSettings.h"
#include "config/RenderSettings.h"
#include "convert/BlockClassRegistry.h"
#include "convert/VexaMaterialConverter.h"
#include "lights/DMShadowSamplers.h"
#include "lights/KDHDRLight.h"
#include "lights/RTShadowSamplers.h"
#include "raytrace/ShaderContext.h"
#include "raytrace/base/Ray.h"
#include "raytrace/hit/Intersection.h"
#include "scene/LightManager.h"
#include "frame/post/PostDepthOfField.h"
#include "scene/OrthoCamera.h"
#include "scene/Instance.h"
#include "scene/Scene.h"
#include "scene/Shape.h"
#include "scene/VertexList.h"
#include "frontend/interfaces/RenderIOInterface.h"
#include "translate/VexaLightShaders.h"
#include "translate/VexaSceneTranslator.h"
#include "support/CapturedOutput.h"
#include "support/LightTestBlocks.h"

#include "TranslateTest.h"
#include "support/TriangleShape.h"

#include <vexa/VLights.h>

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using V3 = kx::Vec3<float>;

// The tolerance is absolute and applies to each component by itself, so callers comparing very
// large coordinates have to widen it.
void expectNear(const V3& actual, const V3& expected, float tolerance = 1e-4f) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// One shaded point of a primary ray.
struct Point {
    // As the context refers to this object's hit and ray, a Point has to stay where it was built.
    // Tests pass the position and normal separately to the light, because the light interface
    // takes them beside the context.
    explicit Point(V3 P) {
        hit.position = P;
        hit.normal = V3(0, 1, 0);
    }
    kx::Intersection hit;
    kx::Ray ray;
    kx::ShaderContext context{&hit, &ray, nullptr};
};

// Records the label of each stage, so a test can tell which steps ran and in what order. Setting
// aborted makes the next poll of isAborted stop the work.
class Progress : public kx::RenderIOInterface {
public:
    void setLabel(const std::string& title) override { labels.push_back(title); }
    void beginProgress() override {}
    void endProgress() override {}
    void setProgress(float) override {}
    bool isAborted() override { return aborted; }
    std::vector<std::string> labels;
    bool aborted = false;
};

// The translator is driven directly, one step at a time, on a host scene written in VEL. Lights
// are either converted singly through convert() or added to the scene by createLights().
class LightSourcesTest : public translatetest::TranslateTest {
protected:
    void SetUp() override {
        TranslateTest::SetUp();
        kx::registerConvertBlocks(registry);
        kx::registerTranslateBlocks(registry);
        registry.add(lighttest::kRampCode, lighttest::makeUVBlock);
        converter = std::make_unique<kx::VexaMaterialConverter>(registry, nullptr, 1.0f, "/proj/");
        // The translator gets a plain pointer and the fixture keeps ownership, so the converter
        // has to exist before the first light is converted and stay until the last one is gone.
        translator.materialConverter = converter.get();
    }
    void TearDown() override {
        // The order matters: lights in the scene evaluate through blocks that belong to the
        // converter, and those blocks were made from host nodes. So the scene goes first, then the
        // converter, then the host session.
        scene.reset();
        converter.reset();
        TranslateTest::TearDown();
    }
    // A light shape `name` of `type` under the transform `name`T, then `script`.
    void light(const std::string& type, const std::string& name, const std::string& script = "") {
        vel("createNode transform -n " + name + "T; createNode " + type + " -n " + name + " -p " + name + "T;" +
            script);
    }
    // The value is pasted into the script as text, so the caller writes it in VEL form, such as
    // "1" for a bool.
    void addAttr(const std::string& name, const std::string& attr, const char* type, const std::string& value) {
        vel("addAttr -ln " + attr + " -at " + type + " " + name + "; setAttr " + name + "." + attr + " " + value + ";");
    }
    // String attributes are declared with -dt and set with -type, unlike the numeric ones. The
    // value is put between double quotes unescaped, so it must not contain one itself.
    void addString(const std::string& name, const std::string& attr, const std::string& value) {
        vel("addAttr -ln " + attr + " -dt string " + name + "; setAttr " + name + "." + attr + " -type string \"" +
            value + "\";");
    }
    std::unique_ptr<kx::VexaLightSource> convert(const std::string& name, uint32_t id = 1) {
        // The unbounded box stands for the light's reach before its own limits apply. A light with
        // no usable radius of influence keeps this box, which the radius test relies on.
        return translator.convertLight(id, hosttest::pathNamed(name), kx::LightSourceBase::unboundedBox());
    }
    template <typename Light>
    std::unique_ptr<Light> convertAs(const std::string& name) {
        // Ownership moves only after the cast succeeds: on a mismatch the original pointer still
        // holds the light and frees it on return. A failed conversion also ends here, since
        // casting null gives null.
        std::unique_ptr<kx::VexaLightSource> made = convert(name);
        auto* light = dynamic_cast<Light*>(made.get());
        EXPECT_NE(light, nullptr) << name;
        if (!light) return nullptr;
        (void)made.release();
        return std::unique_ptr<Light>(light);
    }

    // Instances of one triangle under the host names of `names`.
    void addInstances(const std::vector<std::string>& names) {
        // One shape serves all the instances, which point at it while the scene owns it. The
        // instance names must be full host paths, because light links are matched by them.
        scene->addShape(testsupport::makeTriangleShape("tri"));
        for (const std::string& name : names)
            scene->addInstance(std::make_unique<kx::Instance>(name, kx::Mtx4<float>(), scene->getShapes().back().get(),
                                                              nullptr, kx::RenderStats()),
                               {}, kx::LightManager::kLinkNone);
    }
    // Per light, whether it reaches each instance, once the scene is prepared.
    std::vector<std::vector<bool>> reach() {
        // The bits are worked out while the lights are prepared, so this has to run after all
        // lights and instances are in. The outer index is the light's place in the manager, the
        // inner one the instance's.
        scene->prepareLights();
        return scene->getLightManager()->getObjectBits();
    }

    kx::BlockClassRegistry registry;
    std::unique_ptr<kx::VexaMaterialConverter> converter;
    kx::VexaSceneTranslator translator;
    // Declared last, so it is also destroyed first among these members, in line with the order in
    // TearDown.
    std::unique_ptr<kx::Scene> scene = std::make_unique<kx::Scene>();
};

TEST_F(LightSourcesTest, AreaLightFormFactorSidesAndNearestPoint) {
    light("areaLight", "panel", "setAttr panel.decayRate 1;");
    auto area = convertAs<kx::VexaAreaLight>("panel");
    ASSERT_NE(area, nullptr);
    EXPECT_TRUE(area->isValid());
    EXPECT_TRUE(area->isAreaLight);
    expectNear(area->normal, V3(0, 0, -1));
    // The point is in front of the panel and faces it. The result is a form factor for the whole
    // rectangle and not a plain cosine, so it may go well above 1.
    EXPECT_NEAR(area->getCosine(V3(0, 0, -1), V3(0, 0, 1)), 17.41f, 0.01f);
    EXPECT_EQ(area->getCosine(V3(0, 0, 1), V3(0, 0, -1)), 0.0f);
    // The panel shines to the side its normal points to, here -z, so the point at z = 1 is out of
    // reach whatever its own normal is. The line above gives 0 for the same side.
    EXPECT_FALSE(area->affects(V3(0, 0, 1)));
    EXPECT_TRUE(area->affects(V3(0, 0, -1)));
    // A ray parallel to the plane is tilted off it and meets the plane far
    // out: its nearest point is the middle of the rectangle's +x edge.
    V3 d;
    // The untransformed panel spans -1 to 1 in x and y, so the edge's middle is (1, 0, 0). Seen
    // from (0, 0, -1) that is the direction (1, 0, 1), normalised.
    area->getDirection(d, V3(0, 0, -1), V3(1, 0, 0));
    expectNear(d, V3(1, 0, 1) * (1 / std::sqrt(2.0f)));
    // A ray away from the plane is folded back towards it.
    area->getDirection(d, V3(0, 0, -1), V3(0, 0, -1));
    expectNear(d, V3(0, 0, 1));
    // Decay rate 1: half the colour at distance 2.
    Point p(V3(0, 0, -2));
    kx::Color c;
    area->getColor(c, p.hit.position, p.hit.normal, p.context, false);
    EXPECT_NEAR(c.r, 0.5f, 1e-5f);
    EXPECT_NEAR(area->getDistance(V3(0, 0, -2)), 2, 1e-6f);
}

TEST_F(LightSourcesTest, AreaLightWithoutExtentStaysFinite) {
    // A zero x scale collapses the rectangle to a line, leaving no area and a transform that
    // cannot be inverted. The light must still convert, and its queries must not pass on a
    // division by zero.
    light("areaLight", "flat", "setAttr flatT.scaleX 0;");
    auto area = convertAs<kx::VexaAreaLight>("flat");
    ASSERT_NE(area, nullptr);
    V3 d;
    // The three hints run parallel to the panel's plane, towards it and away from it, which are
    // the three ways getDirection was seen to treat a ray in the test above.
    for (const V3& hint : {V3(1, 0, 0), V3(0, 0, 1), V3(0, 0, -1)}) {
        area->getDirection(d, V3(0.5f, 0.25f, -1), hint);
        EXPECT_TRUE(std::isfinite(d.x) && std::isfinite(d.y) && std::isfinite(d.z));
    }
    EXPECT_TRUE(std::isfinite(area->getCosine(V3(0, 0, -1), V3(0, 0, 1))));
    // This second point lies in the plane of the panel itself, so its distance to that plane is
    // zero as well as the panel's width.
    EXPECT_TRUE(std::isfinite(area->getCosine(V3(-1, -1, 0), V3(0, 0, 1))));
}

// The sample count follows the filter size squared, with at least one: 0.5 gives 1 and 3.0 gives
// 9. A host bias of 0.002 arrives as 0.02. Writing wins over reusing, so both together give mode
// 1, and reuse alone gives mode 2. The file is named after the light unless dmapLightName is off,
// in which case dmapName is used.
TEST_F(LightSourcesTest, DepthMapSettingsFromEitherAttributeSet) {
    const struct {
        const char* script;
        int samples, fileMode;
        float bias;
        const char* file;
    } cases[] = {
        {"setAttr L.dmapFilterSize 0.5;", 1, 0, 0.01f, ""},
        {"setAttr L.dmapFilterSize 3.0; setAttr L.dmapBias 0.002;", 9, 0, 0.02f, ""},
        {"setAttr L.writeDmap 1; setAttr L.reuseDmap 1;", 1, 1, 0.01f, "/proj/nimbal/depthMaps/depthmap_L"},
        {"setAttr L.reuseDmap 1; setAttr L.dmapLightName 0; setAttr L.dmapName -type string shadows;", 1, 2, 0.01f,
         "/proj/nimbal/depthMaps/shadows"},
        {"setAttr L.writeDmap 1; setAttr L.dmapLightName 0; setAttr L.dmapName -type string \"../../etc/x\";", 1, 1,
         0.01f, ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(n++);
        // Each case creates a light called L again, so the scene is emptied first. The light is
        // looked up anew in every round for the same reason.
        vexahost::Session::resetScene();
        light("pointLight", "L", std::string("setAttr L.useDepthMapShadows 1;") + c.script);
        std::string log = logOf([&] {
            const kx::LightShadowChoice choice = kx::readShadowChoice(VFnLight(hosttest::pathNamed("L")), "/proj/", true);
            EXPECT_EQ(choice.kind, kx::LightShadowChoice::kDepthMap);
            EXPECT_EQ(choice.depthMap.samples, c.samples);
            EXPECT_EQ(choice.depthMap.fileMode, c.fileMode);
            EXPECT_NEAR(choice.depthMap.bias, c.bias, 1e-7f);
            EXPECT_EQ(choice.depthMap.fileName, c.file);
        });
        // Only the case whose name climbs out of the directory with ".." logs a message. Its file
        // name stays empty while the write mode is still reported.
        if (std::string(c.script).find("..") != std::string::npos) {
            EXPECT_NE(log.find("must be a relative name"), std::string::npos) << log;
        }
    }
    // The renderer's set wins over the host's and takes its own file name.
    vexahost::Session::resetScene();
    // Both attribute sets are switched on for this light, so the values read back show which one
    // was used.
    light("spotLight", "R", "setAttr R.useDepthMapShadows 1;");
    addAttr("R", "kxrDepthMapShadows", "bool", "1");
    addAttr("R", "kxrDmapSamples", "long", "4");
    addAttr("R", "kxrDmapUseFile", "long", "3");
    addString("R", "kxrDmapFile", "");
    kx::LightShadowChoice choice = kx::readShadowChoice(VFnLight(hosttest::pathNamed("R")), "/proj/", true);
    EXPECT_EQ(choice.depthMap.samples, 4);
    EXPECT_EQ(choice.depthMap.fileMode, 3);
    EXPECT_EQ(choice.depthMap.filterSize, 0.0f);
    // An empty name stays empty and is not turned into the bare directory. Once a name is set, the
    // directory is put in front of it, as the next lines show.
    EXPECT_EQ(choice.depthMap.fileName, "");
    vel("setAttr R.kxrDmapFile -type string \"spot.map\";");
    choice = kx::readShadowChoice(VFnLight(hosttest::pathNamed("R")), "/proj/", true);
    EXPECT_EQ(choice.depthMap.fileName, "/proj/nimbal/depthMaps/spot.map");
    // Ray-traced shadows come first; without any the choice is none.
    vel("setAttr R.useRayTraceShadows 1; setAttr R.shadowRays 6;");
    choice = kx::readShadowChoice(VFnLight(hosttest::pathNamed("R")), "/proj/", true);
    EXPECT_EQ(choice.kind, kx::LightShadowChoice::kRayTraced);
    EXPECT_EQ(choice.samples, 6u);
    EXPECT_EQ(choice.depthLimit, 1u);
    light("pointLight", "none");
    EXPECT_EQ(kx::readShadowChoice(VFnLight(hosttest::pathNamed("none")), "/proj/", true).kind,
              kx::LightShadowChoice::kNone);
}

TEST_F(LightSourcesTest, EachKindGetsItsSamplerAndShadowPassBit) {
    light("pointLight", "rtPoint", "setAttr rtPoint.useRayTraceShadows 1;");
    light("spotLight", "dmSpot", "setAttr dmSpot.useDepthMapShadows 1; setAttr dmSpot.dmapResolution 16;");
    light("directionalLight", "rtSun", "setAttr rtSun.useRayTraceShadows 1; setAttr rtSun.lightAngle 30;");
    light("areaLight", "rtPanel", "setAttr rtPanel.useRayTraceShadows 1;");
    // The ambient light asks for depth-map shadows through the renderer's attribute and still gets
    // the null sampler, with no shadow pass bit.
    light("ambientLight", "dmAmbient");
    addAttr("dmAmbient", "kxrDepthMapShadows", "bool", "1");
    // A volume light's sampler depends on its direction setting: 2 shines along an axis and takes
    // the directional sampler, while the default radiates from a centre and takes the point
    // sampler.
    light("volumeLight", "rtDown", "setAttr rtDown.useRayTraceShadows 1; setAttr rtDown.volumeLightDir 2;");
    light("volumeLight", "rtOut", "setAttr rtOut.useRayTraceShadows 1;");
    light("pointLight", "plain");
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing. The dynamic_cast
        // inside also accepts classes derived from the named sampler.
        bool (*isKind)(const kx::ShadowSampler*);
        bool casts;
    };
    const Case cases[] = {
        {"rtPoint", [](const kx::ShadowSampler* s) { return dynamic_cast<const kx::RTPointShadowSampler*>(s) != nullptr; }, true},
        {"dmSpot", [](const kx::ShadowSampler* s) { return dynamic_cast<const kx::DMSpotShadowSampler*>(s) != nullptr; }, true},
        {"rtSun", [](const kx::ShadowSampler* s) { return dynamic_cast<const kx::RTDirectionalShadowSampler*>(s) != nullptr; }, true},
        {"rtPanel", [](const kx::ShadowSampler* s) { return dynamic_cast<const kx::RTAreaShadowSampler*>(s) != nullptr; }, true},
        {"dmAmbient", [](const kx::ShadowSampler* s) { return dynamic_cast<const kx::NullShadowSampler*>(s) != nullptr; }, false},
        {"rtDown", [](const kx::ShadowSampler* s) { return dynamic_cast<const kx::RTDirectionalShadowSampler*>(s) != nullptr; }, true},
        {"rtOut", [](const kx::ShadowSampler* s) { return dynamic_cast<const kx::RTPointShadowSampler*>(s) != nullptr; }, true},
        {"plain", [](const kx::ShadowSampler* s) { return dynamic_cast<const kx::NullShadowSampler*>(s) != nullptr; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<kx::VexaLightSource> l = convert(c.name);
        ASSERT_NE(l, nullptr);
        EXPECT_TRUE(c.isKind(l->getShadowSampler()));
        // The bit and the sampler must agree: the light's block asks for a shadow only when the
        // bit is set, so a real sampler without it would have no effect on the colour.
        EXPECT_EQ((l->passBits & kx::kPassShadow) != 0, c.casts);
    }
    // The host's light angle in radians reaches the sampler as degrees.
    std::unique_ptr<kx::VexaLightSource> sun = convert("rtSun");
    // The sampler belongs to the light, so sun has to stay alive while rt is in use.
    const auto* rt = dynamic_cast<const kx::RTDirectionalShadowSampler*>(sun->getShadowSampler());
    ASSERT_NE(rt, nullptr);
    EXPECT_NEAR(rt->spread, 0.5f, 1e-5f);
    EXPECT_EQ(rt->planeOffset, FLT_MAX);
}

// A radius of 2 gives a squared limit of 4, and 0 or below gives FLT_MAX, meaning no limit. The
// two limits treat the boundary differently: at exactly distance 2 the light no longer affects the
// point, but its shadow query still returns 1 and falls to 0 only beyond.
TEST_F(LightSourcesTest, RadiusOfInfluenceBoundsReachAndShadow) {
    const struct {
        const char* type;
        float radius;
    } cases[] = {{"pointLight", 2}, {"spotLight", 2}, {"ambientLight", 2}, {"pointLight", 0}, {"pointLight", -1}};
    int n = 0;
    for (const auto& c : cases) {
        const std::string name = "r" + std::to_string(n++);
        SCOPED_TRACE(name);
        light(c.type, name, "setAttr " + name + "T.translate 1 2 3;");
        addAttr(name, "kxrRadiusOfInfluence", "float", std::to_string(c.radius));
        std::unique_ptr<kx::VexaLightSource> made = convert(name);
        auto* l = dynamic_cast<kx::VexaPositionedLight*>(made.get());
        ASSERT_NE(l, nullptr);
        expectNear(l->position, V3(1, 2, 3));
        const bool bounded = c.radius > 0;
        const bool pointLight = std::string(c.type) == "pointLight";
        EXPECT_EQ(l->radiusSquared, bounded ? 4.0f : FLT_MAX);
        // This point is 1.9 away, so 3.61 is below the limit of 4. The next one, at z = 5, lies
        // exactly on the limit.
        EXPECT_TRUE(l->affects(V3(1, 2, 4.9f)));
        EXPECT_EQ(l->affects(V3(1, 2, 5)), !bounded);
        EXPECT_EQ(l->affects(V3(1, 2, 1e6f)), !bounded);
        // Only the point light shrinks its box to the sphere, 1 - 2 = -1 up to 1 + 2 = 3 in x. The
        // spot and the ambient light test the radius point by point and keep the unbounded box.
        if (bounded && pointLight) {
            expectNear(l->bounds.min, V3(-1, 0, 1));
            expectNear(l->bounds.max, V3(3, 4, 5));
        } else {
            expectNear(l->bounds.max, kx::LightSourceBase::unboundedBox().max, 1);
        }
        Point at(V3(1, 2, 5));
        Point beyond(V3(1, 2, 5.1f));
        kx::Color t;
        l->getShadow(t, at.hit.position, at.context, 1);
        EXPECT_EQ(t.r, 1.0f);
        l->getShadow(t, beyond.hit.position, beyond.context, 1);
        EXPECT_EQ(t.r, bounded ? 0.0f : 1.0f);
    }
}

TEST_F(LightSourcesTest, GeometryPassBitsAndDirectionsPerKind) {
    // Turning by -90 degrees about x takes the light's -z axis to -y, so the spot points straight
    // down. The cone angle is a full angle and is halved to 30 degrees; the penumbra is kept as
    // given.
    light("spotLight", "spot", "setAttr spotT.rotateX -90; setAttr spot.coneAngle 60; setAttr spot.penumbraAngle 10;"
                               "setAttr spot.emitSpecular 0;");
    auto spot = convertAs<kx::VexaSpotLight>("spot");
    ASSERT_NE(spot, nullptr);
    expectNear(spot->direction, V3(0, -1, 0));
    EXPECT_NEAR(spot->halfConeAngle, 30 * 3.14159265f / 180, 1e-5f);
    EXPECT_NEAR(spot->penumbraAngle, 10 * 3.14159265f / 180, 1e-5f);
    EXPECT_EQ(spot->passBits & (kx::kPassDiffuse | kx::kPassSpecular), kx::kPassDiffuse);
    // The point is right below the light and its normal points back up at it, so the cosine is 1.
    EXPECT_NEAR(spot->getCosine(V3(0, -1, 0), V3(0, 1, 0)), 1, 1e-6f);

    light("ambientLight", "amb");
    addAttr("amb", "kxrIndirectLight", "bool", "1");
    auto amb = convertAs<kx::VexaAmbientLight>("amb");
    ASSERT_NE(amb, nullptr);
    // The comparison is exact on purpose: an ambient light carries no diffuse, specular or shadow
    // bit, only its own and the one for indirect light.
    EXPECT_EQ(amb->passBits, kx::kPassAmbient | kx::kPassIndirectIllum);
    EXPECT_EQ(amb->getCosine(V3(5, 5, 5), V3(1, 0, 0)), 1.0f);
    // A distance of -1 says that the light has none to offer. The directional light answers in the
    // same way, so callers must test for it before using the number.
    EXPECT_EQ(amb->getDistance(V3(5, 5, 5)), -1.0f);

    light("directionalLight", "sun", "setAttr sunT.rotateX -90;");
    auto sun = convertAs<kx::VexaDirectionalLight>("sun");
    ASSERT_NE(sun, nullptr);
    EXPECT_NEAR(sun->getCosine(V3(), V3(0, 1, 0)), 1, 1e-6f);
    V3 d;
    // The main direction leads from the point to the light, opposite to the way the light travels.
    // The sun shines down, so the result is +y.
    expectNear(sun->getMainDirection(d, V3()), V3(0, 1, 0));
    EXPECT_EQ(sun->getDistance(V3()), -1.0f);

    // Volume lights: outward towards the centre, inward away from it, down
    // the axis along the axis while direction and distance keep the centre.
    const struct {
        int host;
        int mode;
        float cosine;
    } modes[] = {{0, 1, 1}, {1, 0, -1}, {2, 2, -1}};
    // The host's 0 and 1 are swapped in the light's own mode, while 2 stays 2. Code that compares
    // directionMode with the host's value would mix up outward and inward.
    for (const auto& m : modes) {
        const std::string name = "vol" + std::to_string(m.host);
        light("volumeLight", name, "setAttr " + name + ".volumeLightDir " + std::to_string(m.host) + ";");
        auto vol = convertAs<kx::VexaVolumeLight>(name);
        ASSERT_NE(vol, nullptr);
        EXPECT_EQ(vol->directionMode, m.mode);
        expectNear(vol->axis, V3(0, -1, 0));
        // From (3, 0, 0) with the normal towards the centre.
        EXPECT_NEAR(vol->getCosine(V3(3, 0, 0), V3(-1, 0, 0)), m.mode == 2 ? 0.0f : m.cosine, 1e-6f);
        // With the normal along +y only the axis mode responds: its light travels down -y and
        // meets the surface head on. For the other two modes the light comes along x, at a right
        // angle.
        EXPECT_NEAR(vol->getCosine(V3(3, 0, 0), V3(0, 1, 0)), m.mode == 2 ? 1.0f : 0.0f, 1e-6f);
        // These two results are the same in all three modes, since they refer to the centre and
        // not to the way the light is cast.
        expectNear(vol->getMainDirection(d, V3(3, 0, 0)), V3(-1, 0, 0));
        EXPECT_NEAR(vol->getDistance(V3(3, 0, 0)), 3, 1e-6f);
    }
}

TEST_F(LightSourcesTest, IlluminationFollowsTheBlockAndTheProfileIsOptional) {
    light("pointLight", "bulb", "setAttr bulb.color 1 0.5 0.25; setAttr bulb.shadowColor 0.1 0.2 0.3;");
    // A profile that cannot be loaded must not cost the light itself: it still converts and simply
    // has no profile.
    addString("bulb", "kxrLightProfileFileName", "/no/such/profile.ies");
    std::unique_ptr<kx::VexaPointLight> bulb;
    const std::string log = logOf([&] { bulb = convertAs<kx::VexaPointLight>("bulb"); });
    ASSERT_NE(bulb, nullptr);
    EXPECT_EQ(bulb->getProfile(), nullptr) << log;
    EXPECT_EQ(bulb->photonEmitter, nullptr);
    Point p(V3(0, 0, -1));
    // Evaluating the colour may work on the context, so the pass mask is noted first and must be
    // the same afterwards. Other lights are evaluated with the same context.
    const uint32_t mask = p.context.passMask;
    kx::Color c;
    bulb->getColor(c, p.hit.position, p.hit.normal, p.context, false);
    EXPECT_NEAR(c.g, 0.5f, 1e-6f);
    EXPECT_EQ(p.context.passMask, mask);
    // The shadow colour comes from the block as well, and is available without a shadow having
    // been computed.
    bulb->getShadowColor(c, p.context);
    EXPECT_NEAR(c.b, 0.3f, 1e-6f);
    // Emitting lights get their emitter; the ambient light never does.
    light("spotLight", "emitter");
    addAttr("emitter", "kxrEmit", "bool", "1");
    auto emitter = convertAs<kx::VexaSpotLight>("emitter");
    ASSERT_NE(emitter, nullptr);
    EXPECT_NE(emitter->photonEmitter, nullptr);
    light("ambientLight", "quiet");
    addAttr("quiet", "kxrEmit", "bool", "1");
    auto quiet = convertAs<kx::VexaAmbientLight>("quiet");
    ASSERT_NE(quiet, nullptr);
    EXPECT_EQ(quiet->photonEmitter, nullptr);
}

TEST_F(LightSourcesTest, DispatchReportsLightsItCannotConvert) {
    // A camera is a valid path but no light, so the dispatch has no class for it. It returns null
    // and logs the full path, which tells nodes of the same short name apart.
    vel("createNode transform -n camT; createNode camera -n cam -p camT;");
    std::string log = logOf([&] { EXPECT_EQ(convert("cam"), nullptr); });
    EXPECT_NE(log.find("Conversion of light source |camT|cam failed"), std::string::npos) << log;
    // A spot whose decay rate is driven cannot link its block.
    light("spotLight", "driven");
    // A driven decay rate fails the block's link, and that failure passes up: the shader
    // conversion reports it, and then the light conversion does.
    vel("createNode ramp -n tex; connectAttr tex.outAlpha driven.decayRate;");
    log = logOf([&] { EXPECT_EQ(convert("driven"), nullptr); });
    EXPECT_NE(log.find("Conversion of light source |drivenT|driven failed"), std::string::npos) << log;
    EXPECT_NE(log.find("Error converting vexa shader: |drivenT|driven"), std::string::npos) << log;
}

TEST_F(LightSourcesTest, OutputShadersOnePerCamera) {
    const kx::RenderSettings render;
    const kx::FrameSettings frame;
    // The options node does not exist yet, and that is an error. An options node with nothing
    // connected, tested further down, is not one and returns true.
    std::string log = logOf([&] { EXPECT_FALSE(translator.createOutputShader(nullptr, *scene, render, frame)); });
    EXPECT_NE(log.find("Couldn't find options nodes"), std::string::npos) << log;
    options();
    for (const char* name : {"left", "right"}) {
        scene->addCamera(std::make_unique<kx::OrthoCamera>(name, kx::Mtx4<float>(), kx::CameraEnvironment(),
                                                           kx::Vec2<float>(1, 1)));
    }
    // Nothing connected: the lists stay as they were.
    EXPECT_TRUE(translator.createOutputShader(nullptr, *scene, render, frame));
    EXPECT_TRUE(scene->getCamera(0)->getOutputShaders().empty());
    vel("createNode ramp -n post; "
        "connectAttr post.outColor NimbalRenderOptions.outputShader;");
    EXPECT_TRUE(translator.createOutputShader(nullptr, *scene, render, frame));
    ASSERT_EQ(scene->getCamera(0)->getOutputShaders().size(), 1u);
    ASSERT_EQ(scene->getCamera(1)->getOutputShaders().size(), 1u);
    // Each camera owns its output shaders, so the one node is converted once per camera and the
    // two must not be the same object.
    EXPECT_NE(scene->getCamera(0)->getOutputShaders()[0].get(), scene->getCamera(1)->getOutputShaders()[0].get());
}

// An orthographic camera that reports a depth-of-field mode and lens.
class DofCamera final : public kx::OrthoCamera {
public:
    // Only the mode varies between the cameras; the lens values are fixed so the expected blur can
    // be worked out by hand. The two fields of view differ, 0.9 against 0.5, so using the wrong
    // one would change the result.
    DofCamera(const char* name, int32_t mode)
        : kx::OrthoCamera(name, kx::Mtx4<float>(), kx::CameraEnvironment(), kx::Vec2<float>(1, 1)), mode(mode) {}
    [[nodiscard]] int32_t getDofMode() const override { return mode; }
    [[nodiscard]] float getFStop() const override { return 2.8f; }
    [[nodiscard]] float getFocusDistance() const override { return 5.0f; }
    [[nodiscard]] float getFovX() const override { return 0.9f; }
    [[nodiscard]] float getFovY() const override { return 0.5f; }

private:
    int32_t mode;
};

TEST_F(LightSourcesTest, PostDepthOfFieldCamerasBlurBeforeTheOptionsOutputShader) {
    options();
    kx::FrameSettings frame;
    // The frame is not square either, so dividing by the width of 64 instead of the height of 48
    // would also show.
    frame.resolution.set(kx::Vec2<int>(64, 48));
    const kx::RenderSettings render;
    struct Case {
        const char* camera;
        int32_t mode;
        bool blurs;
    };
    // Only the post-filter mode calls for a blur shader. A camera with lens depth of field gets
    // just the options shader, like the one with none.
    const Case cases[] = {{"none", kx::Camera::kDofNone, false},
                          {"post", kx::Camera::kDofPostFilter, true},
                          {"lens", kx::Camera::kDofLens, false}};
    // The cameras are added in table order, which is what allows the loop below to match camera i
    // with case i.
    for (const Case& c : cases) scene->addCamera(std::make_unique<DofCamera>(c.camera, c.mode));
    vel("createNode ramp -n post; connectAttr post.outColor NimbalRenderOptions.outputShader;");
    EXPECT_TRUE(translator.createOutputShader(nullptr, *scene, render, frame));
    for (uint32_t i = 0; i < 3; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.camera);
        const auto& shaders = scene->getCamera(i)->getOutputShaders();
        // The blur goes to the front and the options shader to the back, so the latter works on an
        // image that is already blurred. The cameras without blur have the options shader alone.
        ASSERT_EQ(shaders.size(), c.blurs ? 2u : 1u);
        EXPECT_EQ(dynamic_cast<const kx::PostDepthOfField*>(shaders.back().get()), nullptr);
        if (!c.blurs) continue;
        const auto* dof = dynamic_cast<const kx::PostDepthOfField*>(shaders.front().get());
        ASSERT_NE(dof, nullptr);
        EXPECT_EQ(dof->name, "PostDepthOfField");
        // The vertical field of view and the frame's height, not the
        // horizontal one: tan(0.5) x 0.5 / 48 = 0.00569065.
        EXPECT_NEAR(dof->getPixelScale(), 0.00569065f, 1e-7f);
        // f-stop 2.8 and focus 5: |10 - 5| / (2.8 x 4 x 10) / 0.00569065 = 7.84495.
        EXPECT_NEAR(dof->circleOfConfusion(10.0f), 7.84495f, 1e-4f);
        // At the focus distance the numerator |5 - 5| is zero, so the circle vanishes.
        EXPECT_NEAR(dof->circleOfConfusion(5.0f), 0.0f, 1e-6f);
    }
}

// Identifiers are handed out in the order of lightPaths, counting failures too: a is 1, b fails
// and uses up 2, c is 3. The position in the manager's list is a different number, since b is not
// in it.
TEST_F(LightSourcesTest, LightsTakeIdentifiersBeforeConversionAndTheirLinks) {
    light("pointLight", "a");
    light("spotLight", "b");
    // The driven decay rate is what keeps b from converting. createLights still returns true, so
    // one bad light does not stop the rest.
    vel("createNode ramp -n tex; connectAttr tex.outAlpha b.decayRate;");
    light("pointLight", "c");
    addAttr("c", "kxrIndirectLight", "bool", "1");
    // The linker has two entries, both for light a, with boxes 1 and 3. Light c appears in none,
    // which leaves it unrestricted rather than without objects.
    vel("createNode transform -n box1; createNode mesh -n box1Shape -p box1;"
        "createNode transform -n box2; createNode mesh -n box2Shape -p box2;"
        "createNode transform -n box3; createNode mesh -n box3Shape -p box3;"
        "createNode lightLinker -n lightLinker1;"
        "connectAttr a.message lightLinker1.link[0].light; connectAttr box1Shape.message lightLinker1.link[0].object;"
        "connectAttr a.message lightLinker1.link[1].light; connectAttr box3Shape.message lightLinker1.link[1].object;");
    for (const char* name : {"a", "b", "c"}) translator.lightPaths.push_back(hosttest::pathNamed(name));
    addInstances({"|box1|box1Shape", "|box2|box2Shape", "|box3|box3Shape"});
    Progress progress;
    (void)logOf([&] { EXPECT_TRUE(translator.createLights(&progress, *scene, false)); });
    EXPECT_EQ(progress.labels, (std::vector<std::string>{"Parsing Light Links", "Creating Lights"}));
    // This is a reference to the manager's own list, so the image-based light added further down
    // shows up in it without asking again.
    const std::vector<kx::LightSourceBase*>& lights = scene->getLightManager()->getLights();
    ASSERT_EQ(lights.size(), 2u);
    EXPECT_EQ(lights[0]->id, 1u);
    EXPECT_EQ(lights[0]->name, "|aT|a");
    EXPECT_EQ(lights[1]->id, 3u);
    // The flag comes from c, whose indirect-light attribute was set above; a leaves it alone.
    EXPECT_TRUE(scene->hasIndirectLight());
    // The image-based light takes the next identifier and reaches everything.
    kx::EnvironmentSettings environment;
    (void)logOf([&] { EXPECT_TRUE(translator.addIBLLight(environment, *scene)); });
    ASSERT_EQ(lights.size(), 3u);
    EXPECT_NE(dynamic_cast<kx::KDHDRLight*>(lights[2]), nullptr);
    EXPECT_EQ(lights[2]->id, 4u);
    // The linked light reaches exactly its two boxes; the one no link names
    // and the image-based light reach every box.
    const std::vector<std::vector<bool>> bits = reach();
    // The rows follow the manager's list: a, c and the image-based light. The columns are the
    // boxes in the order they were added, so the false in the first row is box 2.
    ASSERT_EQ(bits.size(), 3u);
    EXPECT_EQ(bits[0], (std::vector<bool>{true, false, true}));
    EXPECT_EQ(bits[1], (std::vector<bool>{true, true, true}));
    EXPECT_EQ(bits[2], (std::vector<bool>{true, true, true}));
}

TEST_F(LightSourcesTest, IgnoringLightLinksLinksEverythingWithoutParsing) {
    light("pointLight", "a");
    light("pointLight", "b");
    translator.lightPaths = {hosttest::pathNamed("a"), hosttest::pathNamed("b")};
    addInstances({"|x|xShape", "|y|yShape"});
    Progress progress;
    // The last argument turns light links off. The parsing stage is then skipped altogether, as
    // the single label shows.
    EXPECT_TRUE(translator.createLights(&progress, *scene, true));
    EXPECT_EQ(progress.labels, std::vector<std::string>{"Creating Lights"});
    const std::vector<kx::LightSourceBase*>& lights = scene->getLightManager()->getLights();
    ASSERT_EQ(lights.size(), 2u);
    EXPECT_FALSE(scene->hasIndirectLight());
    // An abort between lights stops the step; what was added stays.
    progress.aborted = true;
    EXPECT_FALSE(translator.createLights(&progress, *scene, true));
    EXPECT_EQ(lights.size(), 2u);
    for (const std::vector<bool>& light : reach()) EXPECT_EQ(light, (std::vector<bool>{true, true}));
}

} // namespace
