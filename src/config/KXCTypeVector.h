// List settings: an owned sequence of settings and an element prototype.
// Lists only grow: by addClone and by assignment, which appends.
#pragma once

#include "config/KXCType.h"
#include "config/KXCTypeBase.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kx {

class KXCComplexType;

class KXCTypeVector : public KXCTypeBase {
public:
    // Registers the list in `owner` under its own name; keeps a clone of
    // `prototype`.
    KXCTypeVector(std::string name, KXCComplexType* owner, const KXCTypeBase& prototype);
    // Deep copy, registered nowhere.
    KXCTypeVector(const KXCTypeVector& other);
    ~KXCTypeVector() override;

    [[nodiscard]] int32_t size() const { return static_cast<int32_t>(elements.size()); }
    [[nodiscard]] bool empty() const { return elements.empty(); }
    // The element itself (owned by the list). Throws std::out_of_range
    // outside [0, size).
    [[nodiscard]] KXCTypeBase* at(int32_t index) const;
    [[nodiscard]] KXCTypeBase* elementAt(int32_t index) const { return at(index); }
    // Appends a clone of `setting`; the caller keeps its object.
    void addClone(const KXCTypeBase& setting) { elements.push_back(setting.clone()); }
    [[nodiscard]] const KXCTypeBase* getPrototype() const { return prototype; }

    // Each element's text followed by a newline.
    [[nodiscard]] std::string toString() const override;
    void accept(KXCTypeVisitor& visitor) override;
    [[nodiscard]] KXCTypeBase* clone() const override { return new KXCTypeVector(*this); }

private:
    std::vector<KXCTypeBase*> elements;
    KXCTypeBase* prototype;
};

template <class T>
class KXCTypedVector;

// A list of strings; its prototype is an empty string setting "element".
template <>
class KXCTypedVector<std::string> final : public KXCTypeVector {
public:
    KXCTypedVector(std::string name, KXCComplexType* owner)
        : KXCTypeVector(std::move(name), owner, KXCType<std::string>("element", std::string())) {}

    // The string at `index` (see at()).
    [[nodiscard]] const std::string& stringAt(int32_t index) const {
        return static_cast<const KXCType<std::string>*>(at(index))->value;
    }
};

// A list of settings objects of instantiator type T; its prototype is a
// default T.
template <class T>
class KXCTypedComplexVector final : public KXCTypeVector {
public:
    KXCTypedComplexVector(std::string name, KXCComplexType* owner)
        : KXCTypeVector(std::move(name), owner, T()) {}

    // The element at `index` as its settings type. Only valid while every
    // element is a T, as the system's callers guarantee.
    [[nodiscard]] T& typedAt(int32_t index) const { return *static_cast<T*>(at(index)); }
};

} // namespace kx
