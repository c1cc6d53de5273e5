// A small lexer over a string or an open input stream, and the number and
// word readers the light-profile reader is written in. Digits form NUMBER
// tokens, letters WORD tokens, runs of spaces SPACE tokens; every other
// character is a token of its own. Signs, points and exponents are put
// together into numbers by readInt and readFloat.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

enum TokenType : int32_t {
    TOKEN_TYPE_END_OF_FILE = 0,
    TOKEN_TYPE_HORIZONTAL_TAB = 9,
    TOKEN_TYPE_NEW_LINE = 10,
    TOKEN_TYPE_CARRIAGE_RETURN = 13,
    TOKEN_TYPE_SPACE = 32,
    TOKEN_TYPE_EXCLAMATION_MARK = 33,
    TOKEN_TYPE_QUOTATION_MARK = 34,
    TOKEN_TYPE_NUMBER_SIGN = 35,
    TOKEN_TYPE_PARANTHESIS_FORWARD = 36,
    TOKEN_TYPE_PARANTHESIS_BACKWARD = 37,
    TOKEN_TYPE_CLAMMER_FORWARD = 38,
    TOKEN_TYPE_CLAMMER_BACKWARD = 39,
    TOKEN_TYPE_SET_FORWARD = 40,
    TOKEN_TYPE_SET_BACKWARD = 41,
    TOKEN_TYPE_PERCENTAGE_SIGN = 42,
    TOKEN_TYPE_EQUAL_SIGN = 43,
    TOKEN_TYPE_PLUS_SIGN = 44,
    TOKEN_TYPE_MINUS_SIGN = 45,
    TOKEN_TYPE_SLASH = 47,
    TOKEN_TYPE_BACK_SLASH = 48,
    TOKEN_TYPE_LESS_THAN = 49,
    TOKEN_TYPE_LARGER_THAN = 50,
    TOKEN_TYPE_DOT = 51,
    TOKEN_TYPE_QUESTION_MARK = 52,
    TOKEN_TYPE_COLON = 53,
    TOKEN_TYPE_SEMI_COLON = 54,
    TOKEN_TYPE_COMMA = 55,
    TOKEN_TYPE_APOSTROPHE = 56,
    TOKEN_TYPE_AMPERSAND = 58,
    TOKEN_TYPE_UNDERLINE = 59,
    TOKEN_TYPE_NUMBER = 64,
    TOKEN_TYPE_WORD = 65,
    TOKEN_TYPE_UNDEFINED = 67,
};

// One token: its type code, its length and its text (at most 999
// characters; a longer run is split into several tokens of the same type).
class Token {
public:
    static constexpr int32_t kMaxLength = 999;

    Token() { m_string[0] = '\0'; }

    [[nodiscard]] int32_t getType() const { return m_type; }
    [[nodiscard]] int32_t getLength() const { return m_length; }
    [[nodiscard]] const char* text() const { return m_string; }
    // Copies the text with its terminator; `out` holds kMaxLength + 1 chars.
    void copyString(char* out) const;

    // Equal when type, length and text are.
    [[nodiscard]] bool operator==(const Token& other) const;
    [[nodiscard]] bool operator!=(const Token& other) const { return !(*this == other); }
    // Compares the text only, case-sensitive.
    [[nodiscard]] bool operator==(const char* text) const;
    [[nodiscard]] bool operator!=(const char* text) const { return !(*this == text); }

    // Empties the token before it is built again.
    void reset();
    // One classifier step: the caller has put the next character at
    // m_string[pos]. Takes it (pos advances) or leaves it for the next token
    // (pushBack = -1); done once the token is complete.
    void feed(int& pos, bool& done, int& pushBack);
    // Writes the text and the type's name to standard error.
    void dump() const;

    // The slot a source writes the next character into.
    char* slot(int pos) { return &m_string[pos]; }

private:
    int32_t m_type = TOKEN_TYPE_UNDEFINED;
    int32_t m_length = 0;
    char m_string[kMaxLength + 1];
};

// The token stream and the readers over it. No reader reports anything; the
// end of the source is the only failure, given as false.
class Tokenizer {
public:
    // Reads the next token into out (a token a number reader looked at and
    // left comes first); false when it is the end of the source.
    bool nextToken(Token& out);

    // Reads one token; true when its text is exactly `text`.
    bool nextTokenIs(Token& t, const char* text);
    // The next integer: a minus sign anywhere before the digits negates;
    // every other token is skipped. Saturates at the int32 range.
    bool readInt(int32_t& out);
    // The next decimal number: optional minus, digits, optional fraction and
    // optional exponent (E or e, optional sign, digits). The token read
    // after the number to see whether it goes on is kept for the next read,
    // so "1.5-2" gives 1.5, then -2.
    bool readFloat(float& out);
    bool skipToNumber(Token& t);
    bool skipToWord(Token& t);
    // Reads until a WORD whose text is `text`.
    bool findWord(Token& t, const char* text);

protected:
    Tokenizer() = default;
    ~Tokenizer() = default;
    // The next token of the source itself.
    virtual bool readToken(Token& out) = 0;

private:
    // Puts back the one token a reader looked at and did not take.
    void keep(const Token& t);

    Token m_kept;
    bool m_hasKept = false;
};

// Tokens of a copy of a string. After the end it keeps returning the end.
class StringTokenizer final : public Tokenizer {
public:
    explicit StringTokenizer(const char* text) : m_text(text ? text : "") {}

private:
    bool readToken(Token& out) override;

    std::string m_text;
    int32_t m_offset = 0;
};

// Tokens of an open stream, which the caller owns and closes. A stream that
// fails ends the tokens like its end.
class FileTokenizer final : public Tokenizer {
public:
    explicit FileTokenizer(std::istream* input) : m_input(input) {}

private:
    bool readToken(Token& out) override;

    std::istream* m_input;
};
