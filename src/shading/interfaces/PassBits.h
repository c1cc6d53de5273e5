// Pass masks: which lighting contributions a light emits and an evaluation
// computes. Nine bits are fixed; further named passes get bits from the pass
// registry.
#pragma once

#include <cstdint>

namespace kx {

inline constexpr uint32_t kPassDiffuse = 0x1;
inline constexpr uint32_t kPassSpecular = 0x2;
inline constexpr uint32_t kPassAmbient = 0x4;
inline constexpr uint32_t kPassReflection = 0x8;
inline constexpr uint32_t kPassRefraction = 0x10;
inline constexpr uint32_t kPassSss = 0x20;
inline constexpr uint32_t kPassShadow = 0x40;
inline constexpr uint32_t kPassIncandescence = 0x80;
// Carried by indirect lights, which direct-light sums leave out.
inline constexpr uint32_t kPassIndirectIllum = 0x100;

inline constexpr uint32_t kPassAll = 0xFFFFFFFF;
inline constexpr uint32_t kPassNone = 0;

struct PassBitName {
    uint32_t bit;
    const char* name;
};

// The fixed bits and their pass names, in bit order.
inline constexpr PassBitName kFixedPassBits[] = {
    {kPassDiffuse, "diffuse"},       {kPassSpecular, "specular"}, {kPassAmbient, "ambient"},
    {kPassReflection, "reflection"}, {kPassRefraction, "refraction"}, {kPassSss, "sss"},
    {kPassShadow, "shadow"},         {kPassIncandescence, "incandescence"}, {kPassIndirectIllum, "indirectillum"},
};

[[nodiscard]] constexpr uint32_t passMaskUnion(uint32_t a, uint32_t b) { return a | b; }
// `mask` without the bits of `removed`.
[[nodiscard]] constexpr uint32_t passMaskRemove(uint32_t mask, uint32_t removed) { return mask & ~removed; }
// True when the masks share a bit.
[[nodiscard]] constexpr bool passMaskTest(uint32_t mask, uint32_t bits) { return (mask & bits) != 0; }

// The index of a single-bit mask: the smallest i in 0..30 with 2^i >= mask,
// 0 when there is none (0x80000000 and above).
[[nodiscard]] constexpr unsigned passBitIndex(uint32_t mask) {
    for (unsigned i = 0; i <= 30; ++i)
        if ((uint32_t{1} << i) >= mask) return i;
    return 0;
}

} // namespace kx
