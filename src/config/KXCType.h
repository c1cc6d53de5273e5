// A setting holding one value of a plain value type. Only the eleven
// types instantiated in KXCType.cpp exist.
#pragma once

#include "config/KXCTypeBase.h"
#include "core/Color.h"
#include "core/Matrix.h"
#include "core/Vec.h"

#include <string>

namespace kx {

class KXCComplexType;

template <class T>
class KXCType final : public KXCTypeBase {
public:
    // Registers the setting in `owner` under its own name.
    KXCType(std::string name, const T& value, KXCComplexType* owner);
    // Unregistered, with a value or default-initialised.
    KXCType(std::string name, const T& value) : KXCTypeBase(std::move(name)), value(value) {}
    explicit KXCType(std::string name) : KXCTypeBase(std::move(name)) {}
    // Copies name and value; the copy is registered nowhere.
    KXCType(const KXCType& other) = default;

    T& get() { return value; }
    [[nodiscard]] const T& get() const { return value; }
    void set(const T& v) { value = v; }

    [[nodiscard]] std::string toString() const override;
    void accept(KXCTypeVisitor& visitor) override;
    [[nodiscard]] KXCTypeBase* clone() const override { return new KXCType(*this); }

    T value{};
};

extern template class KXCType<int>;
extern template class KXCType<unsigned>;
extern template class KXCType<bool>;
extern template class KXCType<float>;
extern template class KXCType<std::string>;
extern template class KXCType<Color>;
extern template class KXCType<_RGB<float>>;
extern template class KXCType<Vec2<int>>;
extern template class KXCType<Vec2<float>>;
extern template class KXCType<Vec3<float>>;
extern template class KXCType<Mtx4<float>>;

} // namespace kx
