// Makes a settings class concrete: every settings object the system creates
// is an instantiator, whose copies are deep, member by member, by name.
#pragma once

#include "config/KXCAssignVisitor.h"
#include "config/KXCComplexType.h"

namespace kx {

template <class T>
class KXCComplexTypeInstantiator : public T {
public:
    // All members at their defaults.
    KXCComplexTypeInstantiator() = default;
    // Defaults, then the source assigned into this object by name.
    KXCComplexTypeInstantiator(const KXCComplexTypeInstantiator& source) : T() {
        assignSetting(*this, source);
    }
    // The same from a settings object of any class: matching keys are
    // assigned, the source's other keys are reported.
    explicit KXCComplexTypeInstantiator(const KXCComplexType& source) : T() {
        assignSetting(*this, source);
    }
    KXCComplexTypeInstantiator& operator=(const KXCComplexTypeInstantiator&) = delete;

    [[nodiscard]] KXCTypeBase* clone() const override { return new KXCComplexTypeInstantiator(*this); }
    void hook() override {}
};

} // namespace kx
