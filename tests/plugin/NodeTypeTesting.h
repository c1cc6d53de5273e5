// What the node-type tests share: a node by name, an attribute's kind in
// the words the node tables use, and loading a library with a failing
// addition.
#pragma once

#include "HostTestSupport.h"

#include "vexa/VAttributes.h"
#include "vexa/VSelection.h"

#include <cmath>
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

// The attribute's hard and soft limits (NaN where one is not set),
// compared in single precision.
inline void expectLimits(const VObject& attribute, double min, double max, double softMin, double softMax) {
    const VFnNumericAttribute n(attribute);
    const auto limit = [&](bool has, VStatus (VFnNumericAttribute::*get)(double&) const) {
        double v = std::nan("");
        if (has) (void)(n.*get)(v);
        return v;
    };
    const auto same = [](double a, double b) {
        return (std::isnan(a) && std::isnan(b)) || static_cast<float>(a) == static_cast<float>(b);
    };
    EXPECT_PRED2(same, limit(n.hasMin(), &VFnNumericAttribute::getMin), min);
    EXPECT_PRED2(same, limit(n.hasMax(), &VFnNumericAttribute::getMax), max);
    EXPECT_PRED2(same, limit(n.hasSoftMin(), &VFnNumericAttribute::getSoftMin), softMin);
    EXPECT_PRED2(same, limit(n.hasSoftMax(), &VFnNumericAttribute::getSoftMax), softMax);
}

// What a load prints when an initialiser's addition fails by injection:
// the initialiser's two lines, then the entry's.
inline std::string failedAdditionLines(const std::string& message) {
    const std::string injected = "addAttribute failed (injected)";
    return "[ERROR]    " + message + "\n[ERROR]    " + injected + "\n[ERROR]    registerNode failed\n[ERROR]    " +
           injected + "\n";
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
