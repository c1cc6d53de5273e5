// Values of the host's plug-in API: status, strings, object handles, type
// ids, arrays, vectors, matrices and time. Every other family builds on these.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace vexahost {
struct Object;
}

// The outcome of a host call. The codes are the host's own numbers.
class VStatus {
public:
    enum VStatusCode {
        kSuccess = 0,
        kFailure = 1,
        kInsufficientMemory = 2,
        kInvalidParameter = 3,
        kLicenseFailure = 4,
        kUnknownParameter = 5,
        kNotImplemented = 6,
        kNotFound = 7,
        kEndOfFile = 8,
    };
    VStatus() = default;
    VStatus(VStatusCode code) : m_code(code) {}
    VStatus(VStatusCode code, std::string text) : m_code(code), m_text(std::move(text)) {}
    bool operator!() const { return m_code != kSuccess; }
    explicit operator bool() const { return m_code == kSuccess; }
    bool operator==(VStatusCode code) const { return m_code == code; }
    VStatusCode statusCode() const { return m_code; }
    bool error() const { return m_code != kSuccess; }
    void clear() { m_code = kSuccess; m_text.clear(); }
    // The failure's message: the text given with it, else the code's name.
    std::string errorString() const;
    // Writes "prefix: errorString" to stderr.
    void perror(const char* prefix) const;

private:
    VStatusCode m_code = kSuccess;
    std::string m_text;
};

// Host text; converts to and from std::string.
class VString {
public:
    VString() = default;
    VString(const char* text) : m_text(text ? text : "") {}
    VString(std::string text) : m_text(std::move(text)) {}
    const char* asChar() const { return m_text.c_str(); }
    const std::string& str() const { return m_text; }
    operator const std::string&() const { return m_text; }
    unsigned length() const { return static_cast<unsigned>(m_text.size()); }
    int asInt() const;
    double asDouble() const;
    bool operator==(const VString& other) const { return m_text == other.m_text; }
    bool operator==(const char* other) const { return m_text == (other ? other : ""); }
    VString operator+(const VString& other) const { return VString(m_text + other.m_text); }
    VString& operator+=(const VString& other) { m_text += other.m_text; return *this; }

private:
    std::string m_text;
};

// A growable array with the host's accessor names.
template <class T>
class VArray {
public:
    VArray() = default;
    VArray(unsigned count, const T& value = T()) : m_items(count, value) {}
    unsigned length() const { return static_cast<unsigned>(m_items.size()); }
    void setLength(unsigned count) { m_items.resize(count); }
    void append(const T& value) { m_items.push_back(value); }
    void clear() { m_items.clear(); }
    T& operator[](unsigned i) { return m_items[i]; }
    const T& operator[](unsigned i) const { return m_items[i]; }
    const std::vector<T>& items() const { return m_items; }
    std::vector<T>& items() { return m_items; }

private:
    std::vector<T> m_items;
};

using VStringArray = VArray<VString>;
using VIntArray = VArray<int>;
using VFloatArray = VArray<float>;
using VDoubleArray = VArray<double>;

// Function-set and node kind numbers that VObject::hasFn and apiType use.
namespace VFn {
enum Type {
    kInvalid = 0,
    kBase = 1,
    kNamedObject = 2,
    kDependencyNode = 4,
    kUnnamed7 = 7,
    kAttribute = 8,
    kNumericAttribute = 9,
    kUnitAttribute = 10,
    kEnumAttribute = 11,
    kTypedAttribute = 12,
    kMatrixAttribute = 13,
    kCompoundAttribute = 14,
    kGenericAttribute = 15,
    kMessageAttribute = 16,
    kDagNode = 107,
    kTransform = 110,
    kShape = 248,
    kCamera = 250,
    kNurbsSurface = 293,
    kMesh = 295,
    kLight = 301,
    kAmbientLight = 302,
    kNonAmbientLight = 303,
    kAreaLight = 304,
    kNonExtendedLight = 305,
    kDirectionalLight = 307,
    kPointLight = 308,
    kSpotLight = 309,
    kShadingEngine = 319,
    kSet = 320,
    kUnnamed326 = 326,
    kImagePlane = 361,
    kSkippedShape448 = 448,
    kFileTexture = 488,
    kData = 570,
    kMatrixData = 575,
    kNumericData = 576,
    kStringData = 577,
    kPluginDependNode = 600,
    kPluginObjectSet = 601,
    kPluginHwShaderNode = 602,
    kPluginShape = 603,
    // Per-object shading switches of one, two and three numbers.
    kSingleShadingSwitch = 604,
    kDoubleShadingSwitch = 605,
    kTripleShadingSwitch = 606,
    kPlugin = 610,
    kSubdiv = 670,
    kDisplayLayer = 719,
    kRenderLayer = 772,
    kVolumeLight = 882,
    kSkippedShape929 = 929,
    kPsdFileTexture = 932,
};
} // namespace VFn

// A handle on a host object (node, attribute, data, plug-in). Copies share
// the object; a handle on a deleted node reads as null.
class VObject {
public:
    VObject() = default;
    explicit VObject(std::shared_ptr<vexahost::Object> object) : m_object(std::move(object)) {}
    bool isNull() const;
    bool hasFn(int type) const;
    int apiType() const;
    const char* apiTypeStr() const;
    bool operator==(const VObject& other) const { return impl() == other.impl(); }
    bool operator!=(const VObject& other) const { return !(*this == other); }
    static const VObject kNullObj;
    // Host side: the object, or null when deleted.
    vexahost::Object* impl() const;
    const std::shared_ptr<vexahost::Object>& shared() const { return m_object; }

private:
    std::shared_ptr<vexahost::Object> m_object;
};
using VObjectArray = VArray<VObject>;

// A node type's 32-bit id.
class VTypeId {
public:
    VTypeId(unsigned id = 0) : m_id(id) {}
    unsigned id() const { return m_id; }
    bool operator==(const VTypeId& other) const { return m_id == other.m_id; }

private:
    unsigned m_id;
};

struct VVector {
    double x = 0, y = 0, z = 0;
    VVector() = default;
    VVector(double ax, double ay, double az) : x(ax), y(ay), z(az) {}
};
struct VPoint {
    double x = 0, y = 0, z = 0, w = 1;
    VPoint() = default;
    VPoint(double ax, double ay, double az, double aw = 1) : x(ax), y(ay), z(az), w(aw) {}
};
struct VColor {
    float r = 0, g = 0, b = 0, a = 1;
    VColor() = default;
    VColor(float ar, float ag, float ab, float aa = 1) : r(ar), g(ag), b(ab), a(aa) {}
};
using VFloatVectorArray = VArray<VVector>;
using VPointArray = VArray<VPoint>;
using VColorArray = VArray<VColor>;

// 4x4 double matrix for row vectors: a point transforms as p * M, the
// translation is row 3.
class VMatrix {
public:
    VMatrix();
    explicit VMatrix(const double values[4][4]);
    double operator()(unsigned row, unsigned col) const { return m[row][col]; }
    double& operator()(unsigned row, unsigned col) { return m[row][col]; }
    VMatrix operator*(const VMatrix& right) const;
    bool operator==(const VMatrix& other) const;
    VMatrix inverse() const;
    bool isEquivalent(const VMatrix& other, double tolerance = 1e-10) const;
    void get(double out[4][4]) const;
    void get(float out[4][4]) const;
    double m[4][4];
};

// An empty float matrix argument.
class VFloatMatrix {
public:
    VFloatMatrix();
    float m[4][4];
};

struct VQuaternion {
    double x = 0, y = 0, z = 0, w = 1;
    VQuaternion() = default;
    VQuaternion(double ax, double ay, double az, double aw) : x(ax), y(ay), z(az), w(aw) {}
    // Axis and angle (radians) of the rotation.
    bool getAxisAngle(VVector& axis, double& angle) const;
};

// A point in time with a unit; the unit numbers are the host's (6 = 24 frames
// a second).
class VTime {
public:
    enum Unit { kInvalid = 0, kHours = 1, kMinutes = 2, kSeconds = 3, kMilliseconds = 4,
                kGames = 5, kFilm = 6, kPALFrame = 7, kNTSCFrame = 8, kLast = 43 };
    VTime() = default;
    VTime(double value, int unit = kFilm) : m_value(value), m_unit(unit) {}
    double value() const { return m_value; }
    int unit() const { return m_unit; }
    // The time in another unit; seconds go through the unit rates.
    double as(int unit) const;

private:
    double m_value = 0;
    int m_unit = kFilm;
};

// Axis-aligned box in a node's object space.
class VBoundingBox {
public:
    VBoundingBox() = default;
    VBoundingBox(const VPoint& lo, const VPoint& hi) : m_min(lo), m_max(hi), m_empty(false) {}
    void expand(const VPoint& p);
    const VPoint& min() const { return m_min; }
    const VPoint& max() const { return m_max; }
    double width() const { return m_max.x - m_min.x; }
    double height() const { return m_max.y - m_min.y; }
    double depth() const { return m_max.z - m_min.z; }
    VPoint center() const;

private:
    VPoint m_min, m_max;
    bool m_empty = true;
};
