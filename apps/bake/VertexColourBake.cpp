/*
 * Bakes the beauty pass of one object into points at its vertices, then writes those points with
 * the object's triangles as a coloured PLY mesh. The bake sets up the settings and a front-end on
 * the stack, runs it, and copies the result into the caller's cloud from a callback. The writer
 * takes that cloud, translates triangle corners from vertex-list rows to host vertices, and builds
 * the file under a staged path that is committed after a clean close. The two halves meet in the
 * cloud's order: sample j must be host vertex j.
 */
#include "VertexColourBake.h"
#include "QuietProgress.h"

#include "config/FrameSettings.h"
#include "config/SurfaceTransferSettings.h"
#include "config/VertexBakeSettings.h"
#include "core/Log.h"
#include "frontend/HLVertexTransferRender.h"
#include "frontend/interfaces/RenderIOInterface.h"
#include "core/StagedFile.h"
#include "pointcloud/PointCloud.h"
#include "pointcloud/PointSample.h"
#include "scene/Instance.h"
#include "scene/Shape.h"
#include "scene/TrianglePrimitive.h"
#include "scene/VertexList.h"
#include "shading/RenderPassTable.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace nimbal {

namespace {

// Clamps to [0, 1], applies the sRGB curve (linear near black, a power above) and rounds to the
// nearest integer. Linear 0.5 encodes to about 0.7354 and gives 188; 2.0 is clamped and gives 255.
int toSRGB8(float linear) {
    const float c = std::clamp(linear, 0.0f, 1.0f);
    const float encoded = c <= 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
    return static_cast<int>(std::lround(encoded * 255.0f));
}

// Appends the baked points of `from` to `to` (of the same array size).
bool copyPoints(const kx::FloatArrayPointCloud& from, kx::FloatArrayPointCloud& to) {
    if (from.getArraySize() != to.getArraySize()) return false;
    for (const kx::PointSample* s : from.getSamples()) {
        const auto& p = static_cast<const kx::FloatArrayPointSample&>(*s);
        // The index goes along with the point. A failure here returns at once and leaves the
        // points already added in `to`.
        if (!to.addPoint(p.position, p.index, p.normal, p.values)) return false;
    }
    return true;
}

} // namespace

kx::FrontEndStatus bakeVertexColours(kx::Scene& scene, const VertexColourBakeRequest& request,
                                     const kx::RunServices& services, kx::FloatArrayPointCloud& cloud) {
    kx::FrameSettings frameSettings;
    frameSettings.cameraName.set(request.cameraName);
    frameSettings.renderThreads.set(request.threads);
    kx::VertexBakeSettings vertexSettings;
    vertexSettings.vertexBakeSamplingOptions.Type.set(kx::VertexSamplingPerVertex);
    kx::SurfaceTransferSettings transferSettings;
    // Built from the inside out: the entry is filled before it joins the texture, and the texture
    // before it joins the settings.
    kx::SurfaceTransferTarget entry;
    entry.target.set(request.target);
    entry.name.set(request.target);
    kx::SurfaceTransferTexture texture;
    texture.textureName.set(request.target);
    texture.targetSurfaces.addClone(entry);
    transferSettings.targets.addClone(texture);

    // The front-end is given the addresses of these locals, so they are declared before it and
    // outlive the run.
    QuietProgress io;
    kx::RenderPassTable outputs;
    // A table without a beauty pass ends the bake before anything is rendered.
    if (!outputs.getPass("beauty")) return kx::kFrontEndError;
    kx::HLVertexTransferRender frontEnd({.scene = &scene,
                                         .frameSettings = &frameSettings,
                                         .outputs = &outputs,
                                         .io = &io,
                                         .statistics = request.statistics,
                                         .services = services},
                                        vertexSettings, transferSettings);
    // Set by the callback, to tell a run that delivered a cloud from one that merely ended well.
    bool baked = false;
    const kx::FrontEndStatus status = runRequest(
        frontEnd, [&](const kx::RenderPass&, const std::string&, kx::FloatArrayPointCloud& result) {
            baked = true;
            // A failed copy, such as a caller's cloud of another array size, is returned to the
            // run as an error.
            return copyPoints(result, cloud) ? kx::kFrontEndDone : kx::kFrontEndError;
        });
    // Done without a callback means nothing reached `cloud`, so the caller gets an error instead
    // of an empty success.
    if (status == kx::kFrontEndDone && !baked) return kx::kFrontEndError;
    return status;
}

bool writeColouredPly(const std::string& path, const kx::FloatArrayPointCloud& cloud, const kx::Instance& instance) {
    const kx::VertexList* list = instance.shape ? instance.shape->vertexList.get() : nullptr;
    const std::vector<kx::PointSample*>& samples = cloud.getSamples();
    // The null test comes first because the others read the list. Three values per point suffice,
    // as the colours use values[0] to values[2]; a fourth is ignored.
    if (!list || list->getSourceMapLength() != samples.size() || cloud.getArraySize() < 3) {
        printMessage(kx::ERROR, kx::kChannelGeneral, "The baked vertices do not match %s; %s not written",
                     instance.getName().c_str(), path.c_str());
        return false;
    }
    // Each list row's host vertex, for the faces.
    std::vector<int64_t> hostOf(list->getVertexCount(), -1);
    // The source map leads from host vertex to list row; this inverts it and keeps the first host
    // vertex of a shared row. A map of {0, 1, 0} gives hostOf = {0, 1}: host vertex 2 is still
    // written as a vertex, but no face refers to it.
    for (uint64_t j = 0; j < list->getSourceMapLength(); ++j) {
        const int32_t row = list->getSourceVertex(j);
        if (row >= 0 && static_cast<uint64_t>(row) < hostOf.size() && hostOf[static_cast<size_t>(row)] < 0)
            hostOf[static_cast<size_t>(row)] = static_cast<int64_t>(j);
    }
    std::vector<std::array<int64_t, 3>> faces;
    for (const kx::Triangle& t : instance.shape->triangles) {
        const std::array<int64_t, 3> f{hostOf[t.indices[0]], hostOf[t.indices[1]], hostOf[t.indices[2]]};
        // Rows that no host vertex maps to are still -1, and a triangle touching one is dropped.
        // The faces are gathered before writing because the header states their count.
        if (f[0] >= 0 && f[1] >= 0 && f[2] >= 0) faces.push_back(f);
    }

    // Written out of sight and moved into place when whole, so that a full
    // disk or a killed run never leaves a cut mesh or empties a good one.
    kx::StagedFile staged(path);
    std::FILE* file = std::fopen(staged.path().c_str(), "w");
    if (!file) {
        printMessage(kx::ERROR, kx::kChannelGeneral, "Cannot open %s for writing", path.c_str());
        return false;
    }
    bool ok = std::fprintf(file,
                           "ply\nformat ascii 1.0\ncomment baked vertex colours of %s\nelement vertex %zu\n"
                           "property float x\nproperty float y\nproperty float z\n"
                           "property float nx\nproperty float ny\nproperty float nz\n"
                           "property uchar red\nproperty uchar green\nproperty uchar blue\n"
                           "element face %zu\nproperty list uchar int vertex_indices\nend_header\n",
                           instance.getName().c_str(), samples.size(), faces.size()) > 0;
    // Faces refer to vertices by their place in the file, so samples are written in cloud order
    // and none may be skipped.
    for (const kx::PointSample* s : samples) {
        const auto& p = static_cast<const kx::FloatArrayPointSample&>(*s);
        // Once a write has failed, `ok` stops the later ones, but the loops still run through to
        // the close.
        ok = ok && std::fprintf(file, "%g %g %g %g %g %g %d %d %d\n", p.position.x, p.position.y, p.position.z,
                                p.normal.x, p.normal.y, p.normal.z, toSRGB8(p.values[0]), toSRGB8(p.values[1]),
                                toSRGB8(p.values[2])) > 0;
    }
    for (const std::array<int64_t, 3>& f : faces)
        ok = ok && std::fprintf(file, "3 %lld %lld %lld\n", static_cast<long long>(f[0]), static_cast<long long>(f[1]),
                                static_cast<long long>(f[2])) > 0;
    // fclose stands on the left so that the file is closed even after a failed write. Its result
    // counts too, since buffered data may fail to reach the disk only now.
    ok = (std::fclose(file) == 0) && ok;
    // Commits only after a successful close, so a partly written file is not moved to `path`.
    ok = ok && staged.commit();
    if (!ok) printMessage(kx::ERROR, kx::kChannelGeneral, "Could not write %s", path.c_str());
    return ok;
}

} // namespace nimbal
