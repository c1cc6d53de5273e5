/*
 * Answers questions about processors and memory from the scheduler, sysfs, sysconf and the CPUID
 * instruction. Scheduler sets and kernel list files are both reduced to the same 64-bit masks, so
 * results can be combined: coreProcessorMasks walks the mask from systemAffinityMask and groups
 * its processors by core. Nothing is cached, so a later call sees processors that went on or off
 * line.
 */
#include "core/platform/Topology.h"

#include <cstdio>
#include <map>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define KX_HAS_CPUID 1
#endif

namespace kx::platform {

namespace {

constexpr int kMaxProcessors = 64;

uint64_t maskOf(const cpu_set_t& set) {
    uint64_t mask = 0;
    for (int cpu = 0; cpu < kMaxProcessors; ++cpu)
        if (CPU_ISSET(cpu, &set)) mask |= uint64_t{1} << cpu;
    return mask;
}

// Reads one integer from a system file; false when it is missing.
bool readInteger(const char* path, long& value) {
    std::FILE* f = std::fopen(path, "r");
    if (!f) return false;
    const bool ok = std::fscanf(f, "%ld", &value) == 1;
    std::fclose(f);
    return ok;
}

// Parses a processor list such as "0-3,6,8-9" into a mask.
bool readProcessorList(const char* path, uint64_t& mask) {
    std::FILE* f = std::fopen(path, "r");
    if (!f) return false;
    mask = 0;
    bool any = false;
    long first = 0;
    while (std::fscanf(f, "%ld", &first) == 1) {
        long last = first;
        // The character after a number decides what follows. For "0-3,6", 0 is followed by '-', so
        // 3 is read as the end and bits 0 to 3 are set; the ',' leads to 6, which stands alone as
        // its own range, and the newline ends the loop with mask 0x4F.
        int c = std::fgetc(f);
        if (c == '-') {
            if (std::fscanf(f, "%ld", &last) != 1) break;
            c = std::fgetc(f);
        }
        for (long cpu = first; cpu <= last && cpu < kMaxProcessors; ++cpu)
            if (cpu >= 0) mask |= uint64_t{1} << cpu;
        any = true;
        if (c != ',') break;
    }
    std::fclose(f);
    return any;
}

uint64_t pagesToBytes(long pages) {
    const long pageSize = sysconf(_SC_PAGESIZE);
    // sysconf reports failure as -1, which must not reach the unsigned product; it becomes 0 bytes
    // instead.
    return pages > 0 && pageSize > 0
               ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize)
               : 0;
}

} // namespace

uint64_t processAffinityMask() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // On Linux the process id is also the main thread's id, so this reads that thread's mask,
    // whichever thread calls. Failure falls back to processor 0 alone.
    if (sched_getaffinity(getpid(), sizeof set, &set) != 0) return 1;
    return maskOf(set);
}

uint64_t systemAffinityMask() {
    uint64_t mask = 0;
    if (readProcessorList("/sys/devices/system/cpu/online", mask) && mask != 0) return mask;
    const long count = sysconf(_SC_NPROCESSORS_ONLN);
    if (count <= 0) return 1;
    // Shifting a 64-bit value by 64 is undefined, hence the separate full mask. A count of 4 gives
    // 0xF, taking the online processors as numbered from 0.
    return count >= kMaxProcessors ? ~uint64_t{0} : (uint64_t{1} << count) - 1;
}

uint64_t threadAffinityMask() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (pthread_getaffinity_np(pthread_self(), sizeof set, &set) != 0) return 0;
    return maskOf(set);
}

bool setThreadAffinityMask(uint64_t mask) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu = 0; cpu < kMaxProcessors; ++cpu)
        if (mask & (uint64_t{1} << cpu)) CPU_SET(cpu, &set);
    // An empty mask is refused before the system is asked.
    return mask != 0 && pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

std::vector<uint64_t> coreProcessorMasks() {
    // Cores are told apart by (package, core) number; the order of first
    // appearance over the processors is the order of cores.
    std::vector<uint64_t> masks;
    std::map<std::pair<long, long>, size_t> coreIndex;
    const uint64_t online = systemAffinityMask();
    for (int cpu = 0; cpu < kMaxProcessors; ++cpu) {
        if (!(online & (uint64_t{1} << cpu))) continue;
        char path[128];
        long core = 0, package = 0;
        std::snprintf(path, sizeof path, "/sys/devices/system/cpu/cpu%d/topology/core_id", cpu);
        // One unreadable processor discards the masks gathered so far, so callers never get a
        // partial list.
        if (!readInteger(path, core)) return {};
        std::snprintf(path, sizeof path,
                      "/sys/devices/system/cpu/cpu%d/topology/physical_package_id", cpu);
        if (!readInteger(path, package)) return {};
        // emplace keeps an existing entry, so a further processor of a known core finds that
        // core's index. If processors 0 and 4 share a core, its mask ends as 0x11.
        const auto [it, added] = coreIndex.emplace(std::make_pair(package, core), masks.size());
        if (added) masks.push_back(0);
        masks[it->second] |= uint64_t{1} << cpu;
    }
    return masks;
}

uint32_t cpuidMaxLeaf(uint32_t base) {
#ifdef KX_HAS_CPUID
    return __get_cpuid_max(base, nullptr);
#else
    (void)base;
    return 0;
#endif
}

void cpuid(uint32_t leaf, uint32_t subleaf, uint32_t registers[4]) {
    registers[0] = registers[1] = registers[2] = registers[3] = 0;
#ifdef KX_HAS_CPUID
    __cpuid_count(leaf, subleaf, registers[0], registers[1], registers[2], registers[3]);
#else
    (void)leaf;
    (void)subleaf;
#endif
}

uint64_t totalPhysicalMemory() { return pagesToBytes(sysconf(_SC_PHYS_PAGES)); }

// Counts only pages free at this moment, not cache the kernel could reclaim.
uint64_t availablePhysicalMemory() { return pagesToBytes(sysconf(_SC_AVPHYS_PAGES)); }

} // namespace kx::platform
