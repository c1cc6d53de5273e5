// Set membership of shapes by instance and by face: the shading engines and
// sets a mesh instance belongs to, and face components named in VEL.
#pragma once

#include "model/Graph.h"

#include <string>
#include <vector>

namespace vexahost {

class Scene;

// The shading engines of one instance in scene order, and per face the
// index of its engine (-1: none). Whole-shape members come first, then
// instance members, then faces of every instance, then this instance's.
VStatus connectedShaders(Node* shape, int instance, int faceCount, VObjectArray& shaders, VIntArray& indices);
// The sets (shading engines only when renderableOnly) holding the instance
// or some of its faces; one null component per set.
VStatus connectedSets(Node* shape, int instance, bool renderableOnly, VObjectArray& sets, VObjectArray& components);

// A component "shape.f[3]", "shape.f[0:5]", "shape.f[*]" or the same on a
// transform with one shape ("box.map[0:13]" for UVs with `kind` "map"):
// the shape, its instance (-1 when named by node name) and the indices,
// checked against `count(shape)`.
bool parseComponent(Scene& scene, const std::string& text, const std::string& kind, Node*& shape, int& instance,
                    std::vector<int>& indices, std::string& error);
bool isComponent(const std::string& text, const std::string& kind);
// Adds faces of a shape to a set; `force` takes them out of every other
// shading engine first.
VStatus addFaceMember(Scene& scene, Node* set, const std::string& component, bool force);

} // namespace vexahost
