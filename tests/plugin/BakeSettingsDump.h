// What the bake commands' flag tests share: the host's messages of a kind
// and a settings record as the lines that differ from a reference record.
#pragma once

#include "config/KXCComplexType.h"
#include "config/KXCEnum.h"
#include "config/KXCTypeVector.h"

#include "vexahost/Session.h"

#include <string>
#include <vector>

namespace baketest {

using vexahost::HostMessage;
using vexahost::Session;

inline std::vector<std::string> hostMessages(HostMessage::Kind kind) {
    std::vector<std::string> texts;
    for (const HostMessage& m : Session::messages())
        if (m.kind == kind) texts.push_back(m.text);
    return texts;
}

// Text form of a leaf; an enum value without a name shows as its number.
inline std::string textOf(const kx::KXCTypeBase& value) {
    if (const auto* e = dynamic_cast<const kx::KXCEnumBase*>(&value))
        if (e->toString().empty()) return "#" + std::to_string(e->get());
    return value.toString();
}

// "path = text" for every member of `value` whose text differs from the
// same member of `reference`; list elements against the list's prototype.
inline void dumpChanges(const kx::KXCTypeBase& value, const kx::KXCTypeBase* reference, const std::string& path,
                        std::string& out) {
    if (const auto* complex = dynamic_cast<const kx::KXCComplexType*>(&value)) {
        const auto* ref = dynamic_cast<const kx::KXCComplexType*>(reference);
        for (const auto& [name, member] : complex->getMembers())
            dumpChanges(*member, ref ? ref->findMember(name) : nullptr, path + (path.empty() ? "" : ".") + name,
                        out);
        return;
    }
    if (const auto* list = dynamic_cast<const kx::KXCTypeVector*>(&value)) {
        for (int32_t i = 0; i < list->size(); ++i) {
            const std::string at = path + "[" + std::to_string(i) + "]";
            if (dynamic_cast<const kx::KXCComplexType*>(list->at(i)))
                dumpChanges(*list->at(i), list->getPrototype(), at, out);
            else
                out += at + " = " + textOf(*list->at(i)) + "\n";
        }
        return;
    }
    if (!reference || textOf(value) != textOf(*reference)) out += path + " = " + textOf(value) + "\n";
}

} // namespace baketest
