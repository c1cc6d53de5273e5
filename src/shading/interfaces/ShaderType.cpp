/*
 * Describes shader value types as trees: simple ids are the leaves, arrays hold one element type
 * and compounds an ordered member list. Comparison, printing and cloning recurse through the tree,
 * and each class first casts the other side to its own kind, so different kinds never match.
 * ShaderType wraps one tree as a value: copies, added members and extracted elements are clones,
 * so no two wrappers share nodes through them.
 */
#include "shading/interfaces/ShaderType.h"

namespace kx {

namespace {

// Text forms by id; stored networks and messages name types this way.
const char* const kSimpleTypeNames[] = {
    "Float", "Int", "Vec3", "Vec2", "Color", "Void", "Bool", "String", "ConstRay", "ConstIntersection", "Matrix",
    "Invalid",
};

bool isNumberLike(int32_t id) { return id == ShaderTypeFloat || id == ShaderTypeInt || id == ShaderTypeBool; }
bool isTripleLike(int32_t id) { return id == ShaderTypeVec3 || id == ShaderTypeColor; }

// Member-wise test of two compounds of equal length; `test` is equals or
// isCompatible.
template <typename Test>
bool sameMembers(const CompoundType& a, const ShaderTypeP& other, Test test) {
    // The pointer form of the cast yields null for another kind of type, where a reference cast
    // would throw.
    const auto* compound = dynamic_cast<const CompoundType*>(&other);
    if (!compound) return false;
    const auto& mine = a.getMembers();
    const auto& theirs = compound->getMembers();
    // Keeps theirs[i] in range below; two empty compounds pass and count as matching.
    if (mine.size() != theirs.size()) return false;
    for (size_t i = 0; i < mine.size(); ++i)
        if (!test(*mine[i], *theirs[i])) return false;
    return true;
}

} // namespace

bool SimpleType::equals(const ShaderTypeP& other) const {
    const auto* simple = dynamic_cast<const SimpleType*>(&other);
    return simple && simple->id == id;
}

// Symmetric but not transitive: Float and String each pass against Void, yet not against each
// other. Void against an array or compound fails at the cast.
bool SimpleType::isCompatible(const ShaderTypeP& other) const {
    const auto* simple = dynamic_cast<const SimpleType*>(&other);
    if (!simple) return false;
    const int32_t o = simple->id;
    // Int and Bool feed Float inputs and Vec3 feeds Color inputs because the
    // typed node bases convert between them; Void carries no value at all.
    return o == id || o == ShaderTypeVoid || id == ShaderTypeVoid || (isNumberLike(o) && isNumberLike(id)) ||
           (isTripleLike(o) && isTripleLike(id));
}

std::string SimpleType::toString() const {
    // Guards the table index. An id outside the range prints as "Void", while ShaderTypeInvalid
    // itself passes and prints its own entry.
    if (id < 0 || id > ShaderTypeInvalid) return "Void";
    return kSimpleTypeNames[id];
}

std::unique_ptr<ShaderTypeP> SimpleType::clone() const { return std::make_unique<SimpleType>(id); }

bool ArrayType::equals(const ShaderTypeP& other) const {
    const auto* array = dynamic_cast<const ArrayType*>(&other);
    return array && element->equals(array->getElement());
}

// The element rule decides, so an array of Int is compatible with an array of Float although
// equals rejects the pair.
bool ArrayType::isCompatible(const ShaderTypeP& other) const {
    const auto* array = dynamic_cast<const ArrayType*>(&other);
    return array && element->isCompatible(array->getElement());
}

std::string ArrayType::toString() const { return "[" + element->toString() + "]"; }

std::unique_ptr<ShaderTypeP> ArrayType::clone() const { return std::make_unique<ArrayType>(element->clone()); }

bool CompoundType::equals(const ShaderTypeP& other) const {
    return sameMembers(*this, other, [](const ShaderTypeP& a, const ShaderTypeP& b) { return a.equals(b); });
}

bool CompoundType::isCompatible(const ShaderTypeP& other) const {
    return sameMembers(*this, other, [](const ShaderTypeP& a, const ShaderTypeP& b) { return a.isCompatible(b); });
}

// Nested types print in place: a Float followed by an array of Int gives "Compound(Float, [Int])",
// and no members give "Compound()".
std::string CompoundType::toString() const {
    std::string text = "Compound(";
    for (size_t i = 0; i < members.size(); ++i) {
        if (i > 0) text += ", ";
        text += members[i]->toString();
    }
    return text + ")";
}

// Clones member by member in order, since comparison goes by position.
std::unique_ptr<ShaderTypeP> CompoundType::clone() const {
    auto copy = std::make_unique<CompoundType>();
    for (const auto& member : members) copy->addMember(member->clone());
    return copy;
}

ShaderType::ShaderType(int32_t id) : type(std::make_unique<SimpleType>(id)) {}

ShaderType::ShaderType(const ShaderType& other) : type(other.type->clone()) {}

ShaderType& ShaderType::operator=(const ShaderType& other) {
    // The test only saves a needless copy: the clone is complete before the old tree is released.
    if (this != &other) type = other.type->clone();
    return *this;
}

ShaderType::~ShaderType() = default;

ShaderType ShaderType::invalid() { return ShaderType(ShaderTypeInvalid); }

ShaderType ShaderType::makeArray(int32_t id) {
    return ShaderType(std::make_unique<ArrayType>(std::make_unique<SimpleType>(id)));
}

ShaderType ShaderType::makeArrayOf(const ShaderType& element) {
    return ShaderType(std::make_unique<ArrayType>(element.type->clone()));
}

ShaderType ShaderType::makeCompound() { return ShaderType(std::make_unique<CompoundType>()); }

void ShaderType::addMember(const ShaderType& member) {
    // Silently does nothing unless this type is a compound. The stored clone is independent of
    // later changes to the argument.
    if (auto* compound = dynamic_cast<CompoundType*>(type.get())) compound->addMember(member.type->clone());
}

int32_t ShaderType::simpleId() const {
    const auto* simple = dynamic_cast<const SimpleType*>(type.get());
    // Arrays and compounds also answer ShaderTypeInvalid, so that result alone does not prove the
    // type is the invalid one.
    return simple ? simple->getId() : ShaderTypeInvalid;
}

ShaderType ShaderType::elementType() const {
    const auto* array = dynamic_cast<const ArrayType*>(type.get());
    // Returns a copy that outlives this type; anything but an array gives the invalid type.
    return array ? ShaderType(array->getElement().clone()) : invalid();
}

int32_t ShaderType::componentTypeId(int32_t id) {
    switch (id) {
    case ShaderTypeVec3:
    case ShaderTypeVec2:
    case ShaderTypeColor:
    case ShaderTypeMatrix: return ShaderTypeFloat;
    // Scalars land here too: a Float has no components of its own.
    default: return ShaderTypeInvalid;
    }
}

} // namespace kx
