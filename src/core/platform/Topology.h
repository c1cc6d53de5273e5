// The machine's processors and memory as the operating system and the
// processor report them. Processor masks hold one bit per logical
// processor; only processors 0 to 63 are represented.
#pragma once

#include <cstdint>
#include <vector>

namespace kx::platform {

// Processors the process may run on (those its main thread may use).
[[nodiscard]] uint64_t processAffinityMask();
// Processors of the machine that are online.
[[nodiscard]] uint64_t systemAffinityMask();
// Processors the calling thread may run on, and a change of them; false
// when the system refuses the mask.
[[nodiscard]] uint64_t threadAffinityMask();
[[nodiscard]] bool setThreadAffinityMask(uint64_t mask);

// One processor mask per processor core of the machine, in the system's
// order of cores; empty when the system does not describe its cores.
[[nodiscard]] std::vector<uint64_t> coreProcessorMasks();

// The highest processor-identification leaf at `base` (0 for the standard
// leaves, 0x80000000 for the extended ones); 0 when the processor has no
// such instruction or no leaves there.
[[nodiscard]] uint32_t cpuidMaxLeaf(uint32_t base);
// Registers EAX, EBX, ECX and EDX of one leaf; zeros without the instruction.
void cpuid(uint32_t leaf, uint32_t subleaf, uint32_t registers[4]);

// The machine's physical memory and the part of it now free, in bytes.
[[nodiscard]] uint64_t totalPhysicalMemory();
[[nodiscard]] uint64_t availablePhysicalMemory();

} // namespace kx::platform
