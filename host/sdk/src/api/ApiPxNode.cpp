// Plug-in node base classes and the data block compute works with.
#include "api/HostSession.h"

#include <algorithm>

using namespace vexahost;

// Gives plug-in nodes their attributes and the access to values that compute needs; the default
// compute answers kUnknownParameter. During registration, addAttribute and attributeAffects work
// on the scene's typeUnderConstruction. During evaluation, VDataBlock turns an attribute or plug
// into an address on its node, and handleFor returns a handle that points straight at the scene's
// value. Array handles keep a list of element numbers and hand out such handles for the current
// one. Numbers live as doubles in d, with a float copy in f that syncFloats must reconcile before
// d is relied on.
VStatus VPxNode::compute(const VPlug&, VDataBlock&) { return VStatus::kUnknownParameter; }

// Without a host node this gives a null object, and name() an empty text.
VObject VPxNode::thisVObject() const { return m_hostNode ? m_hostNode->object() : VObject(); }

VString VPxNode::name() const { return m_hostNode ? VString(m_hostNode->name) : VString(); }

void VPxNode::setExistWithoutInConnections(bool state) { m_withoutIn = state; }
void VPxNode::setExistWithoutOutConnections(bool state) { m_withoutOut = state; }
void VPxNode::setMPSafe(bool state) { m_mpSafe = state; }

VStatus VPxNode::addAttribute(const VObject& attribute) {
    Scene& scene = currentScene();
    // Set by registerType only while the initialiser runs; at other times the call is refused.
    NodeType* type = scene.typeUnderConstruction;
    if (!type) {
        // Counted like any other call, then refused.
        (void)scene.injectFailure("addAttribute");
        return VStatus(VStatus::kFailure, "addAttribute is only available in a node type's initialiser");
    }
    // Both the long and the short name are tested against the type, including the attributes it
    // took over from its base type.
    return addAttributeTo(type->attributes, attribute,
                          [&](const Attribute& a) { return type->find(a.longName) || type->find(a.shortName); }, false);
}

VStatus VPxNode::attributeAffects(const VObject& input, const VObject& output) {
    Scene& scene = currentScene();
    if (scene.injectFailure("attributeAffects")) return VStatus(VStatus::kFailure, "attributeAffects failed (injected)");
    NodeType* type = scene.typeUnderConstruction;
    Attribute* in = asAttribute(input);
    Attribute* out = asAttribute(output);
    if (!type) return VStatus(VStatus::kFailure, "attributeAffects is only available in a node type's initialiser");
    // An unset inType means that the attribute was created but not yet added to a type.
    if (!in || !out || !in->inType || !out->inType)
        return VStatus(VStatus::kInvalidParameter, "attributeAffects needs two attributes added to the type");
    // Declaring the same pair again succeeds without a second entry, so neither list gains
    // duplicates.
    for (Attribute* a : in->affects) {
        if (a == out) return VStatus::kSuccess;
    }
    // The dependency is kept in both directions, so the two lists have to change together.
    in->affects.push_back(out);
    out->affectedBy.push_back(in);
    return VStatus::kSuccess;
}

bool VPxObjectSet::canBeDeleted(bool) { return true; }

// ---- data block

namespace {

// Checks an address and wraps its value in a handle. On failure it returns an empty handle, and
// the reason goes to status if the caller gave one.
VDataHandle handleFor(Node* node, const PlugAddr& plug, bool input, VStatus* status) {
    if (!node || !plug.valid() || plug.node != node) {
        if (status) *status = VStatus(VStatus::kInvalidParameter, "the attribute is not on this node");
        return VDataHandle();
    }
    for (size_t i = 0; i < plug.indices.size(); ++i) {
        // A negative index stands for "no element chosen", as set by arrayFor and child(), and
        // cannot address a value.
        if (plug.indices[i] < 0) {
            if (status) *status = VStatus(VStatus::kInvalidParameter, "array attributes need an element");
            return VDataHandle();
        }
    }
    VStatus s;
    // Inputs go through Scene::read, which can fail with a status of its own; outputs take their
    // storage directly.
    Value* v = input ? node->scene->read(plug, s) : node->scene->storage(plug);
    if (!v) {
        // A failed read passes on its own status; "no value" is used only when nothing else
        // explains the null pointer.
        if (status) *status = s ? VStatus(VStatus::kInvalidParameter, "no value") : s;
        return VDataHandle();
    }
    if (status) *status = VStatus::kSuccess;
    // The handle points at the value itself, so writing through it changes the scene. It also
    // keeps the plug and direction, which child() needs.
    return VDataHandle(v, plug.attr->component(), makePlug(plug), input);
}

PlugAddr addrOf(Node* node, const VObject& attribute) {
    Attribute* a = asAttribute(attribute);
    // Picks element 0 at every array level: an attribute inside two arrays gets the indices {0,
    // 0}.
    return PlugAddr{node, a, std::vector<int>(a ? arrayDepth(a) : 0, 0)};
}

} // namespace

// For an array attribute this means element 0; other elements need a plug or inputArrayValue.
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
    // Floats written through asFloatVector have to reach d before the value counts as clean.
    v->syncFloats();
    v->dirty = false;
    return VStatus::kSuccess;
}

// A plug of another node, or one without a value, counts as not clean.
bool VDataBlock::isClean(const VPlug& plug) {
    PlugAddr p = plugAddr(plug);
    if (!p.valid() || p.node != m_node) return false;
    const Value* v = m_node->scene->storage(p);
    return v && !v->dirty;
}
bool VDataBlock::isClean(const VObject& attribute) { return isClean(makePlug(addrOf(m_node, attribute))); }

// ---- handles

namespace {
// A negative component means the whole value, for which the scalar accessors use the first number.
int index(int component) { return component >= 0 ? component : 0; }
}

bool VDataHandle::asBool() const { return m_value && m_value->d[index(m_component)] != 0; }
// The conversion cuts towards zero: 2.9 gives 2 and -2.9 gives -2.
int VDataHandle::asInt() const { return m_value ? static_cast<int>(m_value->d[index(m_component)]) : 0; }
short VDataHandle::asShort() const { return static_cast<short>(asInt()); }
float VDataHandle::asFloat() const { return m_value ? static_cast<float>(m_value->d[index(m_component)]) : 0.0f; }
double VDataHandle::asDouble() const { return m_value ? m_value->d[index(m_component)] : 0.0; }
VString VDataHandle::asString() const { return m_value ? VString(m_value->s) : VString(); }
VMatrix VDataHandle::asMatrix() const { return m_value ? m_value->m : VMatrix(); }

// Hands out a writable float view of the three doubles; floatsLive marks that changes may be
// waiting in it.
float (&VDataHandle::asFloatVector())[3] {
    static float none[3];
    if (!m_value) return none;
    // Filled only when not yet live, since a refill would overwrite floats the caller has already
    // written.
    if (!m_value->floatsLive) {
        for (int i = 0; i < 3; ++i) m_value->f[i] = static_cast<float>(m_value->d[i]);
        m_value->floatsLive = true;
    }
    return m_value->f;
}

double (&VDataHandle::asDouble3())[3] {
    static double none[3];
    if (!m_value) return none;
    // Brings over pending float writes, so that the caller sees them in the doubles.
    m_value->syncFloats();
    return m_value->d;
}

// The bool, int and float forms all end in the double overload, which does the storing.
void VDataHandle::set(bool value) { set(value ? 1.0 : 0.0); }
void VDataHandle::set(int value) { set(static_cast<double>(value)); }
void VDataHandle::set(float value) { set(static_cast<double>(value)); }
void VDataHandle::set(double value) {
    if (!m_value) return;
    // Reconciled before writing, or a later syncFloats could put an old float over the new number.
    // It also keeps pending writes to the other two components.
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
    // All three numbers are replaced, so pending floats are discarded instead of carried over.
    m_value->floatsLive = false;
    m_value->d[0] = a;
    m_value->d[1] = b;
    m_value->d[2] = c;
}
void VDataHandle::setClean() {
    if (!m_value) return;
    m_value->syncFloats();
    m_value->dirty = false;
}

// Works from the stored plug, not the value, so it also serves compound elements whose handle has
// no value.
VDataHandle VDataHandle::child(const VObject& attribute, VStatus* status) const {
    PlugAddr p = plugAddr(m_plug);
    Attribute* a = asAttribute(attribute);
    // Only a direct child is accepted, not one further down.
    if (!p.valid() || !a || a->parent != p.attr) {
        if (status) *status = VStatus(VStatus::kInvalidParameter, "not a child of this handle's attribute");
        return VDataHandle();
    }
    p.attr = a;
    // An array child has no element chosen yet; the -1 makes handleFor answer that an element is
    // needed.
    if (a->array) p.indices.push_back(-1);
    return handleFor(p.node, p, m_input, status);
}

// ---- array handles

namespace {

VStatus badArray(VStatus* status, const char* text) {
    VStatus s(VStatus::kInvalidParameter, text);
    if (status) *status = s;
    return s;
}

VArrayDataHandle arrayFor(Node* node, const VObject& attribute, bool input, VStatus* status) {
    Attribute* a = asAttribute(attribute);
    // Compares the object, not just the name, so a namesake from another node type is refused.
    if (!node || !a || node->findAttribute(a->longName) != a) {
        badArray(status, "the attribute is not on this node");
        return VArrayDataHandle();
    }
    // The depth includes the attribute's own level, so 1 means it lies in no other array.
    if (!a->array || arrayDepth(a) != 1) {
        badArray(status, "not an array attribute outside other arrays");
        return VArrayDataHandle();
    }
    // The single -1 stands for the whole array; inputValue and addElement replace it with a real
    // index.
    PlugAddr array{node, a, {-1}};
    if (status) *status = VStatus::kSuccess;
    return VArrayDataHandle(makePlug(array), node->scene->elementIndices(array), input);
}

} // namespace

VArrayDataHandle VDataBlock::inputArrayValue(const VObject& attribute, VStatus* status) {
    return arrayFor(m_node, attribute, true, status);
}

VArrayDataHandle VDataBlock::outputArrayValue(const VObject& attribute, VStatus* status) {
    return arrayFor(m_node, attribute, false, status);
}

// Counts existing elements, not the highest index: elements 0, 4 and 7 give 3.
unsigned VArrayDataHandle::elementCount(VStatus* status) const {
    if (status) *status = m_array.isNull() ? VStatus(VStatus::kInvalidParameter, "no array") : VStatus();
    return static_cast<unsigned>(m_logical.size());
}

// Gives the logical index, not the position: with elements 0, 4 and 7, position 1 gives 4.
unsigned VArrayDataHandle::elementIndex(VStatus* status) const {
    if (m_at >= m_logical.size()) {
        badArray(status, "no current element");
        return 0;
    }
    if (status) *status = VStatus::kSuccess;
    return static_cast<unsigned>(m_logical[m_at]);
}

// Takes a logical index: with elements 0, 4 and 7, asking for 4 moves to position 1, while asking
// for 1 fails and leaves the position alone.
VStatus VArrayDataHandle::jumpToElement(unsigned logicalIndex) {
    auto it = std::find(m_logical.begin(), m_logical.end(), static_cast<int>(logicalIndex));
    if (it == m_logical.end()) return VStatus(VStatus::kInvalidParameter, "no element " + std::to_string(logicalIndex));
    m_at = static_cast<size_t>(it - m_logical.begin());
    return VStatus::kSuccess;
}

// Takes a position in the list: with elements 0, 4 and 7, position 1 selects element 4.
VStatus VArrayDataHandle::jumpToArrayElement(unsigned position) {
    if (position >= m_logical.size()) return VStatus(VStatus::kInvalidParameter, "element position out of range");
    m_at = position;
    return VStatus::kSuccess;
}

// Stops one past the last element; the failure status there ends a caller's loop, and further
// calls do not move.
VStatus VArrayDataHandle::next() {
    if (m_at < m_logical.size()) ++m_at;
    return m_at < m_logical.size() ? VStatus() : VStatus(VStatus::kFailure, "past the last element");
}

VDataHandle VArrayDataHandle::inputValue(VStatus* status) const {
    if (m_at >= m_logical.size()) {
        badArray(status, "no current element");
        return VDataHandle();
    }
    PlugAddr element = plugAddr(m_array);
    element.indices.back() = m_logical[m_at];
    // A compound element holds no value of its own: its handle serves child().
    if (element.attr->kind == AttrKind::Compound && !element.attr->isVector()) {
        if (status) *status = VStatus::kSuccess;
        return VDataHandle(nullptr, -1, makePlug(element), m_input);
    }
    return handleFor(element.node, element, m_input, status);
}

// Works on a copy with the direction switched, so this handle keeps its own.
VDataHandle VArrayDataHandle::outputValue(VStatus* status) const {
    VArrayDataHandle output = *this;
    output.m_input = false;
    return output.inputValue(status);
}

VDataHandle VArrayDataHandle::addElement(unsigned logicalIndex, VStatus* status) {
    PlugAddr element = plugAddr(m_array);
    // Indices are stored as int with negatives meaning "no element", so anything above the largest
    // int is refused.
    if (!element.valid() || logicalIndex > 0x7fffffffu) {
        badArray(status, "no array or a bad index");
        return VDataHandle();
    }
    element.indices.back() = static_cast<int>(logicalIndex);
    // Makes the element known to the scene; the insertion below updates only this handle's list.
    element.node->scene->markElement(element);
    // Keeps the list ascending and free of duplicates. Adding 5 to 0, 4, 7 gives 0, 4, 5, 7 with
    // position 2; adding 4 changes nothing but the position.
    auto it = std::lower_bound(m_logical.begin(), m_logical.end(), static_cast<int>(logicalIndex));
    if (it == m_logical.end() || *it != static_cast<int>(logicalIndex)) it = m_logical.insert(it, static_cast<int>(logicalIndex));
    m_at = static_cast<size_t>(it - m_logical.begin());
    return outputValue(status);
}

VStatus VArrayDataHandle::setClean() {
    PlugAddr array = plugAddr(m_array);
    if (!array.valid()) return VStatus(VStatus::kInvalidParameter, "no array");
    for (auto& entry : array.node->values) {
        // Walks up from each stored value to its ancestors, so children of compound elements are
        // marked clean along with the elements themselves.
        for (const Attribute* a = entry.second.attr; a; a = a->parent) {
            if (a == array.attr) entry.second.dirty = false;
        }
    }
    return VStatus::kSuccess;
}
