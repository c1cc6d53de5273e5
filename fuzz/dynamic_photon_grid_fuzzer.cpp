// libFuzzer entry: arbitrary bytes as a dynamic photon-map file. A file that
// reads is written back and must read again; small ones are precomputed and
// looked up.
#include "core/Log.h"
#include "photon/DynamicPhotonGrid.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        kx::MessageLog::instance().setTypeEnabled(0x7f, false);
        return true;
    }();
    (void)quiet;
    kx::DynamicPhotonGrid grid(1000, 8, 3, 10, kx::Vec3<float>(1, 1, 1));
    if (!grid.readBytes(data, size, "fuzz.dmap")) return 0;
    std::vector<uint8_t> written;
    grid.writeBytes(written);
    kx::DynamicPhotonGrid again(1000, 8, 3, 10, kx::Vec3<float>(1, 1, 1));
    if (!again.readBytes(written.data(), written.size(), "fuzz-again.dmap")) std::abort();
    // Precompute builds a distributor of the file's gather cells: keep the
    // inputs that do it cheap.
    int32_t gatherCells = 0;
    if (size >= 69) __builtin_memcpy(&gatherCells, data + 65, 4);
    if (gatherCells <= 400) grid.precompute();
    return 0;
}
