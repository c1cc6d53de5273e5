// Named meta data of shapes and instances: settings objects keyed by their
// own names.
#pragma once

#include "config/KXCTypeBase.h"

#include <map>
#include <memory>
#include <string>

namespace kx {

// Filled during translation on the host's main thread, then only read. The
// map owns its values; keys are ordered byte-wise.
class MetaDataMap {
public:
    MetaDataMap() = default;
    MetaDataMap(const MetaDataMap&) = delete;
    MetaDataMap& operator=(const MetaDataMap&) = delete;

    // Files `value` under its name; a value already there under that name is
    // deleted at once, so no pointer to it may be kept. Null is ignored.
    void set(std::unique_ptr<KXCTypeBase> value);
    // The value named exactly `name` (case-sensitive), or null.
    [[nodiscard]] KXCTypeBase* find(const std::string& name) const;
    [[nodiscard]] size_t size() const { return values.size(); }

private:
    std::map<std::string, std::unique_ptr<KXCTypeBase>> values;
};

} // namespace kx
