/*
 * Turns a point cloud into an XML document by streaming it through libxml2, element by element,
 * with no tree in memory. The visitor methods decide which elements a header or sample becomes,
 * and a small wrapper around the text writer formats the numbers and remembers failures.
 * Everything goes to one sequential output, so the order of calls is the order in the file:
 * header, body start, samples, body end, finish. Each sample method closes what it opens, which
 * keeps the nesting right for the next call.
 */
#include "pointcloud/PointCloudXMLWriter.h"

#include "core/Log.h"

#include <libxml/xmlwriter.h>

#include <algorithm>
#include <cstdio>

namespace kx {

// A libxml2 text writer on a file. Every call's result is kept: one failed
// write makes the whole file fail.
class xmlwriter {
public:
    explicit xmlwriter(const std::string& path) {
        // The 0 turns compression off, so the file is plain text.
        writer = xmlNewTextWriterFilename(path.c_str(), 0);
        if (!writer) {
            printMessage(ERROR, kChannelGeneral, "Error creating xml writer");
            return;
        }
        if (xmlTextWriterStartDocument(writer, nullptr, "ISO-8859-1", nullptr) < 0) {
            printMessage(ERROR, kChannelGeneral, "Error starting xml document");
            failed = true;
        }
        // Indentation puts white-space text between elements; the XML reader's cursor steps over
        // such text when it moves to the next sibling.
        check(xmlTextWriterSetIndent(writer, 1));
        check(xmlTextWriterSetIndentString(writer, BAD_CAST "\t"));
        start("pointCloud");
    }
    ~xmlwriter() { close(); }
    xmlwriter(const xmlwriter&) = delete;
    xmlwriter& operator=(const xmlwriter&) = delete;

    // Ends the root and frees the writer, which closes the file.
    bool close() {
        // Clearing the pointer makes a second call harmless: the destructor runs this again after
        // finish() and then only returns the stored result.
        if (writer) {
            end();
            // Also ends elements that are still open, for instance the root when a body was
            // started but not ended and the call above closed the body instead.
            check(xmlTextWriterEndDocument(writer));
            xmlFreeTextWriter(writer);
            writer = nullptr;
        }
        return !failed;
    }

    [[nodiscard]] bool isValid() const { return writer != nullptr; }
    [[nodiscard]] bool hasFailed() const { return failed; }

    void start(const char* name) { check(xmlTextWriterStartElement(writer, BAD_CAST name)); }
    void end() { check(xmlTextWriterEndElement(writer)); }
    void text(const char* name, const char* value) {
        check(xmlTextWriterWriteElement(writer, BAD_CAST name, BAD_CAST value));
    }
    // General notation with 6 significant digits, as a default text stream.
    void number(const char* name, float value) {
        char buffer[32];
        // Digits past the sixth are lost: 16777216 goes out as 1.67772e+07 and reads back as
        // 16777200.
        std::snprintf(buffer, sizeof buffer, "%g", static_cast<double>(value));
        text(name, buffer);
    }
    void number(const char* name, uint32_t value) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "%u", value);
        text(name, buffer);
    }
    void number(const char* name, int32_t value) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "%d", value);
        text(name, buffer);
    }
    // 32-bit sample fields go out as the unsigned value of their bits.
    void bits(const char* name, int32_t value) { number(name, static_cast<uint32_t>(value)); }
    // Reads three consecutive floats from `v`; the Vec3 callers pass the address of x and so rely
    // on y and z following it directly.
    void triple(const char* name, const float* v, const char* a, const char* b, const char* c) {
        start(name);
        number(a, v[0]);
        number(b, v[1]);
        number(c, v[2]);
        end();
    }
    void vector(const char* name, const Vec3<float>& v) { triple(name, &v.x, "x", "y", "z"); }
    void colour(const char* name, const Vec3<float>& v) { triple(name, &v.x, "r", "g", "b"); }
    // The position of an "f" child is its index, so none may be left out. A count of 0 still
    // writes the element, empty.
    void floats(const char* name, const float* values, uint64_t count) {
        start(name);
        for (uint64_t i = 0; i < count; ++i) number("f", values[i]);
        end();
    }

private:
    // The flag is never cleared, so a failure early in the file still shows in the result of
    // close().
    void check(int result) {
        if (result < 0) failed = true;
    }

    xmlTextWriterPtr writer = nullptr;
    bool failed = false;
};

namespace {

// A negative size counts as 0; cast directly, -1 would become a huge unsigned count and the loop
// would run far past the array.
uint64_t lengthOf(int32_t size) { return size > 0 ? static_cast<uint64_t>(size) : 0; }

} // namespace

PointCloudXMLWriter::PointCloudXMLWriter(const std::string& path) : out(std::make_unique<xmlwriter>(path)) {}

// Defined here because the unique_ptr needs the complete xmlwriter to delete it, and the header
// only declares that class.
PointCloudXMLWriter::~PointCloudXMLWriter() = default;

// Also false once finish() has run, since closing clears the writer.
bool PointCloudXMLWriter::isOpen() const { return out->isValid(); }

bool PointCloudXMLWriter::finish() {
    const bool ok = out->close();
    if (!ok) fail();
    return ok;
}

void PointCloudXMLWriter::visitBody(int& flag) {
    if (flag == 0)
        out->start("body");
    else
        out->end();
}

void PointCloudXMLWriter::visit(PointCloudFileHeader& h) {
    out->start("header");
    out->number("version", h.version);
    out->text("description", pointCloudText(h.description).c_str());
    out->text("type", pointCloudText(h.type).c_str());
    out->number("typeId", static_cast<uint32_t>(h.typeId));
    out->number("compression", static_cast<uint32_t>(h.compression));
    out->vector("boundingBoxMinCorner", Vec3<float>(h.boundingBoxMinCorner[0], h.boundingBoxMinCorner[1],
                                                    h.boundingBoxMinCorner[2]));
    out->vector("boundingBoxMaxCorner", Vec3<float>(h.boundingBoxMaxCorner[0], h.boundingBoxMaxCorner[1],
                                                    h.boundingBoxMaxCorner[2]));
    out->floats("objectToWorldMatrix", h.objectToWorldMatrix, 16);
    out->number("numPoints", h.numPoints);
    out->number("pointSize", h.pointSize);
    out->number("numVariables", h.numVariables);
    // Guards against a stored count larger than the list: with numVariables 5 and three entries,
    // three definitions are written. The reader counts the definitions and ignores "numVariables".
    const size_t count = std::min<size_t>(h.numVariables, h.variables.size());
    for (size_t i = 0; i < count; ++i) {
        const PointCloudFileHeader::VariableDefinition& d = h.variables[i];
        out->start("variableDefinition");
        out->text("variableName", pointCloudText(d.variableName).c_str());
        out->number("dataTypeSize", static_cast<uint32_t>(d.dataTypeSize));
        out->number("dataTypeCount", static_cast<uint32_t>(d.dataTypeCount));
        out->end();
    }
    out->end();
}

void PointCloudXMLWriter::visit(PointCloud& cloud) {
    PointCloudFileHeader header;
    fillPointCloudHeader(cloud, header);
    visit(header);
    int open = 0;
    visitBody(open);
    // accept() leads back to the visit overload for the sample's own class. The reader only picks
    // up body elements whose name equals the header's "type", so the names used below must match
    // it.
    for (size_t i = 0; i < cloud.getSampleCount(); ++i) cloud.getSampleShared(i)->accept(*this);
    int close = 1;
    visitBody(close);
}

void PointCloudXMLWriter::visit(PointSample& s) {
    out->start("point");
    out->vector("position", s.position);
    out->end();
}

void PointCloudXMLWriter::visit(IrradianceSample& s) {
    out->start("irradiancePoint");
    out->vector("position", s.position);
    out->vector("normal", s.normal);
    out->colour("value", s.irradiance);
    out->vector("rGrad", s.rgrad);
    out->vector("tGrad", s.tgrad);
    out->number("radius", s.radius);
    // Written as a signed number: -1 goes out as "-1", and the reader keeps its low byte, 255,
    // which is -1 again in eight bits.
    out->number("depth", static_cast<int32_t>(s.depth));
    out->number("occlusion", s.occlusion);
    out->bits("groupid", s.groupid);
    out->end();
}

void PointCloudXMLWriter::visit(RadianceSample& s) {
    out->start("radiancePoint");
    out->vector("position", s.position);
    out->vector("normal", s.normal);
    out->number("radius", s.radius);
    out->vector("uGrad", s.ugrad);
    out->vector("vGrad", s.vgrad);
    // These arrays have a fixed length of 9 on both sides, so no size is stored with them.
    out->floats("redValues", s.rvalues, 9);
    out->floats("greenValues", s.gvalues, 9);
    out->floats("blueValues", s.bvalues, 9);
    out->floats("uGradValues", s.ugradvalues, 9);
    out->floats("vGradValues", s.vgradvalues, 9);
    out->number("occlusion", s.occlusion);
    out->bits("groupid", s.groupid);
    out->end();
}

void PointCloudXMLWriter::visit(PhotonPointSample& s) {
    out->start("photonPoint");
    out->vector("position", s.position);
    out->vector("normal", s.normal);
    out->vector("incident", s.incident);
    out->colour("flux", s.flux);
    out->end();
}

void PointCloudXMLWriter::visit(PathTracerSample& s) {
    out->start("pathTracerPoint");
    out->vector("position", s.position);
    out->vector("normal", s.normal);
    out->colour("irradiance", s.irradiance);
    out->bits("numSamples", s.numSamples);
    out->end();
}

void PointCloudXMLWriter::visit(DoughPointSample& s) {
    out->start("doughPoint");
    out->vector("position", s.position);
    out->bits("index", s.index);
    out->vector("normal", s.normal);
    out->end();
}

void PointCloudXMLWriter::visit(MotionVectorPointSample& s) {
    out->start("motionVectorPoint");
    out->vector("position", s.position);
    // Only the first vector is stored. With an empty list the element is left out, and the reader
    // then leaves its sample's list as it was.
    if (!s.vector.empty()) out->vector("vector", s.vector[0]);
    out->end();
}

void PointCloudXMLWriter::visit(FloatArrayPointSample& s) {
    out->start("floatArrayPoint");
    out->vector("position", s.position);
    out->bits("index", s.index);
    out->vector("normal", s.normal);
    out->bits("size", s.size);
    // The size must not exceed what `values` holds, as that many floats are read from it.
    out->floats("values", s.values, lengthOf(s.size));
    out->end();
}

void PointCloudXMLWriter::visit(RGBArrayPointSample& s) {
    out->start("rgbArrayPoint");
    out->vector("position", s.position);
    out->bits("index", s.index);
    out->vector("normal", s.normal);
    out->bits("size", s.size);
    // One size governs all three channels: a size of 2 writes two "f" children in each.
    out->floats("redValues", s.rvalues, lengthOf(s.size));
    out->floats("greenValues", s.gvalues, lengthOf(s.size));
    out->floats("blueValues", s.bvalues, lengthOf(s.size));
    out->end();
}

} // namespace kx
