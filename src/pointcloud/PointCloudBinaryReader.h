// Reads binary point-cloud files: a little-endian header of 176 bytes, 40
// bytes per variable definition, then one fixed-layout record per sample.
// Every size, count and offset is checked against the file's length.
#pragma once

#include "core/FileResource.h"
#include "pointcloud/PointCloudFile.h"

#include <cstdint>
#include <string>

namespace kx {

class PointCloudBinaryReader : public PointCloudFileVisitor {
public:
    // Opens `path` for reading; isOpen() tells whether that worked.
    explicit PointCloudBinaryReader(const std::string& path);

    [[nodiscard]] bool isOpen() const override { return file.isOpen(); }
    // The header, then every record into a sample of the cloud's factory;
    // a rejected header, a record of another size or a record cut short
    // stops the read (the record is not inserted) and marks the reader failed.
    void visit(PointCloud& cloud) override;
    // Fills `header`; invalid (with an ERROR) when the file is not a point
    // cloud of version 1 or below, or is shorter than its header.
    void visit(PointCloudFileHeader& header) override;
    // One record each. Array records keep at most as many floats as the
    // sample's arrays hold; the rest of the stored array is skipped.
    void visit(RadianceSample& sample) override;
    void visit(RGBArrayPointSample& sample) override;
    void visit(FloatArrayPointSample& sample) override;
    void visit(DoughPointSample& sample) override;
    void visit(MotionVectorPointSample& sample) override;
    void visit(PathTracerSample& sample) override;
    void visit(PhotonPointSample& sample) override;
    void visit(IrradianceSample& sample) override;
    void visit(PointSample& sample) override;

private:
    // Each read counts its bytes whether or not the file holds them; one
    // that would run past the end reads nothing and marks the data cut.
    void readBytes(void* to, uint64_t n);
    void readWords(void* to, uint64_t count); // 4-byte values, swapped when the file says so
    void read(int32_t& v) { readWords(&v, 1); }
    void read(uint32_t& v) { readWords(&v, 1); }
    void read(float& v) { readWords(&v, 1); }
    void read(int8_t& v) { readBytes(&v, 1); }
    void read(Vec3<float>& v) { readWords(&v.x, 3); }
    void read(char (&text)[kPointCloudTextBytes]);
    void skip(uint64_t n);
    // An array of the stored size into `values` of `capacity` floats.
    void readArray(float* values, uint64_t stored, uint64_t capacity);

    FileResource file;
    uint64_t fileSize = 0;
    uint64_t offset = 0;
    int64_t byteCount = 0;
    bool cut = false;
};

} // namespace kx
