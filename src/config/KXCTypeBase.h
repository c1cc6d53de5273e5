// Root of the self-describing settings: every render and bake option knows
// its name, prints its value, clones itself and dispatches to a visitor.
#pragma once

#include <string>

namespace kx {

class KXCTypeVisitor;

class KXCTypeBase {
public:
    explicit KXCTypeBase(std::string name) : name(std::move(name)) {}
    virtual ~KXCTypeBase() = default;

    // Text form of the value.
    [[nodiscard]] virtual std::string toString() const = 0;
    // Calls the visitor operation of this setting's kind with this setting.
    virtual void accept(KXCTypeVisitor& visitor) = 0;
    // A new unregistered copy, owned by the caller.
    [[nodiscard]] virtual KXCTypeBase* clone() const = 0;

    [[nodiscard]] const std::string& getName() const { return name; }

protected:
    KXCTypeBase(const KXCTypeBase&) = default;
    KXCTypeBase& operator=(const KXCTypeBase&) = delete;

    std::string name;
};

} // namespace kx
