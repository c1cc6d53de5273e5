// Enum settings: an integer value whose names come from one name table per
// enum type, shared by every setting of that type.
#pragma once

#include "config/KXCTypeBase.h"

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace kx {

class KXCComplexType;

// Names and values of one enum type, ordered by name.
class KXCEnumTable {
public:
    KXCEnumTable(std::string typeName, bool caseFolding)
        : typeName(std::move(typeName)), caseFolding(caseFolding) {}

    // False when the name is already taken; the first value stays.
    bool add(const std::string& name, int32_t value);
    // The value of `name`, or -1.
    [[nodiscard]] int32_t valueOf(const std::string& name) const;
    // The first name (in name order) with `value`, or "".
    [[nodiscard]] std::string nameOf(int32_t value) const;
    // Appends every name, in name order.
    void names(std::vector<std::string>& out) const;

    [[nodiscard]] const std::string& getTypeName() const { return typeName; }

private:
    std::string typeName;
    bool caseFolding;
    std::map<std::string, int32_t> entries;
};

class KXCEnumBase : public KXCTypeBase {
public:
    // Registers the setting in `owner` under its own name; the value is set
    // by the derived constructor.
    KXCEnumBase(std::string name, const KXCEnumTable* table, KXCComplexType* owner);

    [[nodiscard]] int get() const { return value; }
    // Stores any integer, named or not.
    bool set(int v) {
        value = v;
        return true;
    }
    int* valuePtr() { return &value; }
    // False (value unchanged) when the table lacks the name.
    bool setByName(const std::string& name);

    [[nodiscard]] std::string toString() const override { return table->nameOf(value); }
    void accept(KXCTypeVisitor& visitor) override;
    [[nodiscard]] virtual const KXCEnumTable* getNameTable() const = 0;

    int value = 0;

protected:
    KXCEnumBase(const KXCEnumBase&) = default;

    const KXCEnumTable* table;
};

struct EnumEntry {
    const char* name;
    int value;
};

// Names of an enum type E; each enum declares a specialisation with
// `typeName` and `entries`, listed in the order the table adds them:
//   template <> struct EnumNames<MotionBlurMode> {
//       static constexpr const char* typeName = "MotionBlurMode";
//       static constexpr EnumEntry entries[] = {{"Off", 0}, {"3D", 2}, {"2D", 1}};
//   };
template <class E>
struct EnumNames;

// Builds a table from its entries; tables live for the whole process.
const KXCEnumTable* makeEnumTable(const char* typeName, std::span<const EnumEntry> entries);

template <class E>
class KXCEnum final : public KXCEnumBase {
public:
    KXCEnum(std::string name, int defaultValue, KXCComplexType* owner)
        : KXCEnumBase(std::move(name), nameTable(), owner) {
        set(defaultValue);
    }
    KXCEnum(const KXCEnum&) = default;

    // The table of E, built on first use (thread-safe) and freed with the
    // library that holds it, so that unloading the plug-in leaks nothing.
    static const KXCEnumTable* nameTable() {
        static const std::unique_ptr<const KXCEnumTable> t(
            makeEnumTable(EnumNames<E>::typeName, EnumNames<E>::entries));
        return t.get();
    }
    [[nodiscard]] const KXCEnumTable* getNameTable() const override { return nameTable(); }
    [[nodiscard]] KXCTypeBase* clone() const override { return new KXCEnum(*this); }
};

} // namespace kx
