/*
 * Holds a list of settings through raw pointers it owns. The elements and the prototype are
 * clones, so the destructor can delete them all and copies share nothing with their original.
 */
#include "config/KXCTypeVector.h"

#include "config/KXCComplexType.h"
#include "config/KXCTypeVisitor.h"

#include <sstream>
#include <stdexcept>

namespace kx {

// Cloning lets callers pass a temporary prototype, as the typed lists do.
KXCTypeVector::KXCTypeVector(std::string name, KXCComplexType* owner, const KXCTypeBase& proto)
    : KXCTypeBase(std::move(name)), prototype(proto.clone()) {
    (void)owner->registerMember(this, "");
}

KXCTypeVector::KXCTypeVector(const KXCTypeVector& other)
    : KXCTypeBase(other), prototype(other.prototype->clone()) {
    elements.reserve(other.elements.size());
    for (const KXCTypeBase* e : other.elements) elements.push_back(e->clone());
}

KXCTypeVector::~KXCTypeVector() {
    for (KXCTypeBase* e : elements) delete e;
    delete prototype;
}

KXCTypeBase* KXCTypeVector::at(int32_t index) const {
    // The negative test must come before the cast to size_t, which would turn -1 into a huge
    // index. With three elements, 0 to 2 pass.
    if (index < 0 || index >= size()) throw std::out_of_range("invalid vector<T> subscript");
    return elements[static_cast<size_t>(index)];
}

std::string KXCTypeVector::toString() const {
    std::ostringstream s;
    // A settings group has empty text, so it adds just a blank line.
    for (const KXCTypeBase* e : elements) s << e->toString() << '\n';
    return s.str();
}

void KXCTypeVector::accept(KXCTypeVisitor& visitor) { visitor.visitList(*this); }

} // namespace kx
