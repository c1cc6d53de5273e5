#include "core/Utf16.h"

namespace kx {

namespace {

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

uint32_t decode(const uint8_t* s, int length) {
    static constexpr uint8_t kLeadMask[5] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    uint32_t cp = s[0] & kLeadMask[length];
    for (int i = 1; i < length; ++i) cp = (cp << 6) | (s[i] & 0x3F);
    return cp;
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

} // namespace

int convertUtf8ToUtf16(const uint8_t** source, const uint8_t* sourceEnd, uint16_t** target,
                       uint16_t* targetEnd, int flags) {
    const uint8_t* s = *source;
    uint16_t* t = *target;
    int result = kConversionOk;
    while (s < sourceEnd) {
        const int length = sequenceLength(*s);
        const long available = sourceEnd - s;
        uint32_t cp = 0;
        if (length == 0 || (available >= length && !legalSequence(s, length)) ||
            (available < length && !legalPrefix(s, static_cast<int>(available), length))) {
            if (flags == kStrictConversion) {
                result = kSourceIllegal;
                break;
            }
            cp = 0xFFFD;
            if (t >= targetEnd) {
                result = kTargetExhausted;
                break;
            }
            *t++ = static_cast<uint16_t>(cp);
            ++s;
            continue;
        }
        if (available < length) {
            result = kSourceExhausted;
            break;
        }
        cp = decode(s, length);
        if (cp <= 0xFFFF) {
            if (t >= targetEnd) {
                result = kTargetExhausted;
                break;
            }
            *t++ = static_cast<uint16_t>(cp);
        } else {
            if (targetEnd - t < 2) {
                result = kTargetExhausted;
                break;
            }
            cp -= 0x10000;
            *t++ = static_cast<uint16_t>(0xD800 + (cp >> 10));
            *t++ = static_cast<uint16_t>(0xDC00 + (cp & 0x3FF));
        }
        s += length;
    }
    *source = s;
    *target = t;
    return result;
}

} // namespace kx
