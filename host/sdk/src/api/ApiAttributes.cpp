// Attribute function sets: create records the attribute, the setters edit
// the set's current one.
#include "api/HostSession.h"

using namespace vexahost;

namespace {

// An empty short name falls back to the long one. The new attribute belongs to no function set
// until the caller stores it as the current object.
std::shared_ptr<Attribute> make(AttrKind kind, const VString& longName, const VString& shortName) {
    auto a = std::make_shared<Attribute>();
    a->kind = kind;
    a->longName = longName.str();
    a->shortName = shortName.str().empty() ? longName.str() : shortName.str();
    return a;
}

// The status is written on success too. The create methods rely on this: after a passed check they
// set it again only for a later failure. An empty name is refused, and so is one such as "a.b"
// that contains a listed character.
VStatus checkNames(const VString& longName, VStatus* status) {
    VStatus s;
    if (longName.str().empty() || longName.str().find_first_of(" .[]|") != std::string::npos)
        s = VStatus(VStatus::kInvalidParameter, "invalid attribute name '" + longName.str() + "'");
    if (status) *status = s;
    return s;
}

bool isTriple(int type) {
    return type == VFnNumericData::k3Float || type == VFnNumericData::k3Double || type == VFnNumericData::k3Int ||
           type == VFnNumericData::k3Short;
}

bool isPair(int type) {
    return type == VFnNumericData::k2Float || type == VFnNumericData::k2Double || type == VFnNumericData::k2Int ||
           type == VFnNumericData::k2Short;
}

// The one-number type of each component of a two- or three-number type.
int componentType(int type) {
    switch (type) {
    case VFnNumericData::k2Short: case VFnNumericData::k3Short: return VFnNumericData::kShort;
    case VFnNumericData::k2Int: case VFnNumericData::k3Int: return VFnNumericData::kInt;
    case VFnNumericData::k2Double: case VFnNumericData::k3Double: return VFnNumericData::kDouble;
    // k2Float and k3Float end up here, as would any type that is neither a pair nor a triple, so
    // the caller tests with isPair or isTriple first.
    default: return VFnNumericData::kFloat;
    }
}

// Two or three numbers with one child plug per component, named after the
// attribute with the suffix of each component appended.
VObject createNumbers(VObject& current, const VString& longName, const VString& shortName, const char* suffixes,
                      int count, int childType, bool color, VStatus* status) {
    // A refused name returns before current is touched, so the function set keeps the attribute it
    // had.
    if (!checkNames(longName, status)) return VObject();
    auto a = make(AttrKind::Compound, longName, shortName);
    a->usedAsColor = color;
    for (int i = 0; i < count; ++i) {
        // The short name is taken from the new attribute, not from the argument, so that the
        // fallback for an empty one applies. With "tint", "" and the suffix R, the child is tintR
        // under both names.
        auto c = make(AttrKind::Numeric, longName.str() + suffixes[i], a->shortName + suffixes[i]);
        c->numericType = childType;
        // The parent link is a plain pointer while the parent holds its children by shared
        // pointer. Two owning links would form a cycle, and neither side would ever be freed.
        c->parent = a.get();
        a->children.push_back(c);
    }
    current = VObject(a);
    return current;
}

} // namespace

// Declares the local a that the rest of the method uses. It expands to several statements, so it
// must stand in the method's own block and cannot be the body of an unbraced if. The caller
// supplies the last semicolon.
#define ATTR_OR_FAIL                                                              \
    Attribute* a = asAttribute(m_object);                                         \
    if (!a) return VStatus(VStatus::kInvalidParameter, "no attribute in the function set")

// For methods that return a value and have a parameter named status, which may be null. Success is
// stored at once, so a method that fails later must overwrite it, as fieldName and child do. The
// argument is what the method returns when the set holds no attribute.
#define ATTR_OR(value)                                                                          \
    Attribute* a = asAttribute(m_object);                                                       \
    if (!a) {                                                                                   \
        if (status) *status = VStatus(VStatus::kInvalidParameter, "no attribute in the function set"); \
        return value;                                                                           \
    }                                                                                           \
    if (status) *status = VStatus::kSuccess

VFnAttribute::VFnAttribute(const VObject& attribute, VStatus* status) {
    VStatus s = setObject(attribute);
    if (status) *status = s;
}

// A wrong object also clears the set, so later calls report a missing attribute instead of editing
// the one held before. The constructors of the derived sets build on this and clear the set again
// if the kind does not fit.
VStatus VFnAttribute::setObject(const VObject& attribute) {
    if (!asAttribute(attribute)) {
        m_object = VObject();
        return VStatus(VStatus::kInvalidParameter, "object is not an attribute");
    }
    m_object = attribute;
    return VStatus::kSuccess;
}

VString VFnAttribute::name(VStatus* status) const { ATTR_OR(VString()); return a->longName; }
VString VFnAttribute::shortName(VStatus* status) const { ATTR_OR(VString()); return a->shortName; }
VObject VFnAttribute::parent(VStatus* status) const {
    ATTR_OR(VObject());
    // No parent is a normal answer: the null object comes with a success status. Only an empty
    // function set gives the null object with a failure, so the status tells the two apart.
    if (!a->parent) return VObject();
    // The handle keeps the child alive and points at its parent, which the
    // child's owner (type, node or compound chain) keeps alive.
    return VObject(std::shared_ptr<vexahost::Object>(m_object.shared(), a->parent));
}
bool VFnAttribute::isKeyable(VStatus* status) const { ATTR_OR(false); return a->keyable; }
bool VFnAttribute::isStorable(VStatus* status) const { ATTR_OR(false); return a->storable; }
bool VFnAttribute::isReadable(VStatus* status) const { ATTR_OR(false); return a->readable; }
bool VFnAttribute::isWritable(VStatus* status) const { ATTR_OR(false); return a->writable; }
bool VFnAttribute::isConnectable(VStatus* status) const { ATTR_OR(false); return a->connectable; }
bool VFnAttribute::isHidden(VStatus* status) const { ATTR_OR(false); return a->hidden; }
bool VFnAttribute::isArray(VStatus* status) const { ATTR_OR(false); return a->array; }
bool VFnAttribute::indexMatters(VStatus* status) const { ATTR_OR(false); return a->indexMatters; }
bool VFnAttribute::isUsedAsColor(VStatus* status) const { ATTR_OR(false); return a->usedAsColor; }
bool VFnAttribute::isDynamic(VStatus* status) const { ATTR_OR(false); return a->dynamic; }
VStatus VFnAttribute::setKeyable(bool state) { ATTR_OR_FAIL; a->keyable = state; return VStatus::kSuccess; }
VStatus VFnAttribute::setStorable(bool state) { ATTR_OR_FAIL; a->storable = state; return VStatus::kSuccess; }
VStatus VFnAttribute::setReadable(bool state) { ATTR_OR_FAIL; a->readable = state; return VStatus::kSuccess; }
// The state is passed on to the direct children, so the component plugs of a colour or point
// follow their compound. Children of those children are not reached, and a child added later keeps
// its own state.
VStatus VFnAttribute::setWritable(bool state) {
    ATTR_OR_FAIL;
    a->writable = state;
    for (auto& c : a->children) c->writable = state;
    return VStatus::kSuccess;
}
// Passed on to the direct children in the same way as setWritable. The setters for keyable,
// storable, readable and hidden change the attribute alone.
VStatus VFnAttribute::setConnectable(bool state) {
    ATTR_OR_FAIL;
    a->connectable = state;
    for (auto& c : a->children) c->connectable = state;
    return VStatus::kSuccess;
}
VStatus VFnAttribute::setHidden(bool state) { ATTR_OR_FAIL; a->hidden = state; return VStatus::kSuccess; }
VStatus VFnAttribute::setArray(bool state) {
    ATTR_OR_FAIL;
    // Once inType is set the array state is fixed, so setArray has to be called before the
    // attribute is added to a type.
    if (a->inType) return VStatus(VStatus::kInvalidParameter, "array state of an added attribute cannot change");
    a->array = state;
    return VStatus::kSuccess;
}
VStatus VFnAttribute::setIndexMatters(bool state) { ATTR_OR_FAIL; a->indexMatters = state; return VStatus::kSuccess; }
VStatus VFnAttribute::setUsedAsColor(bool state) { ATTR_OR_FAIL; a->usedAsColor = state; return VStatus::kSuccess; }

// ---- numeric

VFnNumericAttribute::VFnNumericAttribute(const VObject& attribute, VStatus* status) {
    VStatus s = setObject(attribute);
    // Compounds are accepted as well because createNumbers records colours, points and other
    // vectors as compounds of numeric children.
    if (s && !attribute.hasFn(VFn::kNumericAttribute) && !attribute.hasFn(VFn::kCompoundAttribute)) {
        m_object = VObject();
        s = VStatus(VStatus::kInvalidParameter, "not a numeric attribute");
    }
    if (status) *status = s;
}

VObject VFnNumericAttribute::create(const VString& longName, const VString& shortName, int type, double defaultValue,
                                    VStatus* status) {
    if (!checkNames(longName, status)) return VObject();
    // Both bounds are exclusive, which relies on kInvalid lying below and kLast above the usable
    // types in the enumeration.
    if (type <= VFnNumericData::kInvalid || type >= VFnNumericData::kLast) {
        if (status) *status = VStatus(VStatus::kInvalidParameter, "unknown numeric type");
        return VObject();
    }
    // Pairs and triples do not become one numeric attribute but a compound with a child per
    // number. k2Int, for example, gives two kInt children with the suffixes 0 and 1.
    if (isPair(type) || isTriple(type)) {
        // A vector of numbers that is neither a colour nor a point: its
        // components are numbered.
        VObject made = createNumbers(m_object, longName, shortName, "012", isPair(type) ? 2 : 3, componentType(type), false,
                                     status);
        // The names passed the same check above, so made holds an attribute here. Each component
        // gets the one default value, while the compound's own defaults stay unused: getDefault
        // reads the children of a vector.
        for (auto& c : asAttribute(made)->children) c->defaults[0] = defaultValue;
        return made;
    }
    auto a = make(AttrKind::Numeric, longName, shortName);
    a->numericType = type;
    a->keyable = false;
    a->defaults[0] = defaultValue;
    m_object = VObject(a);
    return m_object;
}

namespace {

Attribute* limitTarget(const VObject& object) { return asAttribute(object); }

} // namespace

// "tint" with the short name "t" gives the children tintR, tintG and tintB with the short names
// tR, tG and tB, all kFloat. usedAsColor is set on the compound, not on the children.
VObject VFnNumericAttribute::createColor(const VString& longName, const VString& shortName, VStatus* status) {
    return createNumbers(m_object, longName, shortName, "RGB", 3, VFnNumericData::kFloat, true, status);
}

// Built like a colour but with the suffixes X, Y and Z and without the colour mark.
VObject VFnNumericAttribute::createPoint(const VString& longName, const VString& shortName, VStatus* status) {
    return createNumbers(m_object, longName, shortName, "XYZ", 3, VFnNumericData::kFloat, false, status);
}

int VFnNumericAttribute::unitType(VStatus* status) const {
    ATTR_OR(0);
    // A vector does not store its own type, so the type is rebuilt from the number of children and
    // the type of the first. An attribute created as k3Double has three kDouble children and is
    // reported as k3Double again.
    if (a->isVector()) {
        const bool pair = a->children.size() == 2;
        switch (a->children[0]->numericType) {
        case VFnNumericData::kDouble: return pair ? VFnNumericData::k2Double : VFnNumericData::k3Double;
        case VFnNumericData::kInt: return pair ? VFnNumericData::k2Int : VFnNumericData::k3Int;
        case VFnNumericData::kShort: return pair ? VFnNumericData::k2Short : VFnNumericData::k3Short;
        // Covers kFloat components, as made by createColor and createPoint, and reports any
        // component type not listed above as float too.
        default: return pair ? VFnNumericData::k2Float : VFnNumericData::k3Float;
        }
    }
    return a->numericType;
}

VStatus VFnNumericAttribute::setDefault(double value) {
    ATTR_OR_FAIL;
    // One value for a vector means the same value in every component.
    if (a->isVector()) return setDefault(value, value, value);
    a->defaults[0] = value;
    return VStatus::kSuccess;
}

VStatus VFnNumericAttribute::setDefault(float x, float y, float z) {
    // The casts select the double overload. Without them the call would resolve to this method
    // again and never end.
    return setDefault(static_cast<double>(x), static_cast<double>(y), static_cast<double>(z));
}

VStatus VFnNumericAttribute::setDefault(double x, double y, double z) {
    ATTR_OR_FAIL;
    double v[3] = {x, y, z};
    if (a->isVector()) {
        // The loop runs over the children, so a pair takes x and y and ignores z. v has three
        // entries, so this relies on a vector having no more than three children.
        for (size_t i = 0; i < a->children.size(); ++i) a->children[i]->defaults[0] = v[i];
        return VStatus::kSuccess;
    }
    // A single number refuses three values, even if they are equal, and keeps its old default.
    if (!isTriple(a->numericType)) return VStatus(VStatus::kInvalidParameter, a->longName + " holds one number");
    for (int i = 0; i < 3; ++i) a->defaults[i] = v[i];
    return VStatus::kSuccess;
}

VStatus VFnNumericAttribute::getDefault(double& value) const {
    ATTR_OR_FAIL;
    // For a vector this is the first component only; the overload with three values reads them
    // all.
    value = a->isVector() ? a->children[0]->defaults[0] : a->defaults[0];
    return VStatus::kSuccess;
}

VStatus VFnNumericAttribute::getDefault(double& x, double& y, double& z) const {
    ATTR_OR_FAIL;
    // All three outputs are written. A pair has no third component, so defaults of 1 and 2 come
    // back as 1, 2 and 0.
    double* out[3] = {&x, &y, &z};
    for (int i = 0; i < 3; ++i) {
        *out[i] = a->isVector() ? (static_cast<size_t>(i) < a->children.size() ? a->children[static_cast<size_t>(i)]->defaults[0] : 0)
                                : a->defaults[i];
    }
    return VStatus::kSuccess;
}

namespace {

// Shared by the numeric and unit sets for both ends of the range. v points to count values, where
// count is 3 for one value per component and 1 for a single value used everywhere. The null test
// here lets callers pass on the attribute of an empty set unchecked.
VStatus setLimit(Attribute* a, bool isMin, const double* v, int count) {
    if (!a) return VStatus(VStatus::kInvalidParameter, "no attribute in the function set");
    if (a->isVector()) {
        // The limit is stored on the children, not on the compound, which is why limitsOf reads a
        // child. Each call hands over one value: for setMin(1, 2, 3) the second child gets a
        // pointer to 2 and a count of 1.
        for (size_t i = 0; i < a->children.size(); ++i) (void)setLimit(a->children[i].get(), isMin, &v[count == 3 ? i : 0], 1);
        return VStatus::kSuccess;
    }
    // With a count of 1, all three slots get the same value, so no slot is left at an older limit.
    for (int i = 0; i < 3; ++i) (isMin ? a->minimum : a->maximum)[i] = v[count == 3 ? i : 0];
    (isMin ? a->hasMin : a->hasMax) = true;
    return VStatus::kSuccess;
}

} // namespace

VStatus VFnNumericAttribute::setMin(double value) { return setLimit(limitTarget(m_object), true, &value, 1); }
VStatus VFnNumericAttribute::setMax(double value) { return setLimit(limitTarget(m_object), false, &value, 1); }
VStatus VFnNumericAttribute::setMin(double x, double y, double z) {
    double v[3] = {x, y, z};
    return setLimit(limitTarget(m_object), true, v, 3);
}
VStatus VFnNumericAttribute::setMax(double x, double y, double z) {
    double v[3] = {x, y, z};
    return setLimit(limitTarget(m_object), false, v, 3);
}
// Unlike the hard limits, a soft limit stays on the attribute itself, even for a vector.
// hasSoftMin and getSoftMin therefore read the attribute and do not go through limitsOf.
VStatus VFnNumericAttribute::setSoftMin(double value) { ATTR_OR_FAIL; a->softMin = value; a->hasSoftMin = true; return VStatus::kSuccess; }
VStatus VFnNumericAttribute::setSoftMax(double value) { ATTR_OR_FAIL; a->softMax = value; a->hasSoftMax = true; return VStatus::kSuccess; }

namespace {
// Finds the attribute that holds the hard limits: the first child of a vector, otherwise the
// attribute itself, or null for an empty set. After setMin(1, 2, 3) on a point, getMin therefore
// gives 1.
const Attribute* limitsOf(const VObject& o) {
    const Attribute* a = asAttribute(o);
    return a && a->isVector() ? a->children[0].get() : a;
}
}

bool VFnNumericAttribute::hasMin() const { const Attribute* a = limitsOf(m_object); return a && a->hasMin; }
bool VFnNumericAttribute::hasMax() const { const Attribute* a = limitsOf(m_object); return a && a->hasMax; }
bool VFnNumericAttribute::hasSoftMin() const { const Attribute* a = asAttribute(m_object); return a && a->hasSoftMin; }
bool VFnNumericAttribute::hasSoftMax() const { const Attribute* a = asAttribute(m_object); return a && a->hasSoftMax; }

VStatus VFnNumericAttribute::getMin(double& value) const {
    const Attribute* a = limitsOf(m_object);
    // Without a minimum, value is left as the caller had it, so the status has to be tested before
    // value is used. The other limit getters behave the same.
    if (!a || !a->hasMin) return VStatus(VStatus::kInvalidParameter, "no minimum");
    value = a->minimum[0];
    return VStatus::kSuccess;
}
VStatus VFnNumericAttribute::getMax(double& value) const {
    const Attribute* a = limitsOf(m_object);
    if (!a || !a->hasMax) return VStatus(VStatus::kInvalidParameter, "no maximum");
    value = a->maximum[0];
    return VStatus::kSuccess;
}
VStatus VFnNumericAttribute::getSoftMin(double& value) const {
    const Attribute* a = asAttribute(m_object);
    if (!a || !a->hasSoftMin) return VStatus(VStatus::kInvalidParameter, "no soft minimum");
    value = a->softMin;
    return VStatus::kSuccess;
}
VStatus VFnNumericAttribute::getSoftMax(double& value) const {
    const Attribute* a = asAttribute(m_object);
    if (!a || !a->hasSoftMax) return VStatus(VStatus::kInvalidParameter, "no soft maximum");
    value = a->softMax;
    return VStatus::kSuccess;
}

// ---- unit

VFnUnitAttribute::VFnUnitAttribute(const VObject& attribute, VStatus* status) {
    VStatus s = setObject(attribute);
    // The kind is tested only after setObject has succeeded, so a non-attribute keeps the message
    // that setObject gave it.
    if (s && !attribute.hasFn(VFn::kUnitAttribute)) {
        m_object = VObject();
        s = VStatus(VStatus::kInvalidParameter, "not a unit attribute");
    }
    if (status) *status = s;
}

VObject VFnUnitAttribute::create(const VString& longName, const VString& shortName, Type type, double defaultValue,
                                 VStatus* status) {
    if (!checkNames(longName, status)) return VObject();
    // A failed create leaves the set on its previous attribute, because m_object is assigned only
    // at the end.
    if (type <= kInvalid || type >= kLast) {
        if (status) *status = VStatus(VStatus::kInvalidParameter, "unknown unit type");
        return VObject();
    }
    auto a = make(AttrKind::Unit, longName, shortName);
    a->unitType = type;
    a->defaults[0] = defaultValue;
    m_object = VObject(a);
    return m_object;
}

VFnUnitAttribute::Type VFnUnitAttribute::unitType(VStatus* status) const {
    ATTR_OR(kInvalid);
    return static_cast<Type>(a->unitType);
}

// Uses the same helper as the numeric set, which also reports an empty set.
VStatus VFnUnitAttribute::setMin(double value) { return setLimit(asAttribute(m_object), true, &value, 1); }
VStatus VFnUnitAttribute::setMax(double value) { return setLimit(asAttribute(m_object), false, &value, 1); }

// ---- enum

VFnEnumAttribute::VFnEnumAttribute(const VObject& attribute, VStatus* status) {
    VStatus s = setObject(attribute);
    if (s && !attribute.hasFn(VFn::kEnumAttribute)) {
        m_object = VObject();
        s = VStatus(VStatus::kInvalidParameter, "not an enum attribute");
    }
    if (status) *status = s;
}

VObject VFnEnumAttribute::create(const VString& longName, const VString& shortName, short defaultValue, VStatus* status) {
    if (!checkNames(longName, status)) return VObject();
    auto a = make(AttrKind::Enum, longName, shortName);
    a->defaults[0] = defaultValue;
    m_object = VObject(a);
    return m_object;
}

VStatus VFnEnumAttribute::addField(const VString& label, short value) {
    ATTR_OR_FAIL;
    // Labels must be unique, values need not be: two labels may share one value.
    for (const auto& f : a->fields) {
        if (f.first == label.str()) return VStatus(VStatus::kInvalidParameter, "field " + label.str() + " exists already");
    }
    a->fields.emplace_back(label.str(), value);
    return VStatus::kSuccess;
}

VString VFnEnumAttribute::fieldName(short value, VStatus* status) const {
    ATTR_OR(VString());
    for (const auto& f : a->fields) {
        // If several fields share the value, the one added first wins.
        if (f.second == value) return f.first;
    }
    // The macro has stored success already, so a miss must overwrite it. The empty string returned
    // alone does not say whether a field was found.
    if (status) *status = VStatus(VStatus::kInvalidParameter, "no field with this value");
    return VString();
}

short VFnEnumAttribute::fieldIndex(const VString& label, VStatus* status) const {
    ATTR_OR(0);
    for (const auto& f : a->fields) {
        if (f.first == label.str()) return f.second;
    }
    if (status) *status = VStatus(VStatus::kInvalidParameter, "no field " + label.str());
    // 0 can also be the value of a real field, so only the status shows that the label is unknown.
    return 0;
}

unsigned VFnEnumAttribute::numFields() const {
    const Attribute* a = asAttribute(m_object);
    return a ? static_cast<unsigned>(a->fields.size()) : 0;
}

// index is the position in the order of addField calls, not the field's value. With fields Off = 5
// and On = 9, index 1 gives On and 9. On failure label and value stay unchanged.
VStatus VFnEnumAttribute::field(unsigned index, VString& label, short& value) const {
    const Attribute* a = asAttribute(m_object);
    if (!a || index >= a->fields.size()) return VStatus(VStatus::kInvalidParameter, "no such enum field");
    label = a->fields[index].first;
    value = a->fields[index].second;
    return VStatus::kSuccess;
}

// ---- typed, matrix, message, generic, compound

VFnTypedAttribute::VFnTypedAttribute(const VObject& attribute, VStatus* status) {
    VStatus s = setObject(attribute);
    if (s && !attribute.hasFn(VFn::kTypedAttribute)) {
        m_object = VObject();
        s = VStatus(VStatus::kInvalidParameter, "not a typed attribute");
    }
    if (status) *status = s;
}

VObject VFnTypedAttribute::create(const VString& longName, const VString& shortName, int type, const VObject& defaultData,
                                  VStatus* status) {
    if (!checkNames(longName, status)) return VObject();
    if (type <= VFnData::kInvalid || type >= VFnData::kLast) {
        if (status) *status = VStatus(VStatus::kInvalidParameter, "unknown data type");
        return VObject();
    }
    auto a = make(AttrKind::Typed, longName, shortName);
    a->dataType = type;
    // Default data is optional: if asData finds no data object, the attribute keeps its initial
    // defaults.
    if (DataObject* d = asData(defaultData)) {
        // Only string and matrix attributes can take default data, and its kind must match. Any
        // other combination fails the whole create, and the set keeps its former attribute.
        bool fits = (type == VFnData::kString && d->kind == VFn::kStringData) || (type == VFnData::kMatrix && d->kind == VFn::kMatrixData);
        if (!fits) {
            if (status) *status = VStatus(VStatus::kInvalidParameter, "default data of another type");
            return VObject();
        }
        a->defaultString = d->text;
        a->defaultMatrix = d->matrix;
    }
    m_object = VObject(a);
    return m_object;
}

int VFnTypedAttribute::attrType(VStatus* status) const {
    ATTR_OR(0);
    return a->dataType;
}

VFnMatrixAttribute::VFnMatrixAttribute(const VObject& attribute, VStatus* status) {
    VStatus s = setObject(attribute);
    if (status) *status = s;
}

VObject VFnMatrixAttribute::create(const VString& longName, const VString& shortName, Type, VStatus* status) {
    if (!checkNames(longName, status)) return VObject();
    m_object = VObject(make(AttrKind::Matrix, longName, shortName));
    return m_object;
}

VFnMessageAttribute::VFnMessageAttribute(const VObject& attribute, VStatus* status) {
    VStatus s = setObject(attribute);
    if (status) *status = s;
}

VObject VFnMessageAttribute::create(const VString& longName, const VString& shortName, VStatus* status) {
    if (!checkNames(longName, status)) return VObject();
    auto a = make(AttrKind::Message, longName, shortName);
    // Message attributes start out as not storable; setStorable can still change that.
    a->storable = false;
    m_object = VObject(a);
    return m_object;
}

VFnGenericAttribute::VFnGenericAttribute(const VObject& attribute, VStatus* status) {
    VStatus s = setObject(attribute);
    if (status) *status = s;
}

VObject VFnGenericAttribute::create(const VString& longName, const VString& shortName, VStatus* status) {
    if (!checkNames(longName, status)) return VObject();
    m_object = VObject(make(AttrKind::Generic, longName, shortName));
    return m_object;
}

VStatus VFnGenericAttribute::addAccept(int dataType) {
    ATTR_OR_FAIL;
    a->accepts.push_back(dataType);
    return VStatus::kSuccess;
}

VStatus VFnGenericAttribute::addNumericAccept(int numericType) {
    ATTR_OR_FAIL;
    // Numeric types share one list with the data types from addAccept and are stored 1000 higher,
    // so type 3 is stored as 1003. Code that reads accepts has to apply the same offset.
    a->accepts.push_back(1000 + numericType);
    return VStatus::kSuccess;
}

VFnCompoundAttribute::VFnCompoundAttribute(const VObject& attribute, VStatus* status) {
    VStatus s = setObject(attribute);
    // Colours, points and numbered vectors pass this test too, since createNumbers records them as
    // compounds.
    if (s && !attribute.hasFn(VFn::kCompoundAttribute)) {
        m_object = VObject();
        s = VStatus(VStatus::kInvalidParameter, "not a compound attribute");
    }
    if (status) *status = s;
}

VObject VFnCompoundAttribute::create(const VString& longName, const VString& shortName, VStatus* status) {
    if (!checkNames(longName, status)) return VObject();
    m_object = VObject(make(AttrKind::Compound, longName, shortName));
    return m_object;
}

// All checks come before the first change, so a refused child leaves both attributes as they were.
VStatus VFnCompoundAttribute::addChild(const VObject& child) {
    ATTR_OR_FAIL;
    Attribute* c = asAttribute(child);
    if (!c) return VStatus(VStatus::kInvalidParameter, "child is not an attribute");
    if (c == a) return VStatus(VStatus::kInvalidParameter, "a compound cannot be its own child");
    // A child has a single parent pointer, so it can belong to one compound only.
    if (c->parent) return VStatus(VStatus::kInvalidParameter, c->longName + " has a parent already");
    // The children have to be complete before the compound is added to a type; after that the list
    // is closed.
    if (a->inType) return VStatus(VStatus::kInvalidParameter, "children must be added before the compound");
    for (const auto& x : a->children) {
        // Both names of the new child are tested against each existing child, so neither can clash
        // with a sibling.
        if (x->matches(c->longName) || x->matches(c->shortName))
            return VStatus(VStatus::kInvalidParameter, "a child named " + c->longName + " exists already");
    }
    c->parent = a;
    // The compound shares ownership with the caller's handle, so the child stays alive when that
    // handle goes away. The static cast is valid because asAttribute has already confirmed the
    // type.
    a->children.push_back(std::static_pointer_cast<Attribute>(child.shared()));
    return VStatus::kSuccess;
}

unsigned VFnCompoundAttribute::numChildren(VStatus* status) const {
    ATTR_OR(0u);
    return static_cast<unsigned>(a->children.size());
}

VObject VFnCompoundAttribute::child(unsigned index, VStatus* status) const {
    ATTR_OR(VObject());
    // Children are counted from 0 in the order they were added. An index equal to numChildren() is
    // already out of range and overwrites the success stored by the macro.
    if (index >= a->children.size()) {
        if (status) *status = VStatus(VStatus::kInvalidParameter, "child index out of range");
        return VObject();
    }
    return VObject(a->children[index]);
}
