/*
 * Keeps a group's members in a map from key to pointer, which assignment by name walks and
 * searches. Settings add themselves from their constructors, and the group neither owns nor
 * removes them, so each must live as long as the map is used.
 */
#include "config/KXCComplexType.h"

#include "config/KXCTypeVisitor.h"
#include "core/Log.h"

#include <cstdio>

namespace kx {

bool KXCComplexType::registerMember(KXCTypeBase* member, const std::string& key) {
    const std::string& k = key.empty() ? member->getName() : key;
    if (members.count(k)) {
        // The message's spelling is kept: logs are searched for it.
        printMessage(WARNING, kChannelGeneral,
                     "Error registring variable %s in container %s, it already exists", k.c_str(),
                     name.c_str());
        // The setting constructors discard this result, so the warning is the only sign that a
        // later setting cannot be found by name.
        return false;
    }
    members.emplace(k, member);
    return true;
}

KXCTypeBase* KXCComplexType::findMember(const std::string& memberName) const {
    auto it = members.find(memberName);
    return it == members.end() ? nullptr : it->second;
}

void KXCComplexType::accept(KXCTypeVisitor& visitor) { visitor.visitComplex(*this); }

void KXCComplexType::checkDocumentation() const {
    const HelpMap help = helpTexts();
    for (const auto& [key, member] : members) {
        // Help is looked up by the member's own name, which can differ from its key when it was
        // registered under an explicit one.
        if (help.count(member->getName())) continue;
        std::printf("Attribute %s in type %s is undocumented\n", member->getName().c_str(),
                    name.c_str());
        std::fflush(stdout);
    }
}

} // namespace kx
