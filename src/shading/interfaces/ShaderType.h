// Value types of shader nodes and input channels: simple, array and compound
// types behind one value handle. Types are built and compared while networks
// are linked; nothing here runs per sample.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kx {

// Ids of the simple types. Values outside 0..11 print as "Void".
enum ShaderTypeId : int32_t {
    ShaderTypeFloat = 0,
    ShaderTypeInt = 1,
    ShaderTypeVec3 = 2,
    ShaderTypeVec2 = 3,
    ShaderTypeColor = 4,
    ShaderTypeVoid = 5,
    ShaderTypeBool = 6,
    ShaderTypeString = 7,
    ShaderTypeConstRay = 8,
    ShaderTypeConstIntersection = 9,
    ShaderTypeMatrix = 10,
    // No valid type: the answer of type queries that fail.
    ShaderTypeInvalid = 11,
};

// What `ShaderTypeP::getKind` answers.
enum ShaderTypeKind : int { ShaderKindSimple = 0, ShaderKindArray = 1, ShaderKindCompound = 2 };

// A type object. Immutable once built, except that a compound grows while its
// channel is assembled.
class ShaderTypeP {
public:
    virtual ~ShaderTypeP() = default;
    // Same kind and the same ids, element or members in order.
    [[nodiscard]] virtual bool equals(const ShaderTypeP& other) const = 0;
    // Whether an input wanting this type may be fed by a node of type `other`;
    // symmetric.
    [[nodiscard]] virtual bool isCompatible(const ShaderTypeP& other) const = 0;
    // The name used in messages: "Float", "[Color]", "Compound(Float, Int)".
    [[nodiscard]] virtual std::string toString() const = 0;
    [[nodiscard]] virtual bool isArray() const { return false; }
    [[nodiscard]] virtual bool isCompound() const { return false; }
    [[nodiscard]] virtual bool isSimple() const { return false; }
    // A deep copy.
    [[nodiscard]] virtual std::unique_ptr<ShaderTypeP> clone() const = 0;
    [[nodiscard]] virtual int getKind() const = 0;
};

class SimpleType : public ShaderTypeP {
public:
    explicit SimpleType(int32_t id) : id(id) {}
    [[nodiscard]] bool equals(const ShaderTypeP& other) const override;
    [[nodiscard]] bool isCompatible(const ShaderTypeP& other) const override;
    [[nodiscard]] std::string toString() const override;
    [[nodiscard]] bool isSimple() const override { return true; }
    [[nodiscard]] std::unique_ptr<ShaderTypeP> clone() const override;
    [[nodiscard]] int getKind() const override { return ShaderKindSimple; }
    [[nodiscard]] int32_t getId() const { return id; }

private:
    int32_t id;
};

class ArrayType : public ShaderTypeP {
public:
    explicit ArrayType(std::unique_ptr<ShaderTypeP> element) : element(std::move(element)) {}
    [[nodiscard]] bool equals(const ShaderTypeP& other) const override;
    [[nodiscard]] bool isCompatible(const ShaderTypeP& other) const override;
    [[nodiscard]] std::string toString() const override;
    [[nodiscard]] bool isArray() const override { return true; }
    [[nodiscard]] std::unique_ptr<ShaderTypeP> clone() const override;
    [[nodiscard]] int getKind() const override { return ShaderKindArray; }
    [[nodiscard]] const ShaderTypeP& getElement() const { return *element; }

private:
    std::unique_ptr<ShaderTypeP> element;
};

// An ordered list of member types; a new compound has none.
class CompoundType : public ShaderTypeP {
public:
    [[nodiscard]] bool equals(const ShaderTypeP& other) const override;
    [[nodiscard]] bool isCompatible(const ShaderTypeP& other) const override;
    [[nodiscard]] std::string toString() const override;
    [[nodiscard]] bool isCompound() const override { return true; }
    [[nodiscard]] std::unique_ptr<ShaderTypeP> clone() const override;
    [[nodiscard]] int getKind() const override { return ShaderKindCompound; }
    // Appends `member` as the last member.
    void addMember(std::unique_ptr<ShaderTypeP> member) { members.push_back(std::move(member)); }
    [[nodiscard]] const std::vector<std::unique_ptr<ShaderTypeP>>& getMembers() const { return members; }

private:
    std::vector<std::unique_ptr<ShaderTypeP>> members;
};

// The value handle through which nodes and channels hold their type. It owns
// exactly one type object: copying and assigning clone it, so two handles
// never share one.
class ShaderType {
public:
    // A simple type of `id` (a ShaderTypeId; other values are kept as given).
    explicit ShaderType(int32_t id);
    ShaderType(const ShaderType& other);
    ShaderType& operator=(const ShaderType& other);
    ~ShaderType();

    [[nodiscard]] static ShaderType invalid();
    // An array whose element is the simple type `id`.
    [[nodiscard]] static ShaderType makeArray(int32_t id);
    // An array whose element is a copy of `element`.
    [[nodiscard]] static ShaderType makeArrayOf(const ShaderType& element);
    // An empty compound.
    [[nodiscard]] static ShaderType makeCompound();

    // Appends a copy of `member` when this is a compound; otherwise does nothing.
    void addMember(const ShaderType& member);

    [[nodiscard]] bool equals(const ShaderType& other) const { return type->equals(*other.type); }
    // `this` is the wanted type, `other` the type of the node found.
    [[nodiscard]] bool isCompatible(const ShaderType& other) const { return type->isCompatible(*other.type); }
    [[nodiscard]] std::string toString() const { return type->toString(); }
    [[nodiscard]] bool isArray() const { return type->isArray(); }
    [[nodiscard]] bool isCompound() const { return type->isCompound(); }
    [[nodiscard]] bool isSimple() const { return type->getKind() == ShaderKindSimple; }
    // The id of a simple type; ShaderTypeInvalid for arrays and compounds.
    [[nodiscard]] int32_t simpleId() const;
    // A copy of an array's element; the simple type Invalid for other kinds.
    [[nodiscard]] ShaderType elementType() const;
    // The type of one component of a value of simple type `id`: Float for
    // Vec3, Vec2, Color and Matrix, Invalid for every other id.
    [[nodiscard]] static int32_t componentTypeId(int32_t id);

private:
    explicit ShaderType(std::unique_ptr<ShaderTypeP> held) : type(std::move(held)) {}

    std::unique_ptr<ShaderTypeP> type; // never null
};

} // namespace kx
