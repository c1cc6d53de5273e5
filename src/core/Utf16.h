// UTF-8 to UTF-16 conversion with the legality rules of the Unicode
// reference converter.
#pragma once

#include <cstdint>

namespace kx {

enum Utf16ConversionResult : int {
    kConversionOk = 0,
    kSourceExhausted = 1, // an incomplete sequence ends the source
    kTargetExhausted = 2, // the next character does not fit the target
    kSourceIllegal = 3,   // an illegal sequence or code point
};

enum Utf16ConversionFlags : int { kStrictConversion = 0, kLenientConversion = 1 };

// Converts [*source, sourceEnd) into [*target, targetEnd). On return both
// cursors point just past what was converted. Strict mode stops at an
// illegal sequence; lenient mode writes U+FFFD for it and goes on.
int convertUtf8ToUtf16(const uint8_t** source, const uint8_t* sourceEnd, uint16_t** target,
                       uint16_t* targetEnd, int flags);

} // namespace kx
