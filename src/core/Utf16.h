// Conversions between UTF-8, UTF-16 and UTF-32 with the legality rules of
// the Unicode reference converter, over one UTF-8 decoder.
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

// Each converts [*source, sourceEnd) into [*target, targetEnd). On return
// both cursors point just past what was converted: a sequence that ran past
// the source end, did not fit the target or was illegal is left unread.
// An illegal UTF-8 sequence stops every conversion. A surrogate code point
// (unpaired in UTF-16, or any in UTF-32) or one above U+10FFFF stops a
// strict conversion and becomes U+FFFD in a lenient one.
int convertUtf8ToUtf16(const uint8_t** source, const uint8_t* sourceEnd, uint16_t** target,
                       uint16_t* targetEnd, int flags);
int convertUtf16ToUtf8(const uint16_t** source, const uint16_t* sourceEnd, uint8_t** target,
                       uint8_t* targetEnd, int flags);
int convertUtf8ToUtf32(const uint8_t** source, const uint8_t* sourceEnd, uint32_t** target,
                       uint32_t* targetEnd, int flags);
int convertUtf32ToUtf8(const uint32_t** source, const uint32_t* sourceEnd, uint8_t** target,
                       uint8_t* targetEnd, int flags);
int convertUtf16ToUtf32(const uint16_t** source, const uint16_t* sourceEnd, uint32_t** target,
                        uint32_t* targetEnd, int flags);
int convertUtf32ToUtf16(const uint32_t** source, const uint32_t* sourceEnd, uint16_t** target,
                        uint16_t* targetEnd, int flags);

// Whether the `length` bytes at `sequence` are exactly one legal UTF-8
// sequence (the lead byte must start a sequence of that length).
bool isLegalUtf8(const uint8_t* sequence, int length);
// Whether the sequence that starts at `source` is legal and ends before
// `sourceEnd`.
bool isLegalUtf8Sequence(const uint8_t* source, const uint8_t* sourceEnd);

} // namespace kx
