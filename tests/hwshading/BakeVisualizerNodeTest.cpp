// kxrHwBakeVisualizer in the real library loaded into the host: its
// registration and attributes, its programs per variant, its texture inputs
// and its per-vertex spherical-harmonic light, read from the runtime
// stand-in's record; and kxrHwBakeVisualizerCmd.
#include "HwTextureTestFiles.h"

#include "HostTestSupport.h"
#include "support/CapturedOutput.h"

#include "cghost/CgRecord.h"
#include "pointcloud/PointCloud.h"
#include "pointcloud/PointCloudFile.h"
#include "shading/SphericalHarmonics.h"
#include "vexa/VAttributes.h"
#include "vexa/VDag.h"
#include "vexa/VLights.h"
#include "vexa/VPxHwShaderNode.h"
#include "vexahost/Session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using vexahost::Session;
using Lines = std::vector<std::string>;
using Floats = std::vector<float>;

// A plane of `sx` by 1 faces shaded by a visualiser "viz".
std::string shadedPlane(int sx = 1) {
    return "polyPlane -w 2 -h 2 -sx " + std::to_string(sx) +
           " -sy 1 -n pa; createNode kxrHwBakeVisualizer -n viz;"
           "sets -renderable true -noSurfaceShader true -empty -name vizSG;"
           "connectAttr viz.outColor vizSG.surfaceShader; sets -fe vizSG pa;";
}

std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

class BakeVisualizerTest : public hosttest::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        std::string error;
        ASSERT_TRUE(plugin.load(NIMBAL_PLUGIN, error)) << error;
        cghost::clearRecords();
    }
    void TearDown() override {
        Session::setViewLightingMode(0);
        Session::setBatch(false);
        Session::resetScene();
        std::string error;
        EXPECT_TRUE(plugin.unload(error)) << error;
        EXPECT_EQ(cghost::liveCounts().programs, 0);
        HostTest::TearDown();
    }
    void draw() {
        std::string error;
        ASSERT_TRUE(Session::drawView(16, 16, image, error)) << error;
    }
    Lines newCompiles() {
        Lines out;
        const auto& all = cghost::compiles();
        for (size_t i = seen; i < all.size(); ++i) {
            std::string line = all[i].profile == CG_PROFILE_ARBVP1 ? "vp" : "fp";
            for (const std::string& a : all[i].args) line += " " + a;
            out.push_back(line);
        }
        seen = all.size();
        return out;
    }
    static const cghost::Value* fragment(const std::string& name) {
        return cghost::value(cghost::boundProgram(CG_PROFILE_ARBFP1), name);
    }
    static Floats fragmentFloats(const std::string& name) {
        const cghost::Value* v = fragment(name);
        return v ? v->floats : Floats{};
    }
    // The light stream of the last draw: three floats per draw vertex.
    static Floats lightStream(size_t vertices) {
        const cghost::Value* v = cghost::value(cghost::boundProgram(CG_PROFILE_ARBVP1), "inVtxLight");
        if (!v || !v->pointer || !v->clientState) return {};
        const auto* p = static_cast<const float*>(v->pointer);
        return Floats(p, p + 3 * vertices);
    }

    vexahost::LoadedPlugin plugin;
    std::vector<unsigned char> image;
    size_t seen = 0;
};

// The 18th node type registered, as the one hardware shader, with its id
// and classification; the command registered last.
TEST_F(BakeVisualizerTest, RegisteredEighteenthAsTheHardwareShader) {
    std::string error;
    ASSERT_TRUE(plugin.unload(error)) << error;
    Session::clearRecords();
    ASSERT_TRUE(plugin.load(NIMBAL_PLUGIN, error)) << error;
    std::vector<vexahost::RegistryCall> nodes, commands;
    for (const vexahost::RegistryCall& c : Session::registryCalls()) {
        if (c.call == "registerNode") nodes.push_back(c);
        if (c.call == "registerCommand") commands.push_back(c);
    }
    ASSERT_EQ(nodes.size(), 22u);
    EXPECT_EQ(nodes[17].name, "kxrHwBakeVisualizer");
    EXPECT_EQ(nodes[17].id, 0x107DAAu);
    EXPECT_EQ(nodes[17].kind, int(VPxNode::kHwShaderNode));
    EXPECT_EQ(nodes[17].classification, "shader/surface");
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back().name, "kxrHwBakeVisualizerCmd");
}

// Attribute order and short names, defaults, the height scale's hard and
// soft limits, and flags.
TEST_F(BakeVisualizerTest, AttributesHoldTheirDefaultsAndLimits) {
    vel("createNode kxrHwBakeVisualizer -n viz;");
    const VFnDependencyNode fn(hosttest::nodeNamed("viz"));
    const char* const shortNames =
        "ver ic a am ie cp sc lm hm ho hs nm do dv1 dv2 dv3 dv4 rnm1 rnm2 rnm3 cs vshif vshcs l0 l1 gl0 gl1 bl0 "
        "bl1 tr ae ace iee lme sce hme nme doe rnme vshe pe rgbe ene";
    std::vector<std::string> own;
    bool started = false;
    for (unsigned i = 0; i < fn.attributeCount(); ++i) {
        const VFnAttribute a(fn.attribute(i));
        if (!a.parent().isNull()) continue;
        if (a.name() == "version") started = true;
        if (started) own.push_back(a.shortName().str());
    }
    EXPECT_EQ(own, words(shortNames));

    const struct {
        const char* attribute;
        const char* value;
    } defaults[] = {
        {"color", "0.5 0.5 0.5"}, {"alpha", "1"}, {"cosinePower", "20"}, {"specularColor", "0.5 0.5 0.5"},
        {"heightScale", "0.08"}, {"normalMap", "0.5 0.5 1"}, {"dirOccVec1", "0.816497 0 0.57735"},
        {"dirOccVec2", "-0.408248 0.707107 0.57735"}, {"dirOccVec4", "0 0 1"}, {"coordSys", "0"},
        {"vtxShInputFile", ""}, {"vtxShCoordSys", "1"}, {"transition", "0.1"}, {"vtxShEnabled", "0"},
        {"extractNormalEnabled", "0"}, {"version", "5.402"},
    };
    for (const auto& d : defaults) EXPECT_EQ(vel(std::string("getAttr viz.") + d.attribute), d.value) << d.attribute;

    vel("setAttr viz.heightScale 0.5");
    EXPECT_EQ(vel("getAttr viz.heightScale"), "0.5");
    vel("setAttr viz.heightScale 3");
    EXPECT_EQ(vel("getAttr viz.heightScale"), "1");
    const VFnNumericAttribute hs(fn.attribute("heightScale"));
    double softMax = 0;
    ASSERT_TRUE(hs.hasSoftMax());
    (void)hs.getSoftMax(softMax);
    EXPECT_FLOAT_EQ(float(softMax), 0.2f);
    EXPECT_FALSE(VFnAttribute(fn.attribute("version")).isWritable());
    EXPECT_TRUE(VFnAttribute(fn.attribute("color")).isKeyable());
    EXPECT_FALSE(VFnAttribute(fn.attribute("coordSys")).isKeyable());
}

// The directional-occlusion vectors are numeric attributes of three floats,
// neither points nor colours: their components are numbered, and setting
// the vector sets what a component reads.
TEST_F(BakeVisualizerTest, DirectionalOcclusionVectorsAreThreeFloats) {
    vel("createNode kxrHwBakeVisualizer -n viz;");
    const VFnDependencyNode fn(hosttest::nodeNamed("viz"));
    for (const std::string name : {"dirOccVec1", "dirOccVec2", "dirOccVec3", "dirOccVec4"}) {
        SCOPED_TRACE(name);
        const VFnNumericAttribute numeric(fn.attribute(VString(name)));
        EXPECT_EQ(numeric.unitType(), VFnNumericData::k3Float);
        EXPECT_FALSE(numeric.isUsedAsColor());
        EXPECT_FALSE(fn.hasAttribute(VString(name + "X")));
        const VPlug plug = fn.findPlug(VString(name));
        ASSERT_EQ(plug.numChildren(), 3u);
        EXPECT_EQ(plug.child(2).partialName(true).str(), name + "2");
        vel("setAttr viz." + name + " 0.25 -0.5 0.75");
        EXPECT_EQ(vel("getAttr viz." + name + "1"), "-0.5");
    }
}

// Compute answers the output colour and its children with black and any
// other plug with code 5; which changes dirty the output.
TEST_F(BakeVisualizerTest, ComputeBlackAndWhatDirtiesTheOutput) {
    vel("createNode kxrHwBakeVisualizer -n viz;");
    const VFnDependencyNode fn(hosttest::nodeNamed("viz"));
    VPxNode* user = fn.userNode();
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(vel("getAttr viz.outColor"), "0 0 0");
    for (const char* plug : {"outColor", "outColorG", "alpha"}) {
        SCOPED_TRACE(plug);
        VDataBlock block(user->hostNode());
        VDataHandle before = block.outputValue(VPxHwShaderNode::outColor);
        before.set(7, 8, 9);
        const VStatus status = user->compute(fn.findPlug(plug), block);
        const float(&v)[3] = block.outputValue(VPxHwShaderNode::outColor).asFloatVector();
        const bool output = std::string(plug) != "alpha";
        EXPECT_EQ(status.statusCode(), output ? VStatus::kSuccess : VStatus::kUnknownParameter);
        const Floats got{v[0], v[1], v[2]};
        EXPECT_EQ(got, output ? Floats({0, 0, 0}) : Floats({7, 8, 9}));
    }

    const struct {
        const char* set;
        bool dirties;
    } changes[] = {
        {"setAttr viz.color 1 0 0", true},
        {"setAttr viz.vtxShInputFile -type \"string\" \"x.pc\"", true},
        {"setAttr viz.coordSys 2", true},
        {"setAttr viz.transition 0.5", false},
        {"setAttr viz.lightABC 1 1 1", false},
        {"setAttr viz.specularColorEnabled 1", false},
        {"setAttr viz.vtxShCoordSys 2", false},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.set);
        VDataBlock block(user->hostNode());
        ASSERT_TRUE(block.setClean(fn.findPlug("outColor")));
        vel(c.set);
        EXPECT_EQ(!block.isClean(VPxHwShaderNode::outColor), c.dirties);
    }
}

// The programs a new node compiles, a define in and out again, the light
// count, and the enum uniform's value.
TEST_F(BakeVisualizerTest, ProgramsPerVariant) {
    vel(shadedPlane());
    draw();
    // Every scalar and colour uniform reads stream 0, in name order.
    const char* const inputs =
        "ufAlpha ufAmbient ufBPtmABC ufBPtmDEF ufColor ufCosinePower ufDirOcc ufDirOccVec1 ufDirOccVec2 "
        "ufDirOccVec3 ufDirOccVec4 ufGPtmABC ufGPtmDEF ufHeightMap ufHeightOffset ufHeightScale "
        "ufIncandescence ufLightMap ufNormal ufPtmABC ufPtmDEF ufRnm1 ufRnm2 ufRnm3 ufSpecular ufTransition";
    std::string uvSets;
    for (const std::string& n : words(inputs)) uvSets += " -D" + n + "UVSet=0";
    EXPECT_EQ(newCompiles(), (Lines{"vp", "fp -DN_LIGHTS=1" + uvSets}));
    EXPECT_EQ(fragmentFloats("ufColor"), (Floats{0.5f, 0.5f, 0.5f}));
    const cghost::Value* colorSampler = fragment("ufColorSampler");
    ASSERT_NE(colorSampler, nullptr);
    EXPECT_NE(colorSampler->texture, 0u);
    EXPECT_TRUE(colorSampler->textureEnabled);
    EXPECT_EQ(fragmentFloats("ufColorScale"), (Floats{1, 1, 1, 1}));
    EXPECT_EQ(fragmentFloats("ufColorBias"), (Floats{0, 0, 0, 0}));

    vel("setAttr viz.specularColorEnabled 1");
    draw();
    EXPECT_EQ(newCompiles(), (Lines{"fp -DN_LIGHTS=1 -DSPECULAR" + uvSets}));
    EXPECT_EQ(fragmentFloats("ufCosinePower"), (Floats{20}));
    vel("setAttr viz.specularColorEnabled 0");
    draw();
    EXPECT_EQ(newCompiles(), (Lines{"fp -DN_LIGHTS=1" + uvSets}));

    vel("setAttr viz.normalMapEnabled 1; setAttr viz.coordSys 2;"
        "createNode transform -n s1; createNode directionalLight -n s1Shape -p s1;"
        "createNode transform -n s2; createNode directionalLight -n s2Shape -p s2;");
    draw();
    EXPECT_EQ(newCompiles(), (Lines{"fp -DN_LIGHTS=2 -DNORMAL" + uvSets}));
    EXPECT_EQ(fragmentFloats("ufNormalCoordSys"), (Floats{2}));
    EXPECT_TRUE(fragment("ufWorldModelMatrix")->hasMatrix);
    EXPECT_TRUE(fragment("ufModelViewMatrix")->stateMatrix);
}

// Texture inputs: the filter from the connected output, the UV range from
// coverage and translateFrame, the default texture once disconnected
// (scalar inputs too), and a per-object switch per shape.
TEST_F(BakeVisualizerTest, TextureInputsFollowTheirFileTextures) {
    hwtest::Folder folder;
    const std::string red = folder.file("red.tga"), blue = folder.file("blue.tga");
    hwtest::writeSolidTga(red, 4, 4, {255, 0, 0, 255});
    hwtest::writeSolidTga(blue, 4, 4, {0, 0, 255, 255});
    vel(shadedPlane() + "setAttr viz.alphaEnabled 1; setAttr viz.heightMapEnabled 1;"
        "createNode file -n tex; setAttr tex.fileTextureName -type \"string\" \"" + red + "\";"
        "setAttr tex.coverage 0 2; setAttr tex.translateFrame 0.25 0.5;");
    draw();
    const unsigned defaultTexture = fragment("ufColorSampler")->texture;

    struct Case {
        const char* connect;
        const char* uniform;
        Floats filter;
    };
    const Case cases[] = {
        {"connectAttr -f tex.outColorG viz.alpha", "ufAlpha", {0, 1, 0, 0}},
        {"connectAttr -f tex.outColorR viz.alpha", "ufAlpha", {1, 0, 0, 0}},
        {"connectAttr -f tex.outAlpha viz.alpha", "ufAlpha", {0, 0, 0, 1}},
        {"connectAttr -f tex.outColorB viz.heightMap", "ufHeightMap", {0, 0, 1, 0}},
    };
    unsigned fileTexture = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.connect);
        vel(c.connect);
        draw();
        EXPECT_EQ(fragmentFloats(std::string(c.uniform) + "Filter"), c.filter);
        EXPECT_EQ(fragmentFloats(std::string(c.uniform) + "UVRange"), (Floats{999.99994f, 0.5f, -0.25f, -0.5f}));
        fileTexture = fragment(std::string(c.uniform) + "Sampler")->texture;
        EXPECT_NE(fileTexture, defaultTexture);
        if (std::string(c.uniform) == "ufAlpha") {
            EXPECT_EQ(fragmentFloats("ufAlpha"), (Floats{0}));
        }
    }
    // Disconnected, the scalar samples the all-zero texture again and
    // shows its own value.
    vel("disconnectAttr tex.outAlpha viz.alpha; setAttr viz.alpha 0.25;");
    draw();
    EXPECT_EQ(fragment("ufAlphaSampler")->texture, defaultTexture);
    EXPECT_EQ(fragmentFloats("ufAlpha"), (Floats{0.25f}));
    EXPECT_EQ(fragmentFloats("ufAlphaScale"), (Floats{1, 1, 1, 1}));
    EXPECT_EQ(fragment("ufHeightMapSampler")->texture, fileTexture);

    // A colour through a per-object switch: the shape linked to an element
    // takes its texture, another shape the switch's default.
    vel("polyPlane -w 2 -h 2 -sx 1 -sy 1 -n pb; setAttr pb.translate 3 0 0; sets -fe vizSG pb;"
        "createNode file -n tex2; setAttr tex2.fileTextureName -type \"string\" \"" + blue + "\";"
        "createNode tripleShadingSwitch -n sw;"
        "connectAttr tex2.outColor sw.input[0].inTriple; connectAttr paShape.message sw.input[0].inShape;"
        "connectAttr tex.outColor sw.default; connectAttr sw.output viz.color;");
    std::map<std::string, unsigned> byShape;
    for (const char* shape : {"pa", "pb"}) {
        vel(std::string("setAttr pa.visibility ") + (shape == std::string("pa") ? "1" : "0") +
            "; setAttr pb.visibility " + (shape == std::string("pb") ? "1" : "0"));
        draw();
        byShape[shape] = fragment("ufColorSampler")->texture;
        EXPECT_EQ(fragmentFloats("ufColor"), (Floats{0, 0, 0}));
    }
    // pb takes the default's red file, already loaded for the scalars.
    EXPECT_EQ(byShape["pb"], fileTexture);
    EXPECT_NE(byShape["pa"], fileTexture);
    EXPECT_NE(byShape["pa"], defaultTexture);
}

// Three file textures on three UV sets read streams 0 to 2 in input-name
// order; a fourth set falls back to stream 0; re-linking recompiles.
TEST_F(BakeVisualizerTest, UVSetsChooseStreamsInInputOrder) {
    hwtest::Folder folder;
    const std::string image = folder.file("t.tga");
    hwtest::writeSolidTga(image, 2, 2, {10, 20, 30, 255});
    std::string scene = shadedPlane() +
                        "polyUVSet -copy -uvSet map1 -newUVSet s1 pa; polyUVSet -copy -uvSet map1 -newUVSet s2 pa;"
                        "polyUVSet -copy -uvSet map1 -newUVSet s3 pa;"
                        "setAttr viz.ambientColorEnabled 1; setAttr viz.incandescenceEnabled 1;"
                        "setAttr viz.lightMapEnabled 1;";
    // ufAmbient on s1, ufColor on s2, ufIncandescence on s3, ufLightMap on map1.
    const char* const links[][2] = {{"ambientColor", "1"}, {"color", "2"}, {"incandescence", "3"}, {"lightMap", "0"}};
    int i = 0;
    for (const auto& [input, set] : links) {
        const std::string n = std::to_string(i++);
        scene += "createNode file -n f" + n + "; setAttr f" + n + ".fileTextureName -type \"string\" \"" + image +
                 "\"; createNode place2dTexture -n p" + n + "; createNode uvChooser -n c" + n + ";" +
                 "connectAttr p" + n + ".outUV f" + n + ".uvCoord; connectAttr c" + n + ".outUv p" + n +
                 ".uvCoord; connectAttr paShape.uvSet[" + set + "].uvSetName c" + n + ".uvSets[0];" +
                 "connectAttr f" + n + ".outColor viz." + input + ";";
    }
    vel(scene);
    draw();
    const Lines compiles = newCompiles();
    ASSERT_EQ(compiles.size(), 2u);
    for (const char* define : {"-DufAmbientUVSet=0", "-DufColorUVSet=1", "-DufIncandescenceUVSet=2",
                               "-DufLightMapUVSet=0", "-DufAlphaUVSet=0"})
        EXPECT_NE(compiles[1].find(std::string(" ") + define), std::string::npos) << define << "\n" << compiles[1];
    // One define switch per draw: settled after the other two.
    draw();
    draw();
    const Lines settled = newCompiles();
    ASSERT_EQ(settled.size(), 2u);
    EXPECT_NE(settled[1].find("-DINCANDESCENCE -DLIGHTMAP"), std::string::npos) << settled[1];
    draw();
    EXPECT_TRUE(newCompiles().empty());

    // The colour's chooser re-linked to map1: recompiled with the texture
    // coordinates' next change, the light map now sharing its stream.
    vel("connectAttr -f paShape.uvSet[0].uvSetName c1.uvSets[0]; polyUVSet -copy -uvSet map1 -newUVSet s4 pa;");
    draw();
    const Lines again = newCompiles();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_NE(again[0].find(" -DufColorUVSet=1"), std::string::npos) << again[0];
    EXPECT_NE(again[0].find(" -DufLightMapUVSet=1"), std::string::npos) << again[0];
}

struct ShFile {
    int bands;
    std::vector<std::vector<float>> samples; // 3 blocks each, by index
};

// A float-array file of three blocks per sample, sample i at index i.
void writeShFile(const std::string& path, const ShFile& file) {
    const uint32_t c = uint32_t(file.bands * file.bands);
    kx::FloatArrayPointCloud cloud(3 * c);
    for (size_t i = 0; i < file.samples.size(); ++i)
        ASSERT_TRUE(cloud.addPoint(kx::Vec3<float>(0, 0, 0), int(i), kx::Vec3<float>(0, 0, 1),
                                   file.samples[i].data()));
    ASSERT_TRUE(kx::writePointCloudFile(path, cloud));
}

// Per channel the basis towards each light times its colour times the
// vertex's block of that channel.
Floats cpuLight(const ShFile& file, const std::vector<std::pair<kx::Vec3<float>, Floats>>& lights,
                const std::vector<int>& ids) {
    const size_t c = size_t(file.bands * file.bands);
    Floats out;
    for (const int id : ids)
        for (size_t channel = 0; channel < 3; ++channel) {
            float sum = 0;
            for (const auto& [direction, color] : lights) {
                std::vector<float> basis;
                EXPECT_TRUE(kx::evalSHBasisDirection(basis, direction, file.bands, true));
                for (size_t k = 0; k < c; ++k)
                    sum += basis[k] * color[channel] * file.samples[size_t(id)][channel * c + k];
            }
            out.push_back(sum);
        }
    return out;
}

void expectNear(const Floats& a, const Floats& b, float tolerance) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], tolerance) << i;
}

// The light stream per lighting mode and space, against a CPU evaluation
// of the file; sample order without remapping, vertex ids with it.
TEST_F(BakeVisualizerTest, LightStreamPerModeAndSpace) {
    hwtest::Folder folder;
    const std::string path = folder.file("sh.pc");
    ShFile file{2, {}};
    for (int v = 0; v < 6; ++v) {
        std::vector<float> s(12);
        for (size_t k = 0; k < 12; ++k) s[k] = 0.1f * float(v + 1) + 0.03f * float(k);
        file.samples.push_back(s);
    }
    // 2 x 1 faces: 6 mesh vertices, 8 drawn corners.
    writeShFile(path, file);
    vel(shadedPlane(2) + "setAttr viz.vtxShEnabled 1; setAttr viz.vtxShInputFile -type \"string\" \"" + path +
        "\"; setAttr pa.rotate 0 90 0;"
        "createNode transform -n sun; createNode directionalLight -n sunShape -p sun;"
        "setAttr sunShape.intensity 2; setAttr sunShape.color 1 0.5 0.25; setAttr sun.rotate -90 0 0;"
        "createNode transform -n moon; createNode directionalLight -n moonShape -p moon;");
    const std::vector<int> ids = {0, 1, 4, 3, 1, 2, 5, 4};
    // sun shines down -y (world), towards it +y; the plane is turned 90
    // degrees about y, which leaves +y as it is in object space.
    const kx::Vec3<float> up(0, 1, 0), moon(0, 0, 1);
    const Floats sunColor{2, 1, 0.5f}, white{1, 1, 1};
    struct Case {
        const char* what;
        int mode;
        const char* setup;
        std::vector<std::pair<kx::Vec3<float>, Floats>> lights;
    };
    const std::vector<Case> cases = {
        {"all lights, object space", 0, "", {{up, sunColor}, {kx::Vec3<float>(-1, 0, 0), white}}},
        {"all lights, world space", 0, "setAttr viz.vtxShCoordSys 2", {{up, sunColor}, {moon, white}}},
        {"selected", 2, "select -r sunShape", {{up, sunColor}}},
        {"default light", 3, "", {{kx::Vec3<float>(0, 0, 0), white}}},
        {"another mode", 1, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Session::setViewLightingMode(c.mode);
        if (*c.setup) vel(c.setup);
        std::vector<std::pair<kx::Vec3<float>, Floats>> lights = c.lights;
        if (c.mode == 3) {
            // Along the camera's z axis as the view gives it.
            const VMatrix m = hosttest::pathNamed("perspShape").inclusiveMatrix();
            lights[0].first = kx::Vec3<float>(float(m.m[2][0]), float(m.m[2][1]), float(m.m[2][2]));
        }
        draw();
        const Floats stream = lightStream(ids.size());
        if (lights.empty()) {
            EXPECT_EQ(stream, Floats(3 * ids.size(), 0.0f));
        } else {
            expectNear(stream, cpuLight(file, lights, ids), 1e-4f);
        }
    }

    // A cloud of exactly as many samples as drawn corners is read in
    // sample order, whatever the ids.
    for (int v = 6; v < 8; ++v) file.samples.push_back(file.samples[size_t(v - 6)]);
    writeShFile(path, file);
    Session::setViewLightingMode(3);
    vel("kxrHwBakeVisualizerCmd -node viz -reloadsh");
    draw();
    const VMatrix m = hosttest::pathNamed("perspShape").inclusiveMatrix();
    const kx::Vec3<float> z(float(m.m[2][0]), float(m.m[2][1]), float(m.m[2][2]));
    expectNear(lightStream(8), cpuLight(file, {{z, white}}, {0, 1, 2, 3, 4, 5, 6, 7}), 1e-4f);

    // A file that matches neither count gives no stream: the input is not
    // set again.
    file.samples.resize(5);
    writeShFile(path, file);
    vel("kxrHwBakeVisualizerCmd -n viz -rsh");
    const auto streamSets = [] {
        const cghost::Value* v = cghost::value(cghost::boundProgram(CG_PROFILE_ARBVP1), "inVtxLight");
        return v ? v->sets : -1;
    };
    const int sets = streamSets();
    draw();
    EXPECT_EQ(streamSets(), sets);
}

// The command's messages and status codes, and its reload without a view.
TEST_F(BakeVisualizerTest, CommandMessagesAndCodes) {
    vel("createNode kxrHwBakeVisualizer -n viz; createNode lambert -n lam;");
    struct Case {
        const char* command;
        const char* printed;
    };
    const Case cases[] = {
        {"kxrHwBakeVisualizerCmd -reloadsh", "No shader node given, use -node <path>"},
        // The host refuses a -node without its value before the command runs.
        {"kxrHwBakeVisualizerCmd -reloadsh -node", ""},
        {"kxrHwBakeVisualizerCmd -node viz", "No operation given, use -reloadsh"},
        {"kxrHwBakeVisualizerCmd -node nothing -reloadsh", ""},
        {"kxrHwBakeVisualizerCmd -node lam -reloadsh", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        std::string error;
        const std::string printed = testsupport::captureOutput([&] { error = velError(c.command); });
        if (*c.printed) {
            EXPECT_NE(printed.find(std::string("[ERROR]    ") + c.printed), std::string::npos) << printed;
            bool shown = false;
            for (const vexahost::HostMessage& m : Session::messages())
                shown = shown || (m.kind == vexahost::HostMessage::kError && m.text == c.printed);
            EXPECT_TRUE(shown) << error;
        }
    }
    EXPECT_EQ(velError("kxrHwBakeVisualizerCmd -reloadsh -node"),
              "kxrHwBakeVisualizerCmd: Flag -node is missing an argument");
    // Another node type: code 3, printed with the visualiser's name.
    VStatus status;
    testing::internal::CaptureStderr();
    status = Session::run("kxrHwBakeVisualizerCmd -node lam -reloadsh");
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status.statusCode(), VStatus::kInvalidParameter);
    EXPECT_NE(printed.find("kxrHwBakeVisualizer: "), std::string::npos) << printed;
    EXPECT_EQ(Session::run("kxrHwBakeVisualizerCmd -node nothing -reloadsh").statusCode(), VStatus::kFailure);

    const int before = Session::viewRefreshes();
    vel("kxrHwBakeVisualizerCmd -node viz -reloadsh");
    EXPECT_EQ(Session::viewRefreshes(), before + 1);
    Session::setBatch(true);
    vel("kxrHwBakeVisualizerCmd -node viz -reloadsh");
    EXPECT_EQ(Session::viewRefreshes(), before + 1);
}

} // namespace

namespace {

// The main job's sphere baked per vertex into spherical-harmonic
// coefficients, shown through a visualiser reading the baked file: the
// stream the runtime received equals the coefficients evaluated for the
// view's lights here.
TEST_F(BakeVisualizerTest, BakedCoefficientsLightTheBakeTarget) {
    hwtest::Folder folder;
    const std::string dir = folder.file("");
    vel("source \"" + std::string(HOST_SCENES) + "/main.vel\";"
        "createNode kxrOptionsNode -n NimbalRenderOptions; setAttr NimbalRenderOptions.autoThreads 0;"
        "setAttr NimbalRenderOptions.renderThreads 2;");
    std::string log;
    (void)testsupport::captureOutput([&] {
        log = vel("kxrVertexBakeCmd -t bakeTarget -c mainCam -d \"" + dir +
                  "\" -sf 1 -fn \"$s_$p.pc\" -sph 1 -spho 1 -sphs 16");
    });
    const std::string file = folder.file("bakeTargetShape_tpSh.pc");
    ASSERT_TRUE(std::filesystem::exists(file)) << log;

    // The baked file as written: 27 floats, three blocks of 3 bands.
    kx::FloatArrayPointCloud baked(27);
    ASSERT_TRUE(kx::readPointCloudFile(file, baked));
    ASSERT_GT(baked.getSampleCount(), 0u);

    vel("createNode kxrHwBakeVisualizer -n viz; setAttr viz.vtxShEnabled 1; setAttr viz.vtxShCoordSys 2;"
        "sets -renderable true -noSurfaceShader true -empty -name vizSG;"
        "connectAttr viz.outColor vizSG.surfaceShader; sets -fe vizSG bakeTargetShape;"
        "setAttr viz.vtxShInputFile -type \"string\" \"" + file + "\";"
        "createNode transform -n key; createNode directionalLight -n keyShape -p key;"
        "setAttr key.rotate -40 30 0; setAttr keyShape.intensity 1.5;");
    vel("kxrHwBakeVisualizerCmd -node viz -reloadsh");
    draw();
    EXPECT_NE(newCompiles().back().find(" -DVERTEXSH"), std::string::npos);

    // Every directional light of the scene, towards the light, in world space.
    std::vector<std::pair<kx::Vec3<float>, Floats>> lights;
    for (VItDag it(VItDag::kDepthFirst, VFn::kDirectionalLight); !it.isDone(); it.next()) {
        VDagPath path;
        ASSERT_TRUE(it.getPath(path));
        const VFnDirectionalLight light(path);
        const VVector d = light.lightDirection(0, VTransformationMatrix::kWorld);
        const double length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        const VColor c = light.color();
        const float i = light.intensity();
        lights.push_back({kx::Vec3<float>(float(-d.x / length), float(-d.y / length), float(-d.z / length)),
                          {c.r * i, c.g * i, c.b * i}});
    }
    ASSERT_FALSE(lights.empty());
    ShFile expected{3, {}};
    std::vector<int> order;
    for (const kx::PointSample* s : baked.getSamples()) {
        const auto* sample = static_cast<const kx::FloatArrayPointSample*>(s);
        ASSERT_EQ(sample->index, int(expected.samples.size())) << "samples in vertex order";
        expected.samples.emplace_back(sample->values, sample->values + sample->size);
        order.push_back(sample->index);
    }
    const Floats stream = lightStream(order.size());
    ASSERT_EQ(stream.size(), 3 * order.size());
    expectNear(stream, cpuLight(expected, lights, order), 1e-4f);
    size_t lit = 0;
    for (const float v : stream) lit += std::fabs(v) > 1e-3f;
    EXPECT_GT(lit, stream.size() / 4);
}

} // namespace
