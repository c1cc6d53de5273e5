/*
 * Counts cores and logical processors and gives the affinity mask of a core. CpuTopology chooses
 * its source when constructed: the core masks the system reports, else APIC IDs collected by
 * pinning the calling thread to one processor after another, else a default of a single core.
 * ApicLayout::read finds which bits of an ID name the thread, core and package, and cores are then
 * counted as distinct keys. Masks hold 64 bits, so no more than 64 processors are covered.
 */
#include "core/CpuTopology.h"

#include "core/platform/NativeThread.h"
#include "core/platform/Topology.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

namespace kx {

namespace {

constexpr uint32_t kEax = 0, kEbx = 1, kEcx = 2, kEdx = 3;

// Callers pass a count less one, the highest number to be stored: 6 cores give bitsNeeded(5) = 3,
// and one core needs 0 bits.
uint32_t bitsNeeded(uint32_t value) { return static_cast<uint32_t>(std::bit_width(value)); }

// CPUID leaf 0 spreads the twelve letters over EBX, EDX and ECX in that order, which is not the
// register order. The thirteenth byte stays zero and ends the string. Empty when leaf 0 is the
// highest or there is none.
std::string processorVendor() {
    if (platform::cpuidMaxLeaf(0) == 0) return {};
    uint32_t r[4];
    platform::cpuid(0, 0, r);
    char text[13] = {};
    std::memcpy(text, &r[kEbx], 4);
    std::memcpy(text + 4, &r[kEdx], 4);
    std::memcpy(text + 8, &r[kEcx], 4);
    return text;
}

bool isIntel() { return processorVendor() == "GenuineIntel"; }

// Leaf 1 reports the ID of whichever processor executes it, in the top 8 bits of EBX, so the
// thread must already be pinned to the one meant.
uint8_t currentApicId() {
    uint32_t r[4];
    platform::cpuid(1, 0, r);
    return static_cast<uint8_t>(r[kEbx] >> 24);
}

// Adds `key` to the first `n` entries of `keys` unless it is one of them.
void addDistinct(uint32_t keys[64], uint32_t& n, uint32_t key) {
    // There is no bounds test: callers add at most one key per recorded processor, and at most 64
    // are recorded.
    if (std::find(keys, keys + n, key) == keys + n) keys[n++] = key;
}

// Pins the calling thread to each processor of `mask` in turn and records
// the APIC ID it reports there. Processors the thread may not run on are
// left out. The thread's own affinity is restored; returns the count.
uint32_t readApicIds(uint64_t mask, uint8_t ids[64], uint64_t processorBits[64]) {
    const uint64_t threadMask = platform::threadAffinityMask();
    uint32_t count = 0;
    for (int cpu = 0; cpu < 64; ++cpu) {
        const uint64_t bit = uint64_t{1} << cpu;
        if (!(mask & bit) || !platform::setThreadAffinityMask(bit)) continue;
        // Give the scheduler the chance to move the thread there.
        platform::sleepMilliseconds(0);
        // Both arrays are filled without gaps, so entry i need not be processor i: a mask of
        // binary 1011 records the bits 1, 2 and 8.
        ids[count] = currentApicId();
        processorBits[count] = bit;
        ++count;
    }
    (void)platform::setThreadAffinityMask(threadMask);
    return count;
}

// Whether the calling thread may take another processor mask and give it back.
bool canChangeAffinity() {
    const uint64_t threadMask = platform::threadAffinityMask();
    // A zero mask could not be given back afterwards, so it counts as failure. The old mask is set
    // last, which leaves the thread as it was.
    return threadMask != 0 && platform::setThreadAffinityMask(platform::processAffinityMask()) &&
           platform::setThreadAffinityMask(threadMask);
}

} // namespace

uint32_t GlpiImpl::processCoreCount() const {
    const uint64_t process = platform::processAffinityMask();
    return static_cast<uint32_t>(std::count_if(coreMasks.begin(), coreMasks.end(),
                                               [&](uint64_t m) { return (m & process) != 0; }));
}

// A core of mask 3 in a process limited to mask 1 adds 2 here, while coreAffinityMask gives only 1
// for it.
uint32_t GlpiImpl::processLogicalCount() const {
    // Whole cores count, as the system describes them.
    const uint64_t process = platform::processAffinityMask();
    uint32_t logical = 0;
    for (uint64_t m : coreMasks)
        if (m & process) logical += static_cast<uint32_t>(std::popcount(m));
    return logical;
}

// The index runs over all the system's cores, not just the process's. Zero means either an index
// past the end or a core the process may not use, so test for it before setting the mask.
uintptr_t GlpiImpl::coreAffinityMask(uint32_t coreIndex) const {
    if (coreIndex >= coreMasks.size()) return 0;
    return static_cast<uintptr_t>(coreMasks[coreIndex] & platform::processAffinityMask());
}

CpuidImpl::ApicLayout CpuidImpl::ApicLayout::read() {
    ApicLayout layout;
    uint32_t r[4];
    platform::cpuid(1, 0, r);
    // EBX bits 16 to 23 hold a logical processor count only when EDX bit 28 is set; otherwise the
    // field keeps its initial value.
    if (r[kEdx] & (1u << 28)) layout.logicalPerPackage = (r[kEbx] >> 16) & 0xFF;

    if (isIntel()) {
        if (platform::cpuidMaxLeaf(0) >= 4) {
            platform::cpuid(4, 0, r);
            // The field stores the number of core IDs less one.
            layout.coresPerPackage = ((r[kEax] >> 26) & 0x3F) + 1;
        }
    } else if (platform::cpuidMaxLeaf(0x80000000) >= 0x80000008) {
        platform::cpuid(0x80000008, 0, r);
        const uint32_t idSize = (r[kEcx] >> 12) & 0xF;
        // A nonzero size is the width of the core ID, so 3 stands for 8 IDs even if fewer cores
        // exist. With zero, the low byte holds the core count less one.
        layout.coresPerPackage = idSize != 0 ? 1u << idSize : (r[kEcx] & 0xFF) + 1;
    }

    // Processors that report fewer logical processors than cores still
    // have one thread per core; the fields never exceed the 8-bit ID.
    const uint32_t threadsPerCore = std::max(1u, layout.logicalPerPackage / layout.coresPerPackage);
    // With 16 logical processors and 8 cores there are 2 threads per core: 1 thread bit, 3 core
    // bits and 4 package bits, giving the masks 0x01, 0x0E and 0xF0.
    layout.threadBits = std::min(8u, bitsNeeded(threadsPerCore - 1));
    layout.coreBits = std::min(8u - layout.threadBits, bitsNeeded(layout.coresPerPackage - 1));
    layout.packageBits = 8 - layout.threadBits - layout.coreBits;
    layout.threadMask = static_cast<uint8_t>((1u << layout.threadBits) - 1);
    layout.coreMask = static_cast<uint8_t>(((1u << layout.coreBits) - 1) << layout.threadBits);
    layout.packageMask = static_cast<uint8_t>(~(layout.threadMask | layout.coreMask));
    return layout;
}

CpuidImpl::CpuidImpl() : layout(ApicLayout::read()) {
    const uint64_t system = platform::systemAffinityMask();
    // A single processor needs no pinning, and its ID may be any value because only distinct IDs
    // are counted.
    if (system == 1) {
        count = 1;
        apicIds[0] = 0;
        processorBits[0] = 1;
        return;
    }
    // There is no process-wide affinity to widen here: processors outside
    // the process's set cannot be visited and are left out.
    count = readApicIds(system, apicIds, processorBits);
}

// Whole IDs tell logical processors apart; core keys let the threads of one core fall together.
// Only recorded processors inside `mask` count.
uint32_t CpuidImpl::countDistinct(uint64_t mask, bool wholeId) const {
    uint32_t keys[64];
    uint32_t distinct = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (!(processorBits[i] & mask)) continue;
        addDistinct(keys, distinct, wholeId ? apicIds[i] : layout.coreOf(apicIds[i]));
    }
    return distinct;
}

uint32_t CpuidImpl::processCoreCount() const {
    return countDistinct(platform::processAffinityMask(), false);
}

uint32_t CpuidImpl::systemCoreCount() const { return countDistinct(~uint64_t{0}, false); }

uint32_t CpuidImpl::processLogicalCount() const {
    return countDistinct(platform::processAffinityMask(), true);
}

uintptr_t CpuidImpl::coreAffinityMask(uint32_t coreIndex) const {
    // Cores are numbered in the order their first processor was recorded.
    uint32_t cores[64];
    // Keys are gathered from every recorded processor and the process mask is applied last, so a
    // core outside the process keeps its number and yields 0.
    uint32_t distinct = 0;
    for (uint32_t i = 0; i < count; ++i) addDistinct(cores, distinct, layout.coreOf(apicIds[i]));
    if (coreIndex >= distinct) return 0;
    uint64_t mask = 0;
    for (uint32_t i = 0; i < count; ++i)
        if (layout.coreOf(apicIds[i]) == cores[coreIndex]) mask |= processorBits[i];
    return static_cast<uintptr_t>(mask & platform::processAffinityMask());
}

uintptr_t DefaultImpl::coreAffinityMask(uint32_t coreIndex) const {
    return coreIndex == 0 ? static_cast<uintptr_t>(platform::processAffinityMask()) : 0;
}

// CpuidImpl moves the calling thread around in its constructor, so it is chosen only after
// canChangeAffinity succeeds. `forceCpuid` skips just the system's masks and can still end in
// DefaultImpl.
CpuTopology::CpuTopology(bool forceCpuid) {
    if (!forceCpuid) {
        std::vector<uint64_t> coreMasks = platform::coreProcessorMasks();
        if (!coreMasks.empty()) {
            impl = std::make_unique<GlpiImpl>(std::move(coreMasks));
            return;
        }
    }
    const std::string vendor = processorVendor();
    if ((vendor == "GenuineIntel" || vendor == "AuthenticAMD") && canChangeAffinity()) {
        impl = std::make_unique<CpuidImpl>();
        return;
    }
    impl = std::make_unique<DefaultImpl>();
}

// Each call builds a new CpuTopology, which may pin the calling thread to each processor in turn,
// so keep the result rather than asking repeatedly.
uint32_t processCoreCount() { return CpuTopology(false).processCoreCount(); }

uint32_t processLogicalCount() { return CpuTopology(false).processLogicalCount(); }

bool hasSSE() {
    if (platform::cpuidMaxLeaf(0) < 1) return false;
    uint32_t r[4];
    platform::cpuid(1, 0, r);
    return (r[kEdx] >> 25) & 1;
}

InstructionSets readInstructionSets() {
    InstructionSets sets;
#if defined(__x86_64__) || defined(__i386__)
    // The compiler's processor check also reads whether the operating
    // system saves the wide registers.
    __builtin_cpu_init();
    sets.sse42 = __builtin_cpu_supports("sse4.2") && __builtin_cpu_supports("popcnt");
    // Each set requires the one before it, so avx512 implies avx2 and avx2 implies sse42.
    sets.avx2 = sets.sse42 && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                __builtin_cpu_supports("bmi2");
    sets.avx512 = sets.avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                  __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq");
#endif
    return sets;
}

// Without CPUID the answer is 1, and on Intel a failed detection answers 2. Other vendors get the
// number of processors in the system mask.
uint32_t countProcessorCores() {
    if (platform::cpuidMaxLeaf(0) == 0) return 1;
    if (isIntel()) {
        uint32_t visited = 0, cores = 0, packages = 0;
        return detectCpuCores(visited, cores, packages) == kCoresDetected ? cores : 2;
    }
    return static_cast<uint32_t>(std::popcount(platform::systemAffinityMask()));
}

// The outputs are written only on success. The process must be allowed on every processor of the
// system, since an unvisited one could hide a core or package.
int detectCpuCores(uint32_t& visited, uint32_t& cores, uint32_t& packages) {
    const uint64_t system = platform::systemAffinityMask();
    if (platform::processAffinityMask() != system) return kAffinityRestricted;

    uint8_t ids[64];
    uint64_t processorBits[64];
    const uint32_t count = readApicIds(system, ids, processorBits);
    // A processor that refused the pin was skipped, which leaves the count short of the system
    // mask's bits.
    if (count != static_cast<uint32_t>(std::popcount(system))) return kAffinityRestricted;

    const CpuidImpl::ApicLayout layout = CpuidImpl::ApicLayout::read();
    uint32_t coreKeys[64], packageKeys[64];
    uint32_t coreCount = 0, packageCount = 0;
    for (uint32_t i = 0; i < count; ++i) {
        addDistinct(coreKeys, coreCount, layout.coreOf(ids[i]));
        addDistinct(packageKeys, packageCount, layout.packageOf(ids[i]));
    }
    visited = count;
    cores = coreCount;
    packages = packageCount;
    return kCoresDetected;
}

} // namespace kx
