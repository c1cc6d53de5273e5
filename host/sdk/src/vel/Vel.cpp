#include "vel/Vel.h"

#include "model/Scene.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <deque>
#include <sstream>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vexahost {

// ---- tokens

namespace {

VStatus velError(const std::string& text) { return VStatus(VStatus::kFailure, text); }
VStatus unsupported(const std::string& what) { return velError("Unsupported VEL construct: " + what); }

struct Token {
    enum Kind { kWord, kString, kBackquoted, kSemicolon, kOpenBrace, kCloseBrace, kOpenParen, kCloseParen,
                kComma, kOperator, kEnd };
    Kind kind = kEnd;
    std::string text;
    int line = 0;
};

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
        if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
            while (i < text.size() && text[i] != '\n') ++i;
            continue;
        }
        if (c == '"' || c == '`') {
            std::string s;
            int start = line;
            ++i;
            bool closed = false;
            while (i < text.size()) {
                char d = text[i++];
                if (d == '\n') ++line;
                if (d == c) { closed = true; break; }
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
        std::string word;
        while (i < text.size() && isWordChar(text[i])) word += text[i++];
        tokens.push_back({Token::kWord, word, line});
    }
    return VStatus::kSuccess;
}

// A word read as part of an expression: numbers, $variables, names and
// operators ("$i<3" is three tokens there).
VStatus splitExpressionWord(const Token& word, std::deque<Token>& out) {
    static const char* const kOperators[] = {"++", "--", "+=", "-=", "*=", "/=", "==", "!=", "<=", ">=", "&&",
                                             "||", "+", "-", "*", "/", "%", "<", ">", "!", "=", "?", ":", "[", "]"};
    const std::string& w = word.text;
    size_t i = 0;
    auto isName = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    while (i < w.size()) {
        char c = w[i];
        size_t start = i;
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
    explicit Cursor(const std::vector<Token>& tokens) : m_tokens(tokens) {}
    const Token& peek(bool expression) {
        if (!m_pending.empty()) return m_pending.front();
        if (m_at >= m_tokens.size()) return m_end;
        if (expression && m_tokens[m_at].kind == Token::kWord) {
            m_split = splitExpressionWord(m_tokens[m_at], m_pending);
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
    Token next(bool expression) {
        Token t = peek(expression);
        if (!m_pending.empty()) m_pending.pop_front();
        else if (m_at < m_tokens.size()) ++m_at;
        return t;
    }
    // The word ahead as a whole, when nothing of it was split off yet.
    bool wholeWordAhead() const { return m_pending.empty() && m_at < m_tokens.size() && m_tokens[m_at].kind == Token::kWord; }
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

bool isTypeName(const std::string& w) {
    return w == "string" || w == "int" || w == "float" || w == "string[]" || w == "int[]" || w == "float[]";
}

bool isArrayType(const std::string& type) { return type.size() > 2 && type.compare(type.size() - 2, 2, "[]") == 0; }

} // namespace

// ---- the parsed text

// One node of a parsed text. Statements: kBlock (kids), kCommand (text =
// name, kids = arguments, `function` for name(a, b)), kProc, kIf (a, b, c),
// kFor (a init, b condition, c step, d body), kForIn (text = variable, a =
// list, d = body), kDeclare (type, names, kids = initialisers or -1),
// kAssign (text = variable, type = operator, a), kReturn (a or -1), kEmpty.
// Expressions: kWord (unquoted), kString, kVariable, kList (kids), kCall
// (text, kids), kBackquote (a = the inner block), kUnary (type, a),
// kBinary (type, a, b).
struct VelNode {
    enum Kind { kBlock, kCommand, kProc, kIf, kFor, kForIn, kDeclare, kAssign, kReturn, kEmpty,
                kWord, kString, kVariable, kList, kCall, kBackquote, kUnary, kBinary };
    Kind kind = kEmpty;
    std::string text, type;
    int line = 0;
    int a = -1, b = -1, c = -1, d = -1;
    bool function = false;
    std::vector<int> kids;
    std::vector<std::string> names, types;
};

struct VelProgram {
    std::vector<VelNode> nodes;
    int root = -1;
    std::string source;
};

namespace {

class Parser {
public:
    Parser(VelProgram& program, const std::vector<Token>& tokens) : m_program(program), m_in(tokens) {}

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
    int add(VelNode node) {
        m_program.nodes.push_back(std::move(node));
        return static_cast<int>(m_program.nodes.size()) - 1;
    }
    VStatus error(const std::string& text) { return velError(text); }

    // Depth of nesting, checked at every statement and expression level.
    struct Level {
        explicit Level(int& depth) : m_depth(depth) { ++m_depth; }
        ~Level() { --m_depth; }
        int& m_depth;
    };
    bool tooDeep() const { return m_depth > Vel::kMaxNesting; }
    VStatus deepError() {
        return error("Syntax error: the text is nested more than " + std::to_string(Vel::kMaxNesting) + " levels deep");
    }

    bool atStatementEnd(bool expression) {
        const Token& t = m_in.peek(expression);
        return t.kind == Token::kEnd || t.kind == Token::kSemicolon || t.kind == Token::kCloseBrace;
    }
    void endStatement() {
        if (m_in.peek(false).kind == Token::kSemicolon) m_in.next(false);
    }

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
        if (w == "while" || w == "do" || w == "switch" || w == "break" || w == "continue" || w == "catch" ||
            w == "vector" || w == "matrix" || w == "vector[]" || w == "matrix[]")
            return unsupported(w);
        if (isTypeName(w) && m_in.lookahead(1) && m_in.lookahead(1)->text[0] == '$') {
            VStatus s = declaration(out);
            if (s) endStatement();
            return s;
        }
        if (w[0] == '$' || w.rfind("++", 0) == 0 || w.rfind("--", 0) == 0) {
            VStatus s = assignment(out);
            if (!s) return s;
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

    VStatus procedure(int& out) {
        VelNode node;
        node.kind = VelNode::kProc;
        node.line = line();
        if (m_in.peek(false).text == "global") m_in.next(false);
        if (m_in.peek(false).text != "proc") return error("Syntax error: expected 'proc'");
        m_in.next(false);
        std::vector<std::string> words;
        while (m_in.peek(false).kind == Token::kWord) words.push_back(m_in.next(false).text);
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
            if (isArrayType(name)) {
                name.resize(name.size() - 2);
                if (!isArrayType(t)) t += "[]";
            }
            node.names.push_back(name);
            node.types.push_back(t);
        }
        m_in.next(false);
        if (m_in.peek(false).kind != Token::kOpenBrace) return error("Syntax error: " + node.text + " has no body");
        VStatus s = block(node.a, ("Syntax error: unclosed body of " + node.text).c_str());
        if (!s) return s;
        out = add(std::move(node));
        return VStatus::kSuccess;
    }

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
        const Token* second = m_in.lookahead(1);
        if (m_in.wholeWordAhead() && m_in.peek(false).text[0] == '$' && second && second->text == "in") {
            node.kind = VelNode::kForIn;
            node.text = m_in.next(false).text;
            m_in.next(false);
            VStatus s = expression(node.a);
            if (!s) return s;
        } else {
            VStatus s;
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

    VStatus declaration(int& out) {
        VelNode node;
        node.kind = VelNode::kDeclare;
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
        if (m_in.peek(false).kind == Token::kOpenParen) {
            node.function = true;
            VStatus s = callArguments(node);
            if (!s) return s;
            if (!atStatementEnd(false)) return error("Syntax error after " + node.text + "(...)");
            out = add(std::move(node));
            return VStatus::kSuccess;
        }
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

    VStatus callArguments(VelNode& node) {
        m_in.next(false);
        return items(Token::kCloseParen, "Syntax error: missing ')' after arguments of " + node.text, node.kids);
    }

    // Comma-separated expressions up to the closing token.
    VStatus items(Token::Kind close, const std::string& unclosed, std::vector<int>& out) {
        while (m_in.peek(true).kind != close) {
            if (m_in.peek(true).kind == Token::kEnd) {
                VStatus split = m_in.splitStatus();
                return split ? error(unclosed) : split;
            }
            if (m_in.peek(true).kind == Token::kComma) { m_in.next(true); continue; }
            int item = -1;
            VStatus s = expression(item);
            if (!s) return s;
            out.push_back(item);
        }
        m_in.next(true);
        return VStatus::kSuccess;
    }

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
            if (node.kind == VelNode::kVariable && t.text.find('[') != std::string::npos)
                return unsupported("array element " + t.text);
            break;
        default: return error("Syntax error near '" + t.text + "'");
        }
        out = add(std::move(node));
        return VStatus::kSuccess;
    }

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

    VStatus backquote(const Token& t, int& out) {
        std::vector<Token> inner;
        VStatus s = tokenize(t.text, inner);
        if (!s) return s;
        Parser sub(m_program, inner);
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

    VStatus binary(int level, int& out) {
        static const std::vector<std::vector<std::string>> kLevels = {
            {"||"}, {"&&"}, {"==", "!="}, {"<", ">", "<=", ">="}, {"+", "-"}, {"*", "/", "%"}};
        if (level == static_cast<int>(kLevels.size())) return unary(out);
        Level nest(m_depth);
        if (tooDeep()) return deepError();
        VStatus s = binary(level + 1, out);
        if (!s) return s;
        // The chain's length counts as nesting: it is evaluated recursively.
        int chain = 0;
        for (;;) {
            const Token& t = m_in.peek(true);
            if (t.kind != Token::kOperator) break;
            const auto& ops = kLevels[static_cast<size_t>(level)];
            if (std::find(ops.begin(), ops.end(), t.text) == ops.end()) break;
            if (++chain + m_depth > Vel::kMaxNesting) return deepError();
            VelNode node;
            node.kind = VelNode::kBinary;
            node.line = t.line;
            node.type = m_in.next(true).text;
            node.a = out;
            s = binary(level + 1, node.b);
            if (!s) return s;
            out = add(std::move(node));
        }
        return VStatus::kSuccess;
    }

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

// ---- values

bool isArrayValue(const VelValue& v) {
    return v.type == VelValue::kStringArray || v.type == VelValue::kIntArray || v.type == VelValue::kDoubleArray;
}

bool isNumberValue(const VelValue& v) { return v.type == VelValue::kInt || v.type == VelValue::kDouble; }

double numberOf(const VelValue& v) {
    if (isNumberValue(v)) return v.numbers.empty() ? 0 : v.numbers[0];
    double d = 0;
    if (v.type == VelValue::kString && !v.strings.empty() && parseNumber(v.strings[0], d)) return d;
    return 0;
}

// Numbers as a command argument: whole numbers plainly, others exactly.
std::string numberText(double v, bool integer) {
    if (integer) return std::to_string(static_cast<long long>(v));
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.15g", v);
    return buffer;
}

std::string textOf(const VelValue& v) {
    if (v.type == VelValue::kInt || v.type == VelValue::kDouble)
        return v.numbers.empty() ? "" : numberText(v.numbers[0], v.type == VelValue::kInt);
    return v.text();
}

bool truthOf(const VelValue& v) {
    if (isNumberValue(v)) return numberOf(v) != 0;
    if (isArrayValue(v)) return !v.strings.empty() || !v.numbers.empty();
    double d = 0;
    std::string text = v.text();
    return parseNumber(text, d) ? d != 0 : !text.empty();
}

// A word read as a value: numbers are ints or floats, the rest strings.
VelValue wordValue(const std::string& text) {
    double d = 0;
    if (!text.empty() && (std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '.') && parseNumber(text, d)) {
        bool integer = text.find_first_of(".eE") == std::string::npos;
        return integer ? VelValue::fromInt(static_cast<long long>(d)) : VelValue::fromDouble(d);
    }
    if (text == "true" || text == "on" || text == "yes") return VelValue::fromInt(1);
    if (text == "false" || text == "off" || text == "no") return VelValue::fromInt(0);
    return VelValue::fromString(text);
}

VelValue valueOfArg(const VelArg& arg) {
    if (arg.isList) return VelValue::fromStrings(arg.list);
    return arg.quoted ? VelValue::fromString(arg.text) : wordValue(arg.text);
}

VelArg argOfValue(const VelValue& v) {
    VelArg arg;
    arg.quoted = true;
    if (isArrayValue(v)) {
        arg.isList = true;
        if (v.type == VelValue::kStringArray) arg.list = v.strings;
        else for (double d : v.numbers) arg.list.push_back(numberText(d, v.type == VelValue::kIntArray));
        for (const auto& item : arg.list) arg.text += (arg.text.empty() ? "" : " ") + item;
        return arg;
    }
    arg.text = textOf(v);
    return arg;
}

// A value converted to a declared type ("int", "float[]", ...).
VStatus convert(const VelValue& v, const std::string& type, VelValue& out) {
    if (type.empty()) {
        out = v;
        return VStatus::kSuccess;
    }
    if (isArrayType(type)) {
        std::vector<std::string> items;
        if (v.type == VelValue::kStringArray) items = v.strings;
        else if (isArrayValue(v)) for (double d : v.numbers) items.push_back(numberText(d, v.type == VelValue::kIntArray));
        else if (v.type != VelValue::kNone) items.push_back(textOf(v));
        if (type == "string[]") {
            out = VelValue::fromStrings(items);
            return VStatus::kSuccess;
        }
        out = VelValue{type == "int[]" ? VelValue::kIntArray : VelValue::kDoubleArray, {}, {}};
        for (const auto& item : items) {
            double d = numberOf(wordValue(item));
            out.numbers.push_back(type == "int[]" ? std::trunc(d) : d);
        }
        return VStatus::kSuccess;
    }
    if (isArrayValue(v)) {
        // A command answering one item in an array (as "workspace
        // -expandName" does) gives that item.
        VelArg items = argOfValue(v);
        if (items.list.size() != 1) return velError("Cannot convert an array of " + std::to_string(items.list.size()) + " items to " + type);
        return convert(items.quoted && v.type == VelValue::kStringArray ? VelValue::fromString(items.list[0]) : wordValue(items.list[0]), type, out);
    }
    if (type == "string") out = VelValue::fromString(textOf(v));
    else if (type == "int") out = VelValue::fromInt(static_cast<long long>(std::trunc(numberOf(v))));
    else out = VelValue::fromDouble(numberOf(v));
    return VStatus::kSuccess;
}

VelValue defaultOf(const std::string& type) {
    VelValue v;
    (void)convert(VelValue{}, type, v);
    if (type == "string") v = VelValue::fromString("");
    else if (type == "int") v = VelValue::fromInt(0);
    else if (type == "float") v = VelValue::fromDouble(0);
    return v;
}

VStatus arithmetic(const std::string& op, const VelValue& l, const VelValue& r, VelValue& out) {
    bool strings = l.type == VelValue::kString || r.type == VelValue::kString;
    if (isArrayValue(l) || isArrayValue(r)) return unsupported("'" + op + "' on arrays");
    if (op == "&&" || op == "||") {
        bool a = truthOf(l), b = truthOf(r);
        out = VelValue::fromInt(op == "&&" ? (a && b) : (a || b));
        return VStatus::kSuccess;
    }
    if (strings) {
        std::string a = textOf(l), b = textOf(r);
        if (op == "+") out = VelValue::fromString(a + b);
        else if (op == "==") out = VelValue::fromInt(a == b);
        else if (op == "!=") out = VelValue::fromInt(a != b);
        else if (op == "<") out = VelValue::fromInt(a < b);
        else if (op == ">") out = VelValue::fromInt(a > b);
        else if (op == "<=") out = VelValue::fromInt(a <= b);
        else if (op == ">=") out = VelValue::fromInt(a >= b);
        else return velError("Cannot apply '" + op + "' to a string");
        return VStatus::kSuccess;
    }
    double a = numberOf(l), b = numberOf(r);
    bool integer = l.type == VelValue::kInt && r.type == VelValue::kInt;
    auto number = [&](double v) { out = integer ? VelValue::fromInt(static_cast<long long>(v)) : VelValue::fromDouble(v); };
    if (op == "+") number(a + b);
    else if (op == "-") number(a - b);
    else if (op == "*") number(a * b);
    else if (op == "/" || op == "%") {
        if (b == 0) return velError("Division by zero");
        if (op == "/") number(integer ? std::trunc(a / b) : a / b);
        else number(std::fmod(a, b));
    }
    else if (op == "==") out = VelValue::fromInt(a == b);
    else if (op == "!=") out = VelValue::fromInt(a != b);
    else if (op == "<") out = VelValue::fromInt(a < b);
    else if (op == ">") out = VelValue::fromInt(a > b);
    else if (op == "<=") out = VelValue::fromInt(a <= b);
    else if (op == ">=") out = VelValue::fromInt(a >= b);
    else return unsupported("operator " + op);
    return VStatus::kSuccess;
}

} // namespace

// ---- running

// Runs one parsed text (or a procedure's body in it).
class Vel::Runner {
public:
    Runner(Vel& vel, std::shared_ptr<const VelProgram> program) : m_vel(vel), m_program(std::move(program)) {}

    // Runs a block; a failure names the script and the line when the text
    // came from a file.
    VStatus run(int block, VelValue& result, bool& returned) {
        VStatus s = exec(block, result, returned);
        if (!s && !m_program->source.empty() && m_failLine > 0)
            return VStatus(s.statusCode(), m_program->source + " line " + std::to_string(m_failLine) + ": " + s.errorString());
        return s;
    }

private:
    const VelNode& node(int i) const { return m_program->nodes[static_cast<size_t>(i)]; }

    struct Depth {
        explicit Depth(int& depth) : m_depth(depth) { ++m_depth; }
        ~Depth() { --m_depth; }
        int& m_depth;
    };

    VStatus exec(int i, VelValue& result, bool& returned) {
        Depth depth(m_vel.m_depth);
        if (m_vel.m_depth > kMaxRunDepth) return velError("VEL calls and blocks nested too deeply");
        VStatus s = statement(node(i), result, returned);
        if (!s && m_failLine == 0) m_failLine = node(i).line;
        return s;
    }

    VStatus statement(const VelNode& n, VelValue& result, bool& returned) {
        switch (n.kind) {
        case VelNode::kEmpty: return VStatus::kSuccess;
        case VelNode::kBlock:
            for (int k : n.kids) {
                VStatus s = exec(k, result, returned);
                if (!s || returned) return s;
            }
            return VStatus::kSuccess;
        case VelNode::kProc: {
            Proc proc;
            proc.params = n.names;
            proc.paramTypes = n.types;
            proc.returnType = n.type;
            proc.program = m_program;
            proc.body = n.a;
            m_vel.m_procs[n.text] = std::move(proc);
            return VStatus::kSuccess;
        }
        case VelNode::kIf: {
            VelValue condition;
            VStatus s = eval(n.a, condition);
            if (!s) return s;
            if (truthOf(condition)) return exec(n.b, result, returned);
            return n.c >= 0 ? exec(n.c, result, returned) : VStatus();
        }
        case VelNode::kFor: return forLoop(n, result, returned);
        case VelNode::kForIn: return forIn(n, result, returned);
        case VelNode::kDeclare:
            for (size_t k = 0; k < n.names.size(); ++k) {
                Variable var{defaultOf(n.type), n.type};
                if (n.kids[k] >= 0) {
                    VelValue v;
                    VStatus s = eval(n.kids[k], v);
                    if (s) s = convert(v, n.type, var.value);
                    if (!s) return s;
                }
                m_vel.m_frames.back()[n.names[k]] = std::move(var);
            }
            return VStatus::kSuccess;
        case VelNode::kAssign: return assign(n);
        case VelNode::kReturn: {
            result = VelValue{};
            if (n.a >= 0) {
                VStatus s = eval(n.a, result);
                if (!s) return s;
            }
            returned = true;
            return VStatus::kSuccess;
        }
        case VelNode::kCommand: {
            std::vector<VelArg> args;
            for (int k : n.kids) {
                VelArg arg;
                VStatus s = argument(k, arg);
                if (!s) return s;
                args.push_back(std::move(arg));
            }
            return m_vel.invoke(n.text, args, result);
        }
        default: return velError("Syntax error near '" + n.text + "'");
        }
    }

    VStatus forLoop(const VelNode& n, VelValue& result, bool& returned) {
        VelValue ignored;
        bool unused = false;
        if (n.a >= 0) {
            VStatus s = exec(n.a, ignored, unused);
            if (!s) return s;
        }
        for (;;) {
            if (n.b >= 0) {
                VelValue condition;
                VStatus s = eval(n.b, condition);
                if (!s) return s;
                if (!truthOf(condition)) return VStatus::kSuccess;
            }
            VStatus s = exec(n.d, result, returned);
            if (!s || returned) return s;
            if (n.c >= 0 && !(s = exec(n.c, ignored, unused))) return s;
        }
    }

    VStatus forIn(const VelNode& n, VelValue& result, bool& returned) {
        Variable* var = find(n.text);
        if (!var) return velError("Undeclared variable: " + n.text);
        VelValue items;
        VStatus s = eval(n.a, items);
        if (!s) return s;
        VelArg list = argOfValue(items);
        std::vector<std::string> texts = list.isList ? list.list : std::vector<std::string>{list.text};
        for (const std::string& text : texts) {
            if (!(s = convert(VelValue::fromString(text), var->type, var->value))) return s;
            if (!(s = exec(n.d, result, returned)) || returned) return s;
            if (!(var = find(n.text))) return velError("Undeclared variable: " + n.text);
        }
        return VStatus::kSuccess;
    }

    Variable* find(const std::string& name) {
        auto& frame = m_vel.m_frames.back();
        auto it = frame.find(name);
        if (it != frame.end()) return &it->second;
        // Globals declared at the top level are seen from procedures.
        auto& top = m_vel.m_frames.front();
        it = top.find(name);
        return it != top.end() ? &it->second : nullptr;
    }

    VStatus assign(const VelNode& n) {
        Variable* var = find(n.text);
        if (!var) return velError("Undeclared variable: " + n.text);
        VelValue v;
        if (n.type == "++" || n.type == "--") {
            v = VelValue::fromInt(1);
        } else {
            VStatus s = eval(n.a, v);
            if (!s) return s;
            if (!(var = find(n.text))) return velError("Undeclared variable: " + n.text);
        }
        if (n.type != "=") {
            VelValue combined;
            std::string op = n.type == "++" ? "+" : n.type == "--" ? "-" : n.type.substr(0, 1);
            VStatus s = arithmetic(op, var->value, v, combined);
            if (!s) return s;
            v = combined;
        }
        return convert(v, var->type, var->value);
    }

    // A command argument: words stay text, the rest are values.
    VStatus argument(int i, VelArg& arg) {
        const VelNode& n = node(i);
        if (n.kind == VelNode::kWord) {
            arg = VelArg{};
            arg.text = n.text;
            return VStatus::kSuccess;
        }
        VelValue v;
        VStatus s = eval(i, v);
        if (!s) return s;
        arg = argOfValue(v);
        return VStatus::kSuccess;
    }

    VStatus eval(int i, VelValue& out) {
        Depth depth(m_vel.m_depth);
        if (m_vel.m_depth > kMaxRunDepth) return velError("VEL calls and blocks nested too deeply");
        const VelNode& n = node(i);
        switch (n.kind) {
        case VelNode::kWord: out = wordValue(n.text); return VStatus::kSuccess;
        case VelNode::kString: out = VelValue::fromString(n.text); return VStatus::kSuccess;
        case VelNode::kVariable: {
            Variable* var = find(n.text);
            if (!var) return velError("Undeclared variable: " + n.text);
            out = var->value;
            return VStatus::kSuccess;
        }
        case VelNode::kList: {
            std::vector<std::string> items;
            for (int k : n.kids) {
                VelValue v;
                VStatus s = eval(k, v);
                if (!s) return s;
                VelArg a = argOfValue(v);
                if (a.isList) items.insert(items.end(), a.list.begin(), a.list.end());
                else items.push_back(a.text);
            }
            out = VelValue::fromStrings(items);
            return VStatus::kSuccess;
        }
        case VelNode::kCall: {
            std::vector<VelArg> args;
            for (int k : n.kids) {
                VelValue v;
                VStatus s = eval(k, v);
                if (!s) return s;
                args.push_back(argOfValue(v));
                if (node(k).kind == VelNode::kWord) args.back().quoted = false;
            }
            return m_vel.invoke(n.text, args, out);
        }
        case VelNode::kBackquote: {
            bool returned = false;
            out = VelValue{};
            return exec(n.a, out, returned);
        }
        case VelNode::kUnary: {
            VelValue v;
            VStatus s = eval(n.a, v);
            if (!s) return s;
            if (n.type == "!") out = VelValue::fromInt(truthOf(v) ? 0 : 1);
            else if (n.type == "+") out = v;
            else if (v.type == VelValue::kInt) out = VelValue::fromInt(-static_cast<long long>(numberOf(v)));
            else if (v.type == VelValue::kDouble || v.type == VelValue::kString) out = VelValue::fromDouble(-numberOf(v));
            else return velError("Cannot negate an array");
            return VStatus::kSuccess;
        }
        case VelNode::kBinary: {
            VelValue l, r;
            VStatus s = eval(n.a, l);
            if (s) s = eval(n.b, r);
            if (s) s = arithmetic(n.type, l, r, out);
            return s;
        }
        default: {
            bool returned = false;
            return exec(i, out, returned);
        }
        }
    }

    Vel& m_vel;
    std::shared_ptr<const VelProgram> m_program;
    int m_failLine = 0;
};

Vel::Vel(Scene& scene) : m_scene(scene), m_frames(1) { addVelBuiltins(*this); }
Vel::~Vel() = default;

void Vel::addBuiltin(const std::string& name, BuiltinFn fn, std::vector<std::string> flags) {
    m_builtins[name] = Builtin{fn, std::move(flags)};
}

bool Vel::isCommand(const std::string& name) const {
    return m_builtins.count(name) || m_procs.count(name) || m_scene.state.commands.count(name);
}

VStatus Vel::run(const std::string& text, VelValue& result, const std::string& source) {
    m_scene.state.velLog.push_back(text);
    result = VelValue{};
    auto program = std::make_shared<VelProgram>();
    program->source = source;
    std::vector<Token> tokens;
    VStatus status = tokenize(text, tokens);
    if (status) {
        Parser parser(*program, tokens);
        status = parser.parseAll(program->root);
        if (!status && !source.empty())
            status = VStatus(status.statusCode(), source + " line " + std::to_string(parser.line()) + ": " + status.errorString());
    }
    if (status) {
        bool returned = false;
        Runner runner(*this, program);
        status = runner.run(program->root, result, returned);
    }
    if (!status) m_scene.message(HostMessage::kError, status.errorString());
    return status;
}

VStatus Vel::runFile(const std::string& path, VelValue& result) {
    // A folder opens but reads nothing, and a read error looks like the end
    // of a stream: both are refused by name.
    std::string text, why;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0) {
        why = "Cannot open file: " + path + " (" + std::strerror(errno) + ")";
    } else if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        why = "Cannot open file: " + path + " is a directory";
    } else {
        char buffer[65536];
        for (;;) {
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) text.append(buffer, static_cast<size_t>(n));
            else if (n == 0) break;
            else if (errno != EINTR) {
                why = "Cannot read file: " + path + " (" + std::strerror(errno) + ")";
                break;
            }
        }
    }
    if (fd >= 0) ::close(fd);
    if (!why.empty()) {
        VStatus status = velError(why);
        m_scene.message(HostMessage::kError, status.errorString());
        return status;
    }
    return run(text, result, path);
}

VStatus Vel::invoke(const std::string& name, const std::vector<VelArg>& args, VelValue& result) {
    if (m_depth >= kMaxRunDepth) return velError(name + ": calls nested too deeply");
    VStatus status;
    auto proc = m_procs.find(name);
    auto builtin = m_builtins.find(name);
    if (proc != m_procs.end()) {
        Proc copy = proc->second; // the body may redefine the procedure
        status = callProc(name, copy, args, result);
    } else if (m_scene.state.commands.count(name)) {
        status = callPlugin(name, args, result);
    } else if (builtin != m_builtins.end()) {
        status = callBuiltin(name, builtin->second, args, result);
    } else {
        status = velError("Cannot find procedure \"" + name + "\".");
    }
    return status;
}

VStatus Vel::callProc(const std::string& name, const Proc& proc, const std::vector<VelArg>& args, VelValue& result) {
    if (args.size() != proc.params.size())
        return velError(name + ": wrong number of arguments (" + std::to_string(args.size()) + " for " +
                        std::to_string(proc.params.size()) + ")");
    // Procedure frames are bounded on their own: each holds its variables.
    if (m_frames.size() > static_cast<size_t>(kMaxNesting)) return velError(name + ": calls nested too deeply");
    std::map<std::string, Variable> frame;
    for (size_t i = 0; i < args.size(); ++i) {
        Variable var{{}, proc.paramTypes[i]};
        VStatus s = convert(valueOfArg(args[i]), proc.paramTypes[i], var.value);
        if (!s) return velError(name + ": argument " + std::to_string(i + 1) + ": " + s.errorString());
        frame[proc.params[i]] = std::move(var);
    }
    m_frames.push_back(std::move(frame));
    bool returned = false;
    VelValue value;
    Runner runner(*this, proc.program);
    VStatus status = runner.run(proc.body, value, returned);
    m_frames.pop_back();
    result = VelValue{};
    if (status && returned && !proc.returnType.empty()) status = convert(value, proc.returnType, result);
    else if (status && returned) result = value;
    return status;
}

std::string VelCall::flag(const char* name) const {
    auto it = flags.find(name);
    return it == flags.end() || it->second.empty() ? std::string() : it->second.front();
}

std::vector<std::string> VelCall::all(const char* name) const {
    std::vector<std::string> values;
    auto range = flags.equal_range(name);
    for (auto it = range.first; it != range.second; ++it) {
        if (!it->second.empty()) values.push_back(it->second.front());
    }
    return values;
}

bool VelCall::flagBool(const char* name, bool fallback) const {
    auto it = flags.find(name);
    if (it == flags.end()) return fallback;
    if (it->second.empty()) return true;
    double v = 0;
    return parseNumber(it->second.front(), v) ? v != 0 : true;
}

std::string VelValue::text() const {
    std::string out;
    auto num = [](double v) {
        std::ostringstream s;
        s << v;
        return s.str();
    };
    switch (type) {
    case kNone: break;
    case kInt: case kDouble: out = numbers.empty() ? "" : num(numbers[0]); break;
    case kString: out = strings.empty() ? "" : strings[0]; break;
    case kStringArray:
        for (const auto& s : strings) out += (out.empty() ? "" : " ") + s;
        break;
    case kIntArray: case kDoubleArray:
        for (double v : numbers) out += (out.empty() ? "" : " ") + num(v);
        break;
    }
    return out;
}

VStatus Vel::callBuiltin(const std::string& name, const Builtin& builtin, const std::vector<VelArg>& args,
                         VelValue& result) {
    VelCall call;
    call.command = name;
    bool query = false;
    for (const VelArg& a : args) query = query || (!a.quoted && (a.text == "-q" || a.text == "-query"));
    for (size_t i = 0; i < args.size(); ++i) {
        const VelArg& a = args[i];
        bool isFlag = !a.quoted && !a.isList && a.text.size() > 1 && a.text[0] == '-' &&
                      std::isalpha(static_cast<unsigned char>(a.text[1]));
        if (!isFlag) {
            call.args.push_back(a);
            continue;
        }
        std::string flag = a.text.substr(1);
        const std::string* entry = nullptr;
        std::string longName;
        size_t argc = 0;
        for (const std::string& f : builtin.flags) {
            size_t slash = f.find('/'), colon = f.find(':');
            std::string shortName = f.substr(0, slash);
            std::string lng = f.substr(slash + 1, colon - slash - 1);
            if (flag == shortName || flag == lng) {
                entry = &f;
                longName = lng;
                argc = colon == std::string::npos ? 0 : static_cast<size_t>(f[colon + 1] - '0');
                // A 'q' after the count: the flag takes no value when querying.
                if (query && colon != std::string::npos && f.size() > colon + 2 && f[colon + 2] == 'q') argc = 0;
                // '?' marks an optional on/off value.
                if (colon != std::string::npos && f[colon + 1] == '?') {
                    argc = 0;
                    double v = 0;
                    if (i + 1 < args.size() && !args[i + 1].quoted && parseNumber(args[i + 1].text, v) &&
                        (args[i + 1].text == "true" || args[i + 1].text == "false" || args[i + 1].text == "on" ||
                         args[i + 1].text == "off" || args[i + 1].text == "0" || args[i + 1].text == "1"))
                        argc = 1;
                }
                break;
            }
        }
        if (!entry) return velError(name + ": Invalid flag '" + a.text + "'");
        if (i + argc >= args.size() && argc > 0)
            return velError(name + ": Flag '" + a.text + "' needs " + std::to_string(argc) + " argument(s)");
        std::vector<std::string> values;
        for (size_t k = 0; k < argc; ++k) values.push_back(args[++i].text);
        call.flags.emplace(longName, values);
    }
    VStatus status = builtin.fn(*this, call, result);
    if (!status) {
        std::string text = status.errorString();
        if (text.rfind(name + ":", 0) != 0) text = name + ": " + text;
        return VStatus(status.statusCode(), text);
    }
    return status;
}

VStatus Vel::callPlugin(const std::string& name, const std::vector<VelArg>& args, VelValue& result) {
    const CommandEntry& entry = m_scene.state.commands[name];
    std::vector<std::string> tokens;
    for (const VelArg& a : args) {
        if (a.isList) tokens.insert(tokens.end(), a.list.begin(), a.list.end());
        else tokens.push_back(a.text);
    }
    void* object = entry.creator ? entry.creator() : nullptr;
    if (!object) return velError(name + ": the command could not be created");
    std::unique_ptr<VPxCommand> command(static_cast<VPxCommand*>(object));
    m_scene.state.commandResult = VelValue{};
    size_t errorsBefore = 0;
    for (const auto& m : m_scene.state.messages) errorsBefore += m.kind == HostMessage::kError ? 1 : 0;
    VStatus status = command->doIt(VArgList(tokens));
    command.reset();
    result = m_scene.state.commandResult;
    if (!status) {
        size_t errorsAfter = 0;
        for (const auto& m : m_scene.state.messages) errorsAfter += m.kind == HostMessage::kError ? 1 : 0;
        std::string text = name + ": command failed";
        if (errorsAfter == errorsBefore) text += " (" + status.errorString() + ")";
        return VStatus(status.statusCode(), text);
    }
    return status;
}

} // namespace vexahost
