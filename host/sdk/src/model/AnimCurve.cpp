/*
 * Stores keyed animation on graph nodes and turns it back into numbers. curveFor finds or builds
 * the curve node that feeds a plug, setKey writes rows into its keyTimeValue array, curveKeys
 * reads those rows back sorted by time, and evaluateCurve interpolates over that list without
 * touching the scene. No keys are cached here, so a list read before a setKey no longer matches
 * the node.
 */
#include "model/AnimCurve.h"

#include "model/Scene.h"

#include <algorithm>
#include <cmath>

namespace vexahost {

namespace {

PlugAddr keyPlug(Scene& scene, Node* curve, const char* child, int index) {
    PlugAddr plug;
    std::string error;
    if (!scene.resolvePlug(curve, std::string("keyTimeValue.") + child, plug, error)) return PlugAddr{};
    // Replaces the whole index list, which fits because keyTimeValue is taken as the one array on
    // the way down to the child.
    plug.indices = {index};
    return plug;
}

// Hermite tangent types as the key rows keep them.
constexpr double kFlat = 3;

} // namespace

bool isAnimCurve(const Node* node) {
    const std::string& t = node->type->name;
    return t == "animCurveTL" || t == "animCurveTA" || t == "animCurveTU";
}

std::vector<AnimKey> curveKeys(Scene& scene, Node* curve) {
    std::vector<AnimKey> keys;
    PlugAddr array;
    std::string error;
    if (!scene.resolvePlug(curve, "keyTimeValue", array, error)) return keys;
    VStatus s;
    for (int i : scene.elementIndices(array)) {
        AnimKey key;
        key.time = scene.number(keyPlug(scene, curve, "keyTime", i), s);
        key.value = scene.number(keyPlug(scene, curve, "keyValue", i), s);
        key.flatIn = scene.number(keyPlug(scene, curve, "keyTanInType", i), s) == kFlat;
        key.flatOut = scene.number(keyPlug(scene, curve, "keyTanOutType", i), s) == kFlat;
        keys.push_back(key);
    }
    // Rows arrive in index order, and setKey appends a new key at the next index whatever its
    // time. The binary search in evaluateCurve needs time order.
    std::sort(keys.begin(), keys.end(), [](const AnimKey& a, const AnimKey& b) { return a.time < b.time; });
    return keys;
}

double evaluateCurve(const std::vector<AnimKey>& keys, double time) {
    if (keys.empty()) return 0;
    if (time <= keys.front().time) return keys.front().value;
    if (time >= keys.back().time) return keys.back().value;
    // The early returns leave a time strictly between the first and last key, so `next` is neither
    // begin nor end and `next - 1` exists. It also gives a.time <= time < b.time, so h is above
    // zero even when two keys share a time.
    auto next = std::upper_bound(keys.begin(), keys.end(), time, [](double t, const AnimKey& k) { return t < k.time; });
    const AnimKey& a = *(next - 1);
    const AnimKey& b = *next;
    double h = b.time - a.time;
    double slope = (b.value - a.value) / h;
    // With the slope at both ends the cubic collapses to a straight line. With both ends flat,
    // keys (0, 0) and (10, 5) give 0.78 at time 2.5, where the line would give 1.25.
    double m0 = a.flatOut ? 0 : slope, m1 = b.flatIn ? 0 : slope;
    double u = (time - a.time) / h, u2 = u * u, u3 = u2 * u;
    return (2 * u3 - 3 * u2 + 1) * a.value + (u3 - 2 * u2 + u) * h * m0 + (-2 * u3 + 3 * u2) * b.value +
           (u3 - u2) * h * m1;
}

Node* curveFor(Scene& scene, const PlugAddr& plug, std::string& error) {
    const Attribute* a = plug.attr;
    std::string name = scene.plugName(plug, true, true);
    if (!(a->kind == AttrKind::Numeric || a->kind == AttrKind::Unit || a->kind == AttrKind::Enum) || a->isVector() ||
        a->componentCount() != 1) {
        error = name + " holds no single number to key";
        return nullptr;
    }
    PlugAddr src;
    // An existing curve is returned before the writable test, so that test applies just to plugs
    // that have no source yet.
    if (scene.sourceOf(plug, src)) {
        if (isAnimCurve(src.node)) return src.node;
        error = name + " is connected from " + scene.plugName(src, true, true) + " and cannot be keyed";
        return nullptr;
    }
    if (!a->writable) {
        error = name + " is not writable and cannot be keyed";
        return nullptr;
    }
    const char* type = a->kind == AttrKind::Unit && a->unitType == VFnUnitAttribute::kDistance ? "animCurveTL"
                     : a->kind == AttrKind::Unit && a->unitType == VFnUnitAttribute::kAngle  ? "animCurveTA"
                                                                                             : "animCurveTU";
    VStatus status;
    std::string curveName = plug.node->name + "_" + a->longName;
    for (int i : plug.indices) curveName += "_" + std::to_string(i);
    Node* curve = scene.createNode(type, curveName, nullptr, status);
    if (!curve) {
        error = status.errorString();
        return nullptr;
    }
    PlugAddr time, input, output;
    // The chain stops at the first failure with `error` filled by that step, and the new node is
    // then deleted so that no half-connected curve stays in the scene.
    if (!scene.parsePlug("time1.outTime", time, error) || !scene.resolvePlug(curve, "input", input, error) ||
        !scene.resolvePlug(curve, "output", output, error) || !scene.connect(time, input, false, error) ||
        !scene.connect(output, plug, false, error)) {
        (void)scene.deleteNode(curve);
        return nullptr;
    }
    return curve;
}

VStatus setKey(Scene& scene, Node* curve, const AnimKey& key) {
    PlugAddr array;
    std::string error;
    if (!scene.resolvePlug(curve, "keyTimeValue", array, error)) return VStatus(VStatus::kInvalidParameter, error);
    std::vector<int> used = scene.elementIndices(array);
    // A new key goes one past the last listed index, which counts on ascending indices: rows 0 and
    // 2 give 3, and gaps are not refilled.
    int index = used.empty() ? 0 : used.back() + 1;
    VStatus s;
    for (int i : used) {
        // Times are compared exactly, so a time that differs by a rounding error becomes a second
        // key.
        if (scene.number(keyPlug(scene, curve, "keyTime", i), s) == key.time) index = i;
    }
    VStatus status = scene.setNumber(keyPlug(scene, curve, "keyTime", index), key.time);
    if (status) status = scene.setNumber(keyPlug(scene, curve, "keyValue", index), key.value);
    if (status) status = scene.setNumber(keyPlug(scene, curve, "keyTanInType", index), key.flatIn ? kFlat : 2);
    if (status) status = scene.setNumber(keyPlug(scene, curve, "keyTanOutType", index), key.flatOut ? kFlat : 2);
    PlugAddr output;
    if (status && scene.resolvePlug(curve, "output", output, error)) scene.dirty(output);
    return status;
}

} // namespace vexahost
