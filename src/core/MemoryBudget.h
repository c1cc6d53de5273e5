// The most memory the tables one setting asks for may take. A count whose
// tables would pass it (gather rays, samples, photons, cells) is refused
// by the setting's name before the run starts, rather than failing an
// allocation on a render thread in the middle of it.
#pragma once

#include <cstdint>

namespace kx {

inline constexpr uint64_t kSettingTableBudget = uint64_t{1} << 30;

// True when `count` entries of `bytesEach` bytes fit kSettingTableBudget;
// otherwise an ERROR on `channel` naming `setting` and its value, the bytes
// asked for and the budget.
[[nodiscard]] bool settingTablesFit(int channel, const char* setting, double count, double bytesEach);

} // namespace kx
