/*
 * Translates between enum names and integers, and lets an enum setting take its value by name. A
 * lookup reports an unknown name as -1, which setByName turns into false, so an entry meant to be
 * set by name needs another value.
 */
#include "config/KXCEnum.h"

#include "config/KXCComplexType.h"
#include "config/KXCTypeVisitor.h"
#include "core/StringUtils.h"

namespace kx {

bool KXCEnumTable::add(const std::string& name, int32_t value) {
    return entries.emplace(caseFolding ? toLowerCase(name) : name, value).second;
}

int32_t KXCEnumTable::valueOf(const std::string& name) const {
    auto it = entries.find(caseFolding ? toLowerCase(name) : name);
    return it == entries.end() ? -1 : it->second;
}

std::string KXCEnumTable::nameOf(int32_t value) const {
    // The map is keyed by name, so the reverse lookup is a linear scan in name order.
    for (const auto& [n, v] : entries)
        if (v == value) return n;
    return {};
}

void KXCEnumTable::names(std::vector<std::string>& out) const {
    out.reserve(out.size() + entries.size());
    for (const auto& entry : entries) out.push_back(entry.first);
}

const KXCEnumTable* makeEnumTable(const char* typeName, std::span<const EnumEntry> entries) {
    // The table is case-sensitive, and a repeated name keeps its first value. The caller owns the
    // result; KXCEnum::nameTable holds it in a unique_ptr.
    auto* table = new KXCEnumTable(typeName, false);
    for (const EnumEntry& e : entries) table->add(e.name, e.value);
    return table;
}

KXCEnumBase::KXCEnumBase(std::string name, const KXCEnumTable* table, KXCComplexType* owner)
    : KXCTypeBase(std::move(name)), table(table) {
    (void)owner->registerMember(this, "");
}

bool KXCEnumBase::setByName(const std::string& name) {
    const int32_t v = table->valueOf(name);
    if (v == -1) return false;
    value = v;
    return true;
}

void KXCEnumBase::accept(KXCTypeVisitor& visitor) { visitor.visitEnum(*this); }

} // namespace kx
