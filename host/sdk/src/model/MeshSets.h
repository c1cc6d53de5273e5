// Set membership by node, instance and face, the shading engines and sets
// a mesh instance belongs to, and face components named in VEL.
#pragma once

#include "model/Graph.h"

#include <string>
#include <vector>

namespace vexahost {

class Scene;

// Set membership is made of connections, as the host keeps it: a DAG
// node's instance i is a member when its instObjGroups[i] feeds the set's
// dagSetMembers, some of its faces when instObjGroups[i].objectGroups[j]
// does (the faces are that group's component list, Node::groupFaces); any
// other node is a member through its message plug into dnSetMembers.
// Render layers keep their members apart (Node::members).
struct SetMember {
    Node* node = nullptr;
    int instance = -1;  // -1: not a DAG member
    int group = -1;     // -1: the whole instance
    std::vector<int> faces;
};
bool isMembershipSet(const Node* node);
// The members of a set in connection order.
std::vector<SetMember> setMembers(const Scene& scene, const Node* set);
// Makes `node` a member: one instance, or every instance when `instance`
// is -1 (a node that is not in the DAG joins whole). `force` first takes
// it out of every other shading engine, as "sets -forceElement" does.
VStatus addSetMember(Scene& scene, Node* set, Node* node, int instance, bool force);
// Adds faces of one instance (-1: of every instance) of a shape.
VStatus addSetFaces(Scene& scene, Node* set, Node* shape, int instance, const std::vector<int>& faces, bool force);
// Takes one instance (-1: every instance and the node itself) out of the
// set, faces included; false when it was no member.
bool removeSetMember(Scene& scene, Node* set, Node* node, int instance);
bool isSetMember(const Scene& scene, const Node* set, const Node* node);
// The DAG nodes at and below `root` with their instance counts; after an
// instancing change, `shareSets` gives every new instance the sets and face
// groups of instance 0, as instancing in the host does.
std::vector<std::pair<Node*, int>> instanceCounts(const Scene& scene, Node* root);
void shareSets(Scene& scene, const std::vector<std::pair<Node*, int>>& before);

// The shading engines of one instance in scene order, and per face the
// index of its engine (-1: none). Face groups win over the whole instance.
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
// Adds the faces a component names to a set.
VStatus addFaceMember(Scene& scene, Node* set, const std::string& component, bool force);

} // namespace vexahost
