// A named group of settings: the base of every settings class. Members
// register themselves by name so the group can be walked, searched,
// assigned by name and documented.
#pragma once

#include "config/KXCTypeBase.h"

#include <map>
#include <string>

namespace kx {

class KXCComplexType : public KXCTypeBase {
public:
    using MemberMap = std::map<std::string, KXCTypeBase*>;
    using HelpMap = std::map<std::string, std::string>;

    explicit KXCComplexType(std::string typeName) : KXCTypeBase(std::move(typeName)) {}
    KXCComplexType(const KXCComplexType&) = delete;
    KXCComplexType& operator=(const KXCComplexType&) = delete;

    // Registers `member` (not owned) under `key`, or under its own name when
    // the key is empty. A taken key is reported and keeps its first member.
    bool registerMember(KXCTypeBase* member, const std::string& key);
    // The member registered under `name` (exact match), or null.
    [[nodiscard]] KXCTypeBase* findMember(const std::string& name) const;
    [[nodiscard]] const MemberMap& getMembers() const { return members; }

    // A complex type has no text form of its own.
    [[nodiscard]] std::string toString() const override { return {}; }
    void accept(KXCTypeVisitor& visitor) override;
    // Unused extension point; instantiators make it do nothing.
    virtual void hook() = 0;
    // Attribute name to help text, built afresh on every call.
    [[nodiscard]] virtual HelpMap helpTexts() const { return {}; }

    // Prints one line on standard output for every member without help text.
    void checkDocumentation() const;

private:
    MemberMap members;
};

} // namespace kx
