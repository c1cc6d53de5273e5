// Dependency-node function set, plugs and data objects.
#include "api/HostSession.h"

#include <algorithm>

using namespace vexahost;

// Lets callers inspect and edit scene nodes, address their attributes as plugs, and carry values
// in data objects. A VPlug holds a node, an attribute and one index per array level, where -1
// means that no element is chosen; most of its methods turn it into a PlugAddr, check that, and
// pass the work to the node's Scene. VFnDependencyNode hands out such plugs and adds dynamic
// attributes. Errors come back through VStatus, and the optional status pointers may be null.
VDGContext VDGContext::fsNormal;

namespace {

template <class T>
T fail(VStatus* status, VStatus::VStatusCode code, const std::string& text, T value) {
    if (status) *status = VStatus(code, text);
    return value;
}

void ok(VStatus* status) {
    if (status) *status = VStatus::kSuccess;
}

// Turns a raw attribute pointer back into an object that shares ownership, by finding the owning
// entry in the type's list and then in the node's own. Children are found too, because
// addAttributeTo lists them beside their parent. The result is null if neither list holds it.
VObject attributeObject(Node* node, const Attribute* attr) {
    for (const auto& a : node->type->attributes) {
        if (a.get() == attr) return VObject(a);
    }
    for (const auto& a : node->dynamicAttributes) {
        if (a.get() == attr) return VObject(a);
    }
    return VObject();
}

// Checks and gathers an attribute (and its children) for adding.
VStatus gather(const std::shared_ptr<Attribute>& a, std::vector<std::shared_ptr<Attribute>>& out,
               const std::function<bool(const Attribute&)>& taken) {
    if (a->inType) return VStatus::kSuccess; // added before, with its children
    if (taken(*a)) return VStatus(VStatus::kInvalidParameter, "an attribute named " + a->longName + " exists already");
    // The parent goes in before its children, so the list keeps that order.
    out.push_back(a);
    for (const auto& c : a->children) {
        VStatus s = gather(c, out, taken);
        // out may be partly filled here; the caller drops it on failure.
        if (!s) return s;
    }
    return VStatus::kSuccess;
}

} // namespace

namespace vexahost {

// Adds an attribute and its children to a type or a node; shared by the
// static and the dynamic form.
VStatus addAttributeTo(std::vector<std::shared_ptr<Attribute>>& list, const VObject& object,
                       const std::function<bool(const Attribute&)>& taken, bool dynamic) {
    Scene& scene = currentScene();
    // Tested before anything else, so an injected failure leaves both the list and the attribute
    // unchanged.
    if (scene.injectFailure("addAttribute")) return VStatus(VStatus::kFailure, "addAttribute failed (injected)");
    Attribute* a = asAttribute(object);
    if (!a) return VStatus(VStatus::kInvalidParameter, "not an attribute");
    // An attribute added before is an error at the top level, whereas gather quietly skips one met
    // as a child.
    if (a->inType) return VStatus(VStatus::kInvalidParameter, "attribute " + a->longName + " was added already");
    // The list must share ownership with the caller's object. The cast is sound because
    // asAttribute has already recognised the object.
    std::shared_ptr<Attribute> shared = std::static_pointer_cast<Attribute>(object.shared());
    std::vector<std::shared_ptr<Attribute>> adding;
    // The whole tree is checked before anything is stored, so a name clash in the last child
    // leaves nothing half added.
    VStatus s = gather(shared, adding, taken);
    if (!s) return s;
    for (const auto& x : adding) {
        // Marks the attribute as used, which makes a second attempt to add it fail. A compound
        // with three plain children adds four entries.
        x->inType = true;
        x->dynamic = dynamic;
        list.push_back(x);
    }
    return VStatus::kSuccess;
}

} // namespace vexahost

VFnDependencyNode::VFnDependencyNode(const VObject& node, VStatus* status) {
    VStatus s = setObject(node);
    if (status) *status = s;
}

VStatus VFnDependencyNode::setObject(const VObject& node) {
    if (!asNode(node)) {
        // The old node is dropped, so later calls report a missing node instead of quietly working
        // on the previous one.
        m_object = VObject();
        return VStatus(VStatus::kInvalidParameter, "object is not a dependency node");
    }
    m_object = node;
    return VStatus::kSuccess;
}

// Resolves the node anew in each method and returns early if there is none. ok() runs before the
// body, so later errors must go through fail() or write status themselves.
#define NODE_OR(value)                                                                            \
    Node* n = asNode(m_object);                                                                   \
    if (!n) return fail(status, VStatus::kInvalidParameter, "function set has no node", value); \
    ok(status)

VString VFnDependencyNode::name(VStatus* status) const {
    NODE_OR(VString());
    return n->name;
}

VString VFnDependencyNode::setName(const VString& name, VStatus* status) {
    NODE_OR(VString());
    VStatus s = n->scene->rename(n, name.str());
    if (status) *status = s;
    // Returns the name the node really has after the call, which need not be the one requested;
    // after an error, status tells why.
    return n->name;
}

VString VFnDependencyNode::typeName(VStatus* status) const {
    NODE_OR(VString());
    return n->type->name;
}

VTypeId VFnDependencyNode::typeId(VStatus* status) const {
    NODE_OR(VTypeId());
    return VTypeId(n->type->id);
}

unsigned VFnDependencyNode::attributeCount(VStatus* status) const {
    NODE_OR(0u);
    return static_cast<unsigned>(n->allAttributes().size());
}

// The index runs over allAttributes(), the same list that attributeCount measures, so adding
// attributes can change the valid range.
VObject VFnDependencyNode::attribute(unsigned index, VStatus* status) const {
    NODE_OR(VObject());
    auto all = n->allAttributes();
    if (index >= all.size()) return fail(status, VStatus::kInvalidParameter, "attribute index out of range", VObject());
    return attributeObject(n, all[index]);
}

VObject VFnDependencyNode::attribute(const VString& name, VStatus* status) const {
    NODE_OR(VObject());
    const Attribute* a = n->findAttribute(name.str());
    if (!a) return fail(status, VStatus::kInvalidParameter, "no attribute " + name.str(), VObject());
    return attributeObject(n, a);
}

// A missing attribute is a valid answer, so status stays successful.
bool VFnDependencyNode::hasAttribute(const VString& name, VStatus* status) const {
    NODE_OR(false);
    return n->findAttribute(name.str()) != nullptr;
}

// The unnamed bool is ignored, so both values behave alike. The scene's own error text becomes the
// status message.
VPlug VFnDependencyNode::findPlug(const VString& name, bool, VStatus* status) const {
    NODE_OR(VPlug());
    PlugAddr addr;
    std::string error;
    if (!n->scene->resolvePlug(n, name.str(), addr, error)) return fail(status, VStatus::kInvalidParameter, error, VPlug());
    return makePlug(addr);
}

VPlug VFnDependencyNode::findPlug(const VObject& attribute, bool, VStatus* status) const {
    NODE_OR(VPlug());
    Attribute* a = asAttribute(attribute);
    auto all = n->allAttributes();
    // Membership is tested by pointer, so an attribute of the same name from another type is
    // refused.
    if (!a || std::find(all.begin(), all.end(), a) == all.end())
        return fail(status, VStatus::kInvalidParameter, "the attribute is not on " + n->name, VPlug());
    VPlug plug(m_object, attribute);
    // One -1 for each array level on the way to the attribute: two nested arrays give {-1, -1},
    // with no element chosen at either.
    plug.setIndices(std::vector<int>(arrayDepth(a), -1));
    return plug;
}

VStatus VFnDependencyNode::addAttribute(const VObject& attribute) {
    Node* n = asNode(m_object);
    if (!n) return VStatus(VStatus::kInvalidParameter, "function set has no node");
    // A name is taken if either the long or the short form already finds something on this node.
    // The attribute joins this node's own list, so other nodes of the type do not gain it.
    return addAttributeTo(n->dynamicAttributes, attribute,
                          [&](const Attribute& a) { return n->findAttribute(a.longName) || n->findAttribute(a.shortName); }, true);
}

// The pointer is borrowed from the node, so it must not be deleted or kept beyond the node's life.
VPxNode* VFnDependencyNode::userNode(VStatus* status) const {
    NODE_OR(nullptr);
    if (!n->user) return fail<VPxNode*>(status, VStatus::kInvalidParameter, n->name + " is not a plug-in node", nullptr);
    return n->user.get();
}

bool VFnDependencyNode::isDefaultNode() const {
    Node* n = asNode(m_object);
    return n && n->isDefault;
}

// ---- VPlug

VPlug::VPlug(const VObject& node, const VObject& attribute) : m_node(node), m_attribute(attribute) {
    // Starts with no element chosen at any level; an object that is not an attribute leaves the
    // indices empty.
    if (Attribute* a = asAttribute(attribute)) m_indices.assign(arrayDepth(a), -1);
}

// Declares p for the rest of the method and returns value for a null plug. As with NODE_OR,
// success is written first and later failures overwrite it.
#define PLUG_OR(value)                                                              \
    PlugAddr p = plugAddr(*this);                                                   \
    if (!p.valid()) return fail(status, VStatus::kInvalidParameter, "null plug", value); \
    ok(status)

// Being null is the answer here and not an error, so status is success either way.
bool VPlug::isNull(VStatus* status) const {
    ok(status);
    return !plugAddr(*this).valid();
}

VObject VPlug::node(VStatus* status) const {
    ok(status);
    // Gives a null object when the stored one no longer resolves to a node, while attribute()
    // returns what is stored without a check.
    return asNode(m_node) ? m_node : VObject();
}

VObject VPlug::attribute(VStatus* status) const {
    ok(status);
    return m_attribute;
}

VString VPlug::name(VStatus* status) const {
    PLUG_OR(VString());
    return p.node->scene->plugName(p, true, false);
}

VString VPlug::partialName(bool useLongNames, VStatus* status) const {
    PLUG_OR(VString());
    return p.node->scene->plugName(p, false, useLongNames);
}

namespace {

// Shared by the int, bool, float and double readers. It turns away the kinds that hold text or a
// matrix, and leaves the rest to the scene.
VStatus readNumber(const VPlug& plug, double& out) {
    PlugAddr p = plugAddr(plug);
    if (!p.valid()) return VStatus(VStatus::kInvalidParameter, "null plug");
    if (p.attr->kind == AttrKind::Typed || p.attr->kind == AttrKind::Generic || p.attr->kind == AttrKind::Matrix)
        return VStatus(VStatus::kInvalidParameter, "not a numeric plug: " + plug.name().str());
    VStatus s;
    out = p.node->scene->number(p, s);
    return s;
}

} // namespace

VStatus VPlug::getValue(int& value) const {
    double d = 0;
    VStatus s = readNumber(*this, d);
    // The fraction is cut off toward zero: 2.9 gives 2 and -2.9 gives -2. On failure value is left
    // alone.
    if (s) value = static_cast<int>(d);
    return s;
}
VStatus VPlug::getValue(bool& value) const {
    double d = 0;
    VStatus s = readNumber(*this, d);
    // Any non-zero number counts as true, so 0.25 reads as true here but as 0 through the int
    // form.
    if (s) value = d != 0;
    return s;
}
VStatus VPlug::getValue(float& value) const {
    double d = 0;
    VStatus s = readNumber(*this, d);
    if (s) value = static_cast<float>(d);
    return s;
}
VStatus VPlug::getValue(double& value) const {
    double d = 0;
    VStatus s = readNumber(*this, d);
    if (s) value = d;
    return s;
}

VStatus VPlug::getValue(VString& value) const {
    PlugAddr p = plugAddr(*this);
    if (!p.valid()) return VStatus(VStatus::kInvalidParameter, "null plug");
    // Generic plugs are let through as well as string-typed ones.
    if (!(p.attr->kind == AttrKind::Typed && p.attr->dataType == VFnData::kString) && p.attr->kind != AttrKind::Generic)
        return VStatus(VStatus::kInvalidParameter, "not a string plug: " + name().str());
    VStatus s;
    Value* v = p.node->scene->read(p, s);
    // Without a value the caller's string stays as it was, and s carries the reason.
    if (v) value = v->s;
    return s;
}

// Packs the current value into a new data object whose kind follows the attribute. Editing that
// object does not write to the plug; it has to be passed back through setValue.
VStatus VPlug::getValue(VObject& data) const {
    PlugAddr p = plugAddr(*this);
    if (!p.valid()) return VStatus(VStatus::kInvalidParameter, "null plug");
    VStatus s;
    Value* v = p.node->scene->read(p, s);
    if (!v) return s;
    auto d = std::make_shared<DataObject>();
    if (p.attr->kind == AttrKind::Matrix || (p.attr->kind == AttrKind::Typed && p.attr->dataType == VFnData::kMatrix)) {
        d->kind = VFn::kMatrixData;
        d->matrix = v->m;
    } else if (p.attr->kind == AttrKind::Typed || p.attr->kind == AttrKind::Generic) {
        d->kind = VFn::kStringData;
        d->text = v->s;
    } else {
        d->kind = VFn::kNumericData;
        // Three numbers are copied whatever the attribute holds; numericType tells the reader how
        // to take them.
        for (int i = 0; i < 3; ++i) d->numbers[i] = v->d[i];
        d->numericType = p.attr->numericType;
    }
    data = VObject(d);
    return VStatus::kSuccess;
}

// Returns 0 on failure, which looks like a real zero unless status is checked. The other
// as-methods work the same way with their own defaults.
int VPlug::asInt(VStatus* status) const {
    int v = 0;
    VStatus s = getValue(v);
    if (status) *status = s;
    return v;
}
short VPlug::asShort(VStatus* status) const { return static_cast<short>(asInt(status)); }
bool VPlug::asBool(VStatus* status) const {
    bool v = false;
    VStatus s = getValue(v);
    if (status) *status = s;
    return v;
}
float VPlug::asFloat(VStatus* status) const {
    float v = 0;
    VStatus s = getValue(v);
    if (status) *status = s;
    return v;
}
double VPlug::asDouble(VStatus* status) const {
    double v = 0;
    VStatus s = getValue(v);
    if (status) *status = s;
    return v;
}
VString VPlug::asString(VStatus* status) const {
    VString v;
    VStatus s = getValue(v);
    if (status) *status = s;
    return v;
}
VMatrix VPlug::asMatrix(VStatus* status) const {
    VObject data;
    VStatus s = getValue(data);
    DataObject* d = asData(data);
    // Replaced only if the read succeeded, so an earlier error keeps its own message.
    if (s && (!d || d->kind != VFn::kMatrixData)) s = VStatus(VStatus::kInvalidParameter, "not a matrix plug");
    if (status) *status = s;
    return s && d ? d->matrix : VMatrix();
}

// The int, bool and float forms all end in the double form, so its checks apply to each of them.
VStatus VPlug::setValue(int value) { return setValue(static_cast<double>(value)); }
VStatus VPlug::setValue(bool value) { return setValue(value ? 1.0 : 0.0); }
VStatus VPlug::setValue(float value) { return setValue(static_cast<double>(value)); }
VStatus VPlug::setValue(double value) {
    PlugAddr p = plugAddr(*this);
    if (!p.valid()) return VStatus(VStatus::kInvalidParameter, "null plug");
    // The kind is tested on the attribute whose slot stores the value, which can differ from the
    // plug's own attribute when the plug names one component of a vector.
    const Attribute* slot = slotOf(p).attr;
    if (slot->kind != AttrKind::Numeric && slot->kind != AttrKind::Unit && slot->kind != AttrKind::Enum && !slot->isVector())
        return VStatus(VStatus::kInvalidParameter, "not a numeric plug: " + name().str());
    // One number cannot fill a slot of several. With three components the whole plug is refused,
    // while a child whose component() is 0, 1 or 2 passes.
    if (slot->componentCount() > 1 && p.attr->component() < 0)
        return VStatus(VStatus::kInvalidParameter, name().str() + " holds several numbers");
    return p.node->scene->setNumber(p, value);
}
VStatus VPlug::setValue(const VString& value) {
    PlugAddr p = plugAddr(*this);
    if (!p.valid()) return VStatus(VStatus::kInvalidParameter, "null plug");
    return p.node->scene->setString(p, value.str());
}
VStatus VPlug::setValue(const VObject& data) {
    PlugAddr p = plugAddr(*this);
    DataObject* d = asData(data);
    if (!p.valid() || !d) return VStatus(VStatus::kInvalidParameter, "null plug or data");
    if (d->kind == VFn::kMatrixData) return p.node->scene->setMatrix(p, d->matrix);
    if (d->kind == VFn::kStringData) return p.node->scene->setString(p, d->text);
    // Data that is neither a matrix nor a string is taken as numeric. The count comes from the
    // destination slot, not from the data's numericType.
    return p.node->scene->setNumbers(p, d->numbers, slotOf(p).attr->componentCount());
}

// An array plug is one whose own level is still open. For an array attribute, indices {2, -1} mean
// the whole array inside element 2, and {2, 5} mean one element of it.
bool VPlug::isArray(VStatus* status) const {
    PLUG_OR(false);
    return p.attr->array && !p.indices.empty() && p.indices.back() < 0;
}
bool VPlug::isCompound(VStatus* status) const {
    PLUG_OR(false);
    return p.attr->kind == AttrKind::Compound;
}
bool VPlug::isElement(VStatus* status) const {
    PLUG_OR(false);
    // The array test matters: a plain child under element 2 also carries the index {2}, but that
    // index belongs to its parent.
    return p.attr->array && !p.indices.empty() && p.indices.back() >= 0;
}
bool VPlug::isChild(VStatus* status) const {
    PLUG_OR(false);
    return p.attr->parent != nullptr;
}
bool VPlug::isConnected(VStatus* status) const {
    PLUG_OR(false);
    // Asks for links in either direction; the next two methods ask for one direction each.
    return !p.node->scene->connectionsOf(p, true, true, false).empty();
}
bool VPlug::isDestination(VStatus* status) const {
    PLUG_OR(false);
    return !p.node->scene->connectionsOf(p, true, false, false).empty();
}
bool VPlug::isSource(VStatus* status) const {
    PLUG_OR(false);
    return !p.node->scene->connectionsOf(p, false, true, false).empty();
}

unsigned VPlug::numChildren(VStatus* status) const {
    PLUG_OR(0u);
    return static_cast<unsigned>(p.attr->children.size());
}

VPlug VPlug::child(unsigned index, VStatus* status) const {
    PLUG_OR(VPlug());
    if (index >= p.attr->children.size()) return fail(status, VStatus::kInvalidParameter, "child index out of range", VPlug());
    // The child's address keeps the parent's indices, so an open level there would not say which
    // element's child is meant.
    if (isArray()) return fail(status, VStatus::kInvalidParameter, "choose an element before a child", VPlug());
    PlugAddr c = p;
    c.attr = p.attr->children[index].get();
    // An array child opens a level of its own: under element 2 the indices go from {2} to {2, -1}.
    if (c.attr->array) c.indices.push_back(-1);
    return makePlug(c);
}

VPlug VPlug::child(const VObject& attribute, VStatus* status) const {
    PLUG_OR(VPlug());
    Attribute* a = asAttribute(attribute);
    for (unsigned i = 0; i < p.attr->children.size(); ++i) {
        // Hands over to the index form, so the same checks apply. A null attribute matches no
        // child and ends in the failure below.
        if (p.attr->children[i].get() == a) return child(i, status);
    }
    return fail(status, VStatus::kInvalidParameter, "not a child of " + name().str(), VPlug());
}

VPlug VPlug::parent(VStatus* status) const {
    PLUG_OR(VPlug());
    if (!p.attr->parent) return fail(status, VStatus::kInvalidParameter, name().str() + " is not a child", VPlug());
    PlugAddr up = p;
    // Undoes what child() added: only an array attribute owns the last index, so {2, 5} becomes
    // {2}, while a plain child keeps its indices.
    if (p.attr->array && !up.indices.empty()) up.indices.pop_back();
    up.attr = p.attr->parent;
    return makePlug(up);
}

VPlug VPlug::array(VStatus* status) const {
    PLUG_OR(VPlug());
    if (!isElement()) return fail(status, VStatus::kInvalidParameter, name().str() + " is not an element", VPlug());
    PlugAddr a = p;
    a.indices.back() = -1;
    return makePlug(a);
}

// asDst treats this plug as a destination and collects the sources that feed it; asSrc collects
// the plugs it feeds. Sources come first. The array is cleared before the null check, so it is
// empty on failure.
unsigned VPlug::connectedTo(VPlugArray& plugs, bool asDst, bool asSrc, VStatus* status) const {
    plugs.clear();
    PLUG_OR(0u);
    for (const Connection& c : p.node->scene->connectionsOf(p, asDst, false, false)) plugs.append(makePlug(c.src));
    for (const Connection& c : p.node->scene->connectionsOf(p, false, asSrc, false)) plugs.append(makePlug(c.dst));
    return plugs.length();
}

// Addresses an element by its own index without checking that it exists yet.
VPlug VPlug::elementByLogicalIndex(unsigned index, VStatus* status) const {
    PLUG_OR(VPlug());
    if (!isArray()) return fail(status, VStatus::kInvalidParameter, name().str() + " is not an array", VPlug());
    // Indices are stored as int and a negative one means no element, so anything above the largest
    // int is refused before the cast.
    if (index > 2147483647u) return fail(status, VStatus::kInvalidParameter, "index out of range", VPlug());
    PlugAddr e = p;
    e.indices.back() = static_cast<int>(index);
    return makePlug(e);
}

// Counts through the elements that exist: if their logical indices are 0, 5 and 9, physical index
// 1 gives the element at 5.
VPlug VPlug::elementByPhysicalIndex(unsigned index, VStatus* status) const {
    PLUG_OR(VPlug());
    if (!isArray()) return fail(status, VStatus::kInvalidParameter, name().str() + " is not an array", VPlug());
    auto indices = p.node->scene->elementIndices(p);
    if (index >= indices.size()) return fail(status, VStatus::kInvalidParameter, "physical index out of range", VPlug());
    PlugAddr e = p;
    e.indices.back() = indices[index];
    return makePlug(e);
}

// The number of existing elements, not the highest index plus one: indices 0, 5 and 9 give 3.
unsigned VPlug::numElements(VStatus* status) const {
    PLUG_OR(0u);
    if (!isArray()) return fail(status, VStatus::kInvalidParameter, name().str() + " is not an array", 0u);
    return static_cast<unsigned>(p.node->scene->elementIndices(p).size());
}

unsigned VPlug::evaluateNumElements(VStatus* status) const { return numElements(status); }

unsigned VPlug::getExistingArrayAttributeIndices(VIntArray& indices, VStatus* status) const {
    indices.clear();
    PLUG_OR(0u);
    if (!isArray()) return fail(status, VStatus::kInvalidParameter, name().str() + " is not an array", 0u);
    for (int i : p.node->scene->elementIndices(p)) indices.append(i);
    return indices.length();
}

int VPlug::logicalIndex(VStatus* status) const {
    PLUG_OR(-1);
    // -1 with a successful status means the plug is valid but is not an element.
    return isElement() ? p.indices.back() : -1;
}

bool VPlug::operator==(const VPlug& other) const { return plugAddr(*this) == plugAddr(other); }

// Compares attributes only, so the node and the element indices play no part. The last test keeps
// a plug without an attribute from matching a null object.
bool VPlug::operator==(const VObject& attribute) const { return asAttribute(attribute) == asAttribute(m_attribute) && m_attribute.impl(); }

// ---- data

VFnMatrixData::VFnMatrixData(const VObject& data, VStatus* status) {
    DataObject* d = asData(data);
    // Data of another kind is not kept, so m_object stays null and the line below reports it.
    if (d && d->kind == VFn::kMatrixData) m_object = data;
    if (status) *status = m_object.isNull() ? VStatus(VStatus::kInvalidParameter, "not matrix data") : VStatus();
}
VObject VFnMatrixData::create(const VMatrix& matrix, VStatus* status) {
    auto d = std::make_shared<DataObject>();
    d->kind = VFn::kMatrixData;
    d->matrix = matrix;
    // Replaces the held object with a new one; data created earlier through this function set is
    // not altered.
    m_object = VObject(d);
    ok(status);
    return m_object;
}
VMatrix VFnMatrixData::matrix(VStatus* status) const {
    DataObject* d = asData(m_object);
    if (!d) return fail(status, VStatus::kInvalidParameter, "no matrix data", VMatrix());
    ok(status);
    return d->matrix;
}
VStatus VFnMatrixData::set(const VMatrix& matrix) {
    DataObject* d = asData(m_object);
    if (!d) return VStatus(VStatus::kInvalidParameter, "no matrix data");
    // Writes into the shared data in place, so other objects that refer to it see the new matrix
    // as well.
    d->matrix = matrix;
    return VStatus::kSuccess;
}

VFnStringData::VFnStringData(const VObject& data, VStatus* status) {
    DataObject* d = asData(data);
    // The kind is checked here, so string() only has to test that some data is held.
    if (d && d->kind == VFn::kStringData) m_object = data;
    if (status) *status = m_object.isNull() ? VStatus(VStatus::kInvalidParameter, "not string data") : VStatus();
}
VObject VFnStringData::create(const VString& text, VStatus* status) {
    auto d = std::make_shared<DataObject>();
    d->kind = VFn::kStringData;
    d->text = text.str();
    m_object = VObject(d);
    ok(status);
    return m_object;
}
VString VFnStringData::string(VStatus* status) const {
    DataObject* d = asData(m_object);
    if (!d) return fail(status, VStatus::kInvalidParameter, "no string data", VString());
    ok(status);
    return d->text;
}

VFnNumericData::VFnNumericData(const VObject& data, VStatus* status) {
    DataObject* d = asData(data);
    if (d && d->kind == VFn::kNumericData) m_object = data;
    if (status) *status = m_object.isNull() ? VStatus(VStatus::kInvalidParameter, "not numeric data") : VStatus();
}
// Records the type but sets no numbers; setData fills them in.
VObject VFnNumericData::create(Type type, VStatus* status) {
    auto d = std::make_shared<DataObject>();
    d->kind = VFn::kNumericData;
    d->numericType = type;
    m_object = VObject(d);
    ok(status);
    return m_object;
}
// Reads all three numbers whatever the type, narrowed to float. Without data the outputs are left
// unchanged.
VStatus VFnNumericData::getData(float& a, float& b, float& c) const {
    DataObject* d = asData(m_object);
    if (!d) return VStatus(VStatus::kInvalidParameter, "no numeric data");
    a = static_cast<float>(d->numbers[0]);
    b = static_cast<float>(d->numbers[1]);
    c = static_cast<float>(d->numbers[2]);
    return VStatus::kSuccess;
}
VStatus VFnNumericData::getData(double& a, double& b, double& c) const {
    DataObject* d = asData(m_object);
    if (!d) return VStatus(VStatus::kInvalidParameter, "no numeric data");
    a = d->numbers[0];
    b = d->numbers[1];
    c = d->numbers[2];
    return VStatus::kSuccess;
}
// Stores all three numbers whatever the type. How many of them reach a plug is decided later, by
// the component count of the slot in VPlug::setValue.
VStatus VFnNumericData::setData(double a, double b, double c) {
    DataObject* d = asData(m_object);
    if (!d) return VStatus(VStatus::kInvalidParameter, "no numeric data");
    d->numbers[0] = a;
    d->numbers[1] = b;
    d->numbers[2] = c;
    return VStatus::kSuccess;
}
