/*
 * Runs the conversions between UTF-8, UTF-16 and UTF-32 and the two UTF-8 legality checks over
 * tables of small inputs. Each conversion table goes through one runner, which hands the converter
 * raw pointers and then compares the result code, the distance both pointers moved and a guard
 * unit behind the target. The expected counts set the rule that a conversion which stops leaves
 * the source pointer at the start of the sequence it could not finish, with everything before it
 * already written.
 */
#include "core/Utf16.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Both start pointers go in by address because the converter advances them; the end pointers are
// fixed and lie one past the last unit.
template <class S, class T>
using Converter = int (*)(const S**, const S*, T**, T*, int);

template <class S, class T>
struct Case {
    std::vector<S> source;
    // Counted in units of T, not in bytes, so 4 means sixteen bytes for a UTF-32 target.
    size_t targetSize;
    int flags;
    int result;
    size_t consumed; // source units read
    std::vector<T> written;
};

// Runs each case into a target with a guard unit behind its end.
template <class S, class T>
void runCases(Converter<S, T> convert, const std::vector<Case<S, T>>& cases, const char* name) {
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case<S, T>& c = cases[i];
        // The vector is one unit longer than the converter is told, so the guard at index
        // targetSize can be read afterwards without leaving the buffer.
        std::vector<T> target(c.targetSize + 1, T(0x5A));
        const S* src = c.source.data();
        T* dst = target.data();
        const int r = convert(&src, c.source.data() + c.source.size(), &dst, target.data() + c.targetSize, c.flags);
        SCOPED_TRACE(std::string(name) + " case " + std::to_string(i));
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(static_cast<size_t>(src - c.source.data()), c.consumed);
        // The advanced dst marks the end of the output, so this compares both the length and the
        // content of what was written.
        EXPECT_EQ(std::vector<T>(target.data(), dst), c.written);
        EXPECT_EQ(target[c.targetSize], T(0x5A)) << "wrote past the target end";
    }
}

constexpr int S = kx::kStrictConversion;
constexpr int L = kx::kLenientConversion;
using kx::kConversionOk, kx::kSourceExhausted, kx::kTargetExhausted, kx::kSourceIllegal;

TEST(UtfConversion, Utf16ToUtf8) {
    // The pair 0xD83D, 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, hence four bytes.
    // Lenient mode writes U+FFFD, which is EF BF BD, for a lone surrogate and goes on with the
    // next unit.
    runCases<uint16_t, uint8_t>(kx::convertUtf16ToUtf8, {
        {{'a', 0xE9}, 8, S, kConversionOk, 2, {'a', 0xC3, 0xA9}},
        {{0xD83D, 0xDE00}, 8, S, kConversionOk, 2, {0xF0, 0x9F, 0x98, 0x80}},
        {{'a', 0xD83D}, 8, S, kSourceExhausted, 1, {'a'}},          // pair cut by the source end
        {{0xDC00, 'a'}, 8, S, kSourceIllegal, 0, {}},               // lone low surrogate
        {{0xDC00, 'a'}, 8, L, kConversionOk, 2, {0xEF, 0xBF, 0xBD, 'a'}},
        {{0xD800, 'a'}, 8, S, kSourceIllegal, 0, {}},               // high without its low
        {{0xD800, 'a'}, 8, L, kConversionOk, 2, {0xEF, 0xBF, 0xBD, 'a'}},
        {{'a', 0x20AC}, 3, S, kTargetExhausted, 1, {'a'}},          // three bytes do not fit two
    }, "16to8");
}

TEST(UtfConversion, Utf8ToUtf32) {
    // ED A0 80 would decode to 0xD800 and F4 90 80 80 to 0x110000, one past the last code point,
    // so neither is legal.
    runCases<uint8_t, uint32_t>(kx::convertUtf8ToUtf32, {
        {{0xC3, 0xA9}, 4, S, kConversionOk, 2, {0xE9}},
        {{0xF0, 0x9F, 0x98, 0x80}, 4, S, kConversionOk, 4, {0x1F600}},
        {{0xF4, 0x8F, 0xBF, 0xBF}, 4, S, kConversionOk, 4, {0x10FFFF}},
        {{'a', 0xC3}, 4, S, kSourceExhausted, 1, {'a'}},
        {{0xED, 0xA0, 0x80}, 4, S, kSourceIllegal, 0, {}},          // encoded surrogate
        {{'a', 0xED, 0xA0, 0x80}, 4, L, kSourceIllegal, 1, {'a'}},  // illegal UTF-8 stops lenient too
        {{0xF4, 0x90, 0x80, 0x80}, 4, L, kSourceIllegal, 0, {}},
        {{0xE0, 0x80, 0xAF}, 4, S, kSourceIllegal, 0, {}},          // over-long
        {{'a', 'b'}, 1, S, kTargetExhausted, 1, {'a'}},
    }, "8to32");
}

TEST(UtfConversion, Utf32ToUtf8) {
    // 0x7FF is the last code point that fits two bytes. 0x800 needs three, so a target of two
    // stays empty and nothing counts as read.
    runCases<uint32_t, uint8_t>(kx::convertUtf32ToUtf8, {
        {{'a', 0x7FF, 0x1F600}, 8, S, kConversionOk, 3, {'a', 0xDF, 0xBF, 0xF0, 0x9F, 0x98, 0x80}},
        {{0x110000}, 8, S, kSourceIllegal, 0, {}},
        {{0x110000, 'a'}, 8, L, kConversionOk, 2, {0xEF, 0xBF, 0xBD, 'a'}},
        {{'a', 0xD800}, 8, S, kSourceIllegal, 1, {'a'}},
        {{0xD800}, 8, L, kConversionOk, 1, {0xEF, 0xBF, 0xBD}},
        {{0x800}, 2, S, kTargetExhausted, 0, {}},
    }, "32to8");
}

TEST(UtfConversion, Utf16AndUtf32) {
    // A high surrogate at the source end counts as exhausted, since its low half could still
    // follow, while a lone low surrogate is illegal at once.
    runCases<uint16_t, uint32_t>(kx::convertUtf16ToUtf32, {
        {{0xD83D, 0xDE00, 'a'}, 4, S, kConversionOk, 3, {0x1F600, 'a'}},
        {{0xD83D}, 4, S, kSourceExhausted, 0, {}},
        {{0xDE00}, 4, S, kSourceIllegal, 0, {}},
        {{0xDE00}, 4, L, kConversionOk, 1, {0xFFFD}},
        {{'a', 'b'}, 1, S, kTargetExhausted, 1, {'a'}},
    }, "16to32");
    runCases<uint32_t, uint16_t>(kx::convertUtf32ToUtf16, {
        {{0x10000, 0xFFFF}, 4, S, kConversionOk, 2, {0xD800, 0xDC00, 0xFFFF}},
        {{'a', 0x10000}, 2, S, kTargetExhausted, 1, {'a'}},        // a pair never splits
        {{0xDFFF}, 4, S, kSourceIllegal, 0, {}},
        {{0x110000}, 4, L, kConversionOk, 1, {0xFFFD}},
    }, "32to16");
}

TEST(UtfConversion, Utf8LegalityTests) {
    struct Legality {
        std::vector<uint8_t> bytes;
        bool legal; // as one sequence of all its bytes
    };
    const std::vector<Legality> cases = {
        {{'a'}, true},
        {{0xC3, 0xA9}, true},
        {{0xE2, 0x82, 0xAC}, true},
        {{0xF0, 0x90, 0x80, 0x80}, true},
        {{0x80}, false},                   // continuation as lead
        {{0xC1, 0xBF}, false},             // over-long
        {{0xC3, 0x28}, false},             // bad continuation
        {{0xE0, 0x9F, 0x80}, false},
        {{0xED, 0xA0, 0x80}, false},
        {{0xF0, 0x8F, 0x80, 0x80}, false},
        {{0xF4, 0x90, 0x80, 0x80}, false},
        {{0xF5, 0x80, 0x80, 0x80}, false},
        {{'a', 0x80}, false},              // the lead must start a sequence of that length
    };
    for (const Legality& c : cases) {
        const uint8_t* p = c.bytes.data();
        EXPECT_EQ(kx::isLegalUtf8(p, static_cast<int>(c.bytes.size())), c.legal) << int(p[0]);
        // The sequence form takes its length from the lead byte, so for {'a', 0x80} it would look
        // at 'a' alone and accept it, unlike isLegalUtf8, which judges both bytes as one sequence.
        if (c.bytes.size() > 1 && p[0] != 'a') {
            EXPECT_EQ(kx::isLegalUtf8Sequence(p, p + c.bytes.size()), c.legal) << int(p[0]);
        }
    }
    // 0xE2 announces three bytes, but the end pointer allows only two, then one.
    const uint8_t cut[] = {0xE2, 0x82};
    EXPECT_FALSE(kx::isLegalUtf8Sequence(cut, cut + 2));
    EXPECT_FALSE(kx::isLegalUtf8Sequence(cut, cut + 1));
    const uint8_t ascii[] = {'a', 0xFF};
    EXPECT_TRUE(kx::isLegalUtf8Sequence(ascii, ascii + 2)); // only the first sequence counts
}

} // namespace
