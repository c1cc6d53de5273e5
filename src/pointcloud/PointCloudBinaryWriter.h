// Writes binary point-cloud files (the layout the binary reader reads).
#pragma once

#include "core/FileResource.h"
#include "pointcloud/PointCloudFile.h"

#include <cstdint>
#include <string>

namespace kx {

class PointCloudBinaryWriter : public PointCloudFileVisitor {
public:
    // Opens `path` for writing, emptying an existing file.
    explicit PointCloudBinaryWriter(const std::string& path);

    [[nodiscard]] bool isOpen() const override { return file.isOpen(); }
    // The header filled from the cloud, then every sample's record; a body
    // of another size than the factory's point size gives a WARNING.
    void visit(PointCloud& cloud) override;
    void visit(PointCloudFileHeader& header) override;
    // One record each; arrays with the sample's own size as their length.
    void visit(RadianceSample& sample) override;
    void visit(RGBArrayPointSample& sample) override;
    void visit(FloatArrayPointSample& sample) override;
    void visit(DoughPointSample& sample) override;
    void visit(MotionVectorPointSample& sample) override;
    void visit(PathTracerSample& sample) override;
    void visit(PhotonPointSample& sample) override;
    void visit(IrradianceSample& sample) override;
    void visit(PointSample& sample) override;
    // Moves the write position to byte 0, so that a header overwrites the old one.
    void rewind() override;
    [[nodiscard]] bool finish() override;

private:
    void writeBytes(const void* from, uint64_t n);
    void writeWords(const void* from, uint64_t count);
    void write(int32_t v) { writeWords(&v, 1); }
    void write(uint32_t v) { writeWords(&v, 1); }
    void write(float v) { writeWords(&v, 1); }
    void write(int8_t v) { writeBytes(&v, 1); }
    void write(const Vec3<float>& v) { writeWords(&v.x, 3); }

    FileResource file;
    int64_t byteCount = 0;
};

} // namespace kx
