/*
 * Transfers the float arrays of a point cloud to the colour sets of meshes, one colour per
 * face-vertex and one set per four values. importVertexColors builds the octree when the method
 * searches, then runs a single Importer over the meshes in order. For each mesh the Importer
 * resolves the name to one DAG path, prepares the colour sets, finds values for each corner,
 * blends them with the old colours and writes the sets at the end. The direct method takes samples
 * in sequence and carries its position from mesh to mesh, so the mesh order matters and a stopping
 * failure ends the whole import.
 */
#include "plugin/bake/VertexColorImport.h"

#include "core/Log.h"
#include "frontend/interfaces/RenderIOInterface.h"
#include "plugin/bake/BakeFileNames.h"
#include "pointcloud/PointCloud.h"
#include "vexa/VexaHelpers.h"

#include <vexa/VCommands.h>
#include <vexa/VMesh.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kx {

namespace {

constexpr float kUnlimited = std::numeric_limits<float>::max();
// Greater than 1 so that a sample on the rim of the radius still has a positive weight, 1 - 1/1.1,
// about 0.09. Importer::match relies on that when it reads a positive weight sum as "something
// matched".
constexpr float kFilterFalloff = 1.1f;

// Goes both to the renderer's log and to the host's own error display.
void reportError(const std::string& text) {
    printMessage(ERROR, kChannelGeneral, "%s", text.c_str());
    VPxCommand::displayError(VString(text));
}

// The ERROR, the host's own text at DEBUG and the line naming the mesh.
void reportMeshFailure(const std::string& text, const VStatus& status, const std::string& mesh) {
    reportError(text);
    printMessage(DEBUG, kChannelGeneral, "%s", status.errorString().c_str());
    printMessage(ERROR, kChannelGeneral, "Import of vertex colors to mesh %s failed", mesh.c_str());
}

// For unit normals the result is 0 when they agree, 1 at a right angle and 2 when opposite. The
// lower bound absorbs dot products slightly above 1. A zero normal gives 1.
float normalError(const FloatArrayPointSample& sample, const Vec3<float>& normal) {
    return std::max(0.0f, 1.0f - (sample.normal.x * normal.x + sample.normal.y * normal.y + sample.normal.z * normal.z));
}

// Input and running result of one nearest search. `best` stays null when no sample passes both the
// radius and the normal limit; it points into the cloud and owns nothing.
struct NearestSampleQuery {
    Vec3<float> point;
    Vec3<float> normal;
    float maxNormalError;
    float bestScore = kUnlimited;
    const FloatArrayPointSample* best = nullptr;
};

// The containing child first, then the others in cyclic order, each only
// while the point lies in its cell grown by the narrowing radius.
void findNearestSample(const PointOctreeNode& cell, NearestSampleQuery& query, float& radius) {
    if (!cell.isLeaf()) {
        const int first = cell.childIndexOf(query.point);
        // Descending into the point's own cell first tends to shrink `radius` early, and as it is
        // shared by reference, the reach tests below can then drop more of the other children.
        findNearestSample(cell.children[first], query, radius);
        for (int step = 1; step < 8; ++step) {
            const int k = (first + step) % 8;
            if (cell.childReaches(k, query.point, radius)) findNearestSample(cell.children[k], query, radius);
        }
        return;
    }
    for (size_t i = 0; i < cell.samples.size(); ++i) {
        const float d2 = (cell.positions[i] - query.point).lengthSquared();
        // With the unlimited radius the square overflows to infinity, so any finite distance
        // passes. The negated form also rejects a NaN distance.
        if (!(d2 < radius * radius)) continue;
        const auto* sample = static_cast<const FloatArrayPointSample*>(cell.samples[i]);
        const float e = normalError(*sample, query.normal);
        // The score adds the normal error to the squared distance. With a best of 0.1 + 4 = 4.1, a
        // sample at squared distance 1 and error 0.5 wins with 1.5.
        if (e < query.maxNormalError && e + d2 < query.bestScore) {
            query.bestScore = e + d2;
            query.best = sample;
            // Narrows the search to the distance of the accepted sample, so from here on only
            // strictly nearer samples are considered.
            radius = std::sqrt(d2);
        }
    }
}

// The first `count` values of `sample` into `buffer`, never more than it holds.
void copyValues(const FloatArrayPointSample& sample, std::vector<float>& buffer) {
    // A negative size counts as zero. Entries beyond the sample's own values keep what the buffer
    // held, which is 0 after the fill in Importer::match.
    const size_t n = std::min(buffer.size(), static_cast<size_t>(std::max(sample.size, 0)));
    std::copy_n(sample.values, n, buffer.begin());
}

// The object box's corners through the matrix; the diagonal of their box.
float worldDiagonal(const VBoundingBox& box, const VMatrix& m) {
    Vec3<float> lo(kUnlimited, kUnlimited, kUnlimited), hi(-kUnlimited, -kUnlimited, -kUnlimited);
    // The three bits of c pick minimum or maximum per axis: c = 5 takes maximum x, minimum y and
    // maximum z. All eight corners are needed because a rotation can make any of them the extreme
    // one.
    for (int c = 0; c < 8; ++c) {
        const double p[3] = {(c & 1 ? box.max() : box.min()).x, (c & 2 ? box.max() : box.min()).y,
                             (c & 4 ? box.max() : box.min()).z};
        float w[3];
        // Points are row vectors here: the translation is read from row 3 of the matrix.
        for (int j = 0; j < 3; ++j)
            w[j] = static_cast<float>(p[0] * m(0, j) + p[1] * m(1, j) + p[2] * m(2, j) + m(3, j));
        lo = Vec3<float>(std::min(lo.x, w[0]), std::min(lo.y, w[1]), std::min(lo.z, w[2]));
        hi = Vec3<float>(std::max(hi.x, w[0]), std::max(hi.y, w[1]), std::max(hi.z, w[2]));
    }
    return std::sqrt((hi - lo).lengthSquared());
}

float clampChannel(float v, float lo, float hi) {
    if (v > hi) return hi;
    // Written as a negation so that NaN, which fails both comparisons, becomes the lower bound
    // instead of reaching the mesh.
    if (!(v >= lo)) return lo;
    return v;
}

float blendChannel(float e, float m, uint32_t mode) {
    switch (mode) {
    case VertexColorReplace: return m;
    case VertexColorAdd: return e + m;
    case VertexColorSubtract: return e - m;
    case VertexColorMultiply: return e * m;
    // Division by a zero import gives 0 rather than infinity or NaN; otherwise 0.5 / 0.25 gives 2.
    case VertexColorDivide: return m == 0.0f ? 0.0f : e / m;
    case VertexColorAverage: return 0.5f * e + 0.5f * m;
    // VertexColorKeep ends here, as does any unknown mode: the existing value stays.
    default: return e;
    }
}

// One colour set of the mesh being imported: `existing` holds its colours before the import,
// `colors` the new ones, indexed by the running face-vertex number.
struct ColorSetTarget {
    std::string name; // empty when the set could not be made
    bool existed = false;
    VColorArray existing;
    VColorArray colors;
};

// Stop ends the import for the remaining meshes too; Done is also returned when single colour sets
// failed.
enum class MeshResult { Done, Stop };

// Holds what is shared by all meshes of one import. It keeps references to the cloud and the
// options, so both must outlive it.
class Importer {
public:
    // An array size of 0 is treated as 1, which keeps the subtraction from wrapping. The set count
    // rounds up: 4 values need 1 set, 5 need 2, 9 need 3.
    Importer(FloatArrayPointCloud& cloud, const VertexColorImportOptions& options)
        : cloud(cloud), options(options), length(std::max<uint32_t>(cloud.getArraySize(), 1)),
          setCount((length - 1) / 4 + 1), buffer(length, 0.0f) {}

    MeshResult importMesh(const std::string& name);

private:
    // The values standing for face-vertex (point, normal): the buffer for
    // the search methods, all zero when nothing matched (`found` false).
    const float* match(const Vec3<float>& point, const Vec3<float>& normal, float radius, bool& found);

    FloatArrayPointCloud& cloud;
    const VertexColorImportOptions& options;
    // Must stay declared before setCount and buffer, whose initialisers use it; members are
    // initialised in order of declaration.
    const uint32_t length;
    const uint32_t setCount;
    std::vector<float> buffer;
    // Must not be reset per mesh: after a first mesh of 60 face-vertices, the second one starts at
    // sample 60.
    size_t nextSample = 0; // the direct method's position, across meshes
};

// The returned pointer is to the shared buffer, so its values hold only until the next call.
const float* Importer::match(const Vec3<float>& point, const Vec3<float>& normal, float radius, bool& found) {
    // Clears the values of the previous corner; without this the filter would add to them, and an
    // unmatched corner would repeat its neighbour's colour.
    std::fill(buffer.begin(), buffer.end(), 0.0f);
    found = false;
    const PointOctree* octree = cloud.getOctree();
    if (!octree) return buffer.data();
    // Filtering averages all samples in the radius whose normal error is below the limit, then
    // divides by the weight sum. Inside the callback, `found` is the sample and hides the outer
    // flag of that name.
    if (options.method == VertexColorFiltering) {
        float weightSum = 0.0f;
        const float r2 = radius * radius;
        (void)cloud.collectInRadiusShared(point, radius, [&](PointSample* found) {
            const auto& sample = *static_cast<const FloatArrayPointSample*>(found);
            const float e = normalError(sample, normal);
            if (!(e < options.maxNormalError)) return;
            // The weight falls linearly with distance: 1 at the point, about 0.55 at half the
            // radius and about 0.09 at the rim.
            const float w = 1.0f - std::sqrt((sample.position - point).lengthSquared() / r2) / kFilterFalloff;
            weightSum += w;
            const size_t n = std::min(buffer.size(), static_cast<size_t>(std::max(sample.size, 0)));
            for (size_t k = 0; k < n; ++k) buffer[k] += w * sample.values[k];
        });
        found = weightSum > 0.0f;
        if (found)
            for (float& v : buffer) v /= weightSum;
        return buffer.data();
    }
    NearestSampleQuery query{point, normal, options.maxNormalError};
    // A copy, because the search narrows it.
    float searchRadius = radius;
    // The lock is held in shared mode while the octree is walked, since findNearestSample reads
    // the nodes directly.
    cloud.getLock().lockShared();
    findNearestSample(octree->getRoot(), query, searchRadius);
    cloud.getLock().unlockShared();
    found = query.best != nullptr;
    if (found) copyValues(*query.best, buffer);
    return buffer.data();
}

MeshResult Importer::importMesh(const std::string& name) {
    VStatus status;
    const VObject node = findNodeByName(name);
    VFnMesh mesh(node, &status);
    if (node.isNull() || status != VStatus::kSuccess) {
        // The node can be null although the status reports success; a failure code is put in so
        // that the logged host text describes an error.
        if (status == VStatus::kSuccess) status = VStatus(VStatus::kInvalidParameter);
        reportMeshFailure("Object is not a valid mesh", status, name);
        return MeshResult::Stop;
    }
    VDagPathArray paths;
    status = mesh.getAllPaths(paths);
    int instance = -1;
    VDagPath path;
    for (unsigned i = 0; status == VStatus::kSuccess && i < paths.length(); ++i) {
        // An instanced mesh has several paths. Only an exact partial or full path picks one, so a
        // bare name that matches none of them is reported as not unique.
        if (paths[i].partialPathName().str() == name || paths[i].fullPathName().str() == name) {
            path = paths[i];
            instance = static_cast<int>(paths[i].instanceNumber());
            break;
        }
    }
    // Binds the function set to the chosen path, so that the world-space queries below and the
    // colour sets refer to this instance.
    if (instance >= 0) status = mesh.setObject(path);
    if (instance < 0 || status != VStatus::kSuccess) {
        if (status == VStatus::kSuccess) status = VStatus(VStatus::kInvalidParameter);
        reportMeshFailure("Mesh path is not unique", status, name);
        return MeshResult::Stop;
    }
    const std::string fullName = path.fullPathName().str();
    const int faceVertices = mesh.numFaceVertices();

    // Colour sets, each with its colours as they were.
    std::string base = expandFileNameTemplate(options.colorSetTemplate, options.renderLayer, options.bakeLayer,
                                              options.renderPass, name);
    if (base.empty()) base = "importedColorSet";
    std::vector<ColorSetTarget> sets(setCount);
    for (uint32_t j = 0; j < setCount; ++j) {
        // A single set takes the plain name; several are numbered, so base "bake" with 5 values
        // gives "bake0" and "bake1".
        const std::string requested = setCount == 1 ? base : base + std::to_string(j);
        ColorSetTarget& set = sets[j];
        if (getOrCreateColorSet(mesh, options.overwriteColorSet, requested, instance, set.name, set.existed)) {
            set.colors.setLength(static_cast<unsigned>(faceVertices));
        } else {
            // The empty name marks the set as failed for the later loops. The other sets of the
            // mesh are still imported.
            set.name.clear();
            reportError("Failed to generate color set for mesh");
            printMessage(ERROR, kChannelGeneral, "Import of vertex colors to mesh %s failed", fullName.c_str());
        }
    }
    for (ColorSetTarget& set : sets) {
        if (set.name.empty()) continue;
        const VString setName(set.name);
        // A corner without a colour reads as "no colour".
        (void)mesh.getFaceVertexColors(set.existing, &setName, VColor(-1, -1, -1, -1));
    }

    // The matching of the method.
    VFloatPointArray points;
    VFloatVectorArray normals;
    float radius = options.searchRadius;
    if (options.method != VertexColorDirect) {
        (void)mesh.getPoints(points, VSpace::kWorld);
        (void)mesh.getNormals(normals, VSpace::kWorld);
        // Zero, negative and NaN radii all mean "choose one": filtering takes a tenth of the
        // mesh's world-space diagonal (about 0.17 for a unit cube), nearest searches without
        // limit.
        if (!(radius > 0.0f))
            radius = options.method == VertexColorFiltering
                         ? 0.1f * worldDiagonal(mesh.boundingBox(), path.inclusiveMatrix())
                         : kUnlimited;
    } else if (cloud.getSamples().size() < static_cast<size_t>(std::max(faceVertices, 0)) + nextSample) {
        reportError("Number of vertices mismatch during vertex color import");
        reportError("If the mesh vertices doesn't match the point cloud, import must be done using the import "
                    "method Nearest or Filtering (-importMethod 1 or 2)");
        printMessage(ERROR, kChannelGeneral, "Import of vertex colors to mesh %s failed", fullName.c_str());
        return MeshResult::Stop;
    }

    VItMeshPolygon polygons(path, VObject::kNullObj, &status);
    if (status != VStatus::kSuccess) {
        reportMeshFailure("VItMeshPolygon constructor failed", status, fullName);
        return MeshResult::Stop;
    }
    VIntArray faces, vertices;
    // Runs over the face-vertices of the whole mesh and is not restarted per polygon, so it stays
    // in step with `faces`, `vertices` and the colour arrays.
    int k = 0;
    int unmatched = 0;
    const std::vector<PointSample*>& samples = cloud.getSamples();
    for (; !polygons.isDone(); polygons.next()) {
        const int polygon = polygons.index();
        const unsigned corners = polygons.polygonVertexCount();
        for (unsigned c = 0; c < corners; ++c, ++k) {
            const int vertex = polygons.vertexIndex(static_cast<int>(c));
            const float* values = nullptr;
            int valueCount = static_cast<int>(length);
            if (options.method == VertexColorDirect) {
                // Each corner uses up exactly one sample, whatever its position. The values are
                // read in place, without going through the buffer.
                const auto* sample = static_cast<const FloatArrayPointSample*>(samples[nextSample++]);
                values = sample->values;
                valueCount = std::min(valueCount, std::max(sample->size, 0));
            } else {
                const VFloatPoint p = vertex >= 0 && static_cast<unsigned>(vertex) < points.length()
                                          ? points[static_cast<unsigned>(vertex)]
                                          : VFloatPoint();
                const int n = polygons.normalIndex(static_cast<int>(c));
                // Stays zero when the corner has no valid normal. Its normal error is then 1, so
                // it finds a sample only if the limit is above 1.
                Vec3<float> normal(0.0f, 0.0f, 0.0f);
                if (n >= 0 && static_cast<unsigned>(n) < normals.length()) {
                    const VVector& v = normals[static_cast<unsigned>(n)];
                    normal = Vec3<float>(static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z));
                }
                bool found = false;
                values = match(Vec3<float>(p.x, p.y, p.z), normal, radius, found);
                if (!found) ++unmatched;
            }
            for (uint32_t j = 0; j < setCount; ++j) {
                ColorSetTarget& set = sets[j];
                // Passes over sets that were never given a length because they could not be made,
                // and guards the write below.
                if (static_cast<unsigned>(k) >= set.colors.length()) continue;
                float channel[4] = {0.0f, 0.0f, 0.0f, 0.0f};
                for (int q = 0; q < 4; ++q) {
                    // Set j takes values 4j to 4j+3. With 6 values, set 1 gets values 4 and 5 in
                    // red and green, and 0 in blue and alpha.
                    const int at = static_cast<int>(4 * j) + q;
                    if (at < valueCount) channel[q] = values[at];
                }
                Color imported(channel[0] * options.rgbScale, channel[1] * options.rgbScale,
                               channel[2] * options.rgbScale, channel[3] * options.alphaScale);
                // Clamping applies to the scaled import, before blending, so the result can still
                // leave the range: adding 0.8 to an existing 1 gives 1.8.
                if (options.clamp) {
                    imported.r = clampChannel(imported.r, options.clampMin.r, options.clampMax.r);
                    imported.g = clampChannel(imported.g, options.clampMin.g, options.clampMax.g);
                    imported.b = clampChannel(imported.b, options.clampMin.b, options.clampMax.b);
                    if (options.importAlpha)
                        imported.a = clampChannel(imported.a, options.clampMin.a, options.clampMax.a);
                }
                Color existing(0.0f, 0.0f, 0.0f, 0.0f);
                int index = -1;
                const VString setName(set.name);
                // If the corner has no usable colour index, `existing` stays zero and the blend
                // works against black with zero alpha.
                if (mesh.getFaceVertexColorIndex(polygon, static_cast<int>(c), index, &setName) ==
                        VStatus::kSuccess &&
                    index >= 0 && static_cast<unsigned>(index) < set.existing.length()) {
                    const VColor& e = set.existing[static_cast<unsigned>(index)];
                    // The marker -1 set as default above means "no colour" and must not enter the
                    // blend, where Add would darken the corner by 1.
                    if (!(e.r == -1.0f && e.g == -1.0f && e.b == -1.0f)) existing = Color(e.r, e.g, e.b, e.a);
                }
                // Only a set that was there before has colours to blend with; a set just made
                // takes the imported colour directly.
                const Color blended =
                    set.existed ? blendColorRGBA(existing, imported, options.rgbBlend,
                                                 options.importAlpha ? options.alphaBlend : VertexColorKeep)
                                : imported;
                set.colors[static_cast<unsigned>(k)] = VColor(blended.r, blended.g, blended.b, blended.a);
            }
            faces.append(polygon);
            vertices.append(vertex);
        }
    }

    // Black corners look like a dark bake: say that they matched nothing.
    if (unmatched > 0) {
        const std::string text = std::to_string(unmatched) + " of " + std::to_string(k) + " face-vertices of mesh " +
                                 fullName + " found no sample within the search radius and normal error, " +
                                 "they import 0 (black)";
        printMessage(WARNING, kChannelGeneral, "%s", text.c_str());
        VPxCommand::displayWarning(VString(text));
    }
    for (const ColorSetTarget& set : sets) {
        // A set that could not be made was reported: there is nothing of it to write.
        if (set.name.empty()) continue;
        // The call that writes the colours takes no set name, so the set must be made current
        // first. A failure is reported and the next set is still tried.
        status = mesh.setCurrentColorSetName(VString(set.name));
        if (status == VStatus::kSuccess) status = mesh.setFaceVertexColors(set.colors, faces, vertices);
        if (status != VStatus::kSuccess) reportMeshFailure("setFaceVertexColors failed", status, fullName);
    }
    return MeshResult::Done;
}

} // namespace

// Uses one mode for all four channels; blendColorRGBA is built from two such calls.
Color blendColor(const Color& e, const Color& m, uint32_t mode) {
    return Color(blendChannel(e.r, m.r, mode), blendChannel(e.g, m.g, mode), blendChannel(e.b, m.b, mode),
                 blendChannel(e.a, m.a, mode));
}

Color blendColorRGBA(const Color& existing, const Color& imported, uint32_t rgbMode, uint32_t alphaMode) {
    // Blends everything with the RGB mode, then replaces alpha by the result of its own mode. With
    // Add for RGB and Keep for alpha, red 0.2 + 0.3 gives 0.5 and the old alpha stays.
    Color out = blendColor(existing, imported, rgbMode);
    out.a = blendColor(existing, imported, alphaMode).a;
    return out;
}

// Returns true with the name to write to in `actual`; `existed` tells the caller whether old
// colours are there to blend with. Without `overwrite` a new set is always requested.
bool getOrCreateColorSet(VFnMesh& mesh, bool overwrite, const std::string& requested, int instance,
                         std::string& actual, bool& existed) {
    VStringArray names;
    (void)mesh.getColorSetNames(names);
    const bool instanced = mesh.isInstanced(true);
    // Matches the requested name with a parenthesised suffix: for "bake" it accepts "bake(1)" but
    // not "bake2".
    const auto followedByParen = [&](const std::string& set) {
        return set.size() > requested.size() && set.compare(0, requested.size(), requested) == 0 &&
               set[requested.size()] == '(';
    };
    // Without instancing, an exact name is reused, while a suffixed one is deleted and then made
    // anew below. Whichever comes first in the list decides.
    if (overwrite && !instanced) {
        for (unsigned i = 0; i < names.length(); ++i) {
            const std::string set = names[i].str();
            if (set == requested) {
                actual = set;
                existed = true;
                return true;
            }
            if (followedByParen(set)) {
                (void)mesh.deleteColorSet(names[i]);
                break;
            }
        }
    } else if (overwrite) {
        for (unsigned i = 0; i < names.length(); ++i) {
            const std::string set = names[i].str();
            if (set != requested && !followedByParen(set)) continue;
            // On an instanced mesh a set shared between instances cannot hold colours for one of
            // them, so it is deleted and replaced by a per-instance set. The loop ends there, as
            // the list of names is out of date after a deletion.
            if (!mesh.isColorSetPerInstance(names[i])) {
                (void)mesh.deleteColorSet(names[i]);
                break;
            }
            VIntArray instances;
            (void)mesh.getAssociatedColorSetInstances(names[i], instances);
            // A per-instance set is reused only if it belongs to this instance; otherwise it is
            // left alone and the search goes on.
            for (unsigned k = 0; k < instances.length(); ++k) {
                if (instances[k] == instance) {
                    actual = set;
                    existed = true;
                    return true;
                }
            }
        }
    }
    VStatus status;
    const VString made = mesh.createColorSet(VString(requested), instanced, instanced ? instance : -1, &status);
    // The host's returned name is used, not the requested one, because the two may differ.
    actual = made.str();
    existed = false;
    return status == VStatus::kSuccess && !actual.empty();
}

void importVertexColors(FloatArrayPointCloud& cloud, const std::vector<std::string>& meshes,
                        const VertexColorImportOptions& options, RenderIOInterface* progress) {
    if (progress) {
        progress->setLabel("Assigning vertex colors...");
        progress->beginProgress();
    }
    // The search methods need the octree before the first mesh, and one build serves them all.
    // Without it Importer::match returns zeros for each corner.
    if (options.method != VertexColorDirect) cloud.buildOctree();
    // One importer for all meshes, so that the direct method's sample position carries over.
    Importer importer(cloud, options);
    for (size_t i = 0; i < meshes.size(); ++i) {
        if (progress) progress->setProgress(static_cast<float>(i) / static_cast<float>(meshes.size()));
        // Leaves only the loop, so the progress display below is still completed and closed.
        if (importer.importMesh(meshes[i]) == MeshResult::Stop) break;
    }
    if (progress) {
        progress->setProgress(1.0f);
        progress->endProgress();
    }
}

} // namespace kx
