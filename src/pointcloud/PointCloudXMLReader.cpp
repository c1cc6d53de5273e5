#include "pointcloud/PointCloudXMLReader.h"

#include "core/Log.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/uri.h>
#include <libxml/xmlIO.h>
#include <libxml/xinclude.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <sstream>

namespace kx {

namespace {

// Outside input: no network, no DTD loading, no entity substitution. The
// same options govern the files that XInclude brings in.
constexpr int kParseOptions = XML_PARSE_NONET;

const char* nameOf(const xmlNode* node) { return node && node->name ? reinterpret_cast<const char*>(node->name) : ""; }

// libxml2's own file input takes any file that looks like an LZMA stream for
// one and lets it declare a dictionary of up to gigabytes: a 17-byte file
// cost 48 MiB and a second. Our input reads the file as it is, or inflated
// when it is gzip (zlib's reader passes other files through), whose output
// the file's size bounds.
int readGz(void* file, char* buffer, int length) { return gzread(static_cast<gzFile>(file), buffer, unsigned(length)); }
int closeGz(void* file) { return gzclose(static_cast<gzFile>(file)) == Z_OK ? 0 : -1; }

// The file name of a local URI as libxml2's file input takes it.
const char* localName(const char* uri) {
    if (std::strncmp(uri, "file://localhost/", 17) == 0) return uri + 16;
    if (std::strncmp(uri, "file:///", 8) == 0) return uri + 7;
    if (std::strncmp(uri, "file:/", 6) == 0 && uri[6] != '/') return uri + 5;
    return uri;
}

int matchLocal(const char* uri) {
    return uri && (!std::strstr(uri, "://") || std::strncmp(uri, "file:", 5) == 0) ? 1 : 0;
}

void* openLocal(const char* uri) {
    const char* name = localName(uri);
    if (gzFile file = gzopen(name, "rb")) return file;
    // libxml2 escapes some characters when it builds an included file's
    // name from the document's: try the name unescaped as its input does.
    char* unescaped = xmlURIUnescapeString(name, 0, nullptr);
    gzFile file = unescaped ? gzopen(unescaped, "rb") : nullptr;
    xmlFree(unescaped);
    return file;
}

// Files that XInclude brings in reach libxml2 through its input callbacks,
// whose file input decompresses as above. Ours, registered once ahead of
// them, take every local name (plain or file:) and read it through zlib, so
// an included file is bounded as the document is. Names with another scheme
// go on to libxml2's own inputs, where the no-network option refuses them.
void useBoundedFileInput() {
    static const bool registered = [] {
        xmlInitParser();
        return xmlRegisterInputCallbacks(matchLocal, openLocal, readGz, closeGz) >= 0;
    }();
    (void)registered;
}

xmlDocPtr parseFile(const std::string& path) {
    useBoundedFileInput();
    gzFile file = gzopen(path.c_str(), "rb");
    if (!file) return nullptr;
    // The path stays the document's address, so that XInclude finds files
    // named relative to it. xmlReadIO closes the file in every case.
    return xmlReadIO(readGz, closeGz, file, path.c_str(), nullptr, kParseOptions);
}

} // namespace

// A parsed document with a cursor that walks it forward.
class xmlsource {
public:
    explicit xmlsource(const std::string& path) {
        doc = parseFile(path);
        if (!doc) {
            printMessage(ERROR, kChannelGeneral, "Error opening file in xmlsource");
            return;
        }
        const int inclusions = xmlXIncludeProcessFlags(doc, kParseOptions);
        if (inclusions < 0) {
            printMessage(ERROR, kChannelGeneral, "XInclude processing failed");
            return;
        }
        if (inclusions > 0) printMessage(INFO, kChannelGeneral, "Did XInclude inclusions");
        xmlNode* root = xmlDocGetRootElement(doc);
        if (!root) {
            printMessage(ERROR, kChannelGeneral, "No document root xmlsource");
            return;
        }
        current = root;
        valid = true;
    }
    ~xmlsource() {
        if (doc) xmlFreeDoc(doc);
    }
    xmlsource(const xmlsource&) = delete;
    xmlsource& operator=(const xmlsource&) = delete;

    [[nodiscard]] bool isValid() const { return valid; }
    [[nodiscard]] const char* name() const { return nameOf(current); }
    [[nodiscard]] bool is(const char* n) const { return std::strcmp(name(), n) == 0; }

    // Any kind of node, text included.
    bool firstChild() {
        if (!current || !current->children) return false;
        current = current->children;
        return true;
    }
    bool parent() {
        if (!current || !current->parent || current->parent->type == XML_DOCUMENT_NODE) return false;
        current = current->parent;
        return true;
    }
    // Steps over text siblings; without one the cursor rests on the last
    // sibling it passed.
    bool nextSibling() {
        for (xmlNode* n = current ? current->next : nullptr; n; n = n->next) {
            current = n;
            if (n->type != XML_TEXT_NODE) return true;
        }
        return false;
    }
    // The content of the element's first child; null for an empty element
    // or one whose first child holds no text.
    [[nodiscard]] const char* text() const {
        if (!current || !current->children) return nullptr;
        return reinterpret_cast<const char*>(current->children->content);
    }

    // Depth first and forward from the cursor; on success the cursor is on
    // the element found, on failure where the walk ended.
    bool find(const char* n) {
        for (;;) {
            if (current->type == XML_ELEMENT_NODE && is(n)) return true;
            if (firstChild()) {
                if (find(n)) return true;
                parent();
            }
            if (!nextSibling()) return false;
        }
    }

    [[nodiscard]] xmlNode* getCurrent() const { return current; }

private:
    xmlDoc* doc = nullptr;
    xmlNode* current = nullptr;
    bool valid = false;
};

namespace {

// Reads a number as a text stream would: leading white space skipped, the
// rest ignored; no number leaves `value` unchanged.
template <class T>
void parse(const char* text, T& value) {
    if (!text) return;
    std::istringstream in(text);
    T parsed;
    if (in >> parsed) value = parsed;
}

// 32-bit sample fields are written as the unsigned value of their bits.
void parseBits(const char* text, int32_t& value) {
    uint32_t bits = static_cast<uint32_t>(value);
    parse(text, bits);
    value = static_cast<int32_t>(bits);
}

// Element children named `a`, `b`, `c` (any order) set the components.
void parseTriple(xmlsource& in, float* out, const char* a, const char* b, const char* c) {
    if (!in.firstChild()) return;
    do {
        if (in.is(a)) parse(in.text(), out[0]);
        else if (in.is(b)) parse(in.text(), out[1]);
        else if (in.is(c)) parse(in.text(), out[2]);
    } while (in.nextSibling());
    in.parent();
}
void parseVector(xmlsource& in, Vec3<float>& v) { parseTriple(in, &v.x, "x", "y", "z"); }
void parseVector(xmlsource& in, float* v) { parseTriple(in, v, "x", "y", "z"); }
void parseColour(xmlsource& in, Vec3<float>& v) { parseTriple(in, &v.x, "r", "g", "b"); }

// Children "f" in order into at most `count` floats.
void parseFloats(xmlsource& in, float* out, uint64_t count) {
    if (!in.firstChild()) return;
    uint64_t i = 0;
    do {
        if (i < count && in.is("f")) parse(in.text(), out[i++]);
    } while (in.nextSibling());
    in.parent();
}

// The whole text (or its first word) cut to the 32-byte field.
void parseText(const char* text, char (&field)[kPointCloudTextBytes], bool firstWord) {
    if (!text) return;
    if (firstWord) {
        std::istringstream in(text);
        std::string word;
        if (!(in >> word)) return;
        copyPointCloudText(field, word.c_str(), word.size());
        return;
    }
    copyPointCloudText(field, text, std::strlen(text));
}

uint64_t capacityOf(int32_t size) { return size > 0 ? static_cast<uint64_t>(size) : 0; }

} // namespace

PointCloudXMLReader::PointCloudXMLReader(const std::string& path)
    : source(std::make_unique<xmlsource>(path)), path(path) {
    if (source->isValid()) source->firstChild();
}

PointCloudXMLReader::~PointCloudXMLReader() = default;

bool PointCloudXMLReader::isOpen() const { return source->isValid(); }

void PointCloudXMLReader::visit(PointCloudFileHeader& header) {
    presetReadHeader(header);
    xmlsource& in = *source;
    if (!in.find("header") || !in.firstChild()) {
        header.valid = false;
        return;
    }
    do {
        const char* text = in.text();
        if (in.is("version")) parse(text, header.version);
        else if (in.is("typeId")) parseBits(text, header.typeId);
        else if (in.is("compression")) parseBits(text, header.compression);
        else if (in.is("numPoints")) parse(text, header.numPoints);
        else if (in.is("pointSize")) parse(text, header.pointSize);
        else if (in.is("description")) parseText(text, header.description, false);
        else if (in.is("type")) parseText(text, header.type, false);
        else if (in.is("boundingBoxMinCorner")) parseVector(in, header.boundingBoxMinCorner);
        else if (in.is("boundingBoxMaxCorner")) parseVector(in, header.boundingBoxMaxCorner);
        else if (in.is("objectToWorldMatrix")) parseFloats(in, header.objectToWorldMatrix, 16);
        else if (in.is("variableDefinition")) {
            PointCloudFileHeader::VariableDefinition& d = header.variables.emplace_back();
            if (in.firstChild()) {
                do {
                    if (in.is("variableName")) parseText(in.text(), d.variableName, true);
                    else if (in.is("dataTypeSize")) parseBits(in.text(), d.dataTypeSize);
                    else if (in.is("dataTypeCount")) parseBits(in.text(), d.dataTypeCount);
                } while (in.nextSibling());
                in.parent();
            }
        }
    } while (in.nextSibling());
    // The count always matches the list; a "numVariables" element is not read.
    header.numVariables = static_cast<uint32_t>(header.variables.size());
    in.parent();
}

void PointCloudXMLReader::visit(PointCloud& cloud) {
    PointCloudFileHeader header;
    visit(header);
    if (!header.valid) {
        printMessage(ERROR, kChannelGeneral, "File %s holds no point cloud header!", path.c_str());
        fail();
        return;
    }
    applyReadHeader(path, header, cloud);
    xmlsource& in = *source;
    if (!in.find("body") || !in.firstChild()) return;
    const std::string type = pointCloudText(header.type);
    PointSampleFactory& factory = cloud.getSampleFactory();
    inCloudRead = true;
    do {
        if (in.getCurrent()->type != XML_ELEMENT_NODE || !in.is(type.c_str())) continue;
        if (PointSample* sample = factory.createSample()) {
            sample->accept(*this);
            cloud.insert(sample);
        }
    } while (in.nextSibling());
    inCloudRead = false;
    in.parent();
}

bool PointCloudXMLReader::enterSample(const char* typeName) {
    xmlsource& in = *source;
    if (!in.isValid() || exhausted) return false;
    if (!inCloudRead && !in.find(typeName)) {
        exhausted = true;
        return false;
    }
    return in.firstChild();
}

void PointCloudXMLReader::leaveSample() {
    xmlsource& in = *source;
    in.parent();
    if (inCloudRead) return;
    // A read on its own (the stream reader) steps past the element, so the
    // next one starts at the following sample; after the last one nothing
    // further is found.
    if (!in.nextSibling()) exhausted = true;
}

void PointCloudXMLReader::visit(PointSample& s) {
    if (!enterSample("point")) return;
    do {
        if (source->is("position")) parseVector(*source, s.position);
    } while (source->nextSibling());
    leaveSample();
}

void PointCloudXMLReader::visit(IrradianceSample& s) {
    if (!enterSample("irradiancePoint")) return;
    xmlsource& in = *source;
    do {
        if (in.is("position")) parseVector(in, s.position);
        else if (in.is("normal")) parseVector(in, s.normal);
        else if (in.is("value")) parseColour(in, s.irradiance);
        else if (in.is("rGrad")) parseVector(in, s.rgrad);
        else if (in.is("tGrad")) parseVector(in, s.tgrad);
        else if (in.is("radius")) parse(in.text(), s.radius);
        else if (in.is("depth")) {
            int32_t depth = s.depth;
            parse(in.text(), depth);
            s.depth = static_cast<int8_t>(depth & 0xff);
        } else if (in.is("occlusion")) parse(in.text(), s.occlusion);
        else if (in.is("groupid")) parseBits(in.text(), s.groupid);
    } while (in.nextSibling());
    leaveSample();
}

void PointCloudXMLReader::visit(RadianceSample& s) {
    if (!enterSample("radiancePoint")) return;
    xmlsource& in = *source;
    do {
        if (in.is("position")) parseVector(in, s.position);
        else if (in.is("normal")) parseVector(in, s.normal);
        else if (in.is("radius")) parse(in.text(), s.radius);
        else if (in.is("uGrad")) parseVector(in, s.ugrad);
        else if (in.is("vGrad")) parseVector(in, s.vgrad);
        else if (in.is("redValues")) parseFloats(in, s.rvalues, 9);
        else if (in.is("greenValues")) parseFloats(in, s.gvalues, 9);
        else if (in.is("blueValues")) parseFloats(in, s.bvalues, 9);
        else if (in.is("uGradValues")) parseFloats(in, s.ugradvalues, 9);
        else if (in.is("vGradValues")) parseFloats(in, s.vgradvalues, 9);
        else if (in.is("occlusion")) parse(in.text(), s.occlusion);
        else if (in.is("groupid")) parseBits(in.text(), s.groupid);
    } while (in.nextSibling());
    leaveSample();
}

void PointCloudXMLReader::visit(PhotonPointSample& s) {
    if (!enterSample("photonPoint")) return;
    xmlsource& in = *source;
    do {
        if (in.is("position")) parseVector(in, s.position);
        else if (in.is("normal")) parseVector(in, s.normal);
        else if (in.is("incident")) parseVector(in, s.incident);
        else if (in.is("flux")) parseColour(in, s.flux);
    } while (in.nextSibling());
    leaveSample();
}

void PointCloudXMLReader::visit(PathTracerSample& s) {
    if (!enterSample("pathTracerPoint")) return;
    xmlsource& in = *source;
    do {
        if (in.is("position")) parseVector(in, s.position);
        else if (in.is("normal")) parseVector(in, s.normal);
        else if (in.is("irradiance")) parseColour(in, s.irradiance);
        else if (in.is("numSamples")) parseBits(in.text(), s.numSamples);
    } while (in.nextSibling());
    leaveSample();
}

void PointCloudXMLReader::visit(DoughPointSample& s) {
    if (!enterSample("doughPoint")) return;
    xmlsource& in = *source;
    do {
        if (in.is("position")) parseVector(in, s.position);
        else if (in.is("index")) parseBits(in.text(), s.index);
        else if (in.is("normal")) parseVector(in, s.normal);
    } while (in.nextSibling());
    leaveSample();
}

void PointCloudXMLReader::visit(MotionVectorPointSample& s) {
    if (!enterSample("motionVectorPoint")) return;
    xmlsource& in = *source;
    do {
        if (in.is("position")) parseVector(in, s.position);
        else if (in.is("vector")) {
            if (s.vector.empty()) s.vector.emplace_back();
            parseVector(in, s.vector[0]);
        }
    } while (in.nextSibling());
    leaveSample();
}

namespace {

// The first pass of an array element: the fields and the stored size,
// which never exceeds what the sample's arrays hold.
void parseArrayHead(xmlsource& in, PointSample& s, int32_t& index, Vec3<float>& normal, int32_t& size) {
    const uint64_t capacity = capacityOf(size);
    do {
        if (in.is("position")) parseVector(in, s.position);
        else if (in.is("normal")) parseVector(in, normal);
        else if (in.is("index")) parseBits(in.text(), index);
        else if (in.is("size")) {
            uint32_t stored = static_cast<uint32_t>(size);
            parse(in.text(), stored);
            size = static_cast<int32_t>(std::min<uint64_t>(stored, capacity));
        }
    } while (in.nextSibling());
    in.parent();
    in.firstChild();
}

} // namespace

void PointCloudXMLReader::visit(FloatArrayPointSample& s) {
    if (!enterSample("floatArrayPoint")) return;
    xmlsource& in = *source;
    // The arrays in a second pass, so that "size" may come after them.
    parseArrayHead(in, s, s.index, s.normal, s.size);
    do {
        if (in.is("values")) parseFloats(in, s.values, capacityOf(s.size));
    } while (in.nextSibling());
    leaveSample();
}

void PointCloudXMLReader::visit(RGBArrayPointSample& s) {
    if (!enterSample("rgbArrayPoint")) return;
    xmlsource& in = *source;
    parseArrayHead(in, s, s.index, s.normal, s.size);
    do {
        if (in.is("redValues")) parseFloats(in, s.rvalues, capacityOf(s.size));
        else if (in.is("greenValues")) parseFloats(in, s.gvalues, capacityOf(s.size));
        else if (in.is("blueValues")) parseFloats(in, s.bvalues, capacityOf(s.size));
    } while (in.nextSibling());
    leaveSample();
}

} // namespace kx
