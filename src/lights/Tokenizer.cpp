/*
 * Characters become tokens here, and tokens become numbers and words. A source's readToken resets
 * a token, then puts one character at a time into its slot and calls feed until feed reports the
 * token done; a character that feed refuses starts the next token. The readers draw their tokens
 * through nextToken, which hands out the one kept token before it asks the source again. Tokens
 * that a reader skips are consumed, so the order of the calls decides what each one sees.
 */
#include "lights/Tokenizer.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <istream>

namespace {

// What kind of run a character extends; 0 for none.
int32_t runType(unsigned char c) {
    if (c == ' ') return TOKEN_TYPE_SPACE;
    if (c >= '0' && c <= '9') return TOKEN_TYPE_NUMBER;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return TOKEN_TYPE_WORD;
    // The Latin-1 letters the stored files use.
    if (c == 0xC4 || c == 0xC5 || c == 0xD6 || c == 0xE4 || c == 0xE5 || c == 0xF6) return TOKEN_TYPE_WORD;
    // In feed, 0 sends the character to singleType when it would start a token, and ends the run
    // when one is under way.
    return 0;
}

// The code of a single-character token.
int32_t singleType(unsigned char c) {
    switch (c) {
    // Sources feed a zero at their end, so the end arrives as an ordinary single-character token.
    case 0: return TOKEN_TYPE_END_OF_FILE;
    case '!': return 33;
    case '"': return 34;
    case '#': return 35;
    case '(': return 36;
    case ')': return 37;
    case '[': return 38;
    case ']': return 39;
    case '{': return 40;
    case '}': return 41;
    case '%': return 42;
    case '=': return 43;
    case '+': return 44;
    case '-': return 45;
    case '*': return 46;
    case '/': return 47;
    case '\\': return 48;
    case '<': return 49;
    case '>': return 50;
    case '.': return 51;
    case '?': return 52;
    case ':': return 53;
    case ';': return 54;
    case ',': return 55;
    case '\'': return 56;
    case '@':
    case '`': return 57;
    case '&': return 58;
    case '_': return 59;
    case '|': return 60;
    case '~': return 61;
    case '$': return 63;
    default: break;
    }
    if (c < 32) return c; // tab, new line, carriage return and the other controls
    // Whatever is left, such as '^' or a high byte that runType does not list, shares one code.
    return 68;
}

// Null for a code without a case, such as 46 or 68; dump tests for that.
const char* typeName(int32_t type) {
    switch (type) {
    case 0: return "TOKEN_TYPE_END_OF_FILE";
    case 9: return "TOKEN_TYPE_HORIZONTAL_TAB";
    case 10: return "TOKEN_TYPE_NEW_LINE";
    case 13: return "TOKEN_TYPE_CARRIAGE_RETURN";
    case 32: return "TOKEN_TYPE_SPACE";
    case 33: return "TOKEN_TYPE_EXCLAMATION_MARK";
    case 34: return "TOKEN_TYPE_QUOTATION_MARK";
    case 35: return "TOKEN_TYPE_NUMBER_SIGN";
    case 36: return "TOKEN_TYPE_PARANTHESIS_FORWARD";
    case 37: return "TOKEN_TYPE_PARANTHESIS_BACKWARD";
    case 38: return "TOKEN_TYPE_CLAMMER_FORWARD";
    case 39: return "TOKEN_TYPE_CLAMMER_BACKWARD";
    case 40: return "TOKEN_TYPE_SET_FORWARD";
    case 41: return "TOKEN_TYPE_SET_BACKWARD";
    case 42: return "TOKEN_TYPE_PERCENTAGE_SIGN";
    case 43: return "TOKEN_TYPE_EQUAL_SIGN";
    case 44: return "TOKEN_TYPE_PLUS_SIGN";
    case 45: return "TOKEN_TYPE_MINUS_SIGN";
    case 47: return "TOKEN_TYPE_SLASH";
    case 48: return "TOKEN_TYPE_BACK_SLASH";
    case 49: return "TOKEN_TYPE_LESS_THAN";
    case 50: return "TOKEN_TYPE_LARGER_THAN";
    case 51: return "TOKEN_TYPE_DOT";
    case 52: return "TOKEN_TYPE_QUESTION_MARK";
    case 53: return "TOKEN_TYPE_COLON";
    case 54: return "TOKEN_TYPE_SEMI_COLON";
    case 55: return "TOKEN_TYPE_COMMA";
    case 56: return "TOKEN_TYPE_APOSTROPHE";
    case 58: return "TOKEN_TYPE_AMPERSAND";
    case 59: return "TOKEN_TYPE_UNDERLINE";
    case 64: return "TOKEN_TYPE_NUMBER";
    case 65: return "TOKEN_TYPE_WORD";
    case 67: return "TOKEN_TYPE_UNDEFINED";
    default: return nullptr;
    }
}

} // namespace

// The extra byte is the terminator, which feed keeps at m_string[m_length].
void Token::copyString(char* out) const { std::memcpy(out, m_string, static_cast<size_t>(m_length) + 1); }

bool Token::operator==(const Token& other) const {
    return m_type == other.m_type && m_length == other.m_length && std::strcmp(m_string, other.m_string) == 0;
}

bool Token::operator==(const char* text) const { return text && std::strcmp(m_string, text) == 0; }

void Token::reset() {
    // UNDEFINED tells feed that no character has been taken yet, so the next one may start any
    // kind of token.
    m_type = TOKEN_TYPE_UNDEFINED;
    m_length = 0;
    m_string[0] = '\0';
}

void Token::feed(int& pos, bool& done, int& pushBack) {
    // Unsigned, because a signed char would turn 0xC4 negative: runType would miss the letter and
    // singleType would take it for a control character.
    const auto c = static_cast<unsigned char>(m_string[pos]);
    const int32_t run = runType(c);
    pushBack = 0;
    done = false;
    // A run stops at the text's room; the rest becomes the next token.
    if (run && (m_type == TOKEN_TYPE_UNDEFINED || m_type == run) && pos < kMaxLength) {
        // The first character fixes the type and later ones must match it, so "ab12" gives WORD
        // "ab", then NUMBER "12".
        m_type = run;
        m_string[++pos] = '\0';
        m_length = pos;
        return;
    }
    if (!run && m_type == TOKEN_TYPE_UNDEFINED) {
        m_type = singleType(c);
        m_string[++pos] = '\0';
        m_length = pos;
        done = true;
        return;
    }
    // Reached by a character of another kind or by a full token. The terminator overwrites the
    // refused character in the slot, at index 999 at most, the last of the array. A token holds at
    // least one character by then, so each call of readToken moves forward.
    pushBack = -1;
    m_string[pos] = '\0';
    m_length = pos;
    done = true;
}

void Token::dump() const {
    std::fprintf(stderr, "m_string = %s\n", m_string);
    for (int32_t i = 0; i < m_length; ++i) std::fprintf(stderr, "%c", m_string[i]);
    if (const char* name = typeName(m_type))
        std::fprintf(stderr, "m_type   = %s\n", name);
    else
        std::fprintf(stderr, "ERROR: unknown token type.\n");
}

// The kept token is handed out once, then reading goes on at the source.
bool Tokenizer::nextToken(Token& out) {
    if (!m_hasKept) return readToken(out);
    out = m_kept;
    m_hasKept = false;
    return out.getType() != TOKEN_TYPE_END_OF_FILE;
}

// There is room for one token only. readFloat has already drawn past any earlier kept token when
// it calls this, so none is overwritten.
void Tokenizer::keep(const Token& t) {
    m_kept = t;
    m_hasKept = true;
}

// The token is consumed even when it differs, and a space counts as a token: " A" does not match
// "A" on the first call.
bool Tokenizer::nextTokenIs(Token& t, const char* text) { return nextToken(t) && t == text; }

// Only the digits are taken: on "1.5" the first call gives 1 and the next skips the point and
// gives 5.
bool Tokenizer::readInt(int32_t& out) {
    Token t;
    bool negative = false;
    while (nextToken(t)) {
        // The sign stays set across skipped tokens, so "- x 7" gives -7.
        if (t.getType() == TOKEN_TYPE_MINUS_SIGN) negative = true;
        if (t.getType() != TOKEN_TYPE_NUMBER) continue;
        errno = 0;
        // Digits too many for a long long give LLONG_MAX, which can be negated without overflow;
        // the clamps then bring it into range, so -3000000000 becomes -2147483648.
        long long value = std::strtoll(t.text(), nullptr, 10);
        if (negative) value = -value;
        if (value > INT32_MAX) value = INT32_MAX;
        if (value < INT32_MIN) value = INT32_MIN;
        out = static_cast<int32_t>(value);
        return true;
    }
    return false;
}

// Collects the pieces of one number into text for strtod. For "-.5e-3" the minus sets negative,
// the point starts the text, which grows to ".5e-3", and the result is -0.0005.
bool Tokenizer::readFloat(float& out) {
    Token t;
    bool negative = false;
    while (nextToken(t)) {
        if (t.getType() == TOKEN_TYPE_MINUS_SIGN) negative = true;
        if (t.getType() != TOKEN_TYPE_NUMBER && t.getType() != TOKEN_TYPE_DOT) continue;
        std::string text;
        // Once false, t is the end token: no later piece is tried and nothing is kept.
        bool more = true; // t holds a token not yet looked at
        if (t.getType() == TOKEN_TYPE_NUMBER) {
            text = t.text();
            more = nextToken(t);
            if (more && t.getType() == TOKEN_TYPE_DOT) {
                text += '.';
                more = nextToken(t);
                if (more && t.getType() == TOKEN_TYPE_NUMBER) {
                    text += t.text();
                    more = nextToken(t);
                }
            }
        } else {
            text = ".";
            more = nextToken(t);
            if (more && t.getType() == TOKEN_TYPE_NUMBER) {
                text += t.text();
                more = nextToken(t);
            }
        }
        // An exponent: WORD E or e, an optional sign, digits. Without the
        // digits the exponent is dropped (its tokens are consumed).
        if (more && (t == "E" || t == "e")) {
            std::string exponent = "e";
            more = nextToken(t);
            if (more && (t.getType() == TOKEN_TYPE_MINUS_SIGN || t.getType() == TOKEN_TYPE_PLUS_SIGN)) {
                exponent += t.text();
                more = nextToken(t);
            }
            if (more && t.getType() == TOKEN_TYPE_NUMBER) {
                text += exponent + t.text();
                more = nextToken(t);
            }
        }
        // The token that ends the number may start the next one ("1.5-2").
        if (more) keep(t);
        if (text == ".") text = "0"; // a lone point reads as zero
        const float value = static_cast<float>(std::strtod(text.c_str(), nullptr));
        out = negative ? -value : value;
        return true;
    }
    return false;
}

// The number is left in t and is gone from the stream, so a following readInt gives the one after
// it.
bool Tokenizer::skipToNumber(Token& t) {
    while (nextToken(t))
        if (t.getType() == TOKEN_TYPE_NUMBER) return true;
    return false;
}

bool Tokenizer::skipToWord(Token& t) {
    while (nextToken(t))
        if (t.getType() == TOKEN_TYPE_WORD) return true;
    return false;
}

// Compares whole WORD tokens, so a text with a digit or an underscore in it can never match.
bool Tokenizer::findWord(Token& t, const char* text) {
    while (nextToken(t))
        if (t.getType() == TOKEN_TYPE_WORD && t == text) return true;
    return false;
}

bool StringTokenizer::readToken(Token& out) {
    out.reset();
    int pos = 0;
    bool done = false;
    int pushBack = 0;
    const auto size = static_cast<int32_t>(m_text.size());
    while (!done) {
        // The offset stands still while the token grows; pos alone counts the characters taken.
        const int32_t at = m_offset + pos;
        *out.slot(pos) = at < size ? m_text[static_cast<size_t>(at)] : '\0';
        out.feed(pos, done, pushBack);
    }
    // The terminator is returned again and again: the offset stays on it.
    if (out.getType() != TOKEN_TYPE_END_OF_FILE) m_offset += out.getLength();
    // A refused character is not part of the length, so it is read again: "12.5" moves the offset
    // by 2, to the point.
    return out.getType() != TOKEN_TYPE_END_OF_FILE;
}

bool FileTokenizer::readToken(Token& out) {
    out.reset();
    int pos = 0;
    bool done = false;
    int pushBack = 0;
    while (!done) {
        // Peeking leaves a character that does not fit in the stream for
        // the next token; the end or a failed stream feeds the zero.
        const int c = m_input && m_input->good() ? m_input->peek() : std::char_traits<char>::eof();
        // When the stream ends inside a run, the zero fed below closes that token, and the end
        // token comes with the next call.
        const bool atEnd = c == std::char_traits<char>::eof();
        if (atEnd && pos == 0) {
            *out.slot(0) = '\0';
            out.feed(pos, done, pushBack);
            break;
        }
        *out.slot(pos) = atEnd ? '\0' : static_cast<char>(c);
        out.feed(pos, done, pushBack);
        // The character leaves the stream only after feed has taken it.
        if (!atEnd && pushBack == 0) m_input->get();
    }
    return out.getType() != TOKEN_TYPE_END_OF_FILE;
}
