/*
 * Keeps one point cloud in step with the file named by the node's inputFile and answers
 * bounding-box and transform questions from it. ensureLoaded leads to rebuildFromFile, which tries
 * the path-tracer cache reader first and the general point cloud reader second, then writes what
 * it found back to the node's plugs. The cloud and the recorded display list are the shared state:
 * a reload drops both, so that no old list is drawn for a new cloud. The OpenGL work here is
 * limited to deleting that list, which needs a view whose GL can be entered.
 */
#include "plugin/nodes/PointCloudShape.h"

#include "photon/PathTracerCache.h"
#include "photon/PathTracerPointCloud.h"
#include "plugin/PointCloudClasses.h"
#include "plugin/nodes/AttributeRows.h"
#include "pointcloud/PointCloud.h"
#include "pointcloud/PointCloudFile.h"
#include "pointcloud/PointSample.h"
#include "vexa/VexaHelpers.h"

#include <vexa/VGlobal.h>

#include <GL/gl.h>

#include <cstdio>
#include <cstring>
#include <new>

namespace kx::nodes {

namespace {

using namespace rows;

// The stored values start at 1, so the default of 1 in kRows is Object Space, not the second
// entry.
constexpr EnumField kCoordSysFields[] = {{"Object Space", 1}, {"World Space", 2}};
// rebuildFromFile writes the sample type id of the loaded cloud into pointCloudType, so these
// numbers have to agree with the PointSampleType ids.
constexpr EnumField kPointCloudTypeFields[] = {
    {"None", 0},  {"Motion Vector", 1}, {"Irradiance", 2},  {"Occlusion", 3},  {"Photon", 4},     {"SSS", 5},
    {"Dough", 6}, {"Float Array", 7},   {"RGB Array", 8},   {"PathTracer", 9}, {"Radiance", 10},
};
constexpr EnumField kInterpretationFields[] = {
    {"FLOATARRAY_NONE", 0},     {"FLOATARRAY_COLOR_MONO", 1}, {"FLOATARRAY_COLOR_RGB", 2},
    {"FLOATARRAY_COLOR_RGBA", 3}, {"FLOATARRAY_SH_MONO", 4},  {"FLOATARRAY_SH_RGB", 5},
    {"FLOATARRAY_SH_RGBA", 6},
};

// Limits read as hard minimum, hard maximum, soft minimum, soft maximum. pointSize, for example,
// accepts 1 to 1000000 while its slider spans 1 to 10.
constexpr AttributeRow kRows[] = {
    in(E("coordSys", "cs", 1, kCoordSysFields)),
    in(E("pointCloudType", "pct", 0, kPointCloudTypeFields)),
    in(E("faInterpretation", "ip", 0, kInterpretationFields)),
    kVersion,
    in(F("pointSize", "ps", 1.0f, {1, 1000000, 1, 10})),
    in(F("normalLength", "nl", 0.0f, {0, 1000000, 0, 10})),
    in(F("directionLength", "dl", 0.0f, {0, 1000000, 0, 10})),
    in(C("color", "col", 1.0f, 1.0f, 0.0f)),
    in(B("usePointColors", "upc", false)),
    in(I("depth", "dpt", 0, {0, 100, 0, 5})),
    // The soft maximum is the float 2.2 as the host widens it.
    in(F("displayGamma", "dg", 1.0f, {1, 10000, 1, double(2.2f)})),
    in(F("displaceAlongNormal", "dan", 0.0f, {-100000, 100000, -1, 1})),
    in(S("inputFile", "if", "")),
    in(I("faArraySize", "fas", 0)),
    in(B("shVisualizeAsSpheres", "svs", false)),
};
// Adding or removing a row means changing kAttributeCount too, since that constant also sizes
// handles.
static_assert(std::size(kRows) == kxrPointCloudShape::kAttributeCount);

// A line on standard error, at once: the shape reports there.
void report(const std::string& text) {
    // fputs adds no newline, so callers end their text with one.
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

} // namespace

// Static, so all shapes share one set of handles, filled when initialize runs for the node type.
std::array<VObject, kxrPointCloudShape::kAttributeCount> kxrPointCloudShape::handles;

// When memory runs out this returns null instead of throwing into the host.
void* kxrPointCloudShape::creator() { return new (std::nothrow) kxrPointCloudShape; }

VStatus kxrPointCloudShape::initialize() { return initializeAttributes(kRows, handles); }

std::span<const AttributeRow> kxrPointCloudShape::attributes() { return kRows; }

kxrPointCloudShape::~kxrPointCloudShape() {
    pointCloud.reset();
    deleteDisplayList();
}

void kxrPointCloudShape::postConstructor() { setRenderable(false); }

VStatus kxrPointCloudShape::compute(const VPlug& /*plug*/, VDataBlock& /*block*/) { return VStatus::kSuccess; }

VBoundingBox kxrPointCloudShape::boundingBox() const {
    if (!pointCloud) return VBoundingBox(VPoint(0, 0, 0), VPoint(0, 0, 0));
    // The bounds are copied under the shared lock, so a writer holding it exclusively cannot
    // change them halfway; the conversion for the host then works on the copy, after the unlock.
    pointCloud->getLock().lockShared();
    const BBox bounds = pointCloud->getBounds();
    pointCloud->getLock().unlockShared();
    return VBoundingBox(VPoint(bounds.min.x, bounds.min.y, bounds.min.z),
                        VPoint(bounds.max.x, bounds.max.y, bounds.max.z));
}

void kxrPointCloudShape::deleteDisplayList() {
    // The list lives in the view's context, which need not be current when
    // the shape reloads or goes away: delete it inside the view's GL.
    if (displayList >= 0) {
        VStatus status;
        V3dView view = V3dView::active3dView(&status);
        if (status && view.beginGL()) {
            glDeleteLists(static_cast<GLuint>(displayList), 1);
            (void)view.endGL();
        }
    }
    // -1 is the mark for no list, because 0 and above count as list ids in the test above.
    displayList = -1;
    displayStamp = 0.0f;
}

int kxrPointCloudShape::getDisplayList(float& stamp) const {
    stamp = displayStamp;
    return displayList;
}

void kxrPointCloudShape::setDisplayList(int id, float stamp) {
    // Must come before the assignments: it deletes whatever id is stored and resets both fields,
    // so called later it would destroy the new list. The id passed in must therefore differ from
    // the one already held.
    deleteDisplayList();
    displayList = id;
    displayStamp = stamp;
}

void kxrPointCloudShape::ensureLoaded() {
    if (loaded) return;
    rebuildFromFile();
    // Set whatever the outcome, so an unreadable file is not tried again at each call; a further
    // attempt takes a direct call to rebuildFromFile.
    loaded = true;
}

void kxrPointCloudShape::rebuildFromFile() {
    // Comes before the test for an empty name, so the list goes even when the current cloud stays.
    deleteDisplayList();
    const VFnDependencyNode node(thisVObject());
    const std::string value = getStringPlugValue(node, "inputFile", "").str();
    if (value.empty()) return;
    VFileObject file;
    (void)file.setRawFullName(VString(value));
    const std::string path = file.resolvedFullName().str();
    report("Rebuilding point cloud from file " + path + "\n");
    // From here on the old cloud is gone, and an early return below leaves the shape without one.
    pointCloud.reset();
    // Zero is right for sample types without an array; the two array types overwrite it below.
    setIntPlugValue(node, "faArraySize", 0);

    // A path-tracer cache has a format of its own, whatever its name.
    int32_t type = PointSampleTypePathTracerPoint;
    // Starts inverted, with its minimum above its maximum, and so encloses no point.
    BBox box(Vec3<float>(3.402823e38f, 3.402823e38f, 3.402823e38f),
             Vec3<float>(-3.402823e38f, -3.402823e38f, -3.402823e38f));
    bool precalculated = false;
    std::unique_ptr<PathTracerPointCloud> cache;
    // Both the header and the samples must read well; if either fails, the file is tried as a
    // general point cloud.
    if (readPathTracerCacheHeader(path, box, precalculated) && readPathTracerCacheCloud(path, cache)) {
        pointCloud = std::move(cache);
    } else {
        PointCloudFileHeader header;
        if (!readPointCloudHeader(path, header)) return;
        uint32_t length = 0;
        // Gives null for a sample type it cannot build; length is the array size stored in
        // faArraySize for float and RGB arrays.
        pointCloud = makeCloudForHeader(header, false, &length);
        if (!pointCloud) {
            report("Unsupported point sample type found in file " + path + "\n");
            return;
        }
        type = header.typeId;
        if (type == PointSampleTypeFloatArrayPoint || type == PointSampleTypeRGBArrayPoint)
            setIntPlugValue(node, "faArraySize", static_cast<int>(length));
        // A damaged file keeps the samples read before the damage; its
        // reader has said what went wrong.
        (void)readPointCloudFile(path, *pointCloud);
    }
    setIntPlugValue(node, "pointCloudType", type);
    // Sent once the new cloud is in place, so a boundingBox query that follows sees the new
    // bounds.
    childChanged(kBoundingBoxChanged);
    report("Point cloud has " + std::to_string(pointCloud->getSampleCount()) + " points\n");
}

void kxrPointCloudShape::applyCloudTransform() {
    if (!pointCloud) return;
    float rows[4][4];
    // Copies 16 floats, which are then widened to double because VMatrix is built from doubles.
    // Indices are kept, so element [3][0] stays at [3][0] and nothing is transposed.
    std::memcpy(rows, pointCloud->getObjectToWorldMatrix().m, sizeof rows);
    double values[4][4];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) values[i][j] = rows[i][j];
    VDagPath path;
    if (!VFnDagNode(thisVObject()).getPath(path)) return;
    // The matrix goes to the transform above the shape and replaces its present value rather than
    // being combined with it.
    VFnTransform parent(path.transform());
    (void)parent.set(VTransformationMatrix(VMatrix(values)));
}

} // namespace kx::nodes
