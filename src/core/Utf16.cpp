#include "core/Utf16.h"

namespace kx {

namespace {

constexpr uint32_t kReplacementCharacter = 0xFFFD;

bool isSurrogate(uint32_t cp) { return cp >= 0xD800 && cp <= 0xDFFF; }

// Length of the sequence a lead byte starts, 0 for an illegal lead.
int sequenceLength(uint8_t lead) {
    if (lead < 0x80) return 1;
    if (lead < 0xC2) return 0; // continuation bytes and over-long 2-byte leads
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    if (lead <= 0xF4) return 4;
    return 0;
}

// Checks continuation bytes and the second-byte ranges that exclude
// over-long forms, surrogates and code points above 0x10FFFF.
bool legalSequence(const uint8_t* s, int length) {
    for (int i = 1; i < length; ++i)
        if (s[i] < 0x80 || s[i] > 0xBF) return false;
    if (length < 3) return true;
    const uint8_t lead = s[0], second = s[1];
    switch (lead) {
    case 0xE0: return second >= 0xA0;
    case 0xED: return second <= 0x9F;
    case 0xF0: return second >= 0x90;
    case 0xF4: return second <= 0x8F;
    default: return true;
    }
}

// Whether an incomplete tail could still become a legal sequence, so that a
// truncated source is told apart from an illegal one.
bool legalPrefix(const uint8_t* s, int available, int length) {
    uint8_t tmp[4] = {s[0], 0x80, 0x80, 0x80};
    for (int i = 1; i < available; ++i) tmp[i] = s[i];
    // Fill the missing bytes with the smallest continuation that the lead allows.
    if (length >= 3 && available < 2) {
        if (s[0] == 0xE0) tmp[1] = 0xA0;
        if (s[0] == 0xF0) tmp[1] = 0x90;
    }
    return legalSequence(tmp, length);
}

// Each decoder reads one code point at `s` and moves `s` past it, or leaves
// `s` alone and returns why it could not.

int decodeUtf8(const uint8_t*& s, const uint8_t* end, uint32_t& cp) {
    const int length = sequenceLength(*s);
    const long available = end - s;
    if (length == 0) return kSourceIllegal;
    if (available < length)
        return legalPrefix(s, static_cast<int>(available), length) ? kSourceExhausted : kSourceIllegal;
    if (!legalSequence(s, length)) return kSourceIllegal;
    static constexpr uint8_t kLeadMask[5] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    cp = s[0] & kLeadMask[length];
    for (int i = 1; i < length; ++i) cp = (cp << 6) | (s[i] & 0x3F);
    s += length;
    return kConversionOk;
}

// An unpaired surrogate comes back as itself for the caller's check.
int decodeUtf16(const uint16_t*& s, const uint16_t* end, uint32_t& cp) {
    cp = s[0];
    if (cp >= 0xD800 && cp <= 0xDBFF) {
        if (end - s < 2) return kSourceExhausted;
        const uint32_t low = s[1];
        if (low >= 0xDC00 && low <= 0xDFFF) {
            cp = ((cp - 0xD800) << 10) + (low - 0xDC00) + 0x10000;
            s += 2;
            return kConversionOk;
        }
    }
    ++s;
    return kConversionOk;
}

int decodeUtf32(const uint32_t*& s, const uint32_t*, uint32_t& cp) {
    cp = *s++;
    return kConversionOk;
}

// Each encoder writes a legal code point, or returns false when it does not fit.

bool encodeUtf8(uint32_t cp, uint8_t*& t, uint8_t* end) {
    const int length = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    if (end - t < length) return false;
    static constexpr uint8_t kLeadMark[5] = {0, 0x00, 0xC0, 0xE0, 0xF0};
    for (int i = length - 1; i > 0; --i) {
        t[i] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
        cp >>= 6;
    }
    t[0] = static_cast<uint8_t>(kLeadMark[length] | cp);
    t += length;
    return true;
}

bool encodeUtf16(uint32_t cp, uint16_t*& t, uint16_t* end) {
    if (cp <= 0xFFFF) {
        if (t >= end) return false;
        *t++ = static_cast<uint16_t>(cp);
        return true;
    }
    if (end - t < 2) return false;
    cp -= 0x10000;
    *t++ = static_cast<uint16_t>(0xD800 + (cp >> 10));
    *t++ = static_cast<uint16_t>(0xDC00 + (cp & 0x3FF));
    return true;
}

bool encodeUtf32(uint32_t cp, uint32_t*& t, uint32_t* end) {
    if (t >= end) return false;
    *t++ = cp;
    return true;
}

template <class Source, class Target, class Decode, class Encode>
int convert(const Source** source, const Source* sourceEnd, Target** target, Target* targetEnd, int flags,
            Decode decode, Encode encode) {
    const Source* s = *source;
    Target* t = *target;
    int result = kConversionOk;
    while (s < sourceEnd) {
        const Source* next = s;
        uint32_t cp = 0;
        result = decode(next, sourceEnd, cp);
        if (result != kConversionOk) break;
        if (isSurrogate(cp) || cp > 0x10FFFF) {
            if (flags == kStrictConversion) {
                result = kSourceIllegal;
                break;
            }
            cp = kReplacementCharacter;
        }
        if (!encode(cp, t, targetEnd)) {
            result = kTargetExhausted;
            break;
        }
        s = next;
    }
    *source = s;
    *target = t;
    return result;
}

} // namespace

int convertUtf8ToUtf16(const uint8_t** source, const uint8_t* sourceEnd, uint16_t** target,
                       uint16_t* targetEnd, int flags) {
    return convert(source, sourceEnd, target, targetEnd, flags, decodeUtf8, encodeUtf16);
}

int convertUtf16ToUtf8(const uint16_t** source, const uint16_t* sourceEnd, uint8_t** target,
                       uint8_t* targetEnd, int flags) {
    return convert(source, sourceEnd, target, targetEnd, flags, decodeUtf16, encodeUtf8);
}

int convertUtf8ToUtf32(const uint8_t** source, const uint8_t* sourceEnd, uint32_t** target,
                       uint32_t* targetEnd, int flags) {
    return convert(source, sourceEnd, target, targetEnd, flags, decodeUtf8, encodeUtf32);
}

int convertUtf32ToUtf8(const uint32_t** source, const uint32_t* sourceEnd, uint8_t** target,
                       uint8_t* targetEnd, int flags) {
    return convert(source, sourceEnd, target, targetEnd, flags, decodeUtf32, encodeUtf8);
}

int convertUtf16ToUtf32(const uint16_t** source, const uint16_t* sourceEnd, uint32_t** target,
                        uint32_t* targetEnd, int flags) {
    return convert(source, sourceEnd, target, targetEnd, flags, decodeUtf16, encodeUtf32);
}

int convertUtf32ToUtf16(const uint32_t** source, const uint32_t* sourceEnd, uint16_t** target,
                        uint16_t* targetEnd, int flags) {
    return convert(source, sourceEnd, target, targetEnd, flags, decodeUtf32, encodeUtf16);
}

bool isLegalUtf8(const uint8_t* sequence, int length) {
    return length >= 1 && length <= 4 && sequenceLength(sequence[0]) == length && legalSequence(sequence, length);
}

bool isLegalUtf8Sequence(const uint8_t* source, const uint8_t* sourceEnd) {
    if (source >= sourceEnd) return false;
    const int length = sequenceLength(*source);
    return length != 0 && sourceEnd - source >= length && legalSequence(source, length);
}

} // namespace kx
