// Plug-in node classes and the data they compute with.
#pragma once

#include "vexa/VNodes.h"

namespace vexahost {
struct Node;
struct Value;
}

// One value of a node while it computes; reads and writes the node's store.
class VDataHandle {
public:
    VDataHandle() = default;
    bool isNull() const { return m_value == nullptr; }
    bool asBool() const;
    int asInt() const;
    short asShort() const;
    float asFloat() const;
    double asDouble() const;
    VString asString() const;
    VMatrix asMatrix() const;
    // The three floats of a colour, point or three-float value, in place.
    float (&asFloatVector())[3];
    double (&asDouble3())[3];
    void set(bool value);
    void set(int value);
    void set(float value);
    void set(double value);
    void set(const VString& value);
    void set(const VMatrix& value);
    void set(float a, float b, float c);
    void setClean();
    // A child of a compound value (an element of a compound array, say);
    // read like the handle itself was, as input or as output.
    VDataHandle child(const VObject& attribute, VStatus* status = nullptr) const;
    // Host side.
    VDataHandle(vexahost::Value* value, int component) : m_value(value), m_component(component) {}
    VDataHandle(vexahost::Value* value, int component, const VPlug& plug, bool input)
        : m_value(value), m_component(component), m_plug(plug), m_input(input) {}

private:
    vexahost::Value* m_value = nullptr;
    int m_component = -1;
    VPlug m_plug;
    bool m_input = false;
};

// The existing elements of an array attribute while compute runs, in
// logical-index order; starts at the first.
class VArrayDataHandle {
public:
    VArrayDataHandle() = default;
    unsigned elementCount(VStatus* status = nullptr) const;
    // Logical index of the current element.
    unsigned elementIndex(VStatus* status = nullptr) const;
    // Moves to the element with this logical index; fails when it does not exist.
    VStatus jumpToElement(unsigned logicalIndex);
    // Moves to the element at this position (0 .. elementCount − 1).
    VStatus jumpToArrayElement(unsigned position);
    // kFailure once past the last element.
    VStatus next();
    VDataHandle inputValue(VStatus* status = nullptr) const;
    VDataHandle outputValue(VStatus* status = nullptr) const;
    // Output arrays: makes the element at this logical index when missing
    // and moves to it.
    VDataHandle addElement(unsigned logicalIndex, VStatus* status = nullptr);
    VStatus setClean();
    // Host side.
    VArrayDataHandle(const VPlug& array, std::vector<int> logical, bool input)
        : m_array(array), m_logical(std::move(logical)), m_input(input) {}

private:
    VPlug m_array;
    std::vector<int> m_logical;
    size_t m_at = 0;
    bool m_input = false;
};

// The node's values while compute runs: inputs are evaluated on request.
class VDataBlock {
public:
    explicit VDataBlock(vexahost::Node* node) : m_node(node) {}
    VDataHandle inputValue(const VObject& attribute, VStatus* status = nullptr);
    VDataHandle inputValue(const VPlug& plug, VStatus* status = nullptr);
    VDataHandle outputValue(const VObject& attribute, VStatus* status = nullptr);
    VDataHandle outputValue(const VPlug& plug, VStatus* status = nullptr);
    // An array attribute's elements; inputs are evaluated as they are read.
    VArrayDataHandle inputArrayValue(const VObject& attribute, VStatus* status = nullptr);
    VArrayDataHandle outputArrayValue(const VObject& attribute, VStatus* status = nullptr);
    VStatus setClean(const VPlug& plug);
    // Whether the plug's value is clean; false for a plug of another node.
    bool isClean(const VPlug& plug);
    bool isClean(const VObject& attribute);

private:
    vexahost::Node* m_node;
};

class VPxNode {
public:
    enum Type { kDependNode = 0, kObjectSet = 1, kHwShaderNode = 2, kSurfaceShape = 3, kLast = 4 };
    VPxNode() = default;
    virtual ~VPxNode() = default;
    VPxNode(const VPxNode&) = delete;
    VPxNode& operator=(const VPxNode&) = delete;
    virtual void postConstructor() {}
    // Called for a dirty output plug; kUnknownParameter leaves it to the host.
    virtual VStatus compute(const VPlug& plug, VDataBlock& block);
    virtual Type type() const { return kDependNode; }
    VObject thisVObject() const;
    VString name() const;
    void setExistWithoutInConnections(bool state);
    void setExistWithoutOutConnections(bool state);
    void setMPSafe(bool state);
    bool existWithoutInConnections() const { return m_withoutIn; }
    bool existWithoutOutConnections() const { return m_withoutOut; }
    bool isMPSafe() const { return m_mpSafe; }

    // During a type's initialiser: adds a static attribute (children first
    // when they were not yet added) to the type being registered.
    static VStatus addAttribute(const VObject& attribute);
    // During a type's initialiser: a change of `input` dirties `output`.
    static VStatus attributeAffects(const VObject& input, const VObject& output);

    // Host side: the node this object stands for.
    void setHostNode(vexahost::Node* node) { m_hostNode = node; }
    vexahost::Node* hostNode() const { return m_hostNode; }

private:
    vexahost::Node* m_hostNode = nullptr;
    bool m_withoutIn = true;
    bool m_withoutOut = true;
    bool m_mpSafe = false;
};

class VPxObjectSet : public VPxNode {
public:
    Type type() const override { return kObjectSet; }
    // Whether the set may be deleted when its last member goes.
    virtual bool canBeDeleted(bool isSrcNode);
};
