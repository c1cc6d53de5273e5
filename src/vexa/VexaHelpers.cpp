/*
 * Wraps the host's attribute, connection, command and path queries so that a missing attribute or
 * a failed call ends in a default value, a null object or false, often with a log line. Reads by
 * name meet in findNamed and readNamed, connection look-ups mostly in firstConnections. Node names
 * enter VEL commands only after checkVelName has passed them, because they are pasted in unquoted.
 * The animation tests ask the host first and search the scene with commands only when it says no.
 * No function keeps state between calls, so answers follow the scene as it is at that moment.
 */
#include "vexa/VexaHelpers.h"

#include "core/Log.h"
#include "scene/SubdivFace.h"

#include "vexa/VAnim.h"
#include "vexa/VGeometry.h"
#include "vexa/VGlobal.h"
#include "vexa/VMesh.h"
#include "vexa/VRender.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <sstream>

namespace kx {

namespace {

constexpr int kChannelHost = kChannelGeneral;

// Host function-set types the queries test.
constexpr int kTransformType = 110;
constexpr int kNurbsSurfaceType = 293;
constexpr int kMeshType = 295;
constexpr int kShadingEngineType = 319;
constexpr int kMatrixDataType = 575;
constexpr int kSubdivType = 670;
constexpr int kDisplayLayerType = 719;

// Longest DAG name the visibility-animation test builds commands with.
constexpr size_t kMaxVisibilityTestName = 7800;

// A miss is a DEBUG note and not an error, because the callers carry on with a default or skip the
// write.
void logMissing(const VFnDependencyNode& node, const VString& name, int channel = kChannelShading) {
    printMessage(DEBUG, channel, "%s has no attribute %s!", node.name().asChar(), name.asChar());
}

// The plug of a named attribute; false (logged as a miss) when there is none.
bool findNamed(const VFnDependencyNode& node, const VString& name, VPlug& plug) {
    VStatus status;
    plug = node.findPlug(name, false, &status);
    if (status) return true;
    logMissing(node, name);
    return false;
}

// The type of the default selects the getValue overload. The status is dropped because `value`
// starts as the default: a getValue that writes nothing leaves the default in place.
template <class T>
T readNamed(const VFnDependencyNode& node, const VString& name, const T& defaultValue) {
    VPlug plug;
    if (!findNamed(node, name, plug)) return defaultValue;
    T value = defaultValue;
    (void)plug.getValue(value);
    return value;
}

// r, g, b from name + "R", "G", "B"; false when name + "R" is missing. A
// missing "G" or "B" leaves that component as it was.
bool readRGB(const VFnDependencyNode& node, const VString& name, float rgb[3]) {
    // Only the "R" plug decides whether the colour exists: for "color" the look-up is "colorR",
    // and without it `rgb` is left untouched.
    VStatus status;
    VPlug plug = node.findPlug(name + "R", false, &status);
    if (!status) {
        logMissing(node, name);
        return false;
    }
    (void)plug.getValue(rgb[0]);
    const char* suffixes[2] = {"G", "B"};
    for (int i = 0; i < 2; ++i) {
        VPlug component = node.findPlug(name + suffixes[i], false, &status);
        if (status) (void)component.getValue(rgb[i + 1]);
    }
    return true;
}

// The first `count` children of a plug as floats; false at the first child
// that cannot be had, after `onFailure(i)`.
template <class OnFailure>
bool readChildren(const VPlug& plug, unsigned count, float* values, OnFailure onFailure) {
    // Entries after the first missing child stay unwritten, and the callers pass uninitialised
    // arrays, so `values` may be used only when the answer is true.
    for (unsigned i = 0; i < count; ++i) {
        VStatus status;
        VPlug child = plug.child(i, &status);
        if (!status) {
            onFailure(i);
            return false;
        }
        (void)child.getValue(values[i]);
    }
    return true;
}

bool readNamedChildren(const VFnDependencyNode& node, const VString& name, unsigned count, float* values) {
    VPlug plug;
    if (!findNamed(node, name, plug)) return false;
    // findNamed has already logged a missing plug; this note is for a plug that exists but has too
    // few children.
    return readChildren(plug, count, values, [&](unsigned) { logMissing(node, name); });
}

// Three children exactly, else the "not a color" note.
bool readThreeChildren(const VPlug& plug, float values[3]) {
    // The count must match exactly, so a compound of four children is refused here, whereas
    // readChildren would take its first three.
    if (plug.numChildren() != 3) {
        printMessage(DEBUG, kChannelShading, "The Plug %s does not have 3 children and is not a color",
                     plug.name().asChar());
        return false;
    }
    for (unsigned i = 0; i < 3; ++i) (void)plug.child(i).getValue(values[i]);
    return true;
}

// The connections in both directions of element 0 of an array with
// elements, else of the plug itself (whose answer needs no status check).
// False, reported, when the element's status failed.
bool firstConnections(const VPlug& plug, VPlugArray& connections) {
    if (!(plug.isArray() && plug.evaluateNumElements() > 0)) {
        (void)plug.connectedTo(connections, true, true);
        return true;
    }
    VStatus status;
    (void)plug.elementByLogicalIndex(0).connectedTo(connections, true, true, &status);
    // `connections` is filled independently of this answer: firstConnection ignores the status and
    // goes by the count, while isConnectedToType requires both.
    return checkStatus(status, "connectedTo() failed");
}

// Probes quietly: unlike findNamed it logs nothing for a missing attribute. `connection` is
// written only when the answer is true.
bool firstConnection(const VFnDependencyNode& node, const VString& name, VPlug& connection) {
    VStatus status;
    VPlug plug = node.findPlug(name, false, &status);
    if (!status) return false;
    VPlugArray connections;
    (void)firstConnections(plug, connections);
    if (connections.length() == 0) return false;
    connection = connections[0];
    return true;
}

// The report a failed VEL attribute command writes to stderr; the file and
// line are fixed texts that scripts scanning the host's output look for.
void reportApiError(const VStatus& status, int line) {
    std::fprintf(stderr, "\nAPI error detected in %s at line %d\n", "..\\src\\vexa", line);
    std::fflush(stderr);
    status.perror("");
}
// One number for the setter and one for the getter. They are part of the reported text and do not
// follow the position of the code, so they must stay as they are when lines move.
constexpr int kSetBoolAttrReportLine = 862;
constexpr int kGetBoolAttrReportLine = 872;

bool isPlainVelCharacter(char c) {
    // strchr finds the terminator too: NUL is tested first.
    return c != '\0' && (std::isalnum(static_cast<unsigned char>(c)) || std::strchr("_|:[].", c) != nullptr);
}

// "%f" of a float, as the keyframe queries want the times.
std::string fixedText(float value) {
    // The largest float has 39 digits before the point; with sign, point, six decimals and
    // terminator that is 48 characters, so 64 are enough. 1.5 becomes "1.500000".
    char text[64];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(value));
    return text;
}

// The status is dropped, so a command that fails without filling `result` counts as having no
// result.
bool anyResult(const std::string& command) {
    VStringArray result;
    (void)VGlobal::executeCommand(VString(command), result);
    return result.length() > 0;
}

// Steps of the animation test after the host's own answer: only transforms
// and surfaces can be animated through their parents, rigid bodies or tweaks.
bool isAnimatedThroughScene(const VDagPath& path) {
    VObject node = path.node();
    if (!node.hasFn(kTransformType) && !node.hasFn(kMeshType) && !node.hasFn(kNurbsSurfaceType) &&
        !node.hasFn(kSubdivType))
        return false;
    const std::string fullName = path.fullPathName().str();
    // The name is pasted into the commands below, so one that cannot be passed ends the test as
    // "not animated".
    if (!checkVelName(fullName)) return false;
    // A transform that inherits its parents' transform counts as animated as soon as the command
    // names a parent; whether that parent has keys is not looked at.
    if (node.apiType() == kTransformType && getBoolPlugValue(VFnDependencyNode(node), "inheritsTransform", false) &&
        anyResult("listRelatives -ap " + fullName))
        return true;
    if (anyResult("listConnections -type rigidBody " + fullName)) return true;
    // Tweaks are looked for on the shape, so the path is extended first. That makes a new name,
    // which has to pass the check again before it enters a command.
    VDagPath shape = path;
    (void)shape.extendToShape();
    const std::string shapeName = shape.fullPathName().str();
    return checkVelName(shapeName) && anyResult("listConnections -type tweak " + shapeName);
}

// A failed query is logged, but the host's answer is passed on as it came and not turned into
// false.
bool hostAnimationAnswer(bool animated, const VStatus& status) {
    (void)checkStatus(status, "VAnimUtil::isAnimated() failed");
    return animated;
}

// Shared by meshes and subdivision surfaces. The connected sets need not all be shading groups, so
// the first one of the shading engine type wins. No sets at all is an ERROR; sets without an
// engine give the null object silently.
template <class Surface>
VObject findSetShadingGroup(const Surface& surface, unsigned instance) {
    VObjectArray sets, components;
    VStatus status = surface.getConnectedSetsAndMembers(instance, sets, components, true);
    if (!status || sets.length() == 0) {
        printMessage(ERROR, kChannelShading, "Cannot find a shading group for object %s", surface.name().asChar());
        return VObject::kNullObj;
    }
    for (unsigned i = 0; i < sets.length(); ++i)
        if (sets[i].apiType() == kShadingEngineType) return sets[i];
    return VObject::kNullObj;
}

// The pointer to member lets the four frame and layer commands share this body. The settings are
// fetched on each call, so a script changed between frames takes effect, and an empty script is
// skipped without a message.
void runRenderScript(VString VCommonRenderSettingsData::*script, const char* failure) {
    VCommonRenderSettingsData settings;
    (void)VRenderUtil::getCommonRenderSettings(settings);
    const VString& text = settings.*script;
    if (text.length() == 0) return;
    if (!VGlobal::executeCommand(text, true, false)) printMessage(ERROR, kChannelHost, "%s", failure);
}

} // namespace

// Returns the status as a bool, so a call can stand directly in an `if`. The caller's text goes
// out as ERROR and the host's own explanation only as DEBUG.
bool checkStatus(const VStatus& status, const char* operation, int channel) {
    if (status) return true;
    printMessage(ERROR, channel, "%s", operation);
    printMessage(DEBUG, channel, "%s", status.errorString().c_str());
    return false;
}

// "|grp|ns:ball.tx" passes, while "a b" and "a;b" do not: a blank or semicolon would end the
// argument inside a command. An empty name is refused because the command would lack its object.
bool isPlainVelName(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name)
        if (!isPlainVelCharacter(c)) return false;
    return true;
}

// Backslashes are escaped as well as quotes, since a text ending in a backslash would otherwise
// swallow the closing quote. A line break becomes a backslash and an n; other characters, tabs
// included, pass unchanged.
std::string quoteVelString(std::string_view text) {
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted += '"';
    for (char c : text) {
        if (c == '\\' || c == '"') {
            quoted += '\\';
            quoted += c;
        } else if (c == '\n') {
            quoted += "\\n";
        } else {
            quoted += c;
        }
    }
    quoted += '"';
    return quoted;
}

// Stands before commands that take a name unquoted; callers must give up when it answers false.
// The message prints with an explicit length because a string_view need not end in NUL.
bool checkVelName(std::string_view name) {
    if (isPlainVelName(name)) return true;
    printMessage(ERROR, kChannelHost,
                 "The name \"%.*s\" is not passed to VEL: only letters, digits and _|:[]. are accepted",
                 static_cast<int>(name.size()), name.data());
    return false;
}

// ---- Getters by attribute name ----

int getIntPlugValue(const VFnDependencyNode& node, const VString& name, int defaultValue) {
    return readNamed(node, name, defaultValue);
}

bool getBoolPlugValue(const VFnDependencyNode& node, const VString& name, bool defaultValue) {
    return readNamed(node, name, defaultValue);
}

float getFloatPlugValue(const VFnDependencyNode& node, const VString& name, float defaultValue) {
    return readNamed(node, name, defaultValue);
}

double getDoublePlugValue(const VFnDependencyNode& node, const VString& name, double defaultValue) {
    return readNamed(node, name, defaultValue);
}

VString getStringPlugValue(const VFnDependencyNode& node, const VString& name, const VString& defaultValue) {
    return readNamed(node, name, defaultValue);
}

// Starting from the default keeps its green or blue when only that component is missing. A colour
// that was read carries the alpha of a fresh VColor, while a miss returns the default with its own
// alpha.
VColor getColorPlugValue(const VFnDependencyNode& node, const VString& name, const VColor& defaultValue) {
    float rgb[3] = {defaultValue.r, defaultValue.g, defaultValue.b};
    if (!readRGB(node, name, rgb)) return defaultValue;
    VColor color;
    color.r = rgb[0];
    color.g = rgb[1];
    color.b = rgb[2];
    return color;
}

// The answer of readRGB can be ignored: when it is false nothing was written, and `rgb` still
// holds the default.
Vec3<float> getRGBPlugValue(const VFnDependencyNode& node, const VString& name, const Vec3<float>& defaultValue) {
    float rgb[3] = {defaultValue.x, defaultValue.y, defaultValue.z};
    (void)readRGB(node, name, rgb);
    return Vec3<float>(rgb[0], rgb[1], rgb[2]);
}

// Alpha is not read from the node; it is the default's in either case.
Color getRGBPlugValue(const VFnDependencyNode& node, const VString& name, const Color& defaultValue) {
    const Vec3<float> rgb = getRGBPlugValue(node, name, Vec3<float>(defaultValue.r, defaultValue.g, defaultValue.b));
    return Color(rgb.x, rgb.y, rgb.z, defaultValue.a);
}

// Children are taken by position and not by the "R", "G", "B" names used above. It is all or
// nothing: if the second child is missing, the first one is dropped too and the whole default
// returned.
Vec2<float> getVec2ChildPlugValue(const VFnDependencyNode& node, const VString& name, const Vec2<float>& defaultValue) {
    float values[2];
    return readNamedChildren(node, name, 2, values) ? Vec2<float>(values[0], values[1]) : defaultValue;
}

Vec3<float> getVec3ChildPlugValue(const VFnDependencyNode& node, const VString& name, const Vec3<float>& defaultValue) {
    float values[3];
    return readNamedChildren(node, name, 3, values) ? Vec3<float>(values[0], values[1], values[2]) : defaultValue;
}

// Unlike the getters this logs no miss, which suits attributes that only some node types have.
bool hasPlug(const VFnDependencyNode& node, const VString& name) {
    VStatus status;
    (void)node.findPlug(name, false, &status);
    return static_cast<bool>(status);
}

// ---- Getters on a plug ----

int getPlugIntValue(const VPlug& plug) {
    // There is no caller's default here: 0 is what comes back when getValue writes nothing. The
    // bool, float and string versions work alike with false, 0 and an empty string.
    int value = 0;
    (void)plug.getValue(value);
    return value;
}

bool getPlugBoolValue(const VPlug& plug) {
    bool value = false;
    (void)plug.getValue(value);
    return value;
}

float getPlugFloatValue(const VPlug& plug) {
    float value = 0.0f;
    (void)plug.getValue(value);
    return value;
}

std::string getPlugStringValue(const VPlug& plug) {
    VString value;
    (void)plug.getValue(value);
    return value.str();
}

Vec2<float> getVec2PlugValue(const VPlug& plug, const Vec2<float>& defaultValue) {
    float values[2];
    const bool read = readChildren(plug, 2, values, [](unsigned i) {
        printMessage(DEBUG, kChannelShading, i == 0 ? "Error getting x component on plug" : "Error getting y component on plug");
    });
    return read ? Vec2<float>(values[0], values[1]) : defaultValue;
}

Vec3<float> getPlugColorValue(const VPlug& plug, const Vec3<float>& defaultValue) {
    static const char* const kFailures[3] = {"Error getting x component in plug", "Error getting y component in plug",
                                             "Error getting z component in plug"};
    float values[3];
    const bool read = readChildren(plug, 3, values, [](unsigned i) { printMessage(DEBUG, kChannelShading, "%s", kFailures[i]); });
    return read ? Vec3<float>(values[0], values[1], values[2]) : defaultValue;
}

// The alpha is the default's even when the read succeeds; getPlugColorChildren differs in that.
Color getPlugColorValue(const VPlug& plug, const Color& defaultValue) {
    const Vec3<float> rgb = getPlugColorValue(plug, Vec3<float>(defaultValue.r, defaultValue.g, defaultValue.b));
    return Color(rgb.x, rgb.y, rgb.z, defaultValue.a);
}

// Needs exactly three children. Success gives an alpha of 0, and only a failed read returns the
// default's alpha.
Color getPlugColorChildren(const VPlug& plug, const Color& defaultValue) {
    float values[3];
    return readThreeChildren(plug, values) ? Color(values[0], values[1], values[2], 0.0f) : defaultValue;
}

Vec3<float> getPlugVec3Children(const VPlug& plug, const Vec3<float>& defaultValue) {
    float values[3];
    return readThreeChildren(plug, values) ? Vec3<float>(values[0], values[1], values[2]) : defaultValue;
}

Mtx4<float> getPlugMatrixValue(const VPlug& plug, const Mtx4<float>& defaultValue) {
    VObject data;
    (void)plug.getValue(data);
    // The type is tested before VFnMatrixData is attached, so a plug holding other data, or none,
    // gets the caller's default back.
    if (!data.hasFn(kMatrixDataType)) {
        printMessage(ERROR, kChannelShading, "Plug is not a matrix (%s), using identity", data.apiTypeStr());
        return defaultValue;
    }
    return toMtx4(VFnMatrixData(data).matrix());
}

Mtx4<float> toMtx4(const VMatrix& matrix) {
    float rows[4][4];
    // The host's matrix is fetched as floats first because the memcpy moves raw bytes: `out.m` has
    // to be sixteen floats laid out row by row like `rows`.
    matrix.get(rows);
    Mtx4<float> out;
    std::memcpy(out.m, rows, sizeof out.m);
    return out;
}

Vec3<float> toVec3(const VPoint& point) {
    return Vec3<float>(static_cast<float>(point.x), static_cast<float>(point.y), static_cast<float>(point.z));
}

Vec3<float> toVec3(const VVector& vector) {
    return Vec3<float>(static_cast<float>(vector.x), static_cast<float>(vector.y), static_cast<float>(vector.z));
}

// ---- Setters ----

void setIntPlugValue(const VFnDependencyNode& node, const VString& name, int value) {
    VPlug plug;
    if (!findNamed(node, name, plug)) return;
    // The setter returns nothing, so this DEBUG line is the only trace of a refused value.
    if (!plug.setValue(value))
        printMessage(DEBUG, kChannelShading, "%s sourceConnection.setValue() %d!", plug.name().asChar(), value);
}

void setBoolPlugValue(const VFnDependencyNode& node, const VString& name, bool value) {
    VPlug plug;
    if (!findNamed(node, name, plug)) return;
    if (!plug.setValue(value))
        printMessage(DEBUG, kChannelShading, "%s sourceConnection.setValue() %s!", plug.name().asChar(),
                     value ? "true" : "false");
}

// A missing attribute is logged by findNamed, but unlike in the int and bool setters a refused
// value leaves no message.
void setStringPlugValue(const VFnDependencyNode& node, const VString& name, const std::string& value) {
    VPlug plug;
    if (!findNamed(node, name, plug)) return;
    (void)plug.setValue(VString(value));
}

// ---- Attributes through VEL ----

void setBoolAttrByCommand(const VFnDependencyNode& node, const VString& attribute, bool value) {
    // Node and attribute are checked as one text, "node.attribute", which works because the dot is
    // among the accepted characters.
    const std::string target = node.name().str() + "." + attribute.str();
    if (!checkVelName(target)) return;
    std::ostringstream command;
    command << "setAttr " << target << " " << (value ? "true" : "false") << ";";
    VStatus status = VGlobal::executeCommand(VString(command.str()), false, false);
    if (!status) reportApiError(status, kSetBoolAttrReportLine);
}

// False has several meanings here: the attribute is off, its name could not be passed to VEL, the
// command failed, or the answer was not a number.
bool getBoolAttrByCommand(const VFnDependencyNode& node, const VString& attribute) {
    const std::string target = node.name().str() + "." + attribute.str();
    if (!checkVelName(target)) return false;
    std::ostringstream command;
    command << "getAttr " << target << ";";
    VString answer;
    VStatus status = VGlobal::executeCommand(VString(command.str()), answer, false, false);
    if (!status) {
        reportApiError(status, kGetBoolAttrReportLine);
        return false;
    }
    bool value = false;
    // Without boolalpha the stream reads a bool as a number: "1" gives true and "0" false, while a
    // word such as "true" fails to parse and gives false.
    std::istringstream(answer.str()) >> value;
    return value;
}

// ---- Connections ----

VObject getConnectedNode(const VFnDependencyNode& node, const VString& name) {
    // The look-up asks for both directions, so the node may be at the source or the destination
    // end of the connection.
    VPlug connection;
    return firstConnection(node, name, connection) ? connection.node() : VObject::kNullObj;
}

// `index` is a logical index. Only an array with elements is accepted; a plain plug gives the null
// object here, whereas getConnectedNode would ask the plug itself.
VObject getConnectedNodeAt(const VFnDependencyNode& node, const VString& name, unsigned index) {
    VStatus status;
    VPlug plug = node.findPlug(name, false, &status);
    if (!status || !plug.isArray() || plug.evaluateNumElements() == 0) return VObject::kNullObj;
    VPlugArray connections;
    (void)plug.elementByLogicalIndex(index).connectedTo(connections, true, true, &status);
    (void)checkStatus(status, "connectedTo() failed");
    return connections.length() > 0 ? connections[0].node() : VObject::kNullObj;
}

// An array gives at most one plug per element, its first connection; any other plug gives all of
// its connections. `plugs` is appended to and not cleared, so pass it empty: the answer counts
// whatever it held before.
bool getConnectedPlugs(const VFnDependencyNode& node, const VString& name, VPlugArray& plugs) {
    VStatus status;
    VPlug plug = node.findPlug(name, false, &status);
    if (!status) return false;
    VPlugArray connections;
    if (plug.isArray() && plug.evaluateNumElements() > 0) {
        VStatus last;
        for (unsigned i = 0; i < plug.evaluateNumElements(); ++i) {
            (void)plug.elementByLogicalIndex(i).connectedTo(connections, true, true, &last);
            if (connections.length() > 0) plugs.append(connections[0]);
        }
        (void)checkStatus(last, "connectedTo() failed");
    } else {
        (void)plug.connectedTo(connections, true, true);
        for (unsigned i = 0; i < connections.length(); ++i) plugs.append(connections[i]);
    }
    return plugs.length() > 0;
}

VString getConnectedPlugName(const VFnDependencyNode& node, const VString& name, bool& found) {
    VPlug connection;
    // `found` tells an unconnected or missing attribute from a connection, so callers need not
    // judge by the empty string.
    found = firstConnection(node, name, connection);
    return found ? connection.name() : VString();
}

VString getConnectedAttrPartialName(const VFnDependencyNode& node, const VString& name, bool& found) {
    VPlug connection;
    found = firstConnection(node, name, connection);
    return found ? connection.partialName(true) : VString();
}

VString getConnectedPartialName(const VPlug& plug, bool& found) {
    VPlugArray connections;
    (void)firstConnections(plug, connections);
    found = connections.length() > 0;
    return found ? connections[0].partialName(true) : VString();
}

// Looks at the first connection only and accepts a node that supports the function set `type`.
// findConnectedNodeOfType goes through all connections and wants the node's own type to be equal.
bool isConnectedToType(const VPlug& plug, int type) {
    VPlugArray connections;
    if (!firstConnections(plug, connections) || connections.length() == 0) return false;
    return connections[0].node().hasFn(type);
}

// Does not step into arrays: for an array attribute the caller passes the element, as
// findInstanceShadingGroup does. Finding nothing is reported as an ERROR, so this is not meant for
// optional connections.
VObject findConnectedNodeOfType(const VPlug& plug, int type) {
    VPlugArray connections;
    VStatus status;
    (void)plug.connectedTo(connections, true, true, &status);
    if (!checkStatus(status, "connectedTo() failed")) return VObject::kNullObj;
    for (unsigned i = 0; i < connections.length(); ++i) {
        VObject node = connections[i].node();
        if (node.apiType() == type) return node;
    }
    printMessage(ERROR, kChannelHost, "Node not found");
    return VObject::kNullObj;
}

// ---- Arrays and compounds ----

void collectChildPlugsBySuffix(const VFnDependencyNode& node, const VString& name, const VString& suffix,
                               VPlugArray& plugs) {
    VStatus status;
    VPlug array = node.findPlug(name, false, &status);
    if (!status) return;
    // The leading dot makes the last part of the name match whole: the suffix "color" takes
    // "ramp[0].color" but not "ramp[0].bgcolor".
    const std::string target = "." + suffix.str();
    for (unsigned i = 0; i < array.evaluateNumElements(); ++i) {
        // Physical indices visit just the elements that exist, so logical indices with gaps, such
        // as 0, 3 and 7, take three passes.
        VPlug element = array.elementByPhysicalIndex(i);
        if (element.logicalIndex() == -1) continue;
        for (unsigned c = 0; c < element.numChildren(); ++c) {
            VPlug child = element.child(c);
            const std::string childName = child.name().str();
            if (childName.size() >= target.size() &&
                childName.compare(childName.size() - target.size(), target.size(), target) == 0)
                plugs.append(child);
        }
    }
}

// `position` counts existing elements and is not a logical index. The children are read by their
// order: text, flag, then two floats, so the attribute must be declared in that order. An empty
// text makes the entry invalid; `text` is then already overwritten, but the other outputs are
// untouched.
bool getCompoundArrayEntry(const VFnDependencyNode& node, const VString& name, unsigned position, std::string& text,
                           bool& flag, float& first, float& second) {
    VStatus status;
    VPlug array = node.findPlug(name, false, &status);
    if (!status || position >= array.evaluateNumElements()) return false;
    VPlug element = array.elementByPhysicalIndex(position);
    text = getPlugStringValue(element.child(0));
    if (text.empty()) return false;
    (void)element.child(1).getValue(flag);
    (void)element.child(2).getValue(first);
    (void)element.child(3).getValue(second);
    return true;
}

// ---- Render flags ----

RenderStats readRenderStats(const VFnDependencyNode& shape) {
    // Ties an attribute to its flag and to the value used when the node lacks the attribute.
    struct Row {
        const char* attribute;
        bool defaultValue;
        uint32_t bit;
    };
    // In this order: "opposite" depends on the double-sided bit just read.
    static constexpr Row kBefore[] = {
        {"primaryVisibility", true, RenderStats::kPrimaryVisible},
        {"castsShadows", true, RenderStats::kCastsShadows},
        {"receiveShadows", true, RenderStats::kReceiveShadows},
        {"smoothShading", true, RenderStats::kSmoothShading},
        {"visibleInReflections", true, RenderStats::kVisibleInReflections},
        {"visibleInRefractions", true, RenderStats::kVisibleInRefractions},
        {"doubleSided", true, RenderStats::kDoubleSided},
    };
    static constexpr Row kAfter[] = {
        {"kxrVisibleInFG", true, RenderStats::kVisibleInFinalGather},
        {"kxrCastGI", true, RenderStats::kCastsGI},
        {"kxrReceiveGI", true, RenderStats::kReceivesGI},
        {"kxrStaticGI", false, RenderStats::kStaticGI},
        {"kxrSmoothGI", true, RenderStats::kSmoothGI},
        {"kxrCastOcclusion", true, RenderStats::kCastsOcclusion},
        {"kxrSelfOcclusion", true, RenderStats::kSelfOcclusion},
        {"kxrReceiveOcclusion", true, RenderStats::kReceivesOcclusion},
    };
    RenderStats stats(RenderStats::kDefault);
    // No row of the tables reads motion blur, so the flag leaves this function switched off.
    stats.set(RenderStats::kMotionBlur, false);
    for (const Row& row : kBefore) stats.set(row.bit, getBoolPlugValue(shape, row.attribute, row.defaultValue));
    // The && keeps "opposite" from being read for a double-sided shape, so the two flags are not
    // set together.
    const bool opposite = !stats.isDoubleSided() && getBoolPlugValue(shape, "opposite", false);
    stats.set(RenderStats::kOpposite, opposite);
    for (const Row& row : kAfter) stats.set(row.bit, getBoolPlugValue(shape, row.attribute, row.defaultValue));
    return stats;
}

// ---- Node and path look-up ----

VObject findNodeByName(const std::string& name) {
    VSelectionList list;
    (void)list.add(VString(name));
    VObject node;
    (void)list.getDependNode(0, node);
    // The usual way out: the name led to a node at once, and no wildcard is tried.
    if (!node.isNull()) return node;
    printMessage(ERROR, kChannelShading, "%s is not found, or not unique, adding wildcard.", name.c_str());
    // The star goes behind the last namespace colon, so the namespace still has to match:
    // "a:b:tex" becomes "a:b:*tex", and "tex" becomes "*tex". The pattern may match several nodes,
    // of which the first in the list is taken.
    const size_t colon = name.rfind(':');
    std::string pattern = name;
    pattern.insert(colon == std::string::npos ? 0 : colon + 1, "*");
    (void)list.add(VString(pattern));
    (void)list.getDependNode(0, node);
    // Null when the wildcard found nothing either; callers have to test for it.
    return node;
}

// A node with a single path gives that path, whether or not it contains `name`. Among several
// instances the first path containing `name` wins, so "grp2|ball" picks "|grp2|ball" over
// "|grp1|ball". `error` may be null.
bool findFullPathName(const std::string& name, std::string& fullPath, std::string* error) {
    auto fail = [&](const std::string& reason) {
        if (error) *error = reason;
        return false;
    };
    VObject node = findNodeByName(name);
    if (node.isNull()) return fail("Can't find object " + name);
    VDagPathArray paths;
    VStatus status = VDagPath::getAllPathsTo(node, paths);
    if (!status) return fail(status.errorString());
    if (paths.length() == 0) return fail("Can't find a DAG path to object " + name);
    if (paths.length() == 1) {
        fullPath = paths[0].fullPathName().str();
    } else {
        // Cleared so that the test after the loop can tell "no instance matched" from text the
        // caller left in the string.
        fullPath.clear();
        for (unsigned i = 0; i < paths.length(); ++i) {
            std::string candidate = paths[i].fullPathName().str();
            if (candidate.find(name) != std::string::npos) {
                fullPath = std::move(candidate);
                break;
            }
        }
    }
    if (!fullPath.empty()) return true;
    // No instance's path holds the name: the host's status succeeded, so it
    // has nothing to say.
    return fail(status ? "No DAG path of object " + name + " holds its name" : status.errorString());
}

// The name alone does not settle it: a node of that name with another type id gives false without
// a message. `node` is already set by then, so use it only when the answer is true.
bool findOptionsNode(VObject& node) {
    VSelectionList list;
    if (!checkStatus(list.add("NimbalRenderOptions"), "Node NimbalRenderOptions not found")) return false;
    if (!checkStatus(list.getDependNode(0, node), "getDependNode() failed")) return false;
    return VFnDependencyNode(node).typeId().id() == kOptionsNodeTypeId;
}

// An empty path stays empty even with `appendSlash`; otherwise it would turn into the root "/".
// With the flag, "C:\tex" gives "C:/tex/", and a slash already at the end is not doubled.
std::string normalizePath(const std::string& path, bool appendSlash) {
    std::string out = path;
    for (char& c : out)
        if (c == '\\') c = '/';
    if (appendSlash && !out.empty() && out.back() != '/') out += '/';
    return out;
}

std::string resolveProjectPath(const std::string& path, bool appendSlash) {
    // Two equal slashes of either kind followed by at least one more character mark a path inside
    // the project; a mixed pair does not.
    const bool projectRelative = path.size() >= 3 && ((path[0] == '/' && path[1] == '/') || (path[0] == '\\' && path[1] == '\\'));
    if (!projectRelative) return normalizePath(path, appendSlash);
    VString projectDir;
    // Without the project folder the path stays as given, so that whoever
    // fails to open it names what the user wrote.
    if (!checkStatus(VGlobal::executeCommand("kxrGetProjectDir", projectDir), "kxrGetProjectDir failed"))
        return normalizePath(path, appendSlash);
    // The slash is appended to the folder first, and substr drops the two marker characters:
    // "//tex/a.png" in the project "/proj" becomes "/proj/" + "tex/a.png".
    return normalizePath(normalizePath(projectDir.str(), true) + path.substr(2), appendSlash);
}

// ---- Time and machine ----

void setViewFrame(float frame) {
    (void)VGlobal::viewFrame(static_cast<double>(frame));
}

float getFramesPerSecond() {
    // Time units per second by unit code 1 to 42.
    static constexpr float kUnitsPerSecond[42] = {
        1.0f / 3600.0f, 1.0f / 60.0f, 1, 1000, 15, 24, 25, 30, 48, 50, 60, 2, 3, 4, 5, 6, 8, 10, 12, 16, 20,
        40, 75, 80, 100, 120, 125, 150, 200, 240, 250, 300, 375, 400, 500, 600, 750, 1200, 1500, 2000, 3000, 6000};
    // Codes start at 1 and the table at 0: code 6 reads entry 5, which is 24. A code outside the
    // table gives 24 as well.
    const int unit = VAnimControl::currentTime().unit();
    return unit >= 1 && unit <= 42 ? kUnitsPerSecond[unit - 1] : 24.0f;
}

// 0 means that the host gave no answer or one that does not start with a number, so callers need a
// fallback of their own.
int getProcessorCount() {
    VStringArray answer;
    (void)VGlobal::executeCommand("hardware -npr", answer);
    if (answer.length() == 0) return 0;
    const long count = std::strtol(answer[0].asChar(), nullptr, 10);
    // The clamp matters where long is wider than int: a huge number ends at the limit of int
    // instead of being cut to arbitrary bits.
    return static_cast<int>(std::clamp<long>(count, INT_MIN, INT_MAX));
}

// ---- Visibility and animation ----

bool isNodeVisible(const VFnDependencyNode& node) {
    // Judges the node by itself. Hidden ancestors and display layers are the business of
    // isPathVisible, which in turn does not look at "template".
    return getBoolPlugValue(node, "visibility", true) && getBoolPlugValue(node, "lodVisibility", true) &&
           !getBoolPlugValue(node, "template", false);
}

bool isPathVisible(const VDagPath& path) {
    VDagPath walk = path;
    // Counted before the loop because pop shortens `walk`: comparing `level` with the current
    // length would end the climb halfway to the root.
    const unsigned levels = walk.length();
    for (unsigned level = 0; level < levels; ++level) {
        VStatus status;
        VFnDagNode node(walk, &status);
        // Callers pass valid paths; a node that cannot be attached is asked
        // again on the next pass.
        if (!checkStatus(status, "VFnDagNode constructor failed")) continue;
        // Applies to the node and each ancestor alike, so one hidden group hides everything below
        // it.
        if (!getBoolPlugValue(node, "visibility", true) || !getBoolPlugValue(node, "lodVisibility", true)) return false;
        VPlug drawOverride = node.findPlug("drawOverride", false, &status);
        if (status) {
            VPlugArray sources;
            (void)drawOverride.connectedTo(sources, true, false);
            // Only incoming connections were asked for, so this is the display layer that drives
            // the node. An invisible layer, or one with displayType 1, hides the object; a layer
            // without these attributes does not.
            if (sources.length() > 0 && sources[0].node().hasFn(kDisplayLayerType)) {
                VFnDependencyNode layer(sources[0].node());
                if (!getBoolPlugValue(layer, "visibility", true) || getIntPlugValue(layer, "displayType", 0) == 1)
                    return false;
            }
        }
        (void)walk.pop();
    }
    return true;
}

// The host's answer alone; the search for parents, rigid bodies and tweaks is done only for paths
// and objects.
bool isSelectionAnimated(const VSelectionList& list, bool checkParents) {
    VStatus status;
    const bool animated = VAnimUtil::isAnimated(list, checkParents, &status);
    return hostAnimationAnswer(animated, status);
}

bool isAttributeAnimated(const VFnDependencyNode& node, const VString& name) {
    VStatus status;
    VPlug plug = node.findPlug(name, false, &status);
    if (!status) {
        // A missing attribute counts as not animated and is noted on the host channel, not on the
        // shading channel the getters use.
        logMissing(node, name, kChannelHost);
        return false;
    }
    const bool animated = VAnimUtil::isAnimated(plug, false, &status);
    return hostAnimationAnswer(animated, status);
}

bool isPathAnimated(const VDagPath& path, bool checkParents) {
    VStatus status;
    // `status` is bound by reference and read inside the call, after isAnimated has written it, so
    // the order in which the arguments are evaluated does not matter.
    if (hostAnimationAnswer(VAnimUtil::isAnimated(path, checkParents, &status), status)) return true;
    return isAnimatedThroughScene(path);
}

bool isObjectAnimated(const VObject& node, bool checkParents) {
    VStatus status;
    if (hostAnimationAnswer(VAnimUtil::isAnimated(node, checkParents, &status), status)) return true;
    VDagPath path;
    // An object without a DAG path has no parents or shape to search, so the host's "no" stands.
    // An instanced object is tested through just one of its paths.
    if (!VDagPath::getAPathTo(node, path)) return false;
    return isAnimatedThroughScene(path);
}

// Tests the node above `path`, as pop drops the last name; for a shape that is its transform. A
// name that is too long or cannot be passed to VEL gives false, after a message.
bool isVisibilityAnimated(const VDagPath& path, float start, float end) {
    VDagPath parent = path;
    (void)parent.pop();
    const std::string name = parent.fullPathName().str();
    if (name.size() > kMaxVisibilityTestName) {
        printMessage(WARNING, kChannelGeometry, "Object name too long. Object could not be visibility animation tested.");
        return false;
    }
    if (!checkVelName(name)) return false;
    // Start 1 and end 10 give "1.000000:10.000000", with the quotes, since the range is passed as
    // a string.
    const std::string range = "\"" + fixedText(start) + ":" + fixedText(end) + "\"";
    auto keyCount = [&](const char* attribute) {
        // Stays 0 when the command fails without an answer, which counts as no keys.
        int count = 0;
        (void)VGlobal::executeCommand(
            VString("keyframe -time " + range + " -attribute " + attribute + " -query -keyframeCount " + name + ";"),
            count);
        return count;
    };
    int shatter = 0;
    (void)VGlobal::executeCommand(VString("attributeExists(\"shatter\", \"" + name + "\");"), shatter);
    // Settled once before the queries, so that neither keys nor connections of "shatter" are asked
    // of a node without it.
    const bool hasShatter = shatter == 1;
    if (keyCount("visibility") > 0) return true;
    if (hasShatter && keyCount("shatter") > 0) return true;
    // Something that drives the attribute by a connection may have no keys of its own to count, so
    // a connection is enough, whatever the frame range.
    if (anyResult("listConnections -s 1 " + name + ".visibility;")) return true;
    return hasShatter && anyResult("listConnections -s 1 " + name + ".shatter;");
}

// ---- Shading groups ----

VObject findMeshShadingGroup(const VFnMesh& mesh, unsigned instance) {
    return findSetShadingGroup(mesh, instance);
}

VObject findSubdivShadingGroup(const VFnSubd& subd, unsigned instance) {
    return findSetShadingGroup(subd, instance);
}

// Reads the group from the element of "instObjGroups" with the logical index `instance`, so it
// needs only a dependency node and not a mesh or subdivision function set. Without the attribute
// or its elements it logs an ERROR; a failed search is reported by findConnectedNodeOfType.
VObject findInstanceShadingGroup(const VFnDependencyNode& node, unsigned instance) {
    VObject attribute = node.attribute("instObjGroups");
    if (!attribute.isNull()) {
        VPlug groups(node.object(), attribute);
        if (groups.evaluateNumElements() > 0)
            return findConnectedNodeOfType(groups.elementByLogicalIndex(instance), kShadingEngineType);
    }
    printMessage(ERROR, kChannelShading, "Cannot find a shading group for object %s", node.name().asChar());
    return VObject::kNullObj;
}

void getConnectedShaders(const VDagPath& path, VObjectArray& shaders) {
    // A mesh can have a shading group per face, so all of them are appended; another shape adds at
    // most one. `shaders` is not cleared, so a caller can gather several paths into one list.
    if (path.apiType() == kMeshType) {
        VObjectArray engines;
        VIntArray faceIndices;
        (void)VFnMesh(path).getConnectedShaders(0, engines, faceIndices);
        for (unsigned i = 0; i < engines.length(); ++i) shaders.append(engines[i]);
        return;
    }
    VObject engine = getConnectedNode(VFnDagNode(path), "instObjGroups");
    VStatus status;
    // Attached only as a test: when nothing is connected `engine` is the null object, and a
    // failing status keeps it out of the list.
    VFnDependencyNode attached(engine, &status);
    if (status) shaders.append(engine);
}

// ---- Render scripts and layers ----

void runPreRenderFrameCommand() {
    runRenderScript(&VCommonRenderSettingsData::preFrameScript, "Error executing Pre Render Frame VEL Command");
}

void runPostRenderFrameCommand() {
    runRenderScript(&VCommonRenderSettingsData::postFrameScript, "Error executing Post Render Frame VEL Command");
}

void runPreRenderLayerCommand() {
    runRenderScript(&VCommonRenderSettingsData::preLayerScript, "Error executing Pre Render Layer VEL Command");
}

void runPostRenderLayerCommand() {
    runRenderScript(&VCommonRenderSettingsData::postLayerScript, "Error executing Post Render Layer VEL Command");
}

void listRenderLayers(VStringArray& layers) {
    (void)VGlobal::executeCommand("listConnections renderLayerManager.renderLayerId", layers);
}

// ---- Render-time subdivision ----

void refineSubdivisionPatches(SubdivFace* faces, int32_t count, int32_t depth, bool cornerRule, bool linearUV) {
    // The count is tested before the cast, since a negative one would become an enormous span
    // length. The faces are refined in place in the caller's array, and `linearUV` is passed on
    // inverted because subdivideFaces takes the opposite flag.
    if (!faces || count <= 0) return;
    (void)subdivideFaces(std::span<SubdivFace>(faces, static_cast<size_t>(count)), cornerRule, !linearUV, depth);
}

} // namespace kx
