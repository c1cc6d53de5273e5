/*
 * Checks text replacement, lower-casing and the conversions between UTF-8, UTF-16 and wide
 * strings. The converter is tested directly for its result codes and for what it wrote before it
 * stopped. WideTextBuffer is then tested from the outside: built from UTF-8 or wide text and read
 * back, where text after a broken sequence or a zero is dropped.
 */
#include "core/StringUtils.h"
#include "core/Utf16.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(StringReplaceAll, ReplacesLeftToRightWithoutRescanningInsertedText) {
    struct Case {
        std::string text, token, replacement, expected;
    };
    // In the second case the inserted text contains the token, so a search that went back over it
    // would never end. "aaaa" holds two separate "aa" and gives "aa"; rescanning would shrink it
    // to "a".
    const std::vector<Case> cases = {
        {"<Scene>_<Scene>", "<Scene>", "a", "a_a"},
        {"$r", "$r", "x$r", "x$r"},
        {"aaaa", "aa", "a", "aa"},
        {"no token here", "%s", "x", "no token here"},
        {"%s.%s", "%s", "", "."},
        {"", "%s", "x", ""},
        {"unchanged", "", "x", "unchanged"},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        kx::stringReplaceAll(text, c.token, c.replacement);
        EXPECT_EQ(text, c.expected) << c.text << " / " << c.token;
    }
}

TEST(ToLowerCase, MapsAsciiLettersOnlyInTheCLocale) {
    EXPECT_EQ(kx::toLowerCase("PNG"), "png");
    EXPECT_EQ(kx::toLowerCase("TIF_x2"), "tif_x2");
    // The first two bytes are one non-ASCII letter in UTF-8; changing either would damage it,
    // while the X after them is still lowered.
    const std::string high = "\xC3\x84X";
    EXPECT_EQ(kx::toLowerCase(high), "\xC3\x84x");
    const std::string original = "ABC";
    (void)kx::toLowerCase(original);
    EXPECT_EQ(original, "ABC");
}

TEST(ConvertUtf8ToUtf16, ReportsEachResultCode) {
    struct Case {
        std::string source;
        size_t targetUnits;
        int result;
        std::vector<uint16_t> units;
    };
    // U+1F600 less 0x10000 is 0xF600: its upper bits 0x3D give 0xD83D, its low ten bits 0x200 give
    // 0xDE00. With room for one unit nothing is written, as a pair is not split. In the last case
    // the second byte already rules the sequence out, so it counts as illegal, not as exhausted.
    const std::vector<Case> cases = {
        {"ab", 4, kx::kConversionOk, {'a', 'b'}},
        {"\xC3\xA9", 4, kx::kConversionOk, {0xE9}},
        {"\xE2\x82\xAC", 4, kx::kConversionOk, {0x20AC}},
        {"\xF0\x9F\x98\x80", 4, kx::kConversionOk, {0xD83D, 0xDE00}},
        {"a\xE2\x82", 4, kx::kSourceExhausted, {'a'}},
        {"ab", 1, kx::kTargetExhausted, {'a'}},
        {"\xF0\x9F\x98\x80", 1, kx::kTargetExhausted, {}},
        {"a\xFF", 4, kx::kSourceIllegal, {'a'}},
        {"\xC0\x80", 4, kx::kSourceIllegal, {}},          // over-long NUL
        {"\xE0\x80\xAF", 4, kx::kSourceIllegal, {}},      // over-long '/'
        {"\xED\xA0\x80", 4, kx::kSourceIllegal, {}},      // surrogate code point
        {"\xF4\x90\x80\x80", 4, kx::kSourceIllegal, {}},  // above U+10FFFF
        {"\xC3\x28", 4, kx::kSourceIllegal, {}},          // bad continuation
        {"\xE0\x80", 4, kx::kSourceIllegal, {}},          // truncated and over-long
    };
    for (const Case& c : cases) {
        // One unit more than the converter is told about; its marker value shows a write past the
        // end.
        std::vector<uint16_t> target(c.targetUnits + 1, 0xBEEF);
        const auto* src = reinterpret_cast<const uint8_t*>(c.source.data());
        uint16_t* dst = target.data();
        const int r = kx::convertUtf8ToUtf16(&src, src + c.source.size(), &dst,
                                             target.data() + c.targetUnits, kx::kStrictConversion);
        EXPECT_EQ(r, c.result) << c.source;
        // The converter moves dst, so the range up to it is exactly what was written, also after
        // an error.
        EXPECT_EQ(std::vector<uint16_t>(target.data(), dst), c.units) << c.source;
        EXPECT_EQ(target[c.targetUnits], 0xBEEF) << "wrote past the target end";
    }
}

TEST(WideTextBuffer, Utf8RoundTripKeepsNonAsciiText) {
    const std::string text = "Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80 end";
    kx::WideTextBuffer buffer(text);
    // The size is the UTF-8 byte count, here 19, though the text needs just 13 UTF-16 units.
    EXPECT_EQ(buffer.size(), static_cast<int32_t>(text.size()));
    EXPECT_EQ(buffer.toUtf8(), text);
}

TEST(WideTextBuffer, IllegalByteEndsTheConvertedText) {
    kx::WideTextBuffer buffer(std::string("ok\xFFrest"));
    EXPECT_EQ(buffer.data()[2], 0);
    EXPECT_EQ(buffer.toUtf8(), "ok");
}

TEST(WideTextBuffer, BrokenSurrogatesAndEmbeddedZeroEndConversion) {
    // Three broken forms: a high surrogate at the end, one followed by an ordinary letter, and a
    // low surrogate with none before it.
    EXPECT_EQ(kx::WideTextBuffer(std::wstring{L'a', L'b', wchar_t(0xD800)}).toUtf8(), "ab");
    EXPECT_EQ(kx::WideTextBuffer(std::wstring{L'a', wchar_t(0xD800), L'b'}).toUtf8(), "a");
    EXPECT_EQ(kx::WideTextBuffer(std::wstring{L'a', wchar_t(0xDC00), L'b'}).toUtf8(), "a");
    const std::wstring withZero{L'a', L'\0', L'b'};
    kx::WideTextBuffer buffer(withZero);
    // The size still counts the zero and the letter behind it; the conversions stop at the zero.
    EXPECT_EQ(buffer.size(), 3);
    EXPECT_EQ(buffer.toWString(), L"a");
    EXPECT_EQ(buffer.toUtf8(), "a");
}

TEST(WideTextBuffer, WideStringRoundTrip) {
    const std::wstring wide = L"caf\u00e9 \U0001F600";
    kx::WideTextBuffer buffer(wide);
    EXPECT_EQ(buffer.toWString(), wide);
    EXPECT_EQ(buffer.toUtf8(), "caf\xC3\xA9 \xF0\x9F\x98\x80");
}

} // namespace
