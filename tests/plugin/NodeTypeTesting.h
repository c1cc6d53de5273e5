// What the node-type tests share: a node by name, an attribute's kind in
// the words the node tables use, and loading a library with a failing
// addition.
#pragma once

#include "HostTestSupport.h"

#include "vexa/VAttributes.h"
#include "vexa/VSelection.h"

#include <string>
#include <vector>

namespace nodetypetest {

inline VFnDependencyNode node(const std::string& name) {
    VSelectionList list;
    VObject object;
    if (list.add(name.c_str())) (void)list.getDependNode(0, object);
    return VFnDependencyNode(object);
}

inline std::string kindOf(const VObject& a) {
    if (a.hasFn(VFn::kEnumAttribute)) return "enum";
    if (a.hasFn(VFn::kTypedAttribute)) return "string";
    if (a.hasFn(VFn::kCompoundAttribute)) return VFnAttribute(a).isUsedAsColor() ? "colour" : "point";
    switch (VFnNumericAttribute(a).unitType()) {
    case VFnNumericData::kBoolean: return "bool";
    case VFnNumericData::kInt: return "int";
    case VFnNumericData::kFloat: return "float";
    default: return "other";
    }
}

// The node type's own top-level attributes in order: without the ones every
// dependency node has and without children.
inline std::vector<VObject> ownAttributes(const VFnDependencyNode& fn) {
    std::vector<VObject> out;
    for (unsigned i = 0; i < fn.attributeCount(); ++i) {
        const VObject a = fn.attribute(i);
        const VFnAttribute attribute(a);
        const std::string name = attribute.name().str();
        if (name != "message" && name != "caching" && name != "nodeState" && attribute.parent().isNull())
            out.push_back(a);
    }
    return out;
}

// Loads `path` with the Nth addAttribute failing (none for 0); `out` gets
// what the load printed.
inline VStatus loadFailing(vexahost::LoadedPlugin& plugin, const std::string& path, int failAddition,
                           std::string& out) {
    vexahost::Session::clearFailures();
    if (failAddition) vexahost::Session::failNthCall("addAttribute", failAddition);
    std::string error;
    testing::internal::CaptureStdout();
    const VStatus loaded = plugin.load(path, error);
    out = testing::internal::GetCapturedStdout() + error;
    return loaded;
}

} // namespace nodetypetest
