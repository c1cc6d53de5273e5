// The builds of the grid walk and cell test for different instruction sets,
// and which one a run uses.
#pragma once

#include <cstdint>

namespace kx {

// The same walk and lane arithmetic, compiled for each instruction set; every
// kernel gives the same hits bit for bit. Portable is the plain code, the
// others the 4-wide vector code with that set's encoding and bit instructions.
enum class RayKernel : uint8_t { Portable, Sse42, Avx2, Avx512 };
inline constexpr int kRayKernelCount = 4;

// "portable", "sse4.2", "avx2", "avx512".
[[nodiscard]] const char* rayKernelName(RayKernel kernel);
// Whether this build has `kernel` and the processor runs it.
[[nodiscard]] bool rayKernelSupported(RayKernel kernel);
// The widest kernel the processor runs.
[[nodiscard]] RayKernel bestRayKernel();
// The kernel new grids use, chosen once: the one the environment variable
// NIMBAL_RAY_KERNEL names (by rayKernelName) when the processor runs it, else
// the best. A name that cannot be used is reported in one WARNING.
[[nodiscard]] RayKernel chosenRayKernel();

} // namespace kx
