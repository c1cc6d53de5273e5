/*
 * Answers type questions about attributes and nodes, names the slots that hold plug values, and
 * converts between API handles and model pointers. For values, slotOf moves a vector's component
 * to its parent and slotKey spells the path that attributeChain lists from the top down. For the
 * API, plugAddr and makePlug are opposite conversions, and asNode, asAttribute and asData give
 * null for an object of another kind. These conversions check the calling thread before they look
 * at the object.
 */
#include "model/Graph.h"

#include "model/SessionState.h"

namespace vexahost {

int Attribute::apiType() const {
    switch (kind) {
    case AttrKind::Numeric: return VFn::kNumericAttribute;
    case AttrKind::Unit: return VFn::kUnitAttribute;
    case AttrKind::Enum: return VFn::kEnumAttribute;
    case AttrKind::Typed: return VFn::kTypedAttribute;
    case AttrKind::Matrix: return VFn::kMatrixAttribute;
    case AttrKind::Compound: return VFn::kCompoundAttribute;
    case AttrKind::Generic: return VFn::kGenericAttribute;
    case AttrKind::Message: return VFn::kMessageAttribute;
    }
    return VFn::kAttribute;
}

bool Attribute::hasFn(int type) const {
    // Two and three numbers of one kind (colours, points, distances) are
    // numeric attributes as well as compounds.
    if (type == VFn::kNumericAttribute && isVector()) {
        bool sameKind = true;
        for (const auto& c : children) {
            // The unit type counts too, so a pair of an angle and a distance answers as a compound
            // but not as a numeric attribute.
            sameKind = sameKind && c->kind == children[0]->kind && c->numericType == children[0]->numericType &&
                       c->unitType == children[0]->unitType;
        }
        if (sameKind) return true;
    }
    return type == apiType() || type == VFn::kAttribute || type == VFn::kBase;
}

const char* Attribute::typeStr() const {
    switch (kind) {
    case AttrKind::Numeric: return "kNumericAttribute";
    case AttrKind::Unit: return "kUnitAttribute";
    case AttrKind::Enum: return "kEnumAttribute";
    case AttrKind::Typed: return "kTypedAttribute";
    case AttrKind::Matrix: return "kMatrixAttribute";
    case AttrKind::Compound: return "kCompoundAttribute";
    case AttrKind::Generic: return "kGenericAttribute";
    case AttrKind::Message: return "kMessageAttribute";
    }
    return "kAttribute";
}

bool Attribute::isVector() const {
    // The limit of three matches the three numbers a Value holds. Array children are refused
    // because a component has no index of its own inside the slot.
    if (kind != AttrKind::Compound || children.empty() || children.size() > 3) return false;
    for (const auto& c : children) {
        if ((c->kind != AttrKind::Numeric && c->kind != AttrKind::Unit) || c->array) return false;
    }
    return true;
}

int Attribute::component() const {
    // A child of a mixed or larger compound also gets -1, since such a parent is no vector and its
    // children keep slots of their own.
    if (!parent || !parent->isVector()) return -1;
    for (size_t i = 0; i < parent->children.size(); ++i) {
        if (parent->children[i].get() == this) return static_cast<int>(i);
    }
    return -1;
}

int Attribute::componentCount() const {
    // Goes first because a vector's size comes from its children, not from its own numericType.
    if (isVector()) return static_cast<int>(children.size());
    switch (numericType) {
    case VFnNumericData::k2Short: case VFnNumericData::k2Int: case VFnNumericData::k2Float:
    case VFnNumericData::k2Double: return 2;
    case VFnNumericData::k3Short: case VFnNumericData::k3Int: case VFnNumericData::k3Float:
    case VFnNumericData::k3Double: return 3;
    default: return 1;
    }
}

void Value::syncFloats() {
    // While floatsLive is set, f holds the newer numbers and d is stale. Clearing the flag after
    // the copy makes a second call do nothing, so later writes to d are not overwritten.
    if (!floatsLive) return;
    for (int i = 0; i < 3; ++i) d[i] = f[i];
    floatsLive = false;
}

const Attribute* NodeType::find(const std::string& name) const {
    for (const auto& a : attributes) {
        if (a->matches(name)) return a.get();
    }
    return nullptr;
}

bool Node::hasFn(int fn) const {
    if (fn == type->apiType || fn == VFn::kDependencyNode || fn == VFn::kBase) return true;
    for (int f : type->fns) {
        if (f == fn) return true;
    }
    return false;
}

const Attribute* Node::findAttribute(const std::string& attrName) const {
    // The type's attributes win over a dynamic one of the same name.
    if (const Attribute* a = type->find(attrName)) return a;
    for (const auto& a : dynamicAttributes) {
        if (a->matches(attrName)) return a.get();
    }
    return nullptr;
}

std::vector<Attribute*> Node::allAttributes() const {
    std::vector<Attribute*> all;
    for (const auto& a : type->attributes) all.push_back(a.get());
    for (const auto& a : dynamicAttributes) all.push_back(a.get());
    return all;
}

std::vector<Attribute*> attributeChain(const Attribute* attr) {
    std::vector<Attribute*> chain;
    for (Attribute* a = const_cast<Attribute*>(attr); a; a = a->parent) chain.insert(chain.begin(), a);
    return chain;
}

size_t arrayDepth(const Attribute* attr) {
    size_t n = 0;
    for (const Attribute* a = attr; a; a = a->parent) n += a->array ? 1 : 0;
    return n;
}

PlugAddr slotOf(const PlugAddr& plug) {
    PlugAddr slot = plug;
    // The indices carry over unchanged: a vector's child is never an array, so parent and child
    // have the same number of array levels.
    if (plug.attr && plug.attr->component() >= 0) slot.attr = plug.attr->parent;
    return slot;
}

std::string slotKey(const PlugAddr& plug) {
    std::string key;
    size_t k = 0;
    for (Attribute* a : attributeChain(plug.attr)) {
        if (!key.empty()) key += '.';
        key += a->longName;
        if (a->array) {
            // k advances on array attributes alone, matching how PlugAddr fills its list. An array
            // `a` with child `b` and indices {2} gives "a[2].b"; with -1 or a missing index it
            // gives "a.b".
            int index = k < plug.indices.size() ? plug.indices[k] : -1;
            ++k;
            if (index >= 0) key += "[" + std::to_string(index) + "]";
        }
    }
    return key;
}

PlugAddr plugAddr(const VPlug& plug, const char* call) {
    PlugAddr addr;
    addr.node = asNode(plug.node(), call);
    addr.attr = asAttribute(plug.attribute(), call);
    addr.indices = plug.indices();
    return addr;
}

VPlug makePlug(const PlugAddr& addr, const char* call) {
    checkHostThread(call);
    if (!addr.node || !addr.attr) return VPlug();
    VObject attribute;
    // A VObject is made from the owning shared_ptr, which the raw pointer in the address cannot
    // supply, so the owner is looked up in the node's two lists.
    for (const auto& a : addr.node->type->attributes) {
        if (a.get() == addr.attr) attribute = VObject(a);
    }
    for (const auto& a : addr.node->dynamicAttributes) {
        if (a.get() == addr.attr) attribute = VObject(a);
    }
    VPlug plug(addr.node->object(), attribute);
    plug.setIndices(addr.indices);
    return plug;
}

Node* asNode(const VObject& object, const char* call) {
    checkHostThread(call);
    Object* o = object.impl();
    Node* node = o ? o->asNodeObject() : nullptr;
    // A node whose alive flag is cleared comes back as null, just like an object that is no node,
    // so callers need one test for both.
    return node && node->alive ? node : nullptr;
}

Attribute* asAttribute(const VObject& object, const char* call) {
    checkHostThread(call);
    return dynamic_cast<Attribute*>(object.impl());
}

DataObject* asData(const VObject& object, const char* call) {
    checkHostThread(call);
    return dynamic_cast<DataObject*>(object.impl());
}

} // namespace vexahost
