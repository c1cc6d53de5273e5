/*
 * Turns VEL script text into a tree of nodes stored in a VelProgram. The text is first cut into
 * tokens that keep command words whole; a recursive-descent parser then reads them through a
 * cursor that splits a word into numbers, variables and operators where an expression is expected.
 * Nodes sit in one vector and refer to one another by index, children being added before their
 * parent, so the root block of a finished text comes last. Errors travel up as a VStatus, and a
 * depth count handed on to the parser of backquoted text bounds the recursion.
 */
#include "vel/VelParser.h"

#include "vel/Vel.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <deque>
#include <limits>

namespace vexahost {

VStatus velError(const std::string& text) { return VStatus(VStatus::kFailure, text); }
// The fixed prefix sets a construct that is recognised but left out, such as "while", apart from a
// syntax error.
VStatus unsupportedConstruct(const std::string& what) { return velError("Unsupported VEL construct: " + what); }

namespace {

VStatus unsupported(const std::string& what) { return unsupportedConstruct(what); }

// For strings and backquotes the text is the content without its quotes. A default-constructed
// token has kind kEnd, which Cursor relies on for its end marker.
struct Token {
    enum Kind { kWord, kString, kBackquoted, kSemicolon, kOpenBrace, kCloseBrace, kOpenParen, kCloseParen,
                kComma, kOperator, kEnd };
    Kind kind = kEnd;
    std::string text;
    int line = 0;
};

// Must exclude just the characters that tokenize() handles before it reaches a word. A character
// refused here without a branch there would give an empty word and leave the position unmoved, so
// the loop would not end.
bool isWordChar(char c) {
    return !std::isspace(static_cast<unsigned char>(c)) && c != ';' && c != '{' && c != '}' &&
           c != '(' && c != ')' && c != ',' && c != '"' && c != '`';
}

// Words as commands see them: "box.f[0:3]", "-n", "|a|b" and "$x" stay whole.
VStatus tokenize(const std::string& text, std::vector<Token>& tokens) {
    size_t i = 0;
    int line = 1;
    while (i < text.size()) {
        char c = text[i];
        if (c == '\n') ++line;
        if (std::isspace(static_cast<unsigned char>(c))) { ++i; continue; }
        // A comment is recognised where a token could start, so "a//b" remains one word. The
        // newline is left unread for the outer loop to count.
        if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
            while (i < text.size() && text[i] != '\n') ++i;
            continue;
        }
        if (c == '"' || c == '`') {
            std::string s;
            // A string may run over several lines; the token reports the line of its opening
            // quote.
            int start = line;
            ++i;
            bool closed = false;
            while (i < text.size()) {
                char d = text[i++];
                if (d == '\n') ++line;
                if (d == c) { closed = true; break; }
                // Escapes apply to double quotes alone: \n and \t are translated and any other
                // escaped character stands for itself, so \" does not close the string. Backquoted
                // text keeps its backslashes, because backquote() tokenizes it a second time and
                // they are resolved then.
                if (d == '\\' && c == '"' && i < text.size()) {
                    char e = text[i++];
                    s += e == 'n' ? '\n' : e == 't' ? '\t' : e;
                } else {
                    s += d;
                }
            }
            if (!closed) return velError(std::string("Syntax error: unterminated ") + (c == '"' ? "string" : "backquote"));
            tokens.push_back({c == '"' ? Token::kString : Token::kBackquoted, s, start});
            continue;
        }
        Token::Kind kind = Token::kWord;
        switch (c) {
        case ';': kind = Token::kSemicolon; break;
        case '{': kind = Token::kOpenBrace; break;
        case '}': kind = Token::kCloseBrace; break;
        case '(': kind = Token::kOpenParen; break;
        case ')': kind = Token::kCloseParen; break;
        case ',': kind = Token::kComma; break;
        default: break;
        }
        if (kind != Token::kWord) {
            tokens.push_back({kind, std::string(1, c), line});
            ++i;
            continue;
        }
        // At least one character is taken here, as spaces, quotes and punctuation were dealt with
        // above. The parser counts on that when it tests text[0] of a word for '$'.
        std::string word;
        while (i < text.size() && isWordChar(text[i])) word += text[i++];
        tokens.push_back({Token::kWord, word, line});
    }
    return VStatus::kSuccess;
}

// A word read as part of an expression: numbers, $variables, names and
// operators ("$i<3" is three tokens there).
VStatus splitExpressionWord(const Token& word, std::deque<Token>& out) {
    // The first match wins, so the two-character operators must stay ahead of the single ones: in
    // "$i<=3" the "<=" is found before "<" could match and leave a stray "=".
    static const char* const kOperators[] = {"++", "--", "+=", "-=", "*=", "/=", "==", "!=", "<=", ">=", "&&",
                                             "||", "+", "-", "*", "/", "%", "<", ">", "!", "=", "?", ":", "[", "]"};
    const std::string& w = word.text;
    size_t i = 0;
    auto isName = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    while (i < w.size()) {
        char c = w[i];
        size_t start = i;
        // A sign belongs to the number only straight after 'e' or 'E': "1.5e-3" is one token while
        // "3-1" gives three. Reading w[i - 1] is in range because the first character is a digit
        // or a dot, not a sign. Letters are swallowed too, so "3abc" comes out as one word.
        if (std::isdigit(static_cast<unsigned char>(c)) || (c == '.' && i + 1 < w.size() && std::isdigit(static_cast<unsigned char>(w[i + 1])))) {
            while (i < w.size() && (std::isalnum(static_cast<unsigned char>(w[i])) || w[i] == '.' ||
                                    ((w[i] == '-' || w[i] == '+') && (w[i - 1] == 'e' || w[i - 1] == 'E'))))
                ++i;
            out.push_back({Token::kWord, w.substr(start, i - start), word.line});
            continue;
        }
        if (c == '$') {
            ++i;
            while (i < w.size() && isName(w[i])) ++i;
            out.push_back({Token::kWord, w.substr(start, i - start), word.line});
            continue;
        }
        if (isName(c)) {
            // Names may carry the characters of node and plug names.
            while (i < w.size() && (isName(w[i]) || w[i] == '.' || w[i] == '|' || w[i] == ':')) ++i;
            out.push_back({Token::kWord, w.substr(start, i - start), word.line});
            continue;
        }
        const char* op = nullptr;
        for (const char* o : kOperators) {
            // Near the end of the word compare() sees fewer characters than the operator has and
            // reports a difference, so a final "<" does not match "<=".
            if (w.compare(i, std::char_traits<char>::length(o), o) == 0) { op = o; break; }
        }
        if (!op) return velError("Syntax error near '" + w.substr(i) + "'");
        out.push_back({Token::kOperator, op, word.line});
        i += std::char_traits<char>::length(op);
    }
    return VStatus::kSuccess;
}

// Reads tokens, splitting words into expression tokens on request.
class Cursor {
public:
    // Keeps a reference, so the token vector must outlive the cursor.
    explicit Cursor(const std::vector<Token>& tokens) : m_tokens(tokens) {}
    // Tokens already split off come first, whatever the flag says; the flag matters only when a
    // fresh word is reached. The returned reference points into the cursor or the token vector, so
    // copy what is needed before calling next().
    const Token& peek(bool expression) {
        if (!m_pending.empty()) return m_pending.front();
        if (m_at >= m_tokens.size()) return m_end;
        if (expression && m_tokens[m_at].kind == Token::kWord) {
            m_split = splitExpressionWord(m_tokens[m_at], m_pending);
            // A word that cannot be split looks like the end of the input, but m_at stays on it.
            // Callers that meet kEnd ask splitStatus() for the real reason, and peek(false) still
            // shows the word and its line.
            if (!m_split || m_pending.empty()) {
                m_pending.clear();
                m_end.line = m_tokens[m_at].line;
                return m_end;
            }
            ++m_at;
            return m_pending.front();
        }
        return m_tokens[m_at];
    }
    // The token is copied before the queue is popped, since peek() may have returned a reference
    // to the very element that is removed. If peek() has just split a word, m_at has already moved
    // past it and only the queue shrinks.
    Token next(bool expression) {
        Token t = peek(expression);
        if (!m_pending.empty()) m_pending.pop_front();
        else if (m_at < m_tokens.size()) ++m_at;
        return t;
    }
    // The word ahead as a whole, when nothing of it was split off yet.
    bool wholeWordAhead() const { return m_pending.empty() && m_at < m_tokens.size() && m_tokens[m_at].kind == Token::kWord; }
    // Counts whole tokens from the current one, 0 being the token ahead. Gives null past the end
    // and also while parts of a split word are waiting, because m_at then points behind them.
    const Token* lookahead(size_t k) const { return m_at + k < m_tokens.size() && m_pending.empty() ? &m_tokens[m_at + k] : nullptr; }
    VStatus splitStatus() const { return m_split; }
    bool atEnd() const { return m_pending.empty() && m_at >= m_tokens.size(); }

private:
    const std::vector<Token>& m_tokens;
    size_t m_at = 0;
    std::deque<Token> m_pending;
    Token m_end;
    VStatus m_split;
};

bool isTypeName(const std::string& w) { return isVelTypeName(w); }
bool isArrayType(const std::string& type) { return isVelArrayType(type); }

} // namespace

bool isVelTypeName(const std::string& w) {
    return w == "string" || w == "int" || w == "float" || w == "string[]" || w == "int[]" || w == "float[]";
}

// Drops the fraction, so 2.9 gives 2 and -2.9 gives -2. NaN gives 0 and values out of range are
// clamped: 1e19 becomes 9223372036854774784, which is slightly below the largest long long, and
// -1e19 becomes the smallest one.
long long velWholeNumber(double value) {
    // The largest double below 2^63; converting anything past the range
    // of long long is undefined.
    constexpr double kTop = 9223372036854774784.0;
    if (std::isnan(value)) return 0;
    if (value >= kTop) return static_cast<long long>(kTop);
    if (value <= -9223372036854775808.0) return std::numeric_limits<long long>::min();
    return static_cast<long long>(value);
}

// The size test keeps a bare "[]" from counting as an array type. The parser also applies this to
// parameter names such as "$x[]".
bool isVelArrayType(const std::string& type) { return type.size() > 2 && type.compare(type.size() - 2, 2, "[]") == 0; }

namespace {

// Parsing methods read their construct from m_in and, on success, set out to the index of the
// resulting node; after a failure out must not be used. Passing false to the cursor keeps a word
// whole, as commands need, and passing true splits it for expressions.
class Parser {
public:
    Parser(VelProgram& program, const std::vector<Token>& tokens) : m_program(program), m_in(tokens) {}

    // Reads statements to the end of the tokens and wraps them in one block, which is added even
    // when the text is empty. A '}' at this level has no matching '{', since block() consumes its
    // own.
    VStatus parseAll(int& root) {
        VelNode block;
        block.kind = VelNode::kBlock;
        while (!m_in.atEnd()) {
            if (m_in.peek(false).kind == Token::kCloseBrace) return error("Syntax error near '}'");
            int s = -1;
            VStatus status = statement(s);
            if (!status) return status;
            block.kids.push_back(s);
        }
        root = add(std::move(block));
        return VStatus::kSuccess;
    }
    int line() { return m_in.peek(false).line; }

private:
    // Hands out an index and not a reference, because a later push_back may move the whole vector.
    // Callers fill a node locally and add it when its children are done.
    int add(VelNode node) {
        m_program.nodes.push_back(std::move(node));
        return static_cast<int>(m_program.nodes.size()) - 1;
    }
    VStatus error(const std::string& text) { return velError(text); }

    // Depth of nesting, checked at every statement and expression level.
    struct Level {
        // Counting down in the destructor restores the depth on each return path, errors included.
        explicit Level(int& depth) : m_depth(depth) { ++m_depth; }
        ~Level() { --m_depth; }
        int& m_depth;
    };
    // The limit counts recursion steps, not brackets in the text. One pair of parentheses costs
    // eight: six binary levels, one unary and one for parenthesised(). A depth equal to the limit
    // is still accepted.
    bool tooDeep() const { return m_depth > Vel::kMaxNesting; }
    VStatus deepError() {
        return error("Syntax error: the text is nested more than " + std::to_string(Vel::kMaxNesting) + " levels deep");
    }

    // Looks without consuming: the semicolon is left to endStatement() and the '}' to block().
    bool atStatementEnd(bool expression) {
        const Token& t = m_in.peek(expression);
        return t.kind == Token::kEnd || t.kind == Token::kSemicolon || t.kind == Token::kCloseBrace;
    }
    // The semicolon is optional here, so the last statement before a '}' or the end of the text
    // may go without one.
    void endStatement() {
        if (m_in.peek(false).kind == Token::kSemicolon) m_in.next(false);
    }

    // Picks the construct from the first word; whatever is not a keyword, a declaration or a
    // variable becomes a command. A lone semicolon yields a node of the default kind, so an empty
    // body still has an index.
    VStatus statement(int& out) {
        Level level(m_depth);
        if (tooDeep()) return deepError();
        const Token first = m_in.peek(false);
        VelNode node;
        node.line = first.line;
        if (first.kind == Token::kSemicolon) {
            m_in.next(false);
            out = add(node);
            return VStatus::kSuccess;
        }
        if (first.kind == Token::kOpenBrace) return block(out, "Syntax error: unclosed '{' block");
        if (first.kind != Token::kWord) return error("Syntax error near '" + first.text + "'");
        const std::string& w = first.text;
        if (w == "global" || w == "proc") return procedure(out);
        if (w == "if") return conditional(out);
        if (w == "for") return loop(out);
        // These words are refused by name because they would otherwise reach command(): "while
        // ($x)" would read as a call of a command named "while".
        if (w == "while" || w == "do" || w == "switch" || w == "break" || w == "continue" || w == "catch" ||
            w == "vector" || w == "matrix" || w == "vector[]" || w == "matrix[]")
            return unsupported(w);
        // A type name opens a declaration only when a '$' follows, so a command that shares the
        // name can still be parsed. An empty string as the next token is harmless, as text[0] then
        // reads the terminating null character.
        if (isTypeName(w) && m_in.lookahead(1) && m_in.lookahead(1)->text[0] == '$') {
            VStatus s = declaration(out);
            if (s) endStatement();
            return s;
        }
        if (w[0] == '$' || w.rfind("++", 0) == 0 || w.rfind("--", 0) == 0) {
            VStatus s = assignment(out);
            if (!s) return s;
            // Checked unsplit, so a leftover word is seen as a word even if it could not be split:
            // "$x = 1 2" fails here.
            if (!atStatementEnd(false)) return error("Syntax error after " + m_program.nodes[static_cast<size_t>(out)].text);
            endStatement();
            return s;
        }
        if (w == "return") {
            m_in.next(false);
            node.kind = VelNode::kReturn;
            if (!atStatementEnd(true)) {
                VStatus s = expression(node.a);
                if (!s) return s;
                if (!atStatementEnd(true)) return error("Syntax error after 'return'");
            }
            endStatement();
            out = add(node);
            return VStatus::kSuccess;
        }
        VStatus s = command(out);
        if (s) endStatement();
        return s;
    }

    // Expects the '{' to be ahead and consumes it. The caller supplies the message for a missing
    // '}', so that a procedure can name itself.
    VStatus block(int& out, const char* unclosed) {
        VelNode node;
        node.kind = VelNode::kBlock;
        node.line = m_in.next(false).line;
        while (m_in.peek(false).kind != Token::kCloseBrace) {
            if (m_in.atEnd()) return error(unclosed);
            int s = -1;
            VStatus status = statement(s);
            if (!status) return status;
            node.kids.push_back(s);
        }
        m_in.next(false);
        out = add(std::move(node));
        return VStatus::kSuccess;
    }

    // Accepts "global proc int[] name(string $a, int $b[]) { ... }", with "global" and the return
    // type optional. The node keeps parameter names and types in two parallel lists and its body
    // block in a.
    VStatus procedure(int& out) {
        VelNode node;
        node.kind = VelNode::kProc;
        node.line = line();
        if (m_in.peek(false).text == "global") m_in.next(false);
        if (m_in.peek(false).text != "proc") return error("Syntax error: expected 'proc'");
        m_in.next(false);
        std::vector<std::string> words;
        while (m_in.peek(false).kind == Token::kWord) words.push_back(m_in.next(false).text);
        // One word is the name alone, two are return type and name. "int[]" counts as one, because
        // brackets are word characters to the tokenizer.
        if (words.empty() || words.size() > 2 || m_in.peek(false).kind != Token::kOpenParen)
            return error("Syntax error in procedure definition");
        node.text = words.back();
        if (words.size() == 2) {
            if (!isTypeName(words[0])) return unsupported("procedure type " + words[0]);
            node.type = words[0];
        }
        m_in.next(false);
        while (m_in.peek(false).kind != Token::kCloseParen) {
            if (m_in.atEnd()) return error("Syntax error: unclosed parameter list of " + node.text);
            if (m_in.peek(false).kind == Token::kComma) { m_in.next(false); continue; }
            Token type = m_in.next(false);
            if (type.kind != Token::kWord) return error("Syntax error in parameters of " + node.text);
            if (!isTypeName(type.text)) return unsupported("parameter type " + type.text);
            Token param = m_in.next(false);
            if (param.kind != Token::kWord || param.text[0] != '$') return error("Syntax error in parameters of " + node.text);
            std::string name = param.text, t = type.text;
            // The brackets may stand on the name: "int $b[]" is stored as name "$b" with type
            // "int[]". If the type has them already, they are not added twice.
            if (isArrayType(name)) {
                name.resize(name.size() - 2);
                if (!isArrayType(t)) t += "[]";
            }
            node.names.push_back(name);
            node.types.push_back(t);
        }
        m_in.next(false);
        if (m_in.peek(false).kind != Token::kOpenBrace) return error("Syntax error: " + node.text + " has no body");
        // The temporary message string lives until the call to block() returns, so passing its
        // c_str() is valid.
        VStatus s = block(node.a, ("Syntax error: unclosed body of " + node.text).c_str());
        if (!s) return s;
        out = add(std::move(node));
        return VStatus::kSuccess;
    }

    // Stores the condition in a, the statement in b and the else part in c. An "else if" is simply
    // an if inside the else statement, so a long chain uses up nesting depth with each link.
    VStatus conditional(int& out) {
        VelNode node;
        node.kind = VelNode::kIf;
        node.line = m_in.next(false).line;
        if (m_in.peek(false).kind != Token::kOpenParen) return error("Syntax error: 'if' needs '('");
        m_in.next(false);
        VStatus s = expression(node.a);
        if (!s) return s;
        if (m_in.peek(true).kind != Token::kCloseParen) return error("Syntax error: 'if' needs ')'");
        m_in.next(true);
        if (m_in.atEnd()) return error("Syntax error: 'if' has no statement");
        s = statement(node.b);
        if (!s) return s;
        // The statement before has consumed its semicolon, so "else" is the next token if there is
        // one. An inner if looks for it first, which ties an else to the nearest if.
        if (m_in.peek(false).kind == Token::kWord && m_in.peek(false).text == "else") {
            m_in.next(false);
            if (m_in.atEnd()) return error("Syntax error: 'else' has no statement");
            s = statement(node.c);
            if (!s) return s;
        }
        out = add(std::move(node));
        return VStatus::kSuccess;
    }

    // for (init; condition; step) statement, or for ($item in $list).
    VStatus loop(int& out) {
        VelNode node;
        node.kind = VelNode::kFor;
        node.line = m_in.next(false).line;
        if (m_in.peek(false).kind != Token::kOpenParen) return error("Syntax error: 'for' needs '('");
        m_in.next(false);
        // Must be looked up before anything peeks in expression mode, as lookahead() gives null
        // once a word has been split. In "($i in $list)" the second token is "in"; in "($i=0;
        // ...)" it is the semicolon.
        const Token* second = m_in.lookahead(1);
        if (m_in.wholeWordAhead() && m_in.peek(false).text[0] == '$' && second && second->text == "in") {
            node.kind = VelNode::kForIn;
            node.text = m_in.next(false).text;
            m_in.next(false);
            VStatus s = expression(node.a);
            if (!s) return s;
        } else {
            VStatus s;
            // Each of the three header parts may be empty, so "for (;;)" parses and leaves a, b
            // and c at their defaults. The peek here splits the first word, and the following
            // peek(false) returns its first piece.
            if (m_in.peek(true).kind != Token::kSemicolon) {
                const Token& t = m_in.peek(false);
                s = t.kind == Token::kWord && isTypeName(t.text) ? declaration(node.a) : assignment(node.a);
                if (!s) return s;
            }
            if (m_in.next(true).kind != Token::kSemicolon) return error("Syntax error: 'for' needs ';'");
            if (m_in.peek(true).kind != Token::kSemicolon && !(s = expression(node.b))) return s;
            if (m_in.next(true).kind != Token::kSemicolon) return error("Syntax error: 'for' needs ';'");
            if (m_in.peek(true).kind != Token::kCloseParen && !(s = assignment(node.c))) return s;
        }
        if (m_in.peek(true).kind != Token::kCloseParen) return error("Syntax error: 'for' needs ')'");
        m_in.next(true);
        if (m_in.atEnd()) return error("Syntax error: 'for' has no statement");
        VStatus s = statement(node.d);
        if (!s) return s;
        out = add(std::move(node));
        return VStatus::kSuccess;
    }

    // Reads one or more variables after a type and leaves the semicolon unread, since loop() needs
    // to check it itself.
    VStatus declaration(int& out) {
        VelNode node;
        node.kind = VelNode::kDeclare;
        // Taken unsplit, so that in a plain statement "int[]" arrives as a single word.
        Token type = m_in.next(false);
        node.line = type.line;
        node.type = type.text;
        for (;;) {
            Token name = m_in.next(true);
            if (name.kind != Token::kWord || name.text[0] != '$') return error("Syntax error in declaration of " + type.text);
            std::string variable = name.text;
            if (m_in.peek(true).kind == Token::kOperator && m_in.peek(true).text == "[") {
                m_in.next(true);
                if (m_in.next(true).text != "]") return unsupported("sized array " + variable);
                if (!isArrayType(node.type)) node.type += "[]";
            }
            int init = -1;
            if (m_in.peek(true).kind == Token::kOperator && m_in.peek(true).text == "=") {
                m_in.next(true);
                if (atStatementEnd(true)) return error("Syntax error: nothing after '=' for " + variable);
                VStatus s = expression(init);
                if (!s) return s;
            }
            // The names and kids lists run in parallel; -1 marks a variable without an initial
            // value. "int $a = 1, $b" gives the names $a and $b with the kids {index of 1, -1}.
            node.names.push_back(variable);
            node.kids.push_back(init);
            if (m_in.peek(true).kind != Token::kComma) break;
            m_in.next(true);
        }
        if (!atStatementEnd(true) && m_in.peek(true).kind != Token::kCloseParen)
            return error("Syntax error after " + node.names.back());
        out = add(std::move(node));
        return VStatus::kSuccess;
    }

    // $x = e, $x += e, $x -= e, $x *= e, $x /= e, $x++, $x--, ++$x, --$x.
    VStatus assignment(int& out) {
        VelNode node;
        node.kind = VelNode::kAssign;
        Token t = m_in.next(true);
        node.line = t.line;
        // The prefix form yields the same node as the postfix one: "++$x" and "$x++" both have
        // type "++", text "$x" and no operand. That loses nothing, because neither is accepted
        // inside an expression.
        if (t.kind == Token::kOperator && (t.text == "++" || t.text == "--")) {
            node.type = t.text;
            t = m_in.next(true);
            if (t.kind != Token::kWord || t.text[0] != '$') return error("Syntax error after '" + node.type + "'");
            node.text = t.text;
            out = add(std::move(node));
            return VStatus::kSuccess;
        }
        if (t.kind != Token::kWord || t.text[0] != '$') return error("Syntax error near '" + t.text + "'");
        node.text = t.text;
        const Token& op = m_in.peek(true);
        if (op.kind == Token::kOperator && op.text == "[") return unsupported("array element " + node.text + "[...]");
        if (op.kind != Token::kOperator || (op.text != "=" && op.text != "+=" && op.text != "-=" && op.text != "*=" &&
                                            op.text != "/=" && op.text != "++" && op.text != "--"))
            return error("Syntax error near " + node.text);
        node.type = m_in.next(true).text;
        if (node.type != "++" && node.type != "--") {
            if (atStatementEnd(true)) return error("Syntax error: nothing after '" + node.type + "' for " + node.text);
            VStatus s = expression(node.a);
            if (!s) return s;
        }
        out = add(std::move(node));
        return VStatus::kSuccess;
    }

    // name arg arg ...; or name(expr, expr)
    VStatus command(int& out) {
        VelNode node;
        node.kind = VelNode::kCommand;
        Token name = m_in.next(false);
        node.line = name.line;
        node.text = name.text;
        // Spaces are gone by now, so "print ($x + 1)" takes this path too: it is a call with one
        // argument, and anything after the ')' is an error.
        if (m_in.peek(false).kind == Token::kOpenParen) {
            node.function = true;
            VStatus s = callArguments(node);
            if (!s) return s;
            if (!atStatementEnd(false)) return error("Syntax error after " + node.text + "(...)");
            out = add(std::move(node));
            return VStatus::kSuccess;
        }
        // Line breaks do not end a command; arguments are collected until a semicolon, a '}' or
        // the end of the text. Words stay whole, so "-n" is one argument and arithmetic needs
        // parentheses.
        while (!atStatementEnd(false)) {
            const Token& t = m_in.peek(false);
            // Commas between arguments are accepted, as some callers send them.
            if (t.kind == Token::kComma) { m_in.next(false); continue; }
            if (t.kind == Token::kCloseParen) return error("Syntax error near ')' in " + node.text);
            int arg = -1;
            VStatus s = t.kind == Token::kOpenParen ? parenthesised(arg) : word(arg);
            if (!s) return s;
            node.kids.push_back(arg);
        }
        out = add(std::move(node));
        return VStatus::kSuccess;
    }

    // Expects the '(' to be ahead. Serves both commands in call form and calls inside expressions.
    VStatus callArguments(VelNode& node) {
        m_in.next(false);
        return items(Token::kCloseParen, "Syntax error: missing ')' after arguments of " + node.text, node.kids);
    }

    // Comma-separated expressions up to the closing token.
    VStatus items(Token::Kind close, const std::string& unclosed, std::vector<int>& out) {
        while (m_in.peek(true).kind != close) {
            // The end token means either that the text ran out or that a word could not be split;
            // in the second case the error of the split is the one to report.
            if (m_in.peek(true).kind == Token::kEnd) {
                VStatus split = m_in.splitStatus();
                return split ? error(unclosed) : split;
            }
            // Commas are skipped rather than required: "1,,2" and "1 2" both give two items.
            // Without a comma an operator still joins its neighbours, so "1 -2" is a single item,
            // the subtraction.
            if (m_in.peek(true).kind == Token::kComma) { m_in.next(true); continue; }
            int item = -1;
            VStatus s = expression(item);
            if (!s) return s;
            out.push_back(item);
        }
        m_in.next(true);
        return VStatus::kSuccess;
    }

    // No node is made for the parentheses; out is the inner expression itself, and the grouping
    // survives in the shape of the tree.
    VStatus parenthesised(int& out) {
        Level level(m_depth);
        if (tooDeep()) return deepError();
        m_in.next(false);
        VStatus s = expression(out);
        if (!s) return s;
        if (m_in.peek(true).kind != Token::kCloseParen) return error("Syntax error: missing ')'");
        m_in.next(true);
        return VStatus::kSuccess;
    }

    // A command argument: a word, a string, a variable, a {} list, a backquote.
    VStatus word(int& out) {
        Token t = m_in.next(false);
        VelNode node;
        node.line = t.line;
        node.text = t.text;
        switch (t.kind) {
        case Token::kString: node.kind = VelNode::kString; break;
        case Token::kBackquoted: return backquote(t, out);
        case Token::kOpenBrace: return list(t, out);
        case Token::kWord:
            node.kind = t.text[0] == '$' ? VelNode::kVariable : VelNode::kWord;
            // An argument word is not split, so "$x[0]" arrives whole and has to be searched for
            // the bracket. In expressions unary() catches the same construct as an operator.
            if (node.kind == VelNode::kVariable && t.text.find('[') != std::string::npos)
                return unsupported("array element " + t.text);
            break;
        default: return error("Syntax error near '" + t.text + "'");
        }
        out = add(std::move(node));
        return VStatus::kSuccess;
    }

    // The caller has already consumed the '{' and passes it in for its line.
    VStatus list(const Token& open, int& out) {
        Level level(m_depth);
        if (tooDeep()) return deepError();
        VelNode node;
        node.kind = VelNode::kList;
        node.line = open.line;
        VStatus s = items(Token::kCloseBrace, "Syntax error: unclosed '{' list", node.kids);
        if (!s) return s;
        out = add(std::move(node));
        return VStatus::kSuccess;
    }

    // Parses the quoted text as a program of its own, whose root block goes into a. The nodes are
    // added to the same VelProgram, so their indices are valid for the outer tree. The inner
    // tokens must outlive sub, which refers to them.
    VStatus backquote(const Token& t, int& out) {
        std::vector<Token> inner;
        VStatus s = tokenize(t.text, inner);
        if (!s) return s;
        Parser sub(m_program, inner);
        // The nested parser carries on from the current depth, so backquoted text cannot start a
        // fresh count.
        sub.m_depth = m_depth;
        VelNode node;
        node.kind = VelNode::kBackquote;
        node.line = t.line;
        s = sub.parseAll(node.a);
        if (!s) return s;
        out = add(std::move(node));
        return VStatus::kSuccess;
    }

    // Precedence, loosest first.
    VStatus expression(int& out) { return binary(0, out); }

    // Level 0 is "||" and level 5 is "*", "/" and "%"; past the last level unary() takes over. For
    // "1+2*3" the "+" level asks the next one for its right side and gets 2*3 as a unit.
    VStatus binary(int level, int& out) {
        static const std::vector<std::vector<std::string>> kLevels = {
            {"||"}, {"&&"}, {"==", "!="}, {"<", ">", "<=", ">="}, {"+", "-"}, {"*", "/", "%"}};
        if (level == static_cast<int>(kLevels.size())) return unary(out);
        Level nest(m_depth);
        if (tooDeep()) return deepError();
        VStatus s = binary(level + 1, out);
        if (!s) return s;
        // A chain of one level (1+1+...+1) is no nesting: it is evaluated
        // as a loop.
        for (;;) {
            const Token& t = m_in.peek(true);
            if (t.kind != Token::kOperator) break;
            const auto& ops = kLevels[static_cast<size_t>(level)];
            if (std::find(ops.begin(), ops.end(), t.text) == ops.end()) break;
            VelNode node;
            node.kind = VelNode::kBinary;
            node.line = t.line;
            node.type = m_in.next(true).text;
            // The tree built so far becomes the left operand, which makes operators of one level
            // group to the left: "8-3-2" is (8-3)-2. Parsing the right side one level up keeps it
            // from taking the second "-".
            node.a = out;
            s = binary(level + 1, node.b);
            if (!s) return s;
            out = add(std::move(node));
        }
        return VStatus::kSuccess;
    }

    // Signs and "!" bind tighter than any binary operator, so "-2*3" is (-2)*3. They may be
    // stacked with a space, as in "- -3"; "--3" is split as the operator "--" and refused by
    // primary().
    VStatus unary(int& out) {
        Level level(m_depth);
        if (tooDeep()) return deepError();
        const Token& t = m_in.peek(true);
        if (t.kind == Token::kOperator && (t.text == "-" || t.text == "+" || t.text == "!")) {
            VelNode node;
            node.kind = VelNode::kUnary;
            node.line = t.line;
            node.type = m_in.next(true).text;
            VStatus s = unary(node.a);
            if (!s) return s;
            out = add(std::move(node));
            return VStatus::kSuccess;
        }
        VStatus s = primary(out);
        if (!s) return s;
        // binary() would simply stop at these operators and leave its caller with a vague syntax
        // error, so they are named here, right after the operand.
        const Token& after = m_in.peek(true);
        if (after.kind != Token::kOperator) return VStatus::kSuccess;
        const std::string& op = after.text;
        if (op == "?" || op == ":") return unsupported("?:");
        if (op == "[" || op == "]") return unsupported("array element");
        if (op == "++" || op == "--") return unsupported(op + " inside an expression");
        if (op == "=" || op == "+=" || op == "-=" || op == "*=" || op == "/=") return unsupported("assignment inside an expression");
        return VStatus::kSuccess;
    }

    VStatus primary(int& out) {
        const Token& t = m_in.peek(true);
        switch (t.kind) {
        case Token::kOpenParen: return parenthesised(out);
        case Token::kString: return word(out);
        case Token::kBackquoted: {
            Token b = m_in.next(true);
            return backquote(b, out);
        }
        case Token::kOpenBrace: {
            Token open = m_in.next(true);
            return list(open, out);
        }
        // A word followed by '(' is a call, and a variable is not tested for that. Numbers and
        // bare names both become kWord nodes with their text unchanged.
        case Token::kWord: {
            Token w = m_in.next(true);
            VelNode node;
            node.line = w.line;
            node.text = w.text;
            if (w.text[0] == '$') {
                node.kind = VelNode::kVariable;
            } else if (m_in.peek(false).kind == Token::kOpenParen) {
                node.kind = VelNode::kCall;
                VStatus s = callArguments(node);
                if (!s) return s;
            } else {
                node.kind = VelNode::kWord;
            }
            out = add(std::move(node));
            return VStatus::kSuccess;
        }
        // As in items(), an end token may hide a word that could not be split, whose own error is
        // then passed on.
        case Token::kEnd: {
            VStatus split = m_in.splitStatus();
            return split ? error("Syntax error: an expression is missing") : split;
        }
        default: return error("Syntax error near '" + t.text + "'");
        }
    }

    VelProgram& m_program;
    Cursor m_in;
    int m_depth = 0;
};

} // namespace

// Appends to program.nodes, so root is an index into that vector and need not be near 0. After a
// failure root is not set, and nodes already added remain in the program.
VStatus parseVel(const std::string& text, VelProgram& program, int& root, int& line) {
    line = 0;
    std::vector<Token> tokens;
    VStatus status = tokenize(text, tokens);
    if (!status) return status;
    Parser parser(program, tokens);
    status = parser.parseAll(root);
    // This is the line of the token ahead when parsing stopped, which can lie after the one that
    // caused the error. It stays 0 when tokenizing fails.
    if (!status) line = parser.line();
    return status;
}

} // namespace vexahost
