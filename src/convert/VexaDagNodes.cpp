/*
 * Reads a host DAG node while its block is being built and turns what it finds into constant
 * outputs, so that these values need no host call at render time. The base constructor runs first
 * and supplies the bounding box and the matrices. The transform and camera constructors then open
 * their own function set on the same node and go on even when the base gave up early. A failure is
 * logged and ends only the constructor it happens in, so the block still exists with whatever was
 * published before it.
 */
#include "convert/VexaDagNodes.h"

#include "core/Log.h"
#include "shading/StructuralNodes.h"
#include "vexa/VCamera.h"
#include "vexa/VDag.h"
#include "vexa/VexaHelpers.h"

namespace kx {

namespace {

// Narrows three host doubles to float. Host points and vectors go through kx::toVec3 instead,
// which the callers qualify to pick that overload.
Vec3<float> toVec3(double x, double y, double z) {
    return Vec3<float>(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
}

void publish(ShaderBlock& block, const char* name, const Vec3<float>& value) {
    block.addNode(name, Vec3ConstantNode::create(value));
}

void publish(ShaderBlock& block, const char* name, const Mtx4<float>& value) {
    block.addNode(name, MatrixConstantNode::create(value));
}

// The DAG path of the block's node; false after the ERROR.
bool dagPathOf(const VFnDependencyNode& node, VDagPath& path, const char* nodeError, const char* pathError) {
    // The status tells whether the object can be opened as a DAG node at all, so it is checked
    // before the path is asked for. The caller passes both messages, which lets the log name the
    // constructor that failed.
    VStatus status;
    const VFnDagNode dag(node.object(), &status);
    if (!status) {
        printMessage(ERROR, kChannelShading, "%s", nodeError);
        return false;
    }
    if (!dag.getPath(path)) {
        printMessage(ERROR, kChannelShading, "%s", pathError);
        return false;
    }
    return true;
}

} // namespace

VexaDagNodeBase::VexaDagNodeBase(const VFnDependencyNode& node, float gammaExponent)
    : VexaShaderBlock(node, gammaExponent) {
    VDagPath path;
    if (!dagPathOf(node, path, "Failed to construct DagNode in VexaDagNodeBase",
                   "Failed to construct DagPath in VexaDagNodeBase"))
        return;
    const VBoundingBox box = VFnDagNode(node.object()).boundingBox();
    const Mtx4<float> world = toMtx4(path.inclusiveMatrix());
    const Mtx4<float> worldInverse = toMtx4(path.inclusiveMatrixInverse());
    const Mtx4<float> parent = toMtx4(path.exclusiveMatrix());
    const Mtx4<float> parentInverse = toMtx4(path.exclusiveMatrixInverse());
    // Applied to a point: the parent's inverse first, then the world matrix.
    const Mtx4<float> matrix = mtx4Mul(world, parentInverse);
    // The inversion works in place, so it gets a copy and `matrix` stays intact for its own
    // output.
    Mtx4<float> inverse = matrix;
    (void)mtx4Invert(inverse); // a singular matrix stays as it is

    publish(*this, "boundingBoxMin", kx::toVec3(box.min()));
    publish(*this, "boundingBoxMax", kx::toVec3(box.max()));
    publish(*this, "boundingBoxSize", toVec3(box.width(), box.height(), box.depth()));
    publish(*this, "center", kx::toVec3(box.center()));
    publish(*this, "matrix", matrix);
    publish(*this, "inverseMatrix", inverse);
    publish(*this, "worldMatrix", world);
    publish(*this, "worldInverseMatrix", worldInverse);
    // Networks connect the first instance's element of the array outputs.
    publish(*this, "worldMatrix[0]", world);
    publish(*this, "worldInverseMatrix[0]", worldInverse);
    publish(*this, "parentMatrix", parent);
    publish(*this, "parentInverseMatrix", parentInverse);
}

VexaTransformNode::VexaTransformNode(const VFnDependencyNode& node, float gammaExponent)
    : VexaDagNodeBase(node, gammaExponent) {
    // The host gives the transformation through its transform function set.
    VStatus status;
    const VFnTransform transform(node.object(), &status);
    if (!status) {
        printMessage(ERROR, kChannelShading, "Failed to construct DagNode in VexaTransformNode");
        return;
    }
    const VTransformationMatrix t = transform.transformation();
    // The statuses of the reads below are dropped, so the variables start at neutral values: no
    // rotation, XYZ order, the z axis and a scale of one. Those are published if a call leaves its
    // arguments alone.
    double rotation[3] = {0.0, 0.0, 0.0};
    VTransformationMatrix::RotationOrder order = VTransformationMatrix::kXYZ;
    (void)t.getRotation(rotation, order, VTransformationMatrix::kTransform);
    // The host hands out axis and angle together; the angle is needed for the call and then
    // discarded.
    VVector axis(0.0, 0.0, 1.0);
    double angle = 0.0;
    (void)t.rotationOrientation().getAxisAngle(axis, angle);
    double scale[3] = {1.0, 1.0, 1.0};
    (void)t.getScale(scale, VTransformationMatrix::kTransform);

    publish(*this, "translate", kx::toVec3(t.translation(VTransformationMatrix::kTransform)));
    publish(*this, "rotate", toVec3(rotation[0], rotation[1], rotation[2]));
    // Published as the number of the host's enumerator, so whoever reads it must use the host's
    // numbering.
    addNode("rotateOrder", IntConstantNode::create(static_cast<int>(order)));
    publish(*this, "rotatePivot", kx::toVec3(t.rotatePivot(VTransformationMatrix::kTransform)));
    publish(*this, "rotatePivotTranslate", kx::toVec3(t.rotatePivotTranslation(VTransformationMatrix::kTransform)));
    publish(*this, "rotateAxis", kx::toVec3(axis));
    publish(*this, "scale", toVec3(scale[0], scale[1], scale[2]));
    publish(*this, "scalePivot", kx::toVec3(t.scalePivot(VTransformationMatrix::kTransform)));
    publish(*this, "scalePivotTranslate", kx::toVec3(t.scalePivotTranslation(VTransformationMatrix::kTransform)));
}

VexaCameraNode::VexaCameraNode(const VFnDependencyNode& node, float gammaExponent)
    : VexaDagNodeBase(node, gammaExponent) {
    VDagPath path;
    if (!dagPathOf(node, path, "DagNode failed to contruct in VexaCameraNode",
                   "DagPath failed to contruct in VexaCameraNode"))
        return;
    VStatus status;
    const VFnCamera camera(path, &status);
    if (!status) {
        printMessage(ERROR, kChannelShading, "VFnCamera failed to contruct in VexaCameraNode");
        return;
    }
    // Set before the corners are read: a failing frustum call then still leaves the real matrix,
    // beside corners of zero.
    cameraMatrix = toMtx4(path.inclusiveMatrix());
    VPointArray corners;
    if (!checkStatus(camera.getFilmFrustum(-1.0, corners, false), "getFilmFrustum() failed", kChannelShading)) return;
    // Bounded by both counts, so fewer than four points leave the remaining corners at zero and
    // further ones are ignored.
    for (unsigned i = 0; i < 4 && i < corners.length(); ++i) frustumCorners[i] = kx::toVec3(corners[i]);
}

} // namespace kx
