#include "core/LargeArray.h"

#include <cstdint>
#include <cstring>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define NIMBAL_ADDRESS_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NIMBAL_ADDRESS_CHECKED 1
#endif
#endif

namespace kx {

namespace {

#if defined(NIMBAL_ADDRESS_CHECKED)
// Below the address checker's largest allocation (2^40 bytes by default).
constexpr size_t kCheckerMaxBytes = size_t{1} << 39;
#endif

constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kSmallAlignment = 64;

bool isHuge(size_t bytes) { return bytes >= kHugePage; }

[[maybe_unused]] size_t roundToHugePages(size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

} // namespace

void* allocateLarge(size_t bytes, bool zeroed) noexcept {
    if (bytes == 0) bytes = 1;
#if defined(NIMBAL_ADDRESS_CHECKED)
    // The address checker sees only its allocator's blocks: a mapping of
    // ours would let overflows past the end pass unseen. Its allocator
    // aborts on sizes it cannot serve, even for nothrow, so those are
    // refused here like memory that is not there.
    if (bytes > kCheckerMaxBytes) return nullptr;
    void* checked = ::operator new(bytes, std::align_val_t{isHuge(bytes) ? kHugePage : kSmallAlignment},
                                   std::nothrow);
    if (checked && zeroed) std::memset(checked, 0, bytes);
    return checked;
#elif defined(__linux__)
    if (isHuge(bytes)) {
        if (bytes > SIZE_MAX - 2 * kHugePage) return nullptr;
        // Mapped with a huge page to spare, then trimmed to a 2 MiB boundary
        // at both ends; fresh mappings read as zero.
        const size_t length = roundToHugePages(bytes);
        void* raw = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (raw == MAP_FAILED) return nullptr;
        const auto base = reinterpret_cast<uintptr_t>(raw);
        const uintptr_t start = (base + kHugePage - 1) / kHugePage * kHugePage;
        const size_t head = start - base;
        if (head > 0) munmap(raw, head);
        munmap(reinterpret_cast<void*>(start + length), kHugePage - head); // head < kHugePage
        // Only advice: without huge pages the block works the same.
        (void)madvise(reinterpret_cast<void*>(start), length, MADV_HUGEPAGE);
        return reinterpret_cast<void*>(start);
    }
#endif
    void* memory = ::operator new(bytes, std::align_val_t{kSmallAlignment}, std::nothrow);
    if (memory && zeroed) std::memset(memory, 0, bytes);
    return memory;
}

void freeLarge(void* memory, size_t bytes) noexcept {
    if (!memory) return;
    if (bytes == 0) bytes = 1;
#if defined(NIMBAL_ADDRESS_CHECKED)
    ::operator delete(memory, std::align_val_t{isHuge(bytes) ? kHugePage : kSmallAlignment});
    return;
#elif defined(__linux__)
    if (isHuge(bytes)) {
        munmap(memory, roundToHugePages(bytes));
        return;
    }
#endif
    ::operator delete(memory, std::align_val_t{kSmallAlignment});
}

} // namespace kx
