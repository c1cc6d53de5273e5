// Double dispatch over a point cloud and its sample classes: the file
// readers and writers are visitors, and every sample hands itself to the
// visit of its own class.
#pragma once

namespace kx {

class PointCloud;
struct PointSample;
struct IrradianceSample;
struct RadianceSample;
struct PhotonPointSample;
struct PathTracerSample;
struct DoughPointSample;
struct FloatArrayPointSample;
struct RGBArrayPointSample;
struct MotionVectorPointSample;

class PointCloudVisitor {
public:
    virtual ~PointCloudVisitor() = default;
    // The whole cloud: a reader fills it from its file, a writer writes it.
    virtual void visit(PointCloud& cloud) = 0;
    // One sample: a reader fills it from one record, a writer writes one.
    virtual void visit(RadianceSample& sample) = 0;
    virtual void visit(RGBArrayPointSample& sample) = 0;
    virtual void visit(FloatArrayPointSample& sample) = 0;
    virtual void visit(DoughPointSample& sample) = 0;
    virtual void visit(MotionVectorPointSample& sample) = 0;
    virtual void visit(PathTracerSample& sample) = 0;
    virtual void visit(PhotonPointSample& sample) = 0;
    virtual void visit(IrradianceSample& sample) = 0;
    virtual void visit(PointSample& sample) = 0;
};

} // namespace kx
