/*
 * Reads single attributes of the options node into settings members. findOptions has to succeed
 * first; the read overloads then pick the host query by the member's type. Each passes the
 * member's current value as the default, so whatever a settings object holds before reading acts
 * as its default.
 */
#include "translate/OptionReading.h"

#include "core/Log.h"
#include "vexa/VexaHelpers.h"

namespace kx::options {

bool findOptions(VFnDependencyNode& node) {
    VObject object;
    if (!findOptionsNode(object)) {
        printMessage(ERROR, kChannelGeneral, "Couldn't find options nodes");
        return false;
    }
    (void)node.setObject(object);
    return true;
}

void read(const VFnDependencyNode& node, const char* attribute, KXCType<int>& member) {
    member.value = getIntPlugValue(node, attribute, member.value);
}

void read(const VFnDependencyNode& node, const char* attribute, KXCType<unsigned>& member) {
    // A stored 4294967295 goes out as the default -1 and comes back as 4294967295.
    member.value = static_cast<unsigned>(getIntPlugValue(node, attribute, static_cast<int>(member.value)));
}

void read(const VFnDependencyNode& node, const char* attribute, KXCType<bool>& member) {
    member.value = getBoolPlugValue(node, attribute, member.value);
}

void read(const VFnDependencyNode& node, const char* attribute, KXCType<float>& member) {
    member.value = getFloatPlugValue(node, attribute, member.value);
}

void read(const VFnDependencyNode& node, const char* attribute, KXCType<std::string>& member) {
    member.value = getStringPlugValue(node, attribute, VString(member.value)).str();
}

void read(const VFnDependencyNode& node, const char* attribute, KXCEnumBase& member) {
    (void)member.set(getIntPlugValue(node, attribute, member.get()));
}

} // namespace kx::options
