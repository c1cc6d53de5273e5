/*
 * Turns hard-coded sizes and colours into a renderable scene and runs one beauty render of it. The
 * constructor makes the materials first, then the shapes, the camera and the lights, since each
 * step uses pointers or values from the earlier ones. Every shape builder only generates corners,
 * normals and indices; addMesh turns them into a shape and an instance owned by the scene. The
 * scene refers to materials and background by raw pointer, so this object has to outlive any
 * render of it. renderExampleBeauty joins the scene to its settings and hands both to the
 * front-end.
 */
#include "ExampleScene.h"

#include "config/FrameSettings.h"
#include "core/Matrix.h"
#include "frame/Frame.h"
#include "frontend/HLRenderRender.h"
#include "frontend/RenderServices.h"
#include "frontend/RunStatistics.h"
#include "lights/BuiltInLights.h"
#include "raytrace/ShaderContext.h"
#include "raytrace/base/Ray.h"
#include "raytrace/hit/Intersection.h"
#include "scene/Instance.h"
#include "scene/PerspectiveCamera.h"
#include "scene/Shape.h"
#include "scene/VertexList.h"
#include "shading/EnvironmentShaders.h"
#include "shading/RenderPassTable.h"
#include "shading/StructuralNodes.h"
#include "shading/interfaces/MaterialInterface.h"

#include <cmath>
#include <utility>
#include <numbers>

namespace nimbal {

using V3 = kx::Vec3<float>;

LambertSurface::LambertSurface(const std::string& name, const kx::Color& color, float diffuse)
    // The sample reads `data`, filled below, only while rendering.
    : SurfaceShaderInterface(name, std::make_unique<kx::ShadingSample>(&data)),
      colorNode(kx::ColorConstantNode::create(color)), diffuseNode(kx::FloatConstantNode::create(diffuse)) {
    // The sample reaches the nodes through these raw pointers, while colorNode and diffuseNode
    // keep the ownership; replacing a node means setting its pointer here again.
    data.color = colorNode.get();
    data.diffuse = diffuseNode.get();
    opaque = true;
    spawnsSecondaryRays = false;
}

// Defined here because the header only forward-declares the node types, and unique_ptr needs the
// complete type to delete them.
LambertSurface::~LambertSurface() = default;

void LambertSurface::shade(kx::ShaderContext& context, kx::Color& out) const {
    const kx::Color diffuse = sample->diffuseColor(context);
    const V3 normal = sample->normal(context);
    const kx::Color light = context.illuminateAt(context.intersection->position, normal);
    // A context without a ray counts as full weight, so the surface can also be shaded where no
    // ray was traced to it. Alpha takes the weight's alpha alone, untouched by colour or light.
    const kx::Color weight = context.ray ? context.ray->weight : colorWhite;
    out = kx::Color(diffuse.r * light.r * weight.r, diffuse.g * light.g * weight.g, diffuse.b * light.b * weight.b,
                    weight.a);
}

// Zero in every channel: nothing behind the surface shows through, in keeping with the opaque
// flag. The shadow pass answers the same, so the surface blocks light fully.
void LambertSurface::transparency(kx::ShaderContext&, kx::Color& out) const { out = kx::Color(0, 0, 0, 0); }

void LambertSurface::shadowPass(kx::ShaderContext&, kx::Color& out) const { out = kx::Color(0, 0, 0, 0); }

ExampleScene::ExampleScene(float aspect, bool enableGI) {
    kx::MaterialInterface* floor = addMaterial("floor", kx::Color(0.75f, 0.75f, 0.72f, 1.0f));
    kx::MaterialInterface* red = addMaterial("red", kx::Color(0.8f, 0.2f, 0.15f, 1.0f));
    kx::MaterialInterface* blue = addMaterial("blue", kx::Color(0.2f, 0.35f, 0.85f, 1.0f));
    kx::MaterialInterface* gold = addMaterial("gold", kx::Color(0.9f, 0.7f, 0.2f, 1.0f));
    addFloor(floor);
    // The heights rest each solid on the floor at y = 0: the cube's centre is at 0.6 with half its
    // size 0.6, the sphere's at 0.9 with radius 0.9, and the pyramid is placed by its base. Change
    // a size and the height has to follow.
    addCube(V3(-1.6f, 0.6f, 0.2f), 1.2f, red);
    addSphere(V3(0.4f, 0.9f, -0.4f), 0.9f, blue);
    addPyramid(V3(2.1f, 0.0f, 0.6f), 1.2f, gold);
    addCamera(aspect);
    // Needs addCamera to have run, as front() of an empty list is undefined. The default light is
    // given this camera's transform, and prepareLights follows once the lights are in the scene.
    const kx::Camera* camera = scene.getCameras().front().get();
    kx::addBuiltInLights(scene, true, enableGI, camera->getObjectToWorld());
    scene.prepareLights();
}

ExampleScene::~ExampleScene() = default;

kx::MaterialInterface* ExampleScene::addMaterial(const std::string& name, const kx::Color& color) {
    surfaces.push_back(std::make_unique<LambertSurface>(name, color, 0.9f));
    materials.push_back(std::make_unique<kx::MaterialInterface>(name, surfaces.back().get(), nullptr, nullptr));
    // The pointer stays valid as more materials are added: a growing vector moves the unique_ptrs,
    // not the objects they own.
    return materials.back().get();
}

void ExampleScene::addMesh(const std::string& name, const std::vector<V3>& positions, const std::vector<V3>& normals,
                           const std::vector<uint32_t>& indices, kx::MaterialInterface* material) {
    // Each vertex is its own host vertex, so vertex bakes can export it.
    auto list = std::make_unique<kx::VertexList>(positions.size(), 1, positions.size());
    // Expects one normal per position. The UVs are the vertex's x and z, so the tangents are the x
    // and z axes; on a face standing upright they collapse to a line.
    for (size_t i = 0; i < positions.size(); ++i) {
        list->setVertex(i, positions[i], normals[i]);
        list->setSourceVertex(i, static_cast<int32_t>(i));
        list->setUVTangent(i, 0, kx::Vec2<float>(positions[i].x, positions[i].z), V3(1, 0, 0), V3(0, 0, 1));
    }
    // Hits face their normals the way the corners wind: wind every triangle
    // so that its face agrees with its vertex normals.
    std::vector<uint32_t> wound(indices);
    // Writing t + 2 < size rather than t < size - 2 keeps an empty index list from wrapping
    // around.
    for (size_t t = 0; t + 2 < wound.size(); t += 3) {
        const V3& a = positions[wound[t]];
        const V3 face = vec3Cross(positions[wound[t + 1]] - a, positions[wound[t + 2]] - a);
        const V3 normal = normals[wound[t]] + normals[wound[t + 1]] + normals[wound[t + 2]];
        // Only the sign matters, so neither vector is normalised. The floor's corners 0, 1, 2 give
        // a face of (0, -144, 0) against a normal sum of (0, 3, 0), hence a negative product and
        // the order 0, 2, 1. A triangle without area gives 0 and is left alone.
        if (face.dot(normal) < 0.0f) std::swap(wound[t + 1], wound[t + 2]);
    }
    const std::vector<kx::MaterialInterface*> perTriangle(wound.size() / 3, material);
    std::unique_ptr<kx::Shape> shape = kx::Shape::createTriangles(name, std::move(list), wound, perTriangle);
    // Taken before the move, because the instance still needs the address once the scene owns the
    // shape.
    kx::Shape* raw = shape.get();
    scene.addShape(std::move(shape));
    scene.addInstance(std::make_unique<kx::Instance>(name, kx::Mtx4<float>(), raw, nullptr, kx::RenderStats()), {},
                      2);
}

void ExampleScene::addFloor(kx::MaterialInterface* material) {
    const float h = 6.0f;
    addMesh("floor", {V3(-h, 0, -h), V3(h, 0, -h), V3(h, 0, h), V3(-h, 0, h)},
            {V3(0, 1, 0), V3(0, 1, 0), V3(0, 1, 0), V3(0, 1, 0)}, {0, 1, 2, 0, 2, 3}, material);
}

void ExampleScene::addCube(const V3& centre, float size, kx::MaterialInterface* material) {
    // Four corners per face, so every face keeps its own normal.
    const V3 axes[3] = {V3(1, 0, 0), V3(0, 1, 0), V3(0, 0, 1)};
    std::vector<V3> positions;
    std::vector<V3> normals;
    std::vector<uint32_t> indices;
    const float h = size * 0.5f;
    for (int axis = 0; axis < 3; ++axis) {
        for (float side : {-1.0f, 1.0f}) {
            const V3 n = axes[axis] * side;
            // The next two axes in cyclic order span the face, so u cross v is the positive axis.
            // The corners therefore wind outward for side 1 and inward for side -1, which addMesh
            // turns round.
            const V3 u = axes[(axis + 1) % 3];
            const V3 v = axes[(axis + 2) % 3];
            const auto first = static_cast<uint32_t>(positions.size());
            for (const auto& [a, b] : {std::pair(-1.0f, -1.0f), {1.0f, -1.0f}, {1.0f, 1.0f}, {-1.0f, 1.0f}}) {
                positions.push_back(centre + (n + u * a + v * b) * h);
                normals.push_back(n);
            }
            for (uint32_t k : {0u, 1u, 2u, 0u, 2u, 3u}) indices.push_back(first + k);
        }
    }
    addMesh("cube", positions, normals, indices, material);
}

void ExampleScene::addSphere(const V3& centre, float radius, kx::MaterialInterface* material) {
    constexpr uint32_t kRings = 24;
    constexpr uint32_t kSegments = 48;
    std::vector<V3> positions;
    std::vector<V3> normals;
    std::vector<uint32_t> indices;
    for (uint32_t ring = 0; ring <= kRings; ++ring) {
        const float theta = std::numbers::pi_v<float> * static_cast<float>(ring) / kRings;
        // Both loops include their end value, giving 25 x 49 vertices. The last column repeats the
        // first one's positions, so the quads need no wrap-around at the seam.
        for (uint32_t segment = 0; segment <= kSegments; ++segment) {
            const float phi = 2.0f * std::numbers::pi_v<float> * static_cast<float>(segment) / kSegments;
            const V3 n(std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi));
            positions.push_back(centre + n * radius);
            normals.push_back(n);
        }
    }
    for (uint32_t ring = 0; ring < kRings; ++ring) {
        for (uint32_t segment = 0; segment < kSegments; ++segment) {
            // A ring holds 49 vertices, so ring 1, segment 0 has a = 49 and b = 98, and its
            // triangles are 49, 98, 50 and 50, 98, 99. At the poles one triangle of each quad
            // shrinks to practically no area.
            const uint32_t a = ring * (kSegments + 1) + segment;
            const uint32_t b = a + kSegments + 1;
            for (uint32_t k : {a, b, a + 1, a + 1, b, b + 1}) indices.push_back(k);
        }
    }
    // The vertex colour bake in main.cpp looks the instance up by this name.
    addMesh("sphere", positions, normals, indices, material);
}

void ExampleScene::addPyramid(const V3& base, float size, kx::MaterialInterface* material) {
    const float h = size * 0.5f;
    const V3 apex = base + V3(0, size * 1.2f, 0);
    const V3 corners[4] = {base + V3(-h, 0, -h), base + V3(h, 0, -h), base + V3(h, 0, h), base + V3(-h, 0, h)};
    std::vector<V3> positions;
    std::vector<V3> normals;
    std::vector<uint32_t> indices;
    for (int side = 0; side < 4; ++side) {
        const V3& a = corners[side];
        const V3& b = corners[(side + 1) % 4];
        const V3 n = vec3Normalized(vec3Cross(b - a, apex - a));
        const auto first = static_cast<uint32_t>(positions.size());
        for (const V3& p : {a, b, apex}) {
            positions.push_back(p);
            normals.push_back(n);
        }
        for (uint32_t k : {0u, 1u, 2u}) indices.push_back(first + k);
    }
    addMesh("pyramid", positions, normals, indices, material);
}

void ExampleScene::addCamera(float aspect) {
    const V3 eye(0.0f, 2.6f, 7.5f);
    const V3 target(0.2f, 0.7f, 0.0f);
    const V3 back = vec3Normalized(eye - target);
    // Normalised because the cross product of two unit vectors is shorter than 1 unless they are
    // perpendicular; up needs no such step. A view straight up or down would make this product
    // zero.
    const V3 right = vec3Normalized(vec3Cross(V3(0, 1, 0), back));
    const V3 up = vec3Cross(back, right);
    // The camera looks along its local -z with +y up.
    const kx::Mtx4<float> cameraToWorld(right.x, up.x, back.x, eye.x, right.y, up.y, back.y, eye.y, right.z, up.z,
                                        back.z, eye.z, 0, 0, 0, 1);
    const float fovX = 0.8f;
    // The aspect divides the tangent, not the angle, since the image plane is flat: at 4:3 this
    // gives about 0.614, where 0.8 / aspect would give 0.6.
    const float fovY = 2.0f * std::atan(std::tan(fovX * 0.5f) / aspect);

    // A sky colour behind the scene for camera rays.
    background = std::make_unique<kx::ConstantEnvironmentShader>(kx::Color(0.45f, 0.6f, 0.85f, 1.0f), 1.0f, "sky");
    kx::CameraEnvironment environment;
    environment.shaders[kx::RayPrimary] = background.get();
    scene.addCamera(std::make_unique<kx::PerspectiveCamera>(cameraName(), cameraToWorld, environment, fovX, fovY,
                                                            kx::Vec2<float>(0, 0), kx::Camera::kDofNone, 0, 1.0f,
                                                            1.0f));
}

void setExampleRenderSettings(kx::AASettings& aa, kx::GISettings& gi) {
    // The rates are powers of four: 0 means 1 sample per pixel and 2 means 16.
    aa.minSampleRate.set(0);
    aa.maxSampleRate.set(2);
    aa.filter.set(kx::FilterGauss);
    gi.enableGI.set(true);
    gi.primaryIntegrator.set(kx::LightIntegratorFinalGather);
    gi.secondaryIntegrator.set(kx::LightIntegratorNone);
    gi.fgUseCache.set(kx::FinalGatherCacheIrradiance);
    gi.fgRays.set(128u);
}

bool renderExampleBeauty(ExampleScene& example, int width, int height, unsigned threads,
                         const kx::RenderServices& services, kx::RenderIOInterface& io, RunStatistics& statistics,
                         kx::Frame& frame, kx::FrameSettings& frameSettings) {
    // The camera's field of view was fixed from the aspect at construction, so width over height
    // should match it or the picture is stretched.
    frameSettings.resolution.set(kx::Vec2<int>(width, height));
    frameSettings.regionTopRight.set(kx::Vec2<int>(width, height));
    frameSettings.cameraName.set(ExampleScene::cameraName());
    frameSettings.renderThreads.set(threads);
    frameSettings.outputCorrection.colorCorrection.set(kx::ColorCorrectionSRGB);
    // The front-end gets only the addresses of these locals, so they are declared before it and
    // outlive the run.
    kx::AASettings aaSettings;
    kx::GISettings giSettings;
    setExampleRenderSettings(aaSettings, giSettings);
    kx::RenderPassTable outputs;
    if (!outputs.getPass("beauty")) return false;
    kx::HLRenderRender frontEnd({.scene = &example.getScene(),
                                 .frameSettings = &frameSettings,
                                 .aaSettings = &aaSettings,
                                 .giSettings = &giSettings,
                                 .outputs = &outputs,
                                 .io = &io,
                                 .statistics = &statistics,
                                 .services = services.services(),
                                 .integrators = services.integrators()});
    // Any result other than done counts as failure, and main then writes no image and skips the
    // bakes.
    return runRequest(frontEnd, frame, {}, {.firstOutputOnly = true}) == kx::kFrontEndDone;
}

} // namespace nimbal
