// A texture bake through vexa-host's kxrTextureBakeCmd against the engine's
// own texture bake of the same scene built in process: a lambert quad with
// UVs 0.25 to 0.75 under the default light, baked at the same size and
// sampling, with the bake filters that fill the border and dilate.
#include "ExampleScene.h"

#include "HostTestSupport.h"
#include "frontend/FrontEndTestSupport.h"
#include "support/ExrTestImage.h"

#include "config/RenderSettings.h"
#include "config/SurfaceTransferSettings.h"
#include "config/TextureBakeSettings.h"
#include "frame/Frame.h"
#include "frontend/HLSTRender.h"
#include "frontend/RenderServices.h"
#include "lights/BuiltInLights.h"
#include "scene/Instance.h"
#include "scene/PerspectiveCamera.h"
#include "scene/Scene.h"
#include "scene/Shape.h"
#include "scene/VertexList.h"
#include "shading/RenderPassTable.h"
#include "shading/interfaces/MaterialInterface.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Produces the same small bake by two routes and requires the results to agree exactly. One route
// builds the scene in process and drives the front end directly; the other writes a script, runs
// the host on it and reads the image files back. Both return texels in a map keyed by pass name,
// and a failed step leaves passes out, so the size checks in the test must come before any texel
// is compared. The two scenes and their settings are written out separately, so a change to one
// has to be made in the other.
constexpr int kSize = 16;
// Has to equal the quadMat.color line in kHostScene. Its red is also the upper bound for the lit
// texel in the test.
const kx::Color kQuadColor(0.8f, 0.4f, 0.2f, 1.0f);
// Each name serves three times: as the key looked up in the pass table, as the key of the returned
// map, and as the "$p" part of the host's file name, such as quadShape_beauty.exr.
const std::vector<std::string> kPasses = {"beauty", "tpIllumination", "tpAlbedo"};

// The host's quad: polyPlane -w 2 -h 2 at the origin, facing +y, with u
// along +x and v towards -z, its UVs scaled to 0.25 to 0.75; a lambert of diffuse 1; the camera at
// (0, 0, 5) unrotated, which places the default light.
const char* const kHostScene = "setAttr defaultRenderGlobals.enableDefaultLight 1;\n"
                               "createNode transform -n bakeCam;\n"
                               "setAttr bakeCam.translate 0 0 5;\n"
                               "createNode camera -n bakeCamShape -p bakeCam;\n"
                               "polyPlane -w 2 -h 2 -sx 1 -sy 1 -n quad;\n"
                               "polyMoveUV -s 0.5 0.5 -pvt 0.5 0.5 quadShape.map[0:3];\n"
                               "createNode lambert -n quadMat;\n"
                               "setAttr quadMat.color 0.8 0.4 0.2;\n"
                               "setAttr quadMat.diffuse 1;\n"
                               "sets -renderable true -noSurfaceShader true -empty -name quadSG;\n"
                               "connectAttr quadMat.outColor quadSG.surfaceShader;\n"
                               "sets -fe quadSG quadShape;\n"
                               "createNode kxrOptionsNode -n NimbalRenderOptions;\n"
                               "setAttr NimbalRenderOptions.aaMinSampleRate 0;\n"
                               "setAttr NimbalRenderOptions.aaMaxSampleRate 0;\n"
                               "setAttr NimbalRenderOptions.autoThreads 0;\n";

// The same quad, camera, light and material built through the engine's
// interfaces.
struct EngineQuadScene {
    EngineQuadScene() : surface("quadMat", kQuadColor, 1.0f), material("quadMat", &surface, nullptr, nullptr) {
        using V3 = kx::Vec3<float>;
        const V3 positions[4] = {V3(-1, 0, 1), V3(1, 0, 1), V3(1, 0, -1), V3(-1, 0, -1)};
        const kx::Vec2<float> uvs[4] = {{0.25f, 0.25f}, {0.75f, 0.25f}, {0.75f, 0.75f}, {0.25f, 0.75f}};
        auto list = std::make_unique<kx::VertexList>(4, 1, 4);
        for (size_t i = 0; i < 4; ++i) {
            list->setVertex(i, positions[i], V3(0, 1, 0));
            list->setSourceVertex(i, static_cast<int32_t>(i));
            // The tangents are unit directions that follow the UVs: u grows from x = -1 to x = 1,
            // and v grows from z = 1 to z = -1, hence (0, 0, -1).
            list->setUVTangent(i, 0, uvs[i], V3(1, 0, 0), V3(0, 0, -1));
        }
        // Wound so that the faces agree with the normal +y.
        const std::vector<uint32_t> indices = {0, 2, 1, 0, 3, 2};
        // One entry per triangle: the six indices make two triangles, both pointing at the same
        // material.
        const std::vector<kx::MaterialInterface*> materials(2, &material);
        std::unique_ptr<kx::Shape> shape = kx::Shape::createTriangles("quad", std::move(list), indices, materials);
        // Taken before the move, since the instance still needs the shape's address once the scene
        // owns it.
        kx::Shape* raw = shape.get();
        scene.addShape(std::move(shape));
        scene.addInstance(std::make_unique<kx::Instance>("quad", kx::Mtx4<float>(), raw, nullptr, kx::RenderStats()),
                          {}, 2);
        kx::Mtx4<float> cameraToWorld;
        cameraToWorld.setTranslation(0.0f, 0.0f, 5.0f);
        scene.addCamera(std::make_unique<kx::PerspectiveCamera>("bakeCam", cameraToWorld, kx::CameraEnvironment(),
                                                                0.8f, 0.8f, kx::Vec2<float>(0, 0),
                                                                kx::Camera::kDofNone, 0, 1.0f, 1.0f));
        // Gets the same matrix as the camera, so moving the camera here means moving bakeCam in
        // kHostScene too, or the light will differ.
        kx::addBuiltInLights(scene, true, false, cameraToWorld);
        scene.prepareLights();
    }

    // The order of the members matters: material is built from the address of surface, and scene,
    // declared last, is destroyed before the material its shape points to.
    nimbal::LambertSurface surface;
    kx::MaterialInterface material;
    kx::Scene scene;
};

using Texels = std::map<std::string, std::vector<kx::Color>>;

// The engine's bake of every pass at kSize x kSize, as the command forces
// its settings: no shadow depth, texture-bake sampling with hard edges, one
// sample per texel, a depth layer for the bilinear fill and the dilation.
Texels engineBake(unsigned threads) {
    const kx::RenderServices services;
    EngineQuadScene quad;
    kx::FrameSettings frame;
    frame.resolution.set(kx::Vec2<int>(kSize, kSize));
    frame.regionTopRight.set(kx::Vec2<int>(kSize, kSize));
    frame.renderThreads.set(threads);
    frame.cameraName.set("bakeCam");
    frame.renderType.set(kx::RenderTypeSurfaceTransfer);
    kx::AASettings aa;
    // Matches aaMinSampleRate and aaMaxSampleRate 0 in kHostScene.
    aa.minSampleRate.set(0);
    aa.maxSampleRate.set(0);
    kx::GISettings gi;
    kx::RenderSettings render;
    render.shadowDepth.set(0u);
    kx::TextureBakeSettings bake;
    // Dilation, bilinear fill and alpha repeat the flags "-ed 2 -blf 1 -alpha 1" that hostBake
    // passes, and must change with them.
    bake.edgeDilation.set(2);
    bake.bilinearFilter.set(true);
    bake.alpha.set(true);
    frame.depthChannel.set(true);
    kx::SurfaceTransferTarget target;
    // Names the quad as EngineQuadScene does. The host's files carry quadShape instead, which does
    // not matter here because the texels are keyed by pass alone.
    target.target.set("quad");
    target.name.set("quad");
    kx::SurfaceTransferTexture texture;
    texture.textureName.set("quad");
    texture.targetSurfaces.addClone(target);
    kx::SurfaceTransferSettings transfer;
    transfer.targets.addClone(texture);

    kx::RenderPassTable outputs;
    // EXPECT and not ASSERT, because GoogleTest's fatal assertions need a function returning void.
    for (const std::string& pass : kPasses) EXPECT_NE(outputs.getPass(pass), nullptr) << pass;
    fetest::TestIO io;
    fetest::WaitingObserver observer{io};
    // Takes the addresses of the locals above, so it is declared after them and destroyed before
    // them.
    kx::HLSTRender frontEnd({.scene = &quad.scene,
                             .frameSettings = &frame,
                             .aaSettings = &aa,
                             .giSettings = &gi,
                             .renderSettings = &render,
                             .io = &io,
                             .observer = &observer,
                             .services = services.services(),
                             .integrators = services.integrators()},
                            bake, transfer);
    Texels out;
    // An empty map is the sign of failure; the callers' size checks turn it into a failed test.
    if (frontEnd.setOutputs(&outputs) != kx::kFrontEndDone) return out;
    frontEnd.resetPrepasses();
    EXPECT_FALSE(frontEnd.nextPrepass());
    frontEnd.beginOutputs();
    std::string name;
    while (const kx::RenderPass* pass = frontEnd.nextOutput()) {
        const std::string passName = pass->name;
        // With a single target this runs once per pass, three renders in all. A second target
        // would overwrite the first one's texels under the same key.
        while (frontEnd.nextTarget(name)) {
            kx::Frame baked(kx::Vec2<int>(kSize, kSize));
            // The one io serves every render, so its done state is cleared before the next begins.
            io.clearDone();
            // Drops the passes already read, so that a partial bake is not taken for a whole one.
            if (frontEnd.render(baked) != kx::kFrontEndDone) return {};
            std::vector<kx::Color>& texels = out[passName];
            // readColorRegion writes through a bare pointer, so room for all 16 x 16 = 256 texels
            // must exist first.
            texels.resize(kSize * kSize);
            baked.readColorRegion(passName, kx::Region{0, 0, kSize, kSize, true}, texels.data(), -1);
        }
    }
    return out;
}

// The command's bake under vexa-host, each pass read back from its file.
Texels hostBake(unsigned threads, std::string& output) {
    // The process id and thread count keep parallel test processes, and the two runs of this test,
    // out of each other's files.
    const fs::path folder =
        fs::temp_directory_path() / ("nimbal-bake-engine-" + std::to_string(getpid()) + "-" + std::to_string(threads));
    fs::create_directories(folder);
    const fs::path script = folder / "bake.vel";
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // host opens the script.
    std::ofstream(script) << kHostScene << "setAttr NimbalRenderOptions.renderThreads " << threads << ";\n"
                          << "kxrTextureBakeCmd -t quad -c bakeCam -w " << kSize << " -h " << kSize << " -d \""
                          << folder.string() << "/\" -fn \"$s_$p.$e\" -ff 2 -ed 2 -blf 1 -alpha 1"
                          << " -fullShading 1 -illumination 1 -albedo 1;\n";
    const hosttest::HostRun run = hosttest::runHost("--batch " + std::string(NIMBAL_PLUGIN) + " " + script.string());
    output = run.output;
    Texels out;
    if (run.exitCode == 0) {
        for (const std::string& pass : kPasses) {
            const testsupport::ExrImage image =
                testsupport::readExrImage((folder / ("quadShape_" + pass + ".exr")).string());
            // An image of another size is left out, so the caller sees two passes where it wants
            // three and prints the host's output.
            if (image.width == kSize && image.height == kSize) out[pass] = image.pixels;
        }
    }
    // The error_code overload keeps a failed clean-up from throwing.
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return out;
}

// Every pass's texels bit for bit.
void expectSameTexels(const Texels& expected, const Texels& actual) {
    ASSERT_EQ(actual.size(), expected.size());
    for (const auto& [pass, e] : expected) {
        SCOPED_TRACE(pass);
        // Equal sizes do not prove equal keys: at() throws if the pass is absent.
        const std::vector<kx::Color>& a = actual.at(pass);
        ASSERT_EQ(a.size(), e.size());
        for (size_t i = 0; i < e.size(); ++i) {
            // Compares with ==, without tolerance: a NaN fails even against a NaN, while 0 and -0
            // count as equal.
            ASSERT_EQ(a[i].r, e[i].r) << i;
            ASSERT_EQ(a[i].g, e[i].g) << i;
            ASSERT_EQ(a[i].b, e[i].b) << i;
            ASSERT_EQ(a[i].a, e[i].a) << i;
        }
    }
}

TEST(TextureBakeEngineHost, TheCommandsBakeEqualsTheEnginesOwnOnOneAndFourThreads) {
    const Texels engine = engineBake(1);
    ASSERT_EQ(engine.size(), kPasses.size());
    // The quad's UVs cover the middle texels, lit at a slant; the corner is
    // beyond the dilation.
    const std::vector<kx::Color>& beauty = engine.at("beauty");
    // Index 16 x 16 / 2 + 8 = 136 is row 8, column 8, inside the covered texels 4 to 11. The
    // bounds on its red matter because two black bakes would also compare equal.
    const kx::Color lit = beauty[kSize * kSize / 2 + kSize / 2];
    EXPECT_GT(lit.r, 0.1f);
    EXPECT_LT(lit.r, kQuadColor.r);
    // Coverage starts at texel 4 and a dilation of 2 reaches texel 2, so texel 0 stays empty.
    EXPECT_EQ(beauty[0].r, 0.0f);
    for (unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        std::string output;
        const Texels host = hostBake(threads, output);
        ASSERT_EQ(host.size(), kPasses.size()) << output;
        // A fatal failure inside the helper returns only from the helper, so the remaining
        // comparisons still run.
        expectSameTexels(engine, host);
    }
    SCOPED_TRACE("engine, 4 threads");
    expectSameTexels(engine, engineBake(4));
}

} // namespace
