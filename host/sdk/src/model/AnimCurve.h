// Animation curves: animCurveTL, animCurveTA and animCurveTU nodes map the
// time fed to their input (time1.outTime once keyed) to their output, through
// keys with linear or flat tangents held in keyTimeValue[i].
#pragma once

#include "model/Graph.h"

#include <string>
#include <vector>

namespace vexahost {

class Scene;

struct AnimKey {
    double time = 0;   // in the scene's time unit
    double value = 0;  // in the attribute's internal unit (radians for angles)
    bool flatIn = false, flatOut = false;
};

bool isAnimCurve(const Node* node);
// The keys of a curve in time order.
std::vector<AnimKey> curveKeys(Scene& scene, Node* curve);
// The curve's value at `time`: Hermite segments between keys (linear
// tangents give straight lines), the end keys' values outside them.
double evaluateCurve(const std::vector<AnimKey>& keys, double time);
// The curve driving a plug, creating one (named node_attribute, fed by
// time1) when the plug has none; null with `error` when the plug is not
// numeric or has another source.
Node* curveFor(Scene& scene, const PlugAddr& plug, std::string& error);
// Adds a key to a curve, or replaces the value of the key at that time.
VStatus setKey(Scene& scene, Node* curve, const AnimKey& key);

} // namespace vexahost
