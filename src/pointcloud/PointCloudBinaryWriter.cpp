/*
 * Writes point-cloud headers and samples as a flat run of bytes, without padding or tags. Writing
 * a cloud fills a header from it, writes that, then has the samples call back the visit for their
 * type. Output passes through writeBytes(), which keeps the byte count and turns a stream error
 * into the lasting failed state that finish() reports. A field added or moved in a visit needs the
 * same change in the binary reader.
 */
#include "pointcloud/PointCloudBinaryWriter.h"

#include "core/Log.h"

#include <algorithm>
#include <cstring>

namespace kx {

PointCloudBinaryWriter::PointCloudBinaryWriter(const std::string& path) : file(path, FileResource::kModeWrite) {}

// The count rises even when the write fails, so the size comparison after the body concerns the
// record layout; stream errors are reported through fail().
void PointCloudBinaryWriter::writeBytes(const void* from, uint64_t n) {
    byteCount += static_cast<int64_t>(n);
    if (!file.getStream().write(static_cast<const char*>(from), static_cast<std::streamsize>(n))) fail();
}

void PointCloudBinaryWriter::writeWords(const void* from, uint64_t count) {
    if (!file.getByteSwap()) {
        writeBytes(from, count * 4);
        return;
    }
    // Swapping happens in a local copy because the source belongs to the caller's sample or header
    // and must keep its native order.
    for (uint64_t i = 0; i < count; ++i) {
        char word[4];
        std::memcpy(word, static_cast<const char*>(from) + 4 * i, 4);
        swapBytes(word, 4);
        writeBytes(word, 4);
    }
}

// Takes 176 bytes plus 40 per definition. Rewriting a header with the same definitions therefore
// covers exactly the old bytes and leaves the samples behind it untouched, which the stream
// writer's close() depends on.
void PointCloudBinaryWriter::visit(PointCloudFileHeader& header) {
    write(header.version);
    writeBytes(header.description, kPointCloudTextBytes);
    writeBytes(header.type, kPointCloudTextBytes);
    write(header.typeId);
    write(header.compression);
    writeWords(header.boundingBoxMinCorner, 3);
    writeWords(header.boundingBoxMaxCorner, 3);
    writeWords(header.objectToWorldMatrix, 16);
    write(header.numPoints);
    write(header.pointSize);
    // The count written is the count of definitions that follow.
    const uint32_t count = std::min<uint32_t>(header.numVariables, static_cast<uint32_t>(header.variables.size()));
    write(count);
    for (uint32_t i = 0; i < count; ++i) {
        const PointCloudFileHeader::VariableDefinition& d = header.variables[i];
        writeBytes(d.variableName, kPointCloudTextBytes);
        write(d.dataTypeSize);
        write(d.dataTypeCount);
    }
}

void PointCloudBinaryWriter::visit(PointCloud& cloud) {
    PointCloudFileHeader header;
    fillPointCloudHeader(cloud, header);
    visit(header);
    // Taken after the header, so the difference below covers the sample records alone: 1000
    // samples with a point size of 12 should give 12000. A mismatch is logged but does not mark
    // the writer failed.
    const int64_t before = byteCount;
    size_t n = 0;
    for (; n < cloud.getSampleCount(); ++n) cloud.getSampleShared(n)->accept(*this);
    const int64_t expected = static_cast<int64_t>(cloud.getSampleFactory().getPointSize() * n);
    const int64_t written = byteCount - before;
    if (written != expected)
        printMessage(WARNING, kChannelGeneral,
                     "Point cloud data size mismatch. Total point cloud data is %lld bytes, but %lld bytes where "
                     "written to file",
                     static_cast<long long>(expected), static_cast<long long>(written));
}

// Moves the position without shortening the file; what is written next replaces bytes in place.
void PointCloudBinaryWriter::rewind() { file.seek(0, 0); }

bool PointCloudBinaryWriter::finish() {
    // Buffered bytes may reach the disk only now, so a full disk can first show up here. Earlier
    // failures are included in the result because the failed state is not reset.
    if (!file.getStream().flush()) fail();
    return !hasFailed();
}

void PointCloudBinaryWriter::visit(PointSample& s) { write(s.position); }

void PointCloudBinaryWriter::visit(IrradianceSample& s) {
    write(s.position);
    write(s.normal);
    write(s.facenormal);
    write(s.irradiance);
    write(s.rgrad);
    write(s.tgrad);
    write(s.radius);
    write(s.depth);
    write(s.occlusion);
    write(s.groupid);
}

void PointCloudBinaryWriter::visit(RadianceSample& s) {
    write(s.position);
    write(s.normal);
    write(s.facenormal);
    write(s.radius);
    write(s.ugrad);
    write(s.vgrad);
    // The reader takes nine floats per array in this same order; no length is stored.
    for (const float* values : {s.rvalues, s.gvalues, s.bvalues, s.ugradvalues, s.vgradvalues}) writeWords(values, 9);
    write(s.occlusion);
    write(s.groupid);
}

void PointCloudBinaryWriter::visit(PhotonPointSample& s) {
    write(s.position);
    write(s.normal);
    write(s.incident);
    write(s.flux);
}

void PointCloudBinaryWriter::visit(PathTracerSample& s) {
    write(s.position);
    write(s.normal);
    write(s.irradiance);
    write(s.numSamples);
}

void PointCloudBinaryWriter::visit(DoughPointSample& s) {
    write(s.position);
    write(s.index);
    write(s.normal);
}

void PointCloudBinaryWriter::visit(FloatArrayPointSample& s) {
    write(s.position);
    write(s.index);
    write(s.normal);
    // The length goes ahead of the values so that the reader knows how much to take or skip: a
    // size of 3 gives 4 + 12 bytes. Records of differing sizes no longer add up to the factory's
    // point size.
    write(s.size);
    writeWords(s.values, s.size > 0 ? static_cast<uint64_t>(s.size) : 0);
}

void PointCloudBinaryWriter::visit(RGBArrayPointSample& s) {
    write(s.position);
    write(s.index);
    write(s.normal);
    write(s.size);
    const uint64_t n = s.size > 0 ? static_cast<uint64_t>(s.size) : 0;
    // The three arrays share the one length written above, so each must hold at least `n` floats.
    writeWords(s.rvalues, n);
    writeWords(s.gvalues, n);
    writeWords(s.bvalues, n);
}

void PointCloudBinaryWriter::visit(MotionVectorPointSample& s) {
    write(s.position);
    if (!s.vector.empty()) write(s.vector[0]);
}

} // namespace kx
