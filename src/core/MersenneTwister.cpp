#include "core/MersenneTwister.h"

#include "core/Mutex.h"

#include <memory>

namespace kx {

namespace {

constexpr uint32_t kShift = 397;
constexpr uint32_t kUpperMask = 0x80000000u;
constexpr uint32_t kLowerMask = 0x7fffffffu;
constexpr uint32_t kMatrixA = 0x9908b0dfu;

inline uint32_t twistWord(uint32_t current, uint32_t next, uint32_t far) {
    const uint32_t y = (current & kUpperMask) | (next & kLowerMask);
    return far ^ (y >> 1) ^ ((y & 1u) ? kMatrixA : 0u);
}

} // namespace

void MersenneTwister::reseed(uint32_t seedValue) {
    state[0] = seedValue;
    for (uint32_t i = 1; i < kStateSize; ++i)
        state[i] = 1812433253u * (state[i - 1] ^ (state[i - 1] >> 30)) + i;
}

void MersenneTwister::generate() {
    // Three straight segments instead of one loop with wrapping indices. The
    // later segments read words this pass has already replaced, exactly as the
    // reference recurrence does, so the output matches the reference stream.
    constexpr uint32_t kSplit = kStateSize - kShift;
    uint32_t k = 0;
    for (; k < kSplit; ++k) state[k] = twistWord(state[k], state[k + 1], state[k + kShift]);
    for (; k < kStateSize - 1; ++k) state[k] = twistWord(state[k], state[k + 1], state[k - kSplit]);
    state[kStateSize - 1] = twistWord(state[kStateSize - 1], state[0], state[kShift - 1]);
}

} // namespace kx

namespace {

// Guarded by globalRandomMutex(). Owned, so that a library loaded and
// unloaded again (the host's plug-in) frees its own generator each time.
std::unique_ptr<kx::MersenneTwister> globalGenerator;

// Made at load time so that the lock exists before any render thread does.
[[maybe_unused]] kx::KXMutex* const loadTimeMutex = globalRandomMutex();

} // namespace

kx::KXMutex* globalRandomMutex() {
    // A function-local static also serves callers in other libraries' static
    // initialisers, which may run before this file's.
    // Held by a static owner, so that a library loaded and unloaded again
    // (the host's plug-in) frees its own lock each time.
    static const kx::KXMutexHolder mutex(kx::KXMutex::create(true, true));
    return mutex.get();
}

kx::MersenneTwister& getGlobalRandom() {
    if (!globalGenerator) globalGenerator = std::make_unique<kx::MersenneTwister>(kx::MersenneTwister::kDefaultSeed);
    return *globalGenerator;
}

void reseedGlobalRandom(uint32_t seed) {
    kx::KXMutexLock lock(globalRandomMutex());
    getGlobalRandom().reseed(seed);
}

float globalRandomFloat() {
    float v;
    {
        kx::KXMutexLock lock(globalRandomMutex());
        v = getGlobalRandom().nextFloat();
    }
    return v > kx::MersenneTwister::kLargestBelowOne ? kx::MersenneTwister::kLargestBelowOne : v;
}

float globalRandomRange(float a, float b) { return b + (a - b) * globalRandomFloat(); }
