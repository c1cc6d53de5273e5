// Plug-in node base classes and the data block compute works with.
#include "Scene.h"

using namespace vexahost;

// A node type that does not override compute answers kUnknownParameter for every plug and leaves
// the data block untouched.
VStatus VPxNode::compute(const VPlug&, VDataBlock&) { return VStatus::kUnknownParameter; }

// Gives a null handle, not an error, while m_hostNode is unset; name() likewise gives an empty
// string.
VObject VPxNode::thisVObject() const { return m_hostNode ? m_hostNode->object() : VObject(); }

VString VPxNode::name() const { return m_hostNode ? VString(m_hostNode->name) : VString(); }

void VPxNode::setExistWithoutInConnections(bool state) { m_withoutIn = state; }
void VPxNode::setExistWithoutOutConnections(bool state) { m_withoutOut = state; }
void VPxNode::setMPSafe(bool state) { m_mpSafe = state; }

// Works only while a type is being set up, because the attribute goes on typeUnderConstruction and
// not on a node. The lambda reports a clash when either the long or the short name is already
// found on the type.
VStatus VPxNode::addAttribute(const VObject& attribute) {
    Scene& scene = Scene::current();
    NodeType* type = scene.typeUnderConstruction;
    if (!type) {
        // Counted like any other call, then refused.
        (void)scene.injectFailure("addAttribute");
        return VStatus(VStatus::kFailure, "addAttribute is only available in a node type's initialiser");
    }
    return addAttributeTo(type->attributes, attribute,
                          [&](const Attribute& a) { return type->find(a.longName) || type->find(a.shortName); }, false);
}

VStatus VPxNode::attributeAffects(const VObject& input, const VObject& output) {
    Scene& scene = Scene::current();
    // Comes before the argument checks so that refused calls count towards the Nth call too.
    if (scene.injectFailure("attributeAffects")) return VStatus(VStatus::kFailure, "attributeAffects failed (injected)");
    NodeType* type = scene.typeUnderConstruction;
    Attribute* in = asAttribute(input);
    Attribute* out = asAttribute(output);
    if (!type) return VStatus(VStatus::kFailure, "attributeAffects is only available in a node type's initialiser");
    if (!in || !out || !in->inType || !out->inType)
        return VStatus(VStatus::kInvalidParameter, "attributeAffects needs two attributes added to the type");
    // Declaring the same pair again succeeds without a second entry. Searching one side is enough
    // here because the two lists below are always extended together.
    for (Attribute* a : in->affects) {
        if (a == out) return VStatus::kSuccess;
    }
    in->affects.push_back(out);
    out->affectedBy.push_back(in);
    return VStatus::kSuccess;
}

bool VPxObjectSet::canBeDeleted(bool) { return true; }

// ---- data block

namespace {

// Shared by the four inputValue and outputValue calls. Failure gives an empty handle, whose
// getters return defaults and whose setters do nothing, so a caller that passes no status sees
// zeros rather than an error.
VDataHandle handleFor(Node* node, const PlugAddr& plug, bool input, VStatus* status) {
    if (!node || !plug.valid() || plug.node != node) {
        if (status) *status = VStatus(VStatus::kInvalidParameter, "the attribute is not on this node");
        return VDataHandle();
    }
    // A negative index means no element was chosen. A plug can carry one, while addrOf fills in
    // zeros and so passes this test.
    for (size_t i = 0; i < plug.indices.size(); ++i) {
        if (plug.indices[i] < 0) {
            if (status) *status = VStatus(VStatus::kInvalidParameter, "array attributes need an element");
            return VDataHandle();
        }
    }
    VStatus s;
    // Inputs go through read, which can fail with a status of its own; outputs only need the slot
    // to write into, and s stays at success.
    Value* v = input ? node->scene->read(plug, s) : node->scene->storage(plug);
    if (!v) {
        // Passes on the failure read reported; a missing value without one becomes "no value".
        if (status) *status = s ? VStatus(VStatus::kInvalidParameter, "no value") : s;
        return VDataHandle();
    }
    if (status) *status = VStatus::kSuccess;
    return VDataHandle(v, plug.attr->component());
}

// A bare attribute names no element, so every array level gets index 0: an attribute two arrays
// deep is addressed as {0, 0}. Use the VPlug overloads to reach other elements.
PlugAddr addrOf(Node* node, const VObject& attribute) {
    Attribute* a = asAttribute(attribute);
    return PlugAddr{node, a, std::vector<int>(a ? arrayDepth(a) : 0, 0)};
}

} // namespace

VDataHandle VDataBlock::inputValue(const VObject& attribute, VStatus* status) {
    return handleFor(m_node, addrOf(m_node, attribute), true, status);
}
VDataHandle VDataBlock::inputValue(const VPlug& plug, VStatus* status) {
    return handleFor(m_node, plugAddr(plug), true, status);
}
VDataHandle VDataBlock::outputValue(const VObject& attribute, VStatus* status) {
    return handleFor(m_node, addrOf(m_node, attribute), false, status);
}
VDataHandle VDataBlock::outputValue(const VPlug& plug, VStatus* status) {
    return handleFor(m_node, plugAddr(plug), false, status);
}
VStatus VDataBlock::setClean(const VPlug& plug) {
    PlugAddr p = plugAddr(plug);
    if (!p.valid() || p.node != m_node) return VStatus(VStatus::kInvalidParameter, "the plug is not on this node");
    Value* v = m_node->scene->storage(p);
    if (!v) return VStatus(VStatus::kInvalidParameter, "no value");
    // Must come before the value counts as clean, so that floats written through asFloatVector are
    // carried into the doubles.
    v->syncFloats();
    v->dirty = false;
    return VStatus::kSuccess;
}

// ---- handles

namespace {
// A negative component stands for the whole value, whose scalar is its first number: -1 reads
// d[0], 2 reads d[2].
int index(int component) { return component >= 0 ? component : 0; }
}

// Tests the stored double itself, so 0.5 is true here although asInt truncates it to 0.
bool VDataHandle::asBool() const { return m_value && m_value->d[index(m_component)] != 0; }
int VDataHandle::asInt() const { return m_value ? static_cast<int>(m_value->d[index(m_component)]) : 0; }
short VDataHandle::asShort() const { return static_cast<short>(asInt()); }
float VDataHandle::asFloat() const { return m_value ? static_cast<float>(m_value->d[index(m_component)]) : 0.0f; }
double VDataHandle::asDouble() const { return m_value ? m_value->d[index(m_component)] : 0.0; }
// Strings and matrices have fields of their own in the value, so the component plays no part in
// reading or setting them.
VString VDataHandle::asString() const { return m_value ? VString(m_value->s) : VString(); }
VMatrix VDataHandle::asMatrix() const { return m_value ? m_value->m : VMatrix(); }

// The reference is writable, and what the plug-in writes lands in f, not d, until syncFloats runs.
// A null handle gets a static array that belongs to no value.
float (&VDataHandle::asFloatVector())[3] {
    static float none[3];
    if (!m_value) return none;
    // Fill the floats only once. With d at {1, 2, 3} and 5 written to the first float, a second
    // call must still show 5 and not copy the old 1 over it.
    if (!m_value->floatsLive) {
        for (int i = 0; i < 3; ++i) m_value->f[i] = static_cast<float>(m_value->d[i]);
        m_value->floatsLive = true;
    }
    return m_value->f;
}

double (&VDataHandle::asDouble3())[3] {
    static double none[3];
    if (!m_value) return none;
    // Pending float writes go into d first, since the caller is about to read and write d
    // directly.
    m_value->syncFloats();
    return m_value->d;
}

void VDataHandle::set(bool value) { set(value ? 1.0 : 0.0); }
void VDataHandle::set(int value) { set(static_cast<double>(value)); }
void VDataHandle::set(float value) { set(static_cast<double>(value)); }
void VDataHandle::set(double value) {
    if (!m_value) return;
    // Only one number is replaced below, so the others must be up to date first. Setting 5 on
    // component 1 of {1, 2, 3} gives {1, 5, 3}.
    m_value->syncFloats();
    m_value->d[index(m_component)] = value;
}
void VDataHandle::set(const VString& value) {
    if (m_value) m_value->s = value.str();
}
void VDataHandle::set(const VMatrix& value) {
    if (m_value) m_value->m = value;
}
void VDataHandle::set(float a, float b, float c) {
    if (!m_value) return;
    // All three numbers are replaced, so pending floats are dropped rather than synced. Call
    // asFloatVector again afterwards: a reference taken earlier still points at the old floats.
    m_value->floatsLive = false;
    m_value->d[0] = a;
    m_value->d[1] = b;
    m_value->d[2] = c;
}
// Setting a string, a matrix or three floats leaves the dirty flag as it was, so a compute calls
// this once its output is written.
void VDataHandle::setClean() {
    if (!m_value) return;
    m_value->syncFloats();
    m_value->dirty = false;
}
