#include "core/MemoryBudget.h"

#include "core/Log.h"

namespace kx {

bool settingTablesFit(int channel, const char* setting, double count, double bytesEach) {
    // In double: a product past 64 bits is still compared, not wrapped.
    const double bytes = count * bytesEach;
    if (bytes <= static_cast<double>(kSettingTableBudget)) return true;
    constexpr double kMiB = 1024.0 * 1024.0;
    printMessage(ERROR, channel, "%s %.0f needs %.0f MiB of tables, more than the %.0f MiB one setting may take",
                 setting, count, bytes / kMiB, static_cast<double>(kSettingTableBudget) / kMiB);
    return false;
}

} // namespace kx
