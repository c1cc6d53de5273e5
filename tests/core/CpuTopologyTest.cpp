/*
 * Checks the processor counts and affinity masks against each other and against what the platform
 * layer reports, since the right numbers depend on the machine. expectConsistent holds the rules
 * shared by the system description and the APIC walk, while the one-core default is tested against
 * fixed answers. Where processor identification is needed, knownX86Vendor decides whether the test
 * can go on. Tests that run such a walk also compare the thread's affinity before and after.
 */
#include "core/CpuTopology.h"

#include "core/platform/Topology.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <thread>

namespace {

// What every implementation must answer consistently: the per-core masks
// are disjoint, cover exactly the process's processors, and end after the
// last core.
void expectConsistent(const kx::ICpuTopology& topology, const char* what) {
    // The trace adds the implementation's name to each failure below, since two of them share this
    // function.
    SCOPED_TRACE(what);
    const uint64_t process = kx::platform::processAffinityMask();
    EXPECT_GE(topology.processCoreCount(), 1u);
    EXPECT_LE(topology.processCoreCount(), topology.systemCoreCount());
    EXPECT_GE(topology.processLogicalCount(), topology.processCoreCount());

    // Collects the processors seen so far. One claimed by two cores shows up as an overlap, and
    // one claimed by none leaves the final union short.
    uint64_t covered = 0;
    uint32_t nonEmpty = 0;
    for (uint32_t core = 0; core < topology.systemCoreCount(); ++core) {
        const uint64_t mask = topology.coreAffinityMask(core);
        EXPECT_EQ(mask & covered, 0u) << "core " << core;
        EXPECT_EQ(mask & ~process, 0u) << "core " << core;
        covered |= mask;
        // Cores closed to the process have an empty mask. Only the others count, which must give
        // the process's core count and not the system's.
        nonEmpty += mask != 0;
    }
    EXPECT_EQ(covered, process);
    EXPECT_EQ(nonEmpty, topology.processCoreCount());
    EXPECT_EQ(topology.coreAffinityMask(topology.systemCoreCount()), 0u);
}

bool knownX86Vendor() {
    // Without a basic leaf there is no vendor text to read.
    if (kx::platform::cpuidMaxLeaf(0) == 0) return false;
    uint32_t r[4];
    kx::platform::cpuid(0, 0, r);
    // The vendor text is spread over the second, fourth and third register in that order, with the
    // first letter in the lowest byte: 0x756e6547 reads "Genu".
    return (r[1] == 0x756e6547 && r[3] == 0x49656e69 && r[2] == 0x6c65746e) || // GenuineIntel
           (r[1] == 0x68747541 && r[3] == 0x69746e65 && r[2] == 0x444d4163);   // AuthenticAMD
}

TEST(CpuTopology, SystemDescriptionAnswersOnThisMachine) {
    const kx::CpuTopology topology(false);
    EXPECT_FALSE(topology.isDefaultImpl());
    const kx::GlpiImpl system(kx::platform::coreProcessorMasks());
    expectConsistent(system, "system description");

    // A topology built with false must give the same counts as the system description made by hand
    // above.
    EXPECT_EQ(topology.processCoreCount(), system.processCoreCount());
    EXPECT_EQ(topology.processLogicalCount(), system.processLogicalCount());
    EXPECT_EQ(kx::processCoreCount(), topology.processCoreCount());
    EXPECT_EQ(kx::processLogicalCount(), topology.processLogicalCount());
    EXPECT_GE(topology.processLogicalCount(),
              static_cast<uint32_t>(std::popcount(kx::platform::processAffinityMask())));
    EXPECT_LE(topology.systemCoreCount(), std::thread::hardware_concurrency());

    std::printf("cores %u of %u, logical processors %u, SSE %d, processor-reported cores %u\n",
                topology.processCoreCount(), topology.systemCoreCount(),
                topology.processLogicalCount(), kx::hasSSE() ? 1 : 0, kx::countProcessorCores());
}

TEST(CpuTopology, ApicWalkAgreesAndRestoresTheThreadAffinity) {
    if (!knownX86Vendor()) GTEST_SKIP() << "no Intel or AMD processor identification";
    // CPUID describes the processor it runs on, so a walk has to move the thread around. The mask
    // saved here shows that the thread is put back.
    const uint64_t before = kx::platform::threadAffinityMask();
    const kx::CpuTopology topology(true);
    EXPECT_EQ(kx::platform::threadAffinityMask(), before);
    EXPECT_FALSE(topology.isDefaultImpl());

    const kx::CpuidImpl apic;
    expectConsistent(apic, "APIC walk");
    // Every logical processor has its own APIC ID.
    EXPECT_EQ(apic.processLogicalCount(),
              static_cast<uint32_t>(std::popcount(kx::platform::processAffinityMask())));
    EXPECT_EQ(topology.processLogicalCount(), apic.processLogicalCount());
}

TEST(CpuTopology, DefaultAnswersOneCoreWithIndexZero) {
    const kx::DefaultImpl one;
    EXPECT_TRUE(one.isDefaultImpl());
    EXPECT_EQ(one.processCoreCount(), 1u);
    EXPECT_EQ(one.systemCoreCount(), 1u);
    EXPECT_EQ(one.processLogicalCount(), 1u);
    // The single core owns all processors of the process, and every later index tested has none.
    EXPECT_EQ(one.coreAffinityMask(0), kx::platform::processAffinityMask());
    EXPECT_EQ(one.coreAffinityMask(1), 0u);
    EXPECT_EQ(one.coreAffinityMask(2), 0u);
}

TEST(CpuTopology, ProcessorIdentificationCountsCores) {
#if defined(__x86_64__)
    EXPECT_TRUE(kx::hasSSE());
#endif
    const uint32_t cores = kx::countProcessorCores();
    EXPECT_GE(cores, 1u);
    EXPECT_LE(cores, 64u);

    if (!knownX86Vendor()) return;
    const uint64_t before = kx::platform::threadAffinityMask();
    uint32_t visited = 0, detected = 0, packages = 0;
    // The three counts are output arguments; the return code tells whether they describe the
    // machine.
    const int code = kx::detectCpuCores(visited, detected, packages);
    EXPECT_EQ(kx::platform::threadAffinityMask(), before);
    // A process confined to part of the machine cannot visit every processor, so only the code is
    // checked and the counts are left alone.
    if (kx::platform::processAffinityMask() != kx::platform::systemAffinityMask()) {
        EXPECT_EQ(code, kx::kAffinityRestricted);
        return;
    }
    ASSERT_EQ(code, kx::kCoresDetected);
    EXPECT_EQ(visited, static_cast<uint32_t>(std::popcount(kx::platform::systemAffinityMask())));
    EXPECT_GE(packages, 1u);
    // A package holds at least one core and a core at least one logical processor. One package of
    // 4 cores with 2 threads each would give 1, 4 and 8.
    EXPECT_LE(packages, detected);
    EXPECT_LE(detected, visited);
}

} // namespace
