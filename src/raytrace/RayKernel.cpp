/*
 * Decides which ray kernel to run on this processor. The processor's instruction sets say which
 * kernels are supported, bestRayKernel takes the highest of these, and chosenRayKernel lets an
 * environment variable override it by name. A name that is unknown or unsupported ends in a
 * warning and the best kernel.
 */
#include "raytrace/RayKernel.h"

#include "core/CpuTopology.h"
#include "core/Log.h"

#include <cstdlib>
#include <cstring>

namespace kx {

const char* rayKernelName(RayKernel kernel) {
    switch (kernel) {
    case RayKernel::Portable:
        return "portable";
    case RayKernel::Sse42:
        return "sse4.2";
    case RayKernel::Avx2:
        return "avx2";
    case RayKernel::Avx512:
        return "avx512";
    }
    return "portable";
}

bool rayKernelSupported(RayKernel kernel) {
    static const InstructionSets sets = readInstructionSets();
    switch (kernel) {
    case RayKernel::Portable:
        return true;
#if defined(__x86_64__) && defined(__GNUC__)
    case RayKernel::Sse42:
        return sets.sse42;
    case RayKernel::Avx2:
        return sets.avx2;
    case RayKernel::Avx512:
        return sets.avx512;
#endif
    // Without the x86-64 cases above, the vector kernels land here too, which leaves Portable
    // alone.
    default:
        return false;
    }
}

RayKernel bestRayKernel() {
    // Relies on the enumerators being numbered in rising order of preference, with Portable as the
    // fallback.
    for (int k = kRayKernelCount - 1; k > 0; --k)
        if (rayKernelSupported(static_cast<RayKernel>(k))) return static_cast<RayKernel>(k);
    return RayKernel::Portable;
}

RayKernel chosenRayKernel() {
    // Runs once, on the first call: later changes to the variable have no effect, and a warning is
    // printed at most once.
    static const RayKernel chosen = [] {
        const RayKernel best = bestRayKernel();
        const char* asked = std::getenv("NIMBAL_RAY_KERNEL");
        if (!asked || !*asked) return best;
        for (int k = 0; k < kRayKernelCount; ++k) {
            const auto kernel = static_cast<RayKernel>(k);
            // The match is exact, case included: "avx2" is found, "AVX2" falls through to the
            // unknown-name warning.
            if (std::strcmp(asked, rayKernelName(kernel)) != 0) continue;
            if (rayKernelSupported(kernel)) return kernel;
            printMessage(WARNING, kChannelGeometry, "Ray kernel %s is not run by this processor, using %s\n",
                         rayKernelName(kernel), rayKernelName(best));
            return best;
        }
        printMessage(WARNING, kChannelGeometry, "Unknown ray kernel %s in NIMBAL_RAY_KERNEL, using %s\n", asked,
                     rayKernelName(best));
        return best;
    }();
    return chosen;
}

} // namespace kx
