/*
 * Implements the setting template once for its fixed set of value types. Overloads chosen at
 * compile time select the text form and the visitor method for each type. The definitions are
 * visible only here, so a further type needs an instantiation below, its extern declaration in the
 * header and a dispatch overload with a matching visitor method.
 */
#include "config/KXCType.h"

#include "config/KXCComplexType.h"
#include "config/KXCTypeVisitor.h"

#include <sstream>

namespace kx {

namespace {

// Plain values print through a default-formatted stream (%g with six digits);
// the value types use their own text forms.
template <class T>
std::string textOf(const T& v) {
    // Serves int, unsigned and float; the other types match a non-template overload exactly, which
    // wins over the template. A float of 0.1234567 prints as 0.123457, so the text can lose
    // precision.
    std::ostringstream s;
    s << v;
    return s.str();
}
std::string textOf(bool v) { return v ? "1" : "0"; }
std::string textOf(const std::string& v) { return v; }
std::string textOf(const Color& v) { return colorToString(v); }
std::string textOf(const _RGB<float>& v) { return colorToString(v); }
std::string textOf(const Vec2<int>& v) { return vec2iToString(v); }
std::string textOf(const Vec2<float>& v) { return vec2ToString(v); }
std::string textOf(const Vec3<float>& v) { return vec3ToString(v); }
std::string textOf(const Mtx4<float>& v) { return mtx4ToString(v); }

// There is no generic fallback, so a type without its own overload fails to compile instead of
// reaching the wrong visitor method.
void dispatch(KXCTypeVisitor& v, KXCType<int>& s) { v.visitInt(s); }
void dispatch(KXCTypeVisitor& v, KXCType<unsigned>& s) { v.visitUnsigned(s); }
void dispatch(KXCTypeVisitor& v, KXCType<bool>& s) { v.visitBool(s); }
void dispatch(KXCTypeVisitor& v, KXCType<float>& s) { v.visitFloat(s); }
void dispatch(KXCTypeVisitor& v, KXCType<std::string>& s) { v.visitString(s); }
void dispatch(KXCTypeVisitor& v, KXCType<Color>& s) { v.visitColor(s); }
void dispatch(KXCTypeVisitor& v, KXCType<_RGB<float>>& s) { v.visitRGB(s); }
void dispatch(KXCTypeVisitor& v, KXCType<Vec2<int>>& s) { v.visitVec2i(s); }
void dispatch(KXCTypeVisitor& v, KXCType<Vec2<float>>& s) { v.visitVec2f(s); }
void dispatch(KXCTypeVisitor& v, KXCType<Vec3<float>>& s) { v.visitVec3(s); }
void dispatch(KXCTypeVisitor& v, KXCType<Mtx4<float>>& s) { v.visitMtx4(s); }

} // namespace

template <class T>
KXCType<T>::KXCType(std::string name, const T& value, KXCComplexType* owner)
    : KXCTypeBase(std::move(name)), value(value) {
    (void)owner->registerMember(this, "");
}

template <class T>
std::string KXCType<T>::toString() const {
    return textOf(value);
}

template <class T>
void KXCType<T>::accept(KXCTypeVisitor& visitor) {
    // Here *this has its exact type, so the overload is fixed for each T; the virtual accept
    // supplies the run-time half of the dispatch.
    dispatch(visitor, *this);
}

template class KXCType<int>;
template class KXCType<unsigned>;
template class KXCType<bool>;
template class KXCType<float>;
template class KXCType<std::string>;
template class KXCType<Color>;
template class KXCType<_RGB<float>>;
template class KXCType<Vec2<int>>;
template class KXCType<Vec2<float>>;
template class KXCType<Vec3<float>>;
template class KXCType<Mtx4<float>>;

} // namespace kx
