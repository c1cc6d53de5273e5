// The machine's processor layout: cores and logical processors the process
// may use, the machine's cores, and the processors of one core. Processor
// masks hold one bit per logical processor 0 to 63.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace kx {

class ICpuTopology {
public:
    virtual ~ICpuTopology() = default;
    // True for the one-core answer given when nothing better is known.
    [[nodiscard]] virtual bool isDefaultImpl() const = 0;
    // Cores with at least one processor the process may use.
    [[nodiscard]] virtual uint32_t processCoreCount() const = 0;
    // Cores of the machine.
    [[nodiscard]] virtual uint32_t systemCoreCount() const = 0;
    // Logical processors of the process's cores.
    [[nodiscard]] virtual uint32_t processLogicalCount() const = 0;
    // The processors of core `coreIndex` (counted over the machine's cores
    // from 0) that the process may use; 0 past the last core.
    [[nodiscard]] virtual uintptr_t coreAffinityMask(uint32_t coreIndex) const = 0;
};

// From the operating system's description of its cores.
class GlpiImpl final : public ICpuTopology {
public:
    // `coreMasks`: the processor mask of every core of the machine.
    explicit GlpiImpl(std::vector<uint64_t> coreMasks) : coreMasks(std::move(coreMasks)) {}
    bool isDefaultImpl() const override { return false; }
    uint32_t processCoreCount() const override;
    uint32_t systemCoreCount() const override { return static_cast<uint32_t>(coreMasks.size()); }
    uint32_t processLogicalCount() const override;
    uintptr_t coreAffinityMask(uint32_t coreIndex) const override;

private:
    std::vector<uint64_t> coreMasks;
};

// From the initial APIC ID that the processor reports on each logical
// processor, read by pinning the calling thread to each in turn (its
// affinity is restored afterwards).
class CpuidImpl final : public ICpuTopology {
public:
    CpuidImpl();
    bool isDefaultImpl() const override { return false; }
    uint32_t processCoreCount() const override;
    uint32_t systemCoreCount() const override;
    uint32_t processLogicalCount() const override;
    uintptr_t coreAffinityMask(uint32_t coreIndex) const override;

    // How an 8-bit APIC ID splits into package, core and thread fields.
    struct ApicLayout {
        uint32_t logicalPerPackage = 1;
        uint32_t coresPerPackage = 1;
        uint32_t threadBits = 0;
        uint32_t coreBits = 0;
        uint32_t packageBits = 8;
        uint8_t threadMask = 0;
        uint8_t coreMask = 0;
        uint8_t packageMask = 0xFF;

        // Read from the processor identification of the calling processor.
        static ApicLayout read();
        [[nodiscard]] uint32_t coreOf(uint8_t apicId) const {
            return static_cast<uint32_t>(apicId & (packageMask | coreMask)) >> threadBits;
        }
        [[nodiscard]] uint32_t packageOf(uint8_t apicId) const {
            return static_cast<uint32_t>(apicId & packageMask) >> (threadBits + coreBits);
        }
    };

private:
    // Distinct cores (or full IDs) among the recorded processors in `mask`.
    [[nodiscard]] uint32_t countDistinct(uint64_t mask, bool wholeId) const;

    ApicLayout layout;
    uint32_t count = 0;
    uint8_t apicIds[64] = {};
    uint64_t processorBits[64] = {}; // the processor each ID was read on
};

// One core, the process's processors.
class DefaultImpl final : public ICpuTopology {
public:
    bool isDefaultImpl() const override { return true; }
    uint32_t processCoreCount() const override { return 1; }
    uint32_t systemCoreCount() const override { return 1; }
    uint32_t processLogicalCount() const override { return 1; }
    // The process's mask for the only core, index 0.
    uintptr_t coreAffinityMask(uint32_t coreIndex) const override;
};

// Chooses an implementation once and forwards the queries to it: the
// system's description of cores unless `forceCpuid`, else the APIC walk on
// Intel and AMD processors whose threads may change their affinity, else
// the one-core default. Builds on the calling thread (see CpuidImpl).
class CpuTopology {
public:
    explicit CpuTopology(bool forceCpuid = false);

    [[nodiscard]] bool isDefaultImpl() const { return impl->isDefaultImpl(); }
    [[nodiscard]] uint32_t processCoreCount() const { return impl->processCoreCount(); }
    [[nodiscard]] uint32_t systemCoreCount() const { return impl->systemCoreCount(); }
    [[nodiscard]] uint32_t processLogicalCount() const { return impl->processLogicalCount(); }
    [[nodiscard]] uintptr_t coreAffinityMask(uint32_t coreIndex) const {
        return impl->coreAffinityMask(coreIndex);
    }

private:
    std::unique_ptr<ICpuTopology> impl;
};

// The answers of a CpuTopology built for the call.
[[nodiscard]] uint32_t processCoreCount();
[[nodiscard]] uint32_t processLogicalCount();

// Whether the processor has SSE.
[[nodiscard]] bool hasSSE();

// The instruction sets beyond the baseline that the processor runs and the
// operating system keeps the state of (so AVX and AVX-512 need both).
struct InstructionSets {
    bool sse42 = false;  // with POPCNT
    bool avx2 = false;   // with BMI1 and BMI2
    bool avx512 = false; // F, VL, BW and DQ
};
// What the calling processor reports; all false off x86.
[[nodiscard]] InstructionSets readInstructionSets();

// Processor cores from the processor's own identification: 1 without it;
// on Intel the cores detectCpuCores finds (2 when it cannot run); else the
// machine's logical processors.
[[nodiscard]] uint32_t countProcessorCores();

inline constexpr int kCoresDetected = 0;
// The process may not use every processor, so not all can be visited.
inline constexpr int kAffinityRestricted = 8;

// Visits every processor of the machine by pinning the calling thread to
// it (restored afterwards) and counts the distinct cores and packages of
// their APIC IDs. kCoresDetected, or kAffinityRestricted (outputs unset).
[[nodiscard]] int detectCpuCores(uint32_t& visited, uint32_t& cores, uint32_t& packages);

} // namespace kx
