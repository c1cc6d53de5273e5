/*
 * Reads and writes node attributes by name, with a status for the outcome. Each accessor starts in
 * plugOf to turn the name into a plug and goes on only while that status is good. The readers end
 * in result, which reports the status and swaps the value of a failed read for the type's default.
 */
#include "api/NodeValues.h"

#include "api/HostSession.h"

namespace vexahost {

namespace {

VPlug plugOf(const VObject& node, const char* attr, VStatus& status) {
    VFnDependencyNode fn(node, &status);
    if (!status) return VPlug();
    return fn.findPlug(attr, false, &status);
}

template <class T>
T result(VStatus* out, const VStatus& status, T value) {
    if (out) *out = status;
    return status ? value : T();
}

} // namespace

double attrNumber(const VObject& node, const char* attr, VStatus* status) {
    VStatus s;
    VPlug plug = plugOf(node, attr, s);
    double v = s ? plug.asDouble(&s) : 0.0;
    return result(status, s, v);
}

// A failed read arrives here as 0.0 and so comes out false.
bool attrBool(const VObject& node, const char* attr, VStatus* status) {
    return attrNumber(node, attr, status) != 0.0;
}

VString attrString(const VObject& node, const char* attr, VStatus* status) {
    VStatus s;
    VPlug plug = plugOf(node, attr, s);
    VString v = s ? plug.asString(&s) : VString();
    return result(status, s, v);
}

VColor attrColor(const VObject& node, const char* attr, VStatus* status) {
    VStatus s;
    VPlug plug = plugOf(node, attr, s);
    // Tested before a component is touched, so a plain number or a two-part compound fails with
    // this message.
    if (s && plug.numChildren() != 3) s = VStatus(VStatus::kInvalidParameter, std::string(attr) + " has no three components");
    float c[3] = {0, 0, 0};
    for (unsigned i = 0; i < 3 && s; ++i) c[i] = plug.child(i).asFloat(&s);
    return result(status, s, VColor(c[0], c[1], c[2]));
}

VStatus setAttrNumber(const VObject& node, const char* attr, double value) {
    VStatus s;
    VPlug plug = plugOf(node, attr, s);
    return s ? plug.setValue(value) : s;
}

VStatus setAttrColor(const VObject& node, const char* attr, const VColor& color) {
    VStatus s;
    VPlug plug = plugOf(node, attr, s);
    if (s && plug.numChildren() != 3) return VStatus(VStatus::kInvalidParameter, std::string(attr) + " has no three components");
    const float c[3] = {color.r, color.g, color.b};
    // The loop ends at the first component that fails; components set before it keep their new
    // values.
    for (unsigned i = 0; i < 3 && s; ++i) s = plug.child(i).setValue(static_cast<double>(c[i]));
    return s;
}

} // namespace vexahost
