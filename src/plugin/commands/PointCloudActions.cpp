// The point-cloud command's file actions: create from meshes, merge, info
// and the shape's rebuild.
#include "plugin/commands/PointCloudCommand.h"

#include "core/Log.h"
#include "gi/IrradianceCache.h"
#include "plugin/NodeTypeIds.h"
#include "plugin/PointCloudClasses.h"
#include "plugin/nodes/PointCloudShape.h"
#include "pointcloud/PointCloud.h"
#include "pointcloud/PointCloudFile.h"
#include "pointcloud/PointSample.h"
#include "vexa/VexaHelpers.h"

#include <vexa/VGlobal.h>
#include <vexa/VMesh.h>
#include <vexa/VSelection.h>

#include <cmath>
#include <iostream>
#include <sstream>

namespace kx {

namespace {

// Unit length, or zero for a vector of no length.
Vec3<float> normalized(float x, float y, float z) {
    // Despite its name, l holds the squared length. For (0, 3, 4) it is 25, k becomes 1 / 5 = 0.2
    // and the result is (0, 0.6, 0.8).
    const float l = x * x + y * y + z * z;
    // Written as a negated "greater than" so that a NaN component also ends here: a comparison
    // with NaN is false, and the caller gets the zero vector instead of a NaN normal.
    if (!(l > 0.0f)) return Vec3<float>(0.0f, 0.0f, 0.0f);
    const float k = 1.0f / std::sqrt(l);
    return Vec3<float>(x * k, y * k, z * k);
}

// A new sample of the cloud's type at `position`; irradiance samples get
// their normal and nothing gathered yet, dough samples their number and
// normal.
void insertSample(PointCloud& cloud, const Vec3<float>& position, const Vec3<float>& normal, int32_t index) {
    // The cloud's own factory picks the concrete sample class, so the fill code below can serve
    // irradiance and dough clouds alike. When the factory gives no sample, the cloud is left as it
    // was.
    PointSample* sample = cloud.getSampleFactory().createSample();
    if (!sample) return;
    sample->position = position;
    // The casts find out which fields the sample has beyond its position. A sample of neither
    // class goes into the cloud with just the position set.
    if (auto* irradiance = dynamic_cast<IrradianceSample*>(sample)) {
        irradiance->normal = normal;
        irradiance->irradiance = Vec3<float>(0.0f, 0.0f, 0.0f);
        irradiance->rgrad = Vec3<float>(0.0f, 0.0f, 0.0f);
        irradiance->tgrad = Vec3<float>(0.0f, 0.0f, 0.0f);
        irradiance->radius = 0.0f;
        irradiance->depth = 0;
        irradiance->occlusion = 0.0f;
        irradiance->groupid = 0;
    } else if (auto* dough = dynamic_cast<DoughPointSample*>(sample)) {
        dough->index = index;
        dough->normal = normal;
    }
    // Inserted last, once the fields are filled in. The raw pointer is handed to the cloud and not
    // touched here again, so this function has nothing to delete.
    cloud.insert(sample);
}

} // namespace

// Used both by createClouds and, through loadBakeInput, by the bake for shape targets, so a change
// here alters the files written and the points baked. Samples are added to whatever the cloud
// already holds; both callers pass a new one.
void kxrPointCloudBakeCmd::fillCloudFromMesh(const VFnMesh& mesh, PointCloud& cloud) const {
    VDagPath path;
    (void)mesh.getPath(path);
    // The points below are read in object space, so this matrix is what places them in the world.
    // Reading them in world space as well would apply the transform twice.
    cloud.setObjectToWorldMatrix(toMtx4(path.inclusiveMatrix()));
    if (polygonCorners) {
        // Counts on across polygons, so the numbers stay unique in the cloud. A cube of 6 quads
        // gives 24 samples numbered 0 to 23, with a shared vertex sampled once for each polygon
        // that uses it; vertex mode gives 8, numbered 0 to 7.
        int32_t corner = 0;
        for (VItMeshPolygon polygon(path); !polygon.isDone(); polygon.next()) {
            VPointArray points;
            VFloatVectorArray normals;
            (void)polygon.getPoints(points, VSpace::kObject);
            (void)polygon.getNormals(normals, VSpace::kObject);
            for (unsigned k = 0; k < points.length(); ++k) {
                // The two lists come from separate calls whose status is dropped. A corner past
                // the end of the normals takes a default vector instead of reading out of range.
                const VVector n = k < normals.length() ? normals[k] : VVector();
                insertSample(cloud, toVec3(points[k]),
                             normalized(static_cast<float>(n.x), static_cast<float>(n.y), static_cast<float>(n.z)),
                             corner++);
            }
        }
        // Ends corner mode here; going on would add the vertices a second time.
        return;
    }
    VFloatPointArray points;
    (void)mesh.getPoints(points, VSpace::kObject);
    for (unsigned i = 0; i < points.length(); ++i) {
        // Declared inside the loop so that a vertex does not start with the normal of the one
        // before it.
        VVector n;
        (void)mesh.getVertexNormal(static_cast<int>(i), false, n, VSpace::kObject);
        insertSample(cloud, Vec3<float>(points[i].x, points[i].y, points[i].z),
                     normalized(static_cast<float>(n.x), static_cast<float>(n.y), static_cast<float>(n.z)),
                     static_cast<int32_t>(i));
    }
}

// Handles one target at a time: find the node, step down to its mesh, sample it, write the file.
// Targets that cannot be sampled are skipped, a failed write is remembered, and an unsupported
// type ends the action at once.
VStatus kxrPointCloudBakeCmd::createClouds() {
    bool writeFailed = false;
    bool sampled = false;
    for (int32_t t = 0; t < pointCloudBake.targets.size(); ++t) {
        const PCBakeTargetBase& target = pointCloudBake.targets.typedAt(t);
        // The directory is either empty or ends in '/', which readArguments sees to, so joining
        // needs no separator.
        const std::string path = directory + target.outputFile.get();
        std::unique_ptr<PointCloud> cloud;
        if (createType == PointSampleTypeIrradiancePoint)
            cloud = std::make_unique<IrradianceCache>();
        else if (createType == PointSampleTypeDoughPoint)
            cloud = std::make_unique<DoughPointCloud>();
        // Returns instead of skipping because the type is one setting for the whole command: the
        // next target would meet the same refusal.
        if (!cloud) {
            printMessage(ERROR, kChannelGeneral, "Unsupported point type for create action");
            return VStatus::kFailure;
        }
        const std::string& input = target.input.get();
        const VObject node = findNodeByName(input);
        // A missing shape is skipped with a warning and does not by itself fail the action; the
        // check after the loop decides whether anything was sampled.
        if (node.isNull()) {
            printMessage(WARNING, kChannelGeneral, "Shape %s not found (ignored)", input.c_str());
            continue;
        }
        VDagPath meshPath;
        (void)VFnDagNode(node).getPath(meshPath);
        // A transform stands for its shape, as in the bake commands.
        if (meshPath.hasFn(VFn::kTransform)) (void)meshPath.extendToShape();
        // Tested after the step from transform to shape, so a transform above a mesh passes while
        // a camera or a curve is skipped.
        if (!meshPath.hasFn(VFn::kMesh)) {
            printMessage(ERROR, kChannelGeneral, "%s is not a supported geometry type (ignored)", input.c_str());
            continue;
        }
        fillCloudFromMesh(VFnMesh(meshPath), *cloud);
        // A mesh without points gives 0 here. No file is written for it, and it does not count
        // towards sampled.
        const size_t samples = cloud->getSampleCount();
        // Set before the write is tried, so a target that was sampled but could not be saved is
        // reported as a write error and not as a lack of samples.
        sampled = sampled || samples > 0;
        // A file that cannot be written fails the action once the other
        // targets are done.
        if (samples > 0 && !writePointCloudFile(path, *cloud)) {
            printMessage(ERROR, kChannelGeneral, "Error writing to file %s", path.c_str());
            writeFailed = true;
            continue;
        }
        const std::string report = "Generated point cloud, " + std::to_string(samples) + " samples. Done.";
        VPxCommand::displayInfo(VString(report));
        printMessage(INFO, kChannelGeneral, "%s", report.c_str());
    }
    // Targets that are all skipped or empty leave nothing for the bake
    // that would read the files.
    if (!sampled && !writeFailed) {
        printMessage(ERROR, kChannelGeneral, "No point cloud created: no target gave a sample");
        return VStatus::kFailure;
    }
    // A failure here also keeps redoIt from starting the later actions, such as a bake asked for
    // in the same call.
    return writeFailed ? VStatus::kFailure : VStatus::kSuccess;
}

// Opens the file in two steps: the header alone tells which cloud class to make, then the samples
// are read into that cloud. The caller owns the result.
std::unique_ptr<PointCloud> kxrPointCloudBakeCmd::loadCloud(const std::string& path) {
    PointCloudFileHeader header;
    if (!readPointCloudHeader(path, header)) return nullptr;
    std::unique_ptr<PointCloud> cloud = makeCloudForHeader(header, true);
    if (!cloud) {
        printMessage(ERROR, kChannelGeneral, "Unsupported point sample type found in file %s", path.c_str());
        return nullptr;
    }
    if (!readPointCloudFile(path, *cloud)) return nullptr;
    cloud->padBounds();
    return cloud;
}

// The first target is both the base of the result and the judge of its type. With A dough, B
// irradiance and C dough, B is reported and left out, and the written file holds the samples of A
// and C.
VStatus kxrPointCloudBakeCmd::mergeClouds() {
    if (pointCloudBake.targets.size() == 0) {
        printMessage(ERROR, kChannelGeneral, "Nothing to merge!");
        return VStatus::kFailure;
    }
    // The first file is compulsory: without it there is no type to compare with and no cloud to
    // add to, so failing to load it ends the merge. Later files that fail are passed over.
    const std::string& first = pointCloudBake.targets.typedAt(0).input.get();
    std::unique_ptr<PointCloud> merged = loadCloud(first);
    if (!merged) {
        printMessage(ERROR, kChannelGeneral, "Unable to load point cloud file %s", first.c_str());
        return VStatus::kFailure;
    }
    const int32_t type = merged->getSampleFactory().getTypeId();
    for (int32_t t = 1; t < pointCloudBake.targets.size(); ++t) {
        const std::string& input = pointCloudBake.targets.typedAt(t).input.get();
        // A later target with no name is skipped without a message.
        if (input.empty()) continue;
        const std::unique_ptr<PointCloud> other = loadCloud(input);
        if (!other) {
            printMessage(ERROR, kChannelGeneral, "Unable to load point cloud file %s", input.c_str());
            continue;
        }
        if (other->getSampleFactory().getTypeId() == type) {
            // Copies are needed because the other cloud is destroyed at the end of this loop step,
            // while the merged one lives on until it is written.
            merged->insertCopies(other->getSamples());
        } else {
            printMessage(ERROR, kChannelGeneral, "Point cloud types mismatch in files %s %s", first.c_str(),
                         input.c_str());
            printMessage(ERROR, kChannelGeneral, "File %s will be ignored", input.c_str());
        }
    }
    // The template as it stands: one file has no per-target tokens.
    const std::string path = directory + outputFile;
    if (!writePointCloudFile(path, *merged)) {
        printMessage(ERROR, kChannelGeneral, "Unable to write point cloud file %s", path.c_str());
        return VStatus::kFailure;
    }
    // Inputs left out above do not change the status; writing the combined file is what counts.
    return VStatus::kSuccess;
}

// Reads headers and no samples, so large files cost little. The first unreadable header ends the
// action: targets before it have been printed, those after it are not looked at.
VStatus kxrPointCloudBakeCmd::printCloudInfo() {
    for (int32_t t = 0; t < pointCloudBake.targets.size(); ++t) {
        const std::string& input = pointCloudBake.targets.typedAt(t).input.get();
        PointCloudFileHeader header;
        if (!readPointCloudHeader(input, header)) {
            printMessage(ERROR, kChannelGeneral, "Error reading header in file %s", input.c_str());
            return VStatus::kFailure;
        }
        // The texts come from the file: read no further than their 32 bytes.
        std::ostringstream report;
        const float* lo = header.boundingBoxMinCorner;
        const float* hi = header.boundingBoxMaxCorner;
        report << "\n"
               << "Point cloud info (" << input << ") : \n"
               << "Description : " << pointCloudText(header.description) << "\n"
               << "Type Name   : " << pointCloudText(header.type) << "\n"
               << "Type Id     : " << header.typeId << "\n"
               << "Compression : " << header.compression << "\n"
               << "Lower Bound : " << lo[0] << " " << lo[1] << " " << lo[2] << "\n"
               << "Upper Bound : " << hi[0] << " " << hi[1] << " " << hi[2] << "\n"
               << "Point Size  : " << header.pointSize << "\n"
               << "Point Count : " << header.numPoints << "\n";
        std::cout << report.str() << "\n" << std::flush;
        VGlobal::displayInfo(VString(report.str()));
    }
    return VStatus::kSuccess;
}

// Works on the first target and ignores further ones. There must be one, since the list is read
// without a check; readArguments refuses a rebuild with no targets.
VStatus kxrPointCloudBakeCmd::rebuildShape() {
    VSelectionList list;
    (void)list.add(VString(pointCloudBake.targets.typedAt(0).input.get()));
    // The status of the add was dropped, so this test stands in for it: a name that gave no entry,
    // or more than one, is refused before a node is fetched.
    if (list.length() != 1) return VStatus::kFailure;
    VObject node;
    if (VStatus status = list.getDependNode(0, node); !status) return status;
    VStatus status;
    const VFnDependencyNode fn(node, &status);
    if (!status) {
        status.perror("kxrPointCloudShape");
        return status;
    }
    // The type id is compared before userNode is called, so a node of another type gives null here
    // and takes the same error path as a failed cast.
    auto* shape = fn.typeId() == nodetypes::kxrPointCloudShape
                      ? dynamic_cast<nodes::kxrPointCloudShape*>(fn.userNode())
                      : nullptr;
    if (!shape) {
        status = VStatus(VStatus::kInvalidParameter);
        status.perror("kxrPointCloudShape");
        return status;
    }
    shape->rebuildFromFile();
    shape->applyCloudTransform();
    return VStatus::kSuccess;
}

} // namespace kx
