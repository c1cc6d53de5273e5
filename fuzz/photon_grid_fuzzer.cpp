// libFuzzer entry: arbitrary bytes as a photon-grid file. A file that reads
// is looked up, written back and must read again.
#include "core/Log.h"
#include "photon/PhotonGrid.h"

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
    kx::PhotonGrid grid(0, 8);
    if (!grid.readBytes(data, size, "fuzz.pmap")) return 0;
    const kx::PhotonMapSamplingOptions options(0.0f, 50);
    const BBox& box = grid.getBox();
    (void)grid.lookup(box.getCenter(), kx::Vec3<float>(0, 0, 1), &options);
    (void)grid.lookup(box.min, kx::Vec3<float>(1, 0, 0), &options);
    std::vector<uint8_t> written;
    grid.writeBytes(written);
    kx::PhotonGrid again(0, 8);
    if (!again.readBytes(written.data(), written.size(), "fuzz-again.pmap")) std::abort();
    return 0;
}
