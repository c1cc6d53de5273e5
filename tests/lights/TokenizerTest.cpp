// The lexer's token streams over strings and streams, and the number
// readers the profile reader relies on.
#include "lights/Tokenizer.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using Tokens = std::vector<std::pair<int32_t, std::string>>;

// The loop ends when nextToken() returns false, but that failing call still fills the token. The
// push after the loop records it, so every list ends with the end token {0, ""}, and empty text
// gives that token alone.
template <typename T>
Tokens drain(T& tokenizer) {
    Tokens out;
    Token t;
    while (tokenizer.nextToken(t)) out.emplace_back(t.getType(), t.text());
    out.emplace_back(t.getType(), t.text());
    return out;
}

struct StreamCase {
    std::string text;
    Tokens expected;
};

// Each text goes through both tokenizers against one expected list, so a difference between the
// two readers fails here even if each looks reasonable alone. Runs of one kind form one token,
// except that a tab splits a run of spaces: "   \t x" starts with three tokens.
TEST(TokenizerT, StringAndFileGiveTheSameTokens) {
    const std::vector<StreamCase> cases = {
        {"", {{0, ""}}},
        {"a1", {{65, "a"}, {64, "1"}, {0, ""}}},
        {"12.5", {{64, "12"}, {51, "."}, {64, "5"}, {0, ""}}},
        {"-3", {{45, "-"}, {64, "3"}, {0, ""}}},
        {"E10", {{65, "E"}, {64, "10"}, {0, ""}}},
        {"TILT=NONE", {{65, "TILT"}, {43, "="}, {65, "NONE"}, {0, ""}}},
        {"   \t x", {{32, "   "}, {9, "\t"}, {32, " "}, {65, "x"}, {0, ""}}},
        {"a\r\n*@`|~$^", {{65, "a"}, {13, "\r"}, {10, "\n"}, {46, "*"}, {57, "@"}, {57, "`"}, {60, "|"},
                         {61, "~"}, {63, "$"}, {68, "^"}, {0, ""}}},
        {"\x01\x0b\xc4\xf6\x80", {{1, "\x01"}, {11, "\x0b"}, {65, "\xc4\xf6"}, {68, "\x80"}, {0, ""}}},
    };
    for (const StreamCase& c : cases) {
        StringTokenizer fromString(c.text.c_str());
        EXPECT_EQ(drain(fromString), c.expected) << c.text;
        std::istringstream stream(c.text);
        FileTokenizer fromFile(&stream);
        EXPECT_EQ(drain(fromFile), c.expected) << c.text;
    }
}

TEST(TokenizerT, EndRepeatsAndRunsLongerThanTheTextSplit) {
    StringTokenizer done("x");
    Token t;
    EXPECT_TRUE(done.nextToken(t));
    // Reading on after the end must be harmless: each further call returns false again and sets
    // the end type anew.
    for (int k = 0; k < 3; ++k) {
        EXPECT_FALSE(done.nextToken(t));
        EXPECT_EQ(t.getType(), TOKEN_TYPE_END_OF_FILE);
    }
    // 2500 digits: tokens of 999, 999 and 502, all NUMBER.
    const std::string digits(2500, '7');
    StringTokenizer fromString(digits.c_str());
    std::istringstream stream(digits);
    FileTokenizer fromFile(&stream);
    for (Tokens tokens : {drain(fromString), drain(fromFile)}) {
        // Three pieces plus the end token: 999 + 999 + 502 = 2500, so no digit is lost or read
        // twice at a split.
        ASSERT_EQ(tokens.size(), 4u);
        EXPECT_EQ(tokens[0].second.size(), 999u);
        EXPECT_EQ(tokens[1].second.size(), 999u);
        EXPECT_EQ(tokens[2].second.size(), 502u);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(tokens[static_cast<size_t>(k)].first, TOKEN_TYPE_NUMBER);
    }
}

TEST(TokenizerT, TokensCompareByTypeLengthAndText) {
    StringTokenizer s("IESNA:LM ab ab");
    Token a, b;
    EXPECT_TRUE(s.nextTokenIs(a, "IESNA"));
    EXPECT_FALSE(s.nextTokenIs(a, "LM")); // the colon comes first
    ASSERT_TRUE(s.skipToWord(a));
    EXPECT_TRUE(a == "LM");
    ASSERT_TRUE(s.skipToWord(a));
    ASSERT_TRUE(s.skipToWord(b));
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(a != "AB");
    // copyString() is given no buffer size, so the buffer must hold the longest token and its
    // terminating zero.
    char copy[Token::kMaxLength + 1];
    a.copyString(copy);
    EXPECT_STREQ(copy, "ab");
}

struct FloatCase {
    const char* text;
    std::vector<float> values; // what successive reads give until false
};

TEST(TokenizerT, ReadFloatTakesSignsFractionsAndExponents) {
    const std::vector<FloatCase> cases = {
        {"  -12.25 ", {-12.25f}},
        {".5", {0.5f}},
        {"-.5", {-0.5f}},
        {"7. 8", {7.0f, 8.0f}},
        {"abc", {}},
        // Exponents are part of the number.
        {"1.5E-03 2", {1.5e-3f, 2.0f}},
        {"2e+2 1E2 3e4", {200.0f, 100.0f, 3e4f}},
        {"-4.0e-1", {-0.4f}},
        // An E without digits after it ends the number.
        {"5E x 6", {5.0f, 6.0f}},
        // The token that ends a number is the next read's: its sign counts.
        {"1.5-2", {1.5f, -2.0f}},
        {"-1-2 3.-4 .5-.25", {-1.0f, -2.0f, 3.0f, -4.0f, 0.5f, -0.25f}},
        {"2e2-1", {200.0f, -1.0f}},
    };
    for (const FloatCase& c : cases) {
        StringTokenizer s(c.text);
        std::vector<float> got;
        // 99 is a marker that no case contains. A failed read must leave value untouched, so it
        // ends as the last number read, or still 99 for "abc".
        float value = 99.0f;
        while (s.readFloat(value)) got.push_back(value);
        EXPECT_EQ(value, got.empty() ? 99.0f : got.back()) << c.text;
        // This must be an assertion that stops the test, as the loop below indexes both lists by
        // got's size.
        ASSERT_EQ(got.size(), c.values.size()) << c.text;
        for (size_t k = 0; k < got.size(); ++k) EXPECT_FLOAT_EQ(got[k], c.values[k]) << c.text;
    }
    // A stream reads the same, and the kept token is not lost to a word read.
    std::istringstream stream("1.5-2 TILT");
    FileTokenizer f(&stream);
    float a = 0.0f;
    float b = 0.0f;
    Token t;
    // && reads a first. The minus ends 1.5 and is kept for the second read, which gives -2; TILT
    // must then still be found.
    ASSERT_TRUE(f.readFloat(a) && f.readFloat(b));
    EXPECT_FLOAT_EQ(a, 1.5f);
    EXPECT_FLOAT_EQ(b, -2.0f);
    EXPECT_TRUE(f.findWord(t, "TILT"));
}

// In "- x 4" the minus survives the word and gives -4. In "1.5" the dot only separates, giving 1
// and then 5. Values beyond 32 bits stop at the nearest limit instead of wrapping.
TEST(TokenizerT, ReadIntKeepsTheSignAcrossOtherTokensAndSaturates) {
    const std::vector<std::pair<const char*, std::vector<int32_t>>> cases = {
        {"- x 4", {-4}},
        {"1.5", {1, 5}},
        {"99999999999 -99999999999", {INT32_MAX, INT32_MIN}},
        {"none", {}},
    };
    for (const auto& [text, values] : cases) {
        StringTokenizer s(text);
        std::vector<int32_t> got;
        int32_t value = 0;
        while (s.readInt(value)) got.push_back(value);
        EXPECT_EQ(got, values) << text;
    }
    StringTokenizer words("a b TILT c 3");
    Token t;
    EXPECT_TRUE(words.findWord(t, "TILT"));
    EXPECT_TRUE(words.skipToNumber(t));
    EXPECT_TRUE(t == "3");
    // The search only moves forward. TILT was already consumed and nothing follows the 3, so it
    // runs to the end and fails.
    EXPECT_FALSE(words.findWord(t, "TILT"));
}

} // namespace
