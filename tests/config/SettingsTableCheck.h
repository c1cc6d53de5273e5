// Table checks shared by the settings-class tests: one row per member, in
// declaration order, with its default as text and its help text.
#pragma once

#include "config/KXCComplexType.h"
#include "config/KXCEnum.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace settingstest {

// Help column: kOwnHelp = our own wording (present, not empty); kNoHelp = no
// entry at all; anything else must match exactly.
inline constexpr const char* kOwnHelp = nullptr;
inline constexpr const char kNoHelp[] = "<no help entry>";

struct MemberRow {
    const char* name;
    const char* text; // the default's text form
    const char* help = kOwnHelp;
};

// Checks type name, member count, names, defaults, help texts (and that the
// help map holds no other keys) and that the members are declared in table
// order, which fixes construction and destruction order.
inline void expectMembers(const kx::KXCComplexType& s, const char* typeName, std::span<const MemberRow> rows) {
    EXPECT_EQ(s.getName(), typeName);
    EXPECT_EQ(s.getMembers().size(), rows.size()) << typeName;
    const kx::KXCComplexType::HelpMap help = s.helpTexts();
    std::size_t documented = 0;
    const kx::KXCTypeBase* previous = nullptr;
    for (const MemberRow& row : rows) {
        const kx::KXCTypeBase* m = s.findMember(row.name);
        ASSERT_NE(m, nullptr) << typeName << "." << row.name;
        EXPECT_EQ(m->toString(), row.text) << typeName << "." << row.name;
        // Data members of one access section are laid out in declaration order.
        if (previous) {
            EXPECT_LT(static_cast<const void*>(previous), static_cast<const void*>(m)) << row.name;
        }
        previous = m;
        const auto it = help.find(row.name);
        if (row.help == kNoHelp) {
            EXPECT_EQ(it, help.end()) << typeName << "." << row.name;
            continue;
        }
        ++documented;
        ASSERT_NE(it, help.end()) << typeName << "." << row.name;
        if (row.help == kOwnHelp) {
            EXPECT_FALSE(it->second.empty()) << typeName << "." << row.name;
        } else {
            EXPECT_EQ(it->second, row.help) << typeName << "." << row.name;
        }
    }
    EXPECT_EQ(help.size(), documented) << typeName;
}

struct EnumRow {
    const char* name;
    int32_t value;
};

// Checks an enum's table: its type name, exactly these names, and each
// name's value; the names are case-sensitive.
template <class E>
void expectEnumTable(const char* typeName, std::span<const EnumRow> rows) {
    const kx::KXCEnumTable* table = kx::KXCEnum<E>::nameTable();
    EXPECT_EQ(table->getTypeName(), typeName);
    std::vector<std::string> names;
    table->names(names);
    EXPECT_EQ(names.size(), rows.size()) << typeName;
    for (const EnumRow& row : rows) {
        EXPECT_EQ(table->valueOf(row.name), row.value) << typeName << " " << row.name;
        EXPECT_EQ(table->nameOf(row.value), row.name) << typeName << " " << row.value;
        std::string upper = row.name;
        for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        if (upper != row.name) {
            EXPECT_EQ(table->valueOf(upper), -1) << typeName << " " << upper;
        }
    }
}

} // namespace settingstest
