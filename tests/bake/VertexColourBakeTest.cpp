/*
 * Bakes the colours of a four-vertex quad into a point cloud, writes the cloud and the quad as a
 * PLY file, and reads that text back line by line. QuadScene supplies the geometry, a camera and a
 * surface of one known colour, so the expected colour bytes follow from a single constant. The
 * baked cloud is then used again for a write that runs out of space, while a cloud the bake never
 * filled must be refused. The bake therefore has to succeed before the later steps mean anything.
 */
#include "VertexColourBake.h"

#include "core/Matrix.h"
#include "frontend/RenderServices.h"
#include "pointcloud/PointCloud.h"
#include "scene/Instance.h"
#include "scene/PerspectiveCamera.h"
#include "scene/Scene.h"
#include "scene/Shape.h"
#include "scene/VertexList.h"
#include "shading/interfaces/MaterialInterface.h"
#include "shading/interfaces/ShadingSampleInterface.h"
#include "shading/interfaces/SurfaceShaderInterface.h"
#include "support/FileSizeLimit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using V3 = kx::Vec3<float>;

// Shades every point in one colour (linear).
class FlatSurface final : public kx::SurfaceShaderInterface {
public:
    explicit FlatSurface(const kx::Color& colour)
        : SurfaceShaderInterface("flat", std::make_unique<kx::ShadingSampleInterface>()), colour(colour) {
        opaque = true;
    }
    void shade(kx::ShaderContext&, kx::Color& out) const override { out = colour; }
    void transparency(kx::ShaderContext&, kx::Color& out) const override { out = kx::Color(0, 0, 0, 0); }
    void shadowPass(kx::ShaderContext&, kx::Color& out) const override { out = kx::Color(0, 0, 0, 0); }
    kx::Color colour;
};

// A quad "quad" of two triangles whose four list vertices are host vertices
// 0 to 3, and a camera.
struct QuadScene {
    QuadScene() : surface(kx::Color(0.5f, 0.25f, 1.0f, 1.0f)), material("flat", &surface, nullptr, nullptr) {
        kx::Mtx4<float> cameraToWorld;
        cameraToWorld.setTranslation(0.0f, 0.0f, 5.0f);
        scene.addCamera(std::make_unique<kx::PerspectiveCamera>("cam", cameraToWorld, kx::CameraEnvironment(), 0.6f,
                                                                0.6f, kx::Vec2<float>(0, 0), kx::Camera::kDofNone, 0,
                                                                1.0f, 1.0f));
        auto list = std::make_unique<kx::VertexList>(4, 1, 4);
        const V3 corners[4] = {V3(-1, -1, 0), V3(1, -1, 0), V3(1, 1, 0), V3(-1, 1, 0)};
        for (uint64_t i = 0; i < 4; ++i) {
            list->setVertex(i, corners[i], V3(0, 0, 1));
            // With this identity mapping list vertex i is host vertex i, so the vertices checked
            // in the file come in the order of `corners`.
            list->setSourceVertex(i, static_cast<int32_t>(i));
        }
        // Both triangles run counter-clockwise seen from +z, which agrees with the vertex normals,
        // and they share the diagonal from 0 to 2.
        const uint32_t indices[] = {0, 1, 2, 0, 2, 3};
        kx::MaterialInterface* const materials[] = {&material, &material};
        std::unique_ptr<kx::Shape> shape = kx::Shape::createTriangles("quad", std::move(list), indices, materials);
        // Taken before the move, which leaves `shape` null; the instance below needs the address
        // of the shape.
        kx::Shape* raw = shape.get();
        scene.addShape(std::move(shape));
        scene.addInstance(std::make_unique<kx::Instance>("quad", kx::Mtx4<float>(), raw, nullptr, kx::RenderStats()),
                          {}, 2);
    }
    // The material holds the address of `surface`, and the shape is created with the address of
    // `material`. Members are destroyed in reverse order, so the scene goes first, while both are
    // still alive.
    FlatSurface surface;
    kx::MaterialInterface material;
    kx::Scene scene;
};

std::vector<std::string> readLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    // A file that cannot be opened gives an empty list, which is why the test asserts the size
    // before it reads the first line.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

} // namespace

TEST(VertexColourBake, WritesTheBakedVerticesAsAColouredPlyMesh) {
    QuadScene s;
    const kx::RenderServices engine{};
    nimbal::VertexColourBakeRequest request;
    request.target = "quad";
    request.cameraName = "cam";
    request.threads = 2;
    kx::FloatArrayPointCloud cloud(4);
    ASSERT_EQ(nimbal::bakeVertexColours(s.scene, request, engine.services(), cloud), kx::kFrontEndDone);
    ASSERT_EQ(cloud.getSamples().size(), 4u);

    const std::string path = (std::filesystem::temp_directory_path() / "nimbal-vertexbake-test.ply").string();
    const kx::Instance* quad = s.scene.findInstance("quad");
    ASSERT_TRUE(nimbal::writeColouredPly(path, cloud, *quad));
    const std::vector<std::string> lines = readLines(path);
    // Removed before the first assertion on the contents, so a failing check leaves no file
    // behind.
    std::remove(path.c_str());
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "ply");
    const auto header = std::find(lines.begin(), lines.end(), "end_header");
    ASSERT_NE(header, lines.end());
    // The search stops at `header` and returns it when nothing matches, so only a line within the
    // header counts.
    EXPECT_NE(std::find(lines.begin(), header, "element vertex 4"), header);
    EXPECT_NE(std::find(lines.begin(), header, "element face 2"), header);
    // The end_header line itself, four vertices and two faces: 7 lines.
    ASSERT_EQ(lines.end() - header, 1 + 4 + 2);
    // Vertex 0: (-1, -1, 0) facing +z in sRGB of (0.5, 0.25, 1).
    std::istringstream first(*(header + 1));
    float x = 0, y = 0, z = 0, nx = 0, ny = 0, nz = 0;
    int r = 0, g = 0, b = 0;
    first >> x >> y >> z >> nx >> ny >> nz >> r >> g >> b;
    EXPECT_FLOAT_EQ(x, -1.0f);
    EXPECT_FLOAT_EQ(nz, 1.0f);
    // The sRGB curve takes 0.5 to 1.055 * 0.5^(1/2.4) - 0.055 = 0.7354, and times 255 that is
    // 187.5, rounded to 188. In the same way 0.25 gives 0.5371 and 137. Linear values written
    // unconverted would be near 128 and 64.
    EXPECT_EQ(r, 188);
    EXPECT_EQ(g, 137);
    EXPECT_EQ(b, 255);
    EXPECT_EQ(*(header + 5), "3 0 1 2");

    // A cloud of another mesh is refused.
    kx::FloatArrayPointCloud other(4);
    EXPECT_FALSE(nimbal::writeColouredPly(path, other, *quad));

    // A disk that fills up half-way (here a file-size limit below the
    // mesh's size) fails the write and leaves the good file that was there,
    // with nothing else in its folder.
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "nimbal-vertexbake-full";
    // Clears what a run stopped by a failed assertion may have left, since the folder listing
    // below must hold exactly one name.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directory(folder);
    const std::string good = (folder / "vertexbake.ply").string();
    std::FILE* previous = std::fopen(good.c_str(), "w");
    ASSERT_NE(previous, nullptr);
    std::fputs("ply\ngood\n", previous);
    std::fclose(previous);
    // Starts as true so that the check below passes only if the callback ran and the write
    // reported failure.
    bool written = true;
    std::string printed;
    ASSERT_TRUE(testsupport::withFileSizeLimit(200, [&] {
        testing::internal::CaptureStdout();
        written = nimbal::writeColouredPly(good, cloud, *quad);
        printed = testing::internal::GetCapturedStdout();
    }));
    EXPECT_FALSE(written);
    EXPECT_NE(printed.find("[ERROR]"), std::string::npos) << printed;
    EXPECT_EQ(readLines(good), (std::vector<std::string>{"ply", "good"}));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"vertexbake.ply"});
    std::filesystem::remove_all(folder);
}
