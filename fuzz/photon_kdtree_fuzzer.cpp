// libFuzzer entry: arbitrary bytes as the kd-tree photon map's file (a
// binary point-cloud file of photons), loaded, balanced and looked up at the
// centre of its photons.
#include "FuzzSupport.h"
#include "photon/PhotonKDTree.h"
#include "photon/TracedPhoton.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kxfuzz::quietLog();
    const std::string path = kxfuzz::memoryFile(data, size);
    if (path.empty()) return 0;
    kx::PhotonKDTree map(kx::PhotonCaustics, 0);
    if (!map.load(path) || map.getCount() <= 0) return 0;
    const kx::PhotonKDTree::Photon& first = map.getPhoton(1);
    const kx::Vec3<float> at(first.position[0], first.position[1], first.position[2]);
    const kx::PhotonMapSamplingOptions options(1.0f, 20);
    (void)map.estimate(at, kx::Vec3<float>(0, 0, 1), &options);
    return 0;
}
