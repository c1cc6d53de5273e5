// What the binary and XML point-cloud files share: the file visitors, the
// header record, the choice of format by file name and the whole-file and
// one-sample-at-a-time operations. Messages go to the general channel.
#pragma once

#include "pointcloud/PointCloud.h"
#include "pointcloud/PointCloudVisitor.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kx {

inline constexpr uint32_t kPointCloudFileVersion = 1;
inline constexpr const char* kPointCloudDescription = "KX Point Cloud";
inline constexpr size_t kPointCloudTextBytes = 32;

class PointCloudFileVisitor;
class StagedFile;

// The header both formats carry. Texts are zero-terminated within their 32
// bytes (at most 31 characters are kept).
struct PointCloudFileHeader {
    struct VariableDefinition {
        char variableName[kPointCloudTextBytes] = {};
        int32_t dataTypeSize = 0; // bytes of one element, not the data-type code
        int32_t dataTypeCount = 0;
    };

    // Hands the record to the visitor's header visit.
    void accept(PointCloudFileVisitor& visitor);

    bool valid = false;
    uint32_t version = 0;
    char description[kPointCloudTextBytes] = {};
    char type[kPointCloudTextBytes] = {};
    int32_t typeId = 0;
    int32_t compression = 0;
    float boundingBoxMinCorner[3] = {};
    float boundingBoxMaxCorner[3] = {};
    float objectToWorldMatrix[16] = {}; // storage order of Mtx4
    uint32_t numPoints = 0;
    uint32_t pointSize = 0;
    uint32_t numVariables = 0;
    std::vector<VariableDefinition> variables;
};

// Copies `text` into a 32-byte field: at most 31 characters, the rest zeroed.
void copyPointCloudText(char (&field)[kPointCloudTextBytes], const char* text, size_t length);
// The text of a 32-byte field, read no further than its 32 bytes.
[[nodiscard]] std::string pointCloudText(const char (&field)[kPointCloudTextBytes]);

// The element count of the first header variable named exactly `name`
// (compared within its 32 bytes); 4 without one. A count below 1 cannot be
// a length: 0.
[[nodiscard]] uint32_t headerArrayLength(const PointCloudFileHeader& header, const char* name);

// What both readers do with a header before the samples: the header preset
// before reading, and the version and type warnings plus the matrix copy.
void presetReadHeader(PointCloudFileHeader& header);
void applyReadHeader(const std::string& path, const PointCloudFileHeader& header, PointCloud& cloud);

// A reader or writer of one point-cloud file. It opens its file when made
// and releases it when destroyed; a writer's file is complete only then.
class PointCloudFileVisitor : public PointCloudVisitor {
public:
    using PointCloudVisitor::visit;
    // The file, document or text writer behind the visitor is usable.
    [[nodiscard]] virtual bool isOpen() const = 0;
    // Writers: 0 opens the body element, any other value closes the
    // innermost open element. Nothing elsewhere.
    virtual void visitBody(int& flag) { (void)flag; }
    // A reader fills the record from the file; a writer writes it.
    virtual void visit(PointCloudFileHeader& header) { (void)header; }
    // Back to the start of the file.
    virtual void rewind() {}
    // Writers: completes the file (flushes it, closes the document); false
    // when anything could not be written. Called once, last.
    [[nodiscard]] virtual bool finish() { return !failed; }

    // True once the file was rejected, found damaged or truncated, or could
    // not be written; the messages have been logged.
    [[nodiscard]] bool hasFailed() const { return failed; }

protected:
    void fail() { failed = true; }

private:
    bool failed = false;
};

// 0 for XML (the path ends in exactly ".xml" from its last dot), else 1.
inline constexpr int kPointCloudFileXML = 0;
inline constexpr int kPointCloudFileBinary = 1;
[[nodiscard]] int getPointCloudFileType(const std::string& path);

// A reader or writer of the path's format, opened on it; null (with an
// ERROR naming the path) when it does not open.
[[nodiscard]] std::unique_ptr<PointCloudFileVisitor> createPointCloudReader(const std::string& path);
[[nodiscard]] std::unique_ptr<PointCloudFileVisitor> createPointCloudWriter(const std::string& path);

// Reads the whole file into `cloud` with the cloud's factory; false when it
// does not open, is rejected, damaged or truncated (no partial sample is
// inserted; complete samples before the damage stay).
[[nodiscard]] bool readPointCloudFile(const std::string& path, PointCloud& cloud);
// Writes the whole cloud in the format of the path's ending, out of sight
// until complete; false (the file that was there unchanged) when it cannot
// be opened, written or moved into place.
[[nodiscard]] bool writePointCloudFile(const std::string& path, PointCloud& cloud);
// Reads only the header into `header`; its valid flag.
[[nodiscard]] bool readPointCloudHeader(const std::string& path, PointCloudFileHeader& header);
// Fills `header` from the cloud: type, bounds, matrix, counts, variables.
void fillPointCloudHeader(const PointCloud& cloud, PointCloudFileHeader& header);

// Reads a file one sample at a time into samples the caller makes from a
// factory of the header's type.
class PointCloudStreamReader {
public:
    explicit PointCloudStreamReader(const std::string& path);
    // One record into `sample`; false at the end or when the file failed.
    [[nodiscard]] bool readNext(PointSample& sample);
    [[nodiscard]] bool atEnd() const;
    [[nodiscard]] const PointCloudFileHeader& getHeader() const { return header; }

private:
    std::unique_ptr<PointCloudFileVisitor> reader;
    PointCloudFileHeader header;
    uint32_t remaining = 0;
};

// Writes a binary file one sample at a time, out of sight; close() (or
// destruction) rewrites the header with the count and the box of what was
// written and only then moves the file onto the path.
class PointCloudStreamWriter {
public:
    // `templateCloud` gives the sample type; an XML path leaves it failed.
    PointCloudStreamWriter(const std::string& path, const PointCloud& templateCloud);
    ~PointCloudStreamWriter();
    PointCloudStreamWriter(const PointCloudStreamWriter&) = delete;
    PointCloudStreamWriter& operator=(const PointCloudStreamWriter&) = delete;

    [[nodiscard]] bool write(PointSample& sample);
    [[nodiscard]] bool failed() const;
    // Completes the file; false when it could not be written.
    bool close();
    [[nodiscard]] const PointCloudFileHeader& getHeader() const { return header; }

private:
    std::unique_ptr<StagedFile> staged;
    std::unique_ptr<PointCloudFileVisitor> writer;
    PointCloudFileHeader header;
    uint32_t count = 0;
    BBox box;
};

} // namespace kx
