/*
 * Turns -D options into a macro table and uses it to blank the source lines a compile would skip.
 * preprocess walks the source line by line with a stack of Branch records, one per open
 * conditional, and a line is kept while the top record is active. Conditions go to Expression,
 * which reads the current macro table, so a #define affects the conditions below it. Macros steer
 * conditions only; kept lines are copied through without substitution.
 */
#include "CgPreprocessor.h"

#include <cctype>
#include <cstdlib>
#include <sstream>

namespace cghost {
namespace {

bool identStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool identChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Recursive descent over one #if expression; unknown identifiers are 0.
class Expression {
public:
    // Copies the text, because a nested Expression may be built from a temporary string, but only
    // refers to the macros, which must outlive it.
    Expression(const std::string& text, const Macros& macros, int depth = 0)
        : m_text(text), m_macros(macros), m_depth(depth) {}
    // Text left over after a complete expression marks it bad, so "1 2" is refused rather than
    // read as 1. Check bad() after this call, since a bad expression still returns a number.
    long evaluate() {
        long v = orExpr();
        skipSpace();
        if (m_at != m_text.size()) m_bad = true;
        return v;
    }
    bool bad() const { return m_bad; }

private:
    void skipSpace() {
        while (m_at < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_at]))) ++m_at;
    }
    // Moves past the operator only on a match. It compares a plain prefix, so callers must try
    // longer operators before shorter ones.
    bool take(const char* op) {
        skipSpace();
        size_t n = std::char_traits<char>::length(op);
        if (m_text.compare(m_at, n, op) != 0) return false;
        m_at += n;
        return true;
    }
    // The right operand is parsed before v is tested. Written as v || andExpr(), a true left side
    // would skip the parse and leave its text unread, which evaluate() would report as bad.
    // andExpr follows the same rule.
    long orExpr() {
        long v = andExpr();
        while (take("||")) v = andExpr() || v;
        return v;
    }
    long andExpr() {
        long v = equality();
        while (take("&&")) v = equality() && v;
        return v;
    }
    long equality() {
        long v = relation();
        for (;;) {
            if (take("==")) v = v == relation();
            else if (take("!=")) v = v != relation();
            else return v;
        }
    }
    long relation() {
        long v = additive();
        for (;;) {
            // The two-character forms come first: taking "<" from "<=" would leave a stray "=" for
            // additive().
            if (take("<=")) v = v <= additive();
            else if (take(">=")) v = v >= additive();
            else if (take("<")) v = v < additive();
            else if (take(">")) v = v > additive();
            else return v;
        }
    }
    long additive() {
        long v = unary();
        for (;;) {
            if (take("+")) v += unary();
            else if (take("-")) v -= unary();
            else return v;
        }
    }
    // Prefix operators recurse into unary, so they bind tighter than any binary one: "!A == 0"
    // compares !A with 0.
    long unary() {
        if (take("!")) return !unary();
        if (take("-")) return -unary();
        if (take("(")) {
            long v = orExpr();
            if (!take(")")) m_bad = true;
            return v;
        }
        skipSpace();
        if (m_at < m_text.size() && std::isdigit(static_cast<unsigned char>(m_text[m_at]))) {
            char* end = nullptr;
            // Base 0 accepts decimal, 0x hexadecimal and leading-zero octal, so 0x10 reads as 16.
            long v = std::strtol(m_text.c_str() + m_at, &end, 0);
            m_at = size_t(end - m_text.c_str());
            while (m_at < m_text.size() && identChar(m_text[m_at])) ++m_at; // suffixes such as 1L
            return v;
        }
        std::string name = identifier();
        if (name.empty()) {
            m_bad = true;
            return 0;
        }
        if (name == "defined") {
            // Both "defined NAME" and "defined(NAME)" are accepted; a closing parenthesis is
            // demanded only after an opening one.
            bool paren = take("(");
            std::string macro = identifier();
            if (macro.empty() || (paren && !take(")"))) m_bad = true;
            return m_macros.count(macro) ? 1 : 0;
        }
        auto it = m_macros.find(name);
        // A macro's value is an expression of its own; deep chains read as 0.
        if (it == m_macros.end() || m_depth > 32) return 0;
        // An empty macro reads as 0 here, since empty text would be a bad expression. The growing
        // depth ends a macro that names itself: "#define A A" finally yields 0.
        Expression inner(it->second.empty() ? "0" : it->second, m_macros, m_depth + 1);
        long v = inner.evaluate();
        if (inner.bad()) m_bad = true;
        return v;
    }
    std::string identifier() {
        skipSpace();
        size_t start = m_at;
        if (m_at < m_text.size() && identStart(m_text[m_at]))
            while (m_at < m_text.size() && identChar(m_text[m_at])) ++m_at;
        return m_text.substr(start, m_at - start);
    }

    std::string m_text;
    const Macros& m_macros;
    int m_depth;
    size_t m_at = 0;
    bool m_bad = false;
};

// One open conditional. taken stays true once a branch has been chosen, so for #if 0, #elif 1,
// #else the #elif sets it and the #else stays inactive.
struct Branch {
    bool parentActive, active, taken;
};

std::string firstWord(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    size_t start = i;
    while (i < text.size() && identChar(text[i])) ++i;
    return text.substr(start, i - start);
}

// Expects the word firstWord found in the same text. An empty word matches at 0 and gives the
// whole text back.
std::string afterWord(const std::string& text, const std::string& word) {
    size_t at = text.find(word);
    return at == std::string::npos ? std::string() : text.substr(at + word.size());
}

} // namespace

// Other options and a bare "-D" are skipped, and a repeated name keeps its last value.
Macros macrosFromArgs(const std::vector<std::string>& args) {
    Macros macros;
    for (const std::string& arg : args) {
        if (arg.compare(0, 2, "-D") != 0 || arg.size() == 2) continue;
        size_t eq = arg.find('=');
        if (eq == std::string::npos) macros[arg.substr(2)] = "1";
        else macros[arg.substr(2, eq - 2)] = arg.substr(eq + 1);
    }
    return macros;
}

// The macros come by value, so #define and #undef change only this run's copy. error must be empty
// on entry, because any text in it ends the run at the first directive. After a failure out holds
// only the lines handled so far.
bool preprocess(const std::string& source, Macros macros, std::string& out, std::string& error) {
    std::vector<Branch> stack;
    std::istringstream in(source);
    std::string line;
    out.clear();
    int lineNumber = 0;
    auto active = [&] { return stack.empty() || stack.back().active; };
    while (std::getline(in, line)) {
        ++lineNumber;
        size_t hash = line.find_first_not_of(" \t");
        if (hash == std::string::npos || line[hash] != '#') {
            out += active() ? line : std::string();
            out += '\n';
            continue;
        }
        std::string directive = line.substr(hash + 1);
        std::string word = firstWord(directive);
        std::string rest = afterWord(directive, word);
        // Reports a bad expression through error; the check at the end of the loop body then stops
        // the run.
        auto condition = [&](const std::string& expr) {
            Expression e(expr, macros);
            long v = e.evaluate();
            if (e.bad()) error = "line " + std::to_string(lineNumber) + ": cannot read #" + word + " " + expr;
            return v != 0;
        };
        if (word == "if" || word == "ifdef" || word == "ifndef") {
            // Inside an inactive parent the condition isn't evaluated, so an unreadable expression
            // there is no error. The branch is still pushed to pair with its #endif.
            bool parent = active(), on = false;
            if (parent) {
                if (word == "if") on = condition(rest);
                else on = (macros.count(firstWord(rest)) != 0) == (word == "ifdef");
            }
            stack.push_back({parent, parent && on, parent && on});
        } else if (word == "elif" || word == "else") {
            if (stack.empty()) {
                error = "line " + std::to_string(lineNumber) + ": #" + word + " without #if";
                return false;
            }
            Branch& b = stack.back();
            // The order of the tests matters: an #elif expression is read only if its parent is
            // active and no earlier branch was taken.
            bool on = b.parentActive && !b.taken && (word == "else" || condition(rest));
            b.active = on;
            b.taken = b.taken || on;
        } else if (word == "endif") {
            if (stack.empty()) {
                error = "line " + std::to_string(lineNumber) + ": #endif without #if";
                return false;
            }
            stack.pop_back();
        } else if (active() && word == "define") {
            std::string name = firstWord(rest);
            std::string value = afterWord(rest, name);
            size_t first = value.find_first_not_of(" \t");
            // "#define N 3" stores "3"; "#define N" stores an empty string, which still counts as
            // defined.
            macros[name] = first == std::string::npos ? std::string() : value.substr(first);
        } else if (active() && word == "undef") {
            macros.erase(firstWord(rest));
        }
        if (!error.empty()) return false;
        // Each directive, including ones not handled above, leaves an empty line, which keeps
        // later line numbers unchanged.
        out += '\n';
    }
    if (!stack.empty()) {
        error = "#if without #endif";
        return false;
    }
    return true;
}

} // namespace cghost
