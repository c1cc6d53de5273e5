/*
 * Fills point-cloud headers and samples from a binary file by moving through it once, front to
 * back. Reading a cloud checks the header, applies it to the cloud, then has the cloud's factory
 * make a sample per record; the sample's accept() calls back the visit for its type. The visits
 * use small read helpers that share `offset`, `byteCount` and the sticky `cut` flag. Records carry
 * no tags, so the order of reads in a visit is the file format and has to match the writer's visit
 * for the same type.
 */
#include "pointcloud/PointCloudBinaryReader.h"

#include "core/Log.h"

#include <algorithm>
#include <cstring>

namespace kx {

namespace {

// Bytes before the first variable definition, and per definition.
constexpr uint64_t kHeaderBytes = 176;
// A name of 32 bytes plus two 4-byte integers. The 176 above is likewise the sum of the fixed
// fields the header visit reads; a field added there needs the constant changed too, since the
// end-of-file check relies on it.
constexpr uint64_t kDefinitionBytes = 40;

// A zero or negative size means no room; converted directly, a negative one would become a huge
// capacity.
uint64_t capacityOf(int32_t size) { return size > 0 ? static_cast<uint64_t>(size) : 0; }

} // namespace

// The length is measured up front because later reads are checked against it. If the file does not
// open or tellg() gives -1, `fileSize` is 0 and the first read marks the data cut.
PointCloudBinaryReader::PointCloudBinaryReader(const std::string& path) : file(path, FileResource::kModeRead) {
    if (!file.isOpen()) return;
    std::fstream& stream = file.getStream();
    stream.seekg(0, std::ios::end);
    const std::streamoff end = stream.tellg();
    stream.seekg(0, std::ios::beg);
    fileSize = end > 0 ? static_cast<uint64_t>(end) : 0;
}

void PointCloudBinaryReader::readBytes(void* to, uint64_t n) {
    byteCount += static_cast<int64_t>(n);
    // `offset` stays at or below `fileSize`, so this subtraction cannot wrap, while `offset + n`
    // could. With 10 bytes left, a 12-byte position is not read in part: the target keeps its old
    // value, and `offset` moves to the end so that the sample loop stops too.
    if (cut || n > fileSize - offset) {
        cut = true;
        offset = fileSize;
        return;
    }
    if (!file.getStream().read(static_cast<char*>(to), static_cast<std::streamsize>(n))) {
        cut = true;
        offset = fileSize;
        return;
    }
    offset += n;
}

void PointCloudBinaryReader::readWords(void* to, uint64_t count) {
    readBytes(to, count * 4);
    // After a cut the target may still hold its earlier values in native order, and swapping would
    // garble them.
    if (file.getByteSwap() && !cut)
        for (uint64_t i = 0; i < count; ++i) swapBytes(static_cast<char*>(to) + 4 * i, 4);
}

void PointCloudBinaryReader::read(char (&text)[kPointCloudTextBytes]) {
    readBytes(text, kPointCloudTextBytes);
    // Later users read names as zero-terminated text: a field without a
    // terminator is cut to 31 characters.
    text[kPointCloudTextBytes - 1] = '\0';
}

void PointCloudBinaryReader::skip(uint64_t n) {
    // Skipped bytes count like read ones, so a record with surplus array data still adds up to its
    // stored size. The cap keeps the conversion to a signed count in range.
    byteCount += static_cast<int64_t>(std::min<uint64_t>(n, INT64_MAX / 2));
    if (cut || n > fileSize - offset) {
        cut = true;
        offset = fileSize;
        return;
    }
    file.getStream().seekg(static_cast<std::streamoff>(n), std::ios::cur);
    offset += n;
}

// With 10 floats stored and room for 4, 16 bytes are read and 24 skipped: `byteCount` rises by 40
// and the stream stands at the next field.
void PointCloudBinaryReader::readArray(float* values, uint64_t stored, uint64_t capacity) {
    const uint64_t kept = std::min(stored, capacity);
    readWords(values, kept);
    skip((stored - kept) * 4);
}

void PointCloudBinaryReader::visit(PointCloudFileHeader& header) {
    presetReadHeader(header);
    read(header.version);
    // The local copy keeps the raw bytes for the comparison, which ends at the first zero byte;
    // the header's copy gets a forced terminator.
    char description[kPointCloudTextBytes] = {};
    readBytes(description, kPointCloudTextBytes);
    std::memcpy(header.description, description, kPointCloudTextBytes);
    header.description[kPointCloudTextBytes - 1] = '\0';
    if (cut || header.version > kPointCloudFileVersion ||
        pointCloudText(description) != kPointCloudDescription) {
        header.valid = false;
        printMessage(ERROR, kChannelGeneral, "File %s is not a valid binary point cloud file!",
                     file.getFileName().c_str());
        fail();
        return;
    }
    read(header.type);
    read(header.typeId);
    read(header.compression);
    readWords(header.boundingBoxMinCorner, 3);
    readWords(header.boundingBoxMaxCorner, 3);
    readWords(header.objectToWorldMatrix, 16);
    read(header.numPoints);
    read(header.pointSize);
    read(header.numVariables);
    // The definitions must all be in the file before any is allocated.
    if (cut || kHeaderBytes + kDefinitionBytes * uint64_t{header.numVariables} > fileSize) {
        header.valid = false;
        header.numVariables = 0;
        printMessage(ERROR, kChannelGeneral, "Unexpected end of file in %s!", file.getFileName().c_str());
        fail();
        return;
    }
    // Three variables need 176 + 3 * 40 = 296 bytes, so a file of 295 was turned away above. That
    // product is formed in 64 bits, where even the largest 32-bit count does not overflow.
    header.variables.resize(header.numVariables);
    for (PointCloudFileHeader::VariableDefinition& d : header.variables) {
        read(d.variableName);
        read(d.dataTypeSize);
        read(d.dataTypeCount);
    }
}

void PointCloudBinaryReader::visit(PointCloud& cloud) {
    const char* path = file.getFileName().c_str();
    PointCloudFileHeader header;
    visit(header);
    if (!header.valid) {
        printMessage(ERROR, kChannelGeneral, "File %s is not a valid binary point could file!", path);
        fail();
        return;
    }
    // A different sample type is just a warning here. The records are still read with the cloud's
    // own factory, and the size check below stops the read if the sizes differ.
    applyReadHeader(file.getFileName(), header, cloud);
    PointSampleFactory& factory = cloud.getSampleFactory();
    for (uint32_t i = 0; i < header.numPoints; ++i) {
        // Tested before a sample is made, so a header that claims more points than the file holds
        // does not keep filling the pool.
        if (offset >= fileSize) {
            printMessage(ERROR, kChannelGeneral, "Unexpected end of file in %s!", path);
            fail();
            return;
        }
        PointSample* sample = factory.createSample();
        if (!sample) {
            fail();
            return;
        }
        // The difference of the two counts is this record's size: 12 for a sample that is a
        // position alone. It is compared with the header's `pointSize`, not the factory's.
        const int64_t before = byteCount;
        sample->accept(*this);
        const int64_t taken = byteCount - before;
        // The sample stays in the factory's pool, unlisted, until the
        // cloud is cleared: samples are never freed one by one.
        if (taken != static_cast<int64_t>(header.pointSize)) {
            printMessage(ERROR, kChannelGeneral,
                         "Point data size mismatch. Point size in file is %lld bytes, but %lld bytes where read.",
                         static_cast<long long>(header.pointSize), static_cast<long long>(taken));
            printMessage(ERROR, kChannelGeneral,
                         "Failed to read binary point cloud file, since it contains data of a unsupported type.");
            printMessage(ERROR, kChannelGeneral,
                         "If this file was generated by an older version of the point cloud library, try "
                         "re-saving it in the XML point cloud format.");
            fail();
            return;
        }
        // Counting continues past the end of the file, so a truncated record can still have the
        // right size; `cut` tells the two apart.
        if (cut) {
            printMessage(ERROR, kChannelGeneral, "Unexpected end of file in %s!", path);
            fail();
            return;
        }
        cloud.insert(sample);
    }
}

void PointCloudBinaryReader::visit(PointSample& s) { read(s.position); }

void PointCloudBinaryReader::visit(IrradianceSample& s) {
    read(s.position);
    read(s.normal);
    read(s.facenormal);
    read(s.irradiance);
    read(s.rgrad);
    read(s.tgrad);
    read(s.radius);
    read(s.depth);
    read(s.occlusion);
    read(s.groupid);
}

void PointCloudBinaryReader::visit(RadianceSample& s) {
    read(s.position);
    read(s.normal);
    read(s.facenormal);
    read(s.radius);
    read(s.ugrad);
    read(s.vgrad);
    // Nine floats per array, 5 * 36 = 180 bytes in this order.
    for (float* values : {s.rvalues, s.gvalues, s.bvalues, s.ugradvalues, s.vgradvalues}) readWords(values, 9);
    read(s.occlusion);
    read(s.groupid);
}

void PointCloudBinaryReader::visit(PhotonPointSample& s) {
    read(s.position);
    read(s.normal);
    read(s.incident);
    read(s.flux);
}

void PointCloudBinaryReader::visit(PathTracerSample& s) {
    read(s.position);
    read(s.normal);
    read(s.irradiance);
    read(s.numSamples);
}

void PointCloudBinaryReader::visit(DoughPointSample& s) {
    read(s.position);
    read(s.index);
    read(s.normal);
}

void PointCloudBinaryReader::visit(FloatArrayPointSample& s) {
    // The sample's size on entry is what its array holds.
    const uint64_t capacity = capacityOf(s.size);
    read(s.position);
    read(s.index);
    read(s.normal);
    int32_t stored = 0;
    read(stored);
    const uint64_t n = static_cast<uint32_t>(stored);
    readArray(s.values, n, capacity);
    // The size now describes the data, not the room. A caller that reuses the sample has to
    // restore the size first, or a record of 2 floats limits the next one to 2.
    s.size = static_cast<int32_t>(std::min(n, capacity));
}

void PointCloudBinaryReader::visit(RGBArrayPointSample& s) {
    const uint64_t capacity = capacityOf(s.size);
    read(s.position);
    read(s.index);
    read(s.normal);
    int32_t stored = 0;
    read(stored);
    const uint64_t n = static_cast<uint32_t>(stored);
    // One stored length serves the three arrays. The surplus is skipped after each array because
    // the next begins right behind it: with 6 stored and room for 4, each takes 16 bytes and skips
    // 8.
    for (float* values : {s.rvalues, s.gvalues, s.bvalues}) readArray(values, n, capacity);
    s.size = static_cast<int32_t>(std::min(n, capacity));
}

void PointCloudBinaryReader::visit(MotionVectorPointSample& s) {
    read(s.position);
    s.vector.assign(1, Vec3<float>());
    read(s.vector[0]);
}

} // namespace kx
