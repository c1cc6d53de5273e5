// A settings record as text, one "Record.member value" line per member in
// name order, nested records under their own names and enums as their
// integers, so that records compare and print whole.
#pragma once

#include "config/KXCComplexType.h"
#include "config/KXCEnum.h"

#include <string>

namespace testsupport {

inline void appendSettingsListing(const kx::KXCComplexType& record, const std::string& prefix, std::string& out) {
    for (const auto& [name, member] : record.getMembers()) {
        if (const auto* nested = dynamic_cast<const kx::KXCComplexType*>(member)) {
            appendSettingsListing(*nested, prefix + name + ".", out);
            continue;
        }
        const auto* asEnum = dynamic_cast<const kx::KXCEnumBase*>(member);
        out += prefix + name + " " + (asEnum ? std::to_string(asEnum->get()) : member->toString()) + "\n";
    }
}

inline std::string settingsListing(const kx::KXCComplexType& record) {
    std::string out;
    appendSettingsListing(record, record.getName() + ".", out);
    return out;
}

} // namespace testsupport
