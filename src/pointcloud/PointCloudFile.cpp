/*
 * Chooses between the XML and binary formats by file name and runs whole-file, header-only and
 * sample-by-sample transfers on top of the visitors. A cloud, header or sample is handed to a
 * reader or writer through accept(), so the same calls serve both formats. Whole-file and stream
 * writes go to a staged file that is committed after the writer has finished and been destroyed.
 * The stream writer additionally writes its header twice, since the count and box are not known
 * until the last sample.
 */
#include "pointcloud/PointCloudFile.h"

#include "core/Log.h"
#include "core/StagedFile.h"
#include "pointcloud/PointCloudBinaryReader.h"
#include "pointcloud/PointCloudBinaryWriter.h"
#include "pointcloud/PointCloudXMLReader.h"
#include "pointcloud/PointCloudXMLWriter.h"

#include <algorithm>
#include <cfloat>
#include <cstring>

namespace kx {

// The visitor decides the direction: a reader fills this record, a writer outputs it.
void PointCloudFileHeader::accept(PointCloudFileVisitor& visitor) { visitor.visit(*this); }

void copyPointCloudText(char (&field)[kPointCloudTextBytes], const char* text, size_t length) {
    // One byte stays for the terminator, so later readers of the field as
    // zero-terminated text stop inside it.
    const size_t n = std::min(length, kPointCloudTextBytes - 1);
    // Zeroing the whole field supplies the terminator and gives the unused bytes a fixed value,
    // which matters because the binary writer outputs all 32. A text of 40 characters keeps its
    // first 31.
    std::memset(field, 0, kPointCloudTextBytes);
    std::memcpy(field, text, n);
}

std::string pointCloudText(const char (&field)[kPointCloudTextBytes]) {
    // The bound matters for a field without a zero byte, where strlen() would run past its end.
    return std::string(field, strnlen(field, kPointCloudTextBytes));
}

uint32_t headerArrayLength(const PointCloudFileHeader& header, const char* name) {
    for (const PointCloudFileHeader::VariableDefinition& variable : header.variables)
        if (pointCloudText(variable.variableName) == name)
            return variable.dataTypeCount > 0 ? static_cast<uint32_t>(variable.dataTypeCount) : 0u;
    return 4;
}

// Makes a reused header record fit for a new read. `valid` starts as true and the reader clears it
// on rejection; the zero counts and the emptied list keep values of an earlier file from surviving
// a failed read.
void presetReadHeader(PointCloudFileHeader& header) {
    header.valid = true;
    for (int i = 0; i < 3; ++i) {
        header.boundingBoxMinCorner[i] = FLT_MIN;
        header.boundingBoxMaxCorner[i] = FLT_MAX;
    }
    const Mtx4<float> identity;
    std::copy(identity.m, identity.m + 16, header.objectToWorldMatrix);
    header.numPoints = 0;
    header.numVariables = 0;
    header.variables.clear();
}

// Of the header's contents only the matrix goes into the cloud; the stored bounds are not copied.
// Version and type mismatches are logged and reading goes on, so the caller gets no return value
// to test.
void applyReadHeader(const std::string& path, const PointCloudFileHeader& header, PointCloud& cloud) {
    if (header.version != kPointCloudFileVersion) {
        printMessage(WARNING, kChannelGeneral,
                     "Point could file %s is from another version (version = %d | current version = %d)",
                     path.c_str(), static_cast<int>(header.version), static_cast<int>(kPointCloudFileVersion));
        printMessage(WARNING, kChannelGeneral, "File might not be read correctly");
    }
    if (cloud.getSampleFactory().getTypeId() != header.typeId)
        printMessage(WARNING, kChannelGeneral,
                     "Point samples in file %s is of a different type, sample data will not be read correctly",
                     path.c_str());
    Mtx4<float> matrix;
    std::copy(header.objectToWorldMatrix, header.objectToWorldMatrix + 16, matrix.m);
    cloud.setObjectToWorldMatrix(matrix);
}

int getPointCloudFileType(const std::string& path) {
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos) return kPointCloudFileBinary;
    // The comparison is case-sensitive and runs from the last dot to the end. "a.xml" is XML,
    // while "a.XML", "a.xml.bak" and "dir.v1/a" count as binary.
    return path.compare(dot, std::string::npos, ".xml") == 0 ? kPointCloudFileXML : kPointCloudFileBinary;
}

std::unique_ptr<PointCloudFileVisitor> createPointCloudReader(const std::string& path) {
    std::unique_ptr<PointCloudFileVisitor> reader;
    if (getPointCloudFileType(path) == kPointCloudFileXML)
        reader = std::make_unique<PointCloudXMLReader>(path);
    else
        reader = std::make_unique<PointCloudBinaryReader>(path);
    if (!reader->isOpen()) {
        printMessage(ERROR, kChannelGeneral, "Could not open file %s for reading!", path.c_str());
        return nullptr;
    }
    return reader;
}

namespace {

// A writer of `fileType` opened on `path`, a staging file of `target`,
// which the ERROR names when it does not open.
std::unique_ptr<PointCloudFileVisitor> openPointCloudWriter(const std::string& path, int fileType,
                                                            const std::string& target) {
    std::unique_ptr<PointCloudFileVisitor> writer;
    if (fileType == kPointCloudFileXML)
        writer = std::make_unique<PointCloudXMLWriter>(path);
    else
        writer = std::make_unique<PointCloudBinaryWriter>(path);
    if (!writer->isOpen()) {
        printMessage(ERROR, kChannelGeneral, "Could not open file %s for writing!", target.c_str());
        return nullptr;
    }
    return writer;
}

} // namespace

// Opens the path itself, without staging, so an existing binary file is emptied at once.
// writePointCloudFile() is the way to keep the old file until the new one is complete.
std::unique_ptr<PointCloudFileVisitor> createPointCloudWriter(const std::string& path) {
    return openPointCloudWriter(path, getPointCloudFileType(path), path);
}

bool readPointCloudFile(const std::string& path, PointCloud& cloud) {
    printMessage(INFO, kChannelGeneral, "Reading file %s from disk...", path.c_str());
    std::unique_ptr<PointCloudFileVisitor> reader = createPointCloudReader(path);
    if (!reader) return false;
    // Nothing in this function clears the cloud first or removes samples after a failure, so on
    // false it may hold part of the file.
    cloud.accept(*reader);
    return !reader->hasFailed();
}

bool writePointCloudFile(const std::string& path, PointCloud& cloud) {
    printMessage(INFO, kChannelGeneral, "Writing file %s to disk...", path.c_str());
    // The staging file's name may not end like the target's (an unnamed
    // file is reached through the descriptor table), so the format comes
    // from the target.
    StagedFile staged(path);
    std::unique_ptr<PointCloudFileVisitor> writer =
        openPointCloudWriter(staged.path(), getPointCloudFileType(path), path);
    if (!writer) return false;
    cloud.accept(*writer);
    // The order matters: finish() flushes and reports errors, destroying the writer closes its
    // file, and only a complete, closed file is committed. After a failure commit() is not
    // reached.
    bool ok = writer->finish();
    writer.reset();
    ok = ok && staged.commit();
    if (!ok) printMessage(ERROR, kChannelGeneral, "Could not write file %s!", path.c_str());
    return ok;
}

bool readPointCloudHeader(const std::string& path, PointCloudFileHeader& header) {
    std::unique_ptr<PointCloudFileVisitor> reader = createPointCloudReader(path);
    if (!reader) return false;
    header.accept(*reader);
    // `valid` is the result here. When the file does not open, the function returns earlier and
    // leaves `header` as it was.
    return header.valid;
}

// The result describes the cloud at this moment; samples inserted later are not counted. The
// stream writer uses it for the type, point size and variables, and replaces the count and box
// itself.
void fillPointCloudHeader(const PointCloud& cloud, PointCloudFileHeader& header) {
    const PointSampleFactory& factory = cloud.getSampleFactory();
    header.version = kPointCloudFileVersion;
    copyPointCloudText(header.description, kPointCloudDescription, std::strlen(kPointCloudDescription));
    const std::string typeName = pointSampleTypeName(factory.getTypeId());
    copyPointCloudText(header.type, typeName.c_str(), typeName.size());
    header.typeId = factory.getTypeId();
    header.compression = 0;
    const BBox& bounds = cloud.getBounds();
    for (uint16_t i = 0; i < 3; ++i) {
        header.boundingBoxMinCorner[i] = bounds.min[i];
        header.boundingBoxMaxCorner[i] = bounds.max[i];
    }
    const Mtx4<float>& matrix = cloud.getObjectToWorldMatrix();
    std::copy(matrix.m, matrix.m + 16, header.objectToWorldMatrix);
    header.pointSize = static_cast<uint32_t>(factory.getPointSize());
    header.numPoints = static_cast<uint32_t>(cloud.getSampleCount());
    header.variables.clear();
    for (const PointVariable& v : factory.getVariables()) {
        PointCloudFileHeader::VariableDefinition d;
        copyPointCloudText(d.variableName, v.name.c_str(), v.name.size());
        // Element size and count are kept apart: a variable of three 4-byte elements is stored as
        // 4 and 3.
        d.dataTypeSize = static_cast<int32_t>(pointDataTypeSizeOf(v.dataType));
        d.dataTypeCount = static_cast<int32_t>(v.count);
        header.variables.push_back(d);
    }
    header.numVariables = static_cast<uint32_t>(header.variables.size());
    header.valid = true;
}

// ---- one sample at a time ----

PointCloudStreamReader::PointCloudStreamReader(const std::string& path) : reader(createPointCloudReader(path)) {
    if (!reader) return;
    header.accept(*reader);
    // `remaining` stays 0 for a file that was not opened or was rejected, so atEnd() is true from
    // the start and readNext() does not touch the reader.
    if (header.valid && !reader->hasFailed()) remaining = header.numPoints;
}

bool PointCloudStreamReader::readNext(PointSample& sample) {
    if (atEnd()) return false;
    // The record at the current position is read by the visit for the sample's own type, not the
    // header's. An array sample must arrive with its size set to the room it has.
    sample.accept(*reader);
    --remaining;
    // A damaged or truncated record ends the stream and is not handed out.
    if (reader->hasFailed()) {
        remaining = 0;
        return false;
    }
    return true;
}

bool PointCloudStreamReader::atEnd() const { return !(reader && reader->isOpen() && remaining != 0); }

PointCloudStreamWriter::PointCloudStreamWriter(const std::string& path, const PointCloud& templateCloud)
    : box(Vec3<float>(FLT_MAX, FLT_MAX, FLT_MAX), Vec3<float>(-FLT_MAX, -FLT_MAX, -FLT_MAX)) {
    // Leaving here keeps `writer` null, which makes failed() true and both write() and close()
    // return false. The placeholder scheme needs a header of constant length, which the binary
    // layout has.
    if (getPointCloudFileType(path) != kPointCloudFileBinary) return;
    staged = std::make_unique<StagedFile>(path);
    writer = openPointCloudWriter(staged->path(), kPointCloudFileBinary, path);
    if (!writer) return;
    // A placeholder that close() overwrites; its size does not change.
    fillPointCloudHeader(templateCloud, header);
    header.accept(*writer);
}

// Commits the file if the caller has not called close(), but the result is lost; call close() to
// learn whether the file was written.
PointCloudStreamWriter::~PointCloudStreamWriter() { close(); }

bool PointCloudStreamWriter::write(PointSample& sample) {
    if (failed()) return false;
    sample.accept(*writer);
    for (uint16_t i = 0; i < 3; ++i) {
        // The first sample sets the box directly and later ones widen it: x values of 2 and then
        // -1 give -1 to 2. Without a sample the box keeps its inverted start, minimum above
        // maximum, and close() writes it that way.
        box.min[i] = count == 0 ? sample.position[i] : std::min(box.min[i], sample.position[i]);
        box.max[i] = count == 0 ? sample.position[i] : std::max(box.max[i], sample.position[i]);
    }
    ++count;
    return !writer->hasFailed();
}

bool PointCloudStreamWriter::failed() const { return !(writer && writer->isOpen() && header.valid); }

bool PointCloudStreamWriter::close() {
    // A second call ends here with false, even if the first succeeded, so the destructor does no
    // further work after an explicit close().
    if (!writer) return false;
    header.numPoints = count;
    for (uint16_t i = 0; i < 3; ++i) {
        header.boundingBoxMinCorner[i] = box.min[i];
        header.boundingBoxMaxCorner[i] = box.max[i];
    }
    // Only the count and the box differ from the placeholder. The variables must stay as they
    // were, or the longer or shorter header would no longer end where the first sample begins.
    writer->rewind();
    header.accept(*writer);
    bool ok = writer->finish();
    // Destroys the writer, and with it the open file, before the commit. From here on failed() is
    // true and write() refuses samples.
    writer.reset();
    // A file that failed stays unnamed; the old file under the name stays.
    ok = ok && staged->commit();
    staged.reset();
    return ok;
}

} // namespace kx
