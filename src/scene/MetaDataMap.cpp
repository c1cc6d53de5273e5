/*
 * Files settings objects under the names they report themselves, so a repeated name replaces the
 * earlier object.
 */
#include "scene/MetaDataMap.h"

namespace kx {

void MetaDataMap::set(std::unique_ptr<KXCTypeBase> value) {
    if (!value) return;
    // Read before the move, which leaves `value` null.
    const std::string key = value->getName();
    values[key] = std::move(value);
}

KXCTypeBase* MetaDataMap::find(const std::string& name) const {
    const auto found = values.find(name);
    return found == values.end() ? nullptr : found->second.get();
}

} // namespace kx
