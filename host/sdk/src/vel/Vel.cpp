#include "vel/Vel.h"

#include "model/Scene.h"

#include <cctype>
#include <fstream>
#include <memory>
#include <sstream>

namespace vexahost {

namespace {

VStatus velError(const std::string& text) { return VStatus(VStatus::kFailure, text); }

bool isWordChar(char c) {
    return !std::isspace(static_cast<unsigned char>(c)) && c != ';' && c != '{' && c != '}' &&
           c != '(' && c != ')' && c != ',' && c != '"' && c != '`';
}

// Stops runaway recursion in scripts.
constexpr int kMaxDepth = 64;

} // namespace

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

Vel::Vel(Scene& scene) : m_scene(scene), m_frames(1) { addVelBuiltins(*this); }

void Vel::addBuiltin(const std::string& name, BuiltinFn fn, std::vector<std::string> flags) {
    m_builtins[name] = Builtin{fn, std::move(flags)};
}

bool Vel::isCommand(const std::string& name) const {
    return m_builtins.count(name) || m_procs.count(name) || m_scene.state.commands.count(name);
}

VStatus Vel::tokenize(const std::string& text, std::vector<VelToken>& tokens) const {
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (std::isspace(static_cast<unsigned char>(c))) { ++i; continue; }
        if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
            while (i < text.size() && text[i] != '\n') ++i;
            continue;
        }
        if (c == '"' || c == '`') {
            std::string s;
            ++i;
            bool closed = false;
            while (i < text.size()) {
                char d = text[i++];
                if (d == c) { closed = true; break; }
                if (d == '\\' && c == '"' && i < text.size()) {
                    char e = text[i++];
                    s += e == 'n' ? '\n' : e == 't' ? '\t' : e;
                } else {
                    s += d;
                }
            }
            if (!closed) return velError(std::string("Syntax error: unterminated ") + (c == '"' ? "string" : "backquote"));
            tokens.push_back({c == '"' ? VelToken::kString : VelToken::kBackquoted, s});
            continue;
        }
        VelToken::Kind kind = VelToken::kWord;
        switch (c) {
        case ';': kind = VelToken::kSemicolon; break;
        case '{': kind = VelToken::kOpenBrace; break;
        case '}': kind = VelToken::kCloseBrace; break;
        case '(': kind = VelToken::kOpenParen; break;
        case ')': kind = VelToken::kCloseParen; break;
        case ',': kind = VelToken::kComma; break;
        default: break;
        }
        if (kind != VelToken::kWord) {
            tokens.push_back({kind, std::string(1, c)});
            ++i;
            continue;
        }
        std::string word;
        if (c == '!' && i + 1 < text.size() && isWordChar(text[i + 1]) && text[i + 1] != '=') {
            tokens.push_back({VelToken::kWord, "!"});
            ++i;
            continue;
        }
        while (i < text.size() && isWordChar(text[i])) word += text[i++];
        // "name[0:3]" and "a.b[2]" stay one word.
        tokens.push_back({VelToken::kWord, word});
    }
    return VStatus::kSuccess;
}

VStatus Vel::run(const std::string& text, VelValue& result) {
    m_scene.state.velLog.push_back(text);
    result = VelValue{};
    std::vector<VelToken> tokens;
    VStatus status = tokenize(text, tokens);
    bool returned = false;
    if (status) status = runTokens(tokens, result, returned);
    if (!status) m_scene.message(HostMessage::kError, status.errorString());
    return status;
}

VStatus Vel::runFile(const std::string& path, VelValue& result) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        VStatus status = velError("Cannot open file: " + path);
        m_scene.message(HostMessage::kError, status.errorString());
        return status;
    }
    std::stringstream text;
    text << in.rdbuf();
    return run(text.str(), result);
}

VStatus Vel::runTokens(const std::vector<VelToken>& tokens, VelValue& result, bool& returned) {
    size_t at = 0;
    while (at < tokens.size() && !returned) {
        VStatus status = statement(tokens, at, result, returned);
        if (!status) return status;
    }
    return VStatus::kSuccess;
}

VStatus Vel::definition(const std::vector<VelToken>& tokens, size_t& at) {
    bool global = false;
    if (tokens[at].text == "global") { global = true; ++at; }
    if (at >= tokens.size() || tokens[at].text != "proc") return velError("Syntax error: expected 'proc'");
    ++at;
    // Optional return type, then the name and "(".
    std::vector<std::string> words;
    while (at < tokens.size() && tokens[at].kind == VelToken::kWord) words.push_back(tokens[at++].text);
    if (words.empty() || words.size() > 2 || at >= tokens.size() || tokens[at].kind != VelToken::kOpenParen)
        return velError("Syntax error in procedure definition");
    std::string name = words.back();
    ++at;
    Proc proc;
    proc.global = global;
    while (at < tokens.size() && tokens[at].kind != VelToken::kCloseParen) {
        if (tokens[at].kind == VelToken::kComma) { ++at; continue; }
        if (tokens[at].kind != VelToken::kWord) return velError("Syntax error in parameters of " + name);
        std::string type = tokens[at++].text;
        if (at >= tokens.size() || tokens[at].kind != VelToken::kWord || tokens[at].text[0] != '$')
            return velError("Syntax error in parameters of " + name);
        std::string param = tokens[at++].text;
        bool isArray = type.size() > 2 && type.compare(type.size() - 2, 2, "[]") == 0;
        if (param.size() > 2 && param.compare(param.size() - 2, 2, "[]") == 0) {
            isArray = true;
            param.resize(param.size() - 2);
        }
        proc.params.push_back(param);
        proc.paramIsArray.push_back(isArray);
    }
    if (at >= tokens.size()) return velError("Syntax error: unclosed parameter list of " + name);
    ++at;
    if (at >= tokens.size() || tokens[at].kind != VelToken::kOpenBrace) return velError("Syntax error: " + name + " has no body");
    int depth = 0;
    size_t start = at + 1;
    for (; at < tokens.size(); ++at) {
        if (tokens[at].kind == VelToken::kOpenBrace) ++depth;
        if (tokens[at].kind == VelToken::kCloseBrace && --depth == 0) break;
    }
    if (at >= tokens.size()) return velError("Syntax error: unclosed body of " + name);
    proc.body.assign(tokens.begin() + static_cast<long>(start), tokens.begin() + static_cast<long>(at));
    ++at;
    m_procs[name] = std::move(proc);
    return VStatus::kSuccess;
}

VStatus Vel::argument(const std::vector<VelToken>& tokens, size_t& at, VelArg& arg) {
    const VelToken& t = tokens[at];
    arg = VelArg{};
    if (t.kind == VelToken::kString) {
        arg.text = t.text;
        arg.quoted = true;
        ++at;
        return VStatus::kSuccess;
    }
    if (t.kind == VelToken::kBackquoted) {
        VelValue inner;
        std::vector<VelToken> sub;
        VStatus s = tokenize(t.text, sub);
        bool returned = false;
        if (s) s = runTokens(sub, inner, returned);
        if (!s) return s;
        if (inner.type == VelValue::kStringArray || inner.type == VelValue::kIntArray || inner.type == VelValue::kDoubleArray) {
            arg.isList = true;
            std::string text = inner.text();
            if (inner.type == VelValue::kStringArray) arg.list = inner.strings;
            else {
                std::istringstream in(text);
                std::string w;
                while (in >> w) arg.list.push_back(w);
            }
        }
        arg.text = inner.text();
        arg.quoted = true;
        ++at;
        return VStatus::kSuccess;
    }
    if (t.kind == VelToken::kOpenBrace) {
        arg.isList = true;
        ++at;
        while (at < tokens.size() && tokens[at].kind != VelToken::kCloseBrace) {
            if (tokens[at].kind == VelToken::kComma) { ++at; continue; }
            VelArg item;
            VStatus s = argument(tokens, at, item);
            if (!s) return s;
            arg.list.push_back(item.text);
        }
        if (at >= tokens.size()) return velError("Syntax error: unclosed '{' list");
        ++at;
        for (const auto& item : arg.list) arg.text += (arg.text.empty() ? "" : " ") + item;
        return VStatus::kSuccess;
    }
    if (t.kind == VelToken::kWord) {
        if (t.text[0] == '$') {
            for (auto frame = m_frames.rbegin(); frame != m_frames.rend(); ++frame) {
                auto it = frame->find(t.text);
                if (it != frame->end()) {
                    arg = it->second;
                    arg.quoted = true;
                    ++at;
                    return VStatus::kSuccess;
                }
            }
            return velError("Undeclared variable: " + t.text);
        }
        arg.text = t.text;
        ++at;
        return VStatus::kSuccess;
    }
    return velError("Syntax error near '" + t.text + "'");
}

VStatus Vel::statement(const std::vector<VelToken>& tokens, size_t& at, VelValue& result, bool& returned) {
    const VelToken& first = tokens[at];
    if (first.kind == VelToken::kSemicolon) { ++at; return VStatus::kSuccess; }
    if (first.kind == VelToken::kOpenBrace) {
        int depth = 0;
        size_t start = at + 1, end = at;
        for (; end < tokens.size(); ++end) {
            if (tokens[end].kind == VelToken::kOpenBrace) ++depth;
            if (tokens[end].kind == VelToken::kCloseBrace && --depth == 0) break;
        }
        if (end >= tokens.size()) return velError("Syntax error: unclosed '{' block");
        std::vector<VelToken> block(tokens.begin() + static_cast<long>(start), tokens.begin() + static_cast<long>(end));
        at = end + 1;
        return runTokens(block, result, returned);
    }
    if (first.kind != VelToken::kWord) return velError("Syntax error near '" + first.text + "'");
    if (first.text == "global" || first.text == "proc") return definition(tokens, at);
    if (first.text == "if") return conditional(tokens, at, result, returned);
    bool declaration = (first.text == "string" || first.text == "int" || first.text == "float" ||
                        first.text == "string[]" || first.text == "int[]" || first.text == "float[]") &&
                       at + 1 < tokens.size() && tokens[at + 1].text[0] == '$';
    if (declaration || (first.text[0] == '$' && at + 1 < tokens.size() && tokens[at + 1].text == "=")) {
        if (declaration) ++at;
        std::string variable = tokens[at++].text;
        if (variable.size() > 2 && variable.compare(variable.size() - 2, 2, "[]") == 0) variable.resize(variable.size() - 2);
        VelArg value;
        value.quoted = true;
        if (at < tokens.size() && tokens[at].text == "=") {
            ++at;
            if (at >= tokens.size()) return velError("Syntax error: nothing after '=' for " + variable);
            VStatus s = expression(tokens, at, value);
            if (!s) return s;
        } else if (!declaration) {
            return velError("Syntax error near " + variable);
        }
        bool known = false;
        for (auto frame = m_frames.rbegin(); frame != m_frames.rend() && !declaration; ++frame) {
            if (frame->count(variable)) { (*frame)[variable] = value; known = true; break; }
        }
        if (!declaration && !known) return velError("Undeclared variable: " + variable);
        if (declaration) m_frames.back()[variable] = value;
        if (at < tokens.size() && tokens[at].kind != VelToken::kSemicolon) return velError("Syntax error after " + variable);
        if (at < tokens.size()) ++at;
        return VStatus::kSuccess;
    }
    if (first.text == "return") {
        ++at;
        result = VelValue{};
        if (at < tokens.size() && tokens[at].kind != VelToken::kSemicolon) {
            bool paren = tokens[at].kind == VelToken::kOpenParen;
            if (paren) ++at;
            if (at >= tokens.size()) return velError("Syntax error after 'return'");
            VelArg arg;
            VStatus s = argument(tokens, at, arg);
            if (!s) return s;
            if (paren) {
                if (at >= tokens.size() || tokens[at].kind != VelToken::kCloseParen) return velError("Syntax error: missing ')'");
                ++at;
            }
            double v = 0;
            if (arg.isList) result = VelValue::fromStrings(arg.list);
            else if (!arg.quoted && parseNumber(arg.text, v)) result = VelValue::fromDouble(v);
            else result = VelValue::fromString(arg.text);
        }
        returned = true;
        return VStatus::kSuccess;
    }
    std::string name = first.text;
    ++at;
    std::vector<VelArg> args;
    if (at < tokens.size() && tokens[at].kind == VelToken::kOpenParen) {
        // Function form: name(a, b, ...)
        ++at;
        while (at < tokens.size() && tokens[at].kind != VelToken::kCloseParen) {
            if (tokens[at].kind == VelToken::kComma) { ++at; continue; }
            VelArg arg;
            VStatus s = argument(tokens, at, arg);
            if (!s) return s;
            args.push_back(arg);
        }
        if (at >= tokens.size()) return velError("Syntax error: missing ')' after arguments of " + name);
        ++at;
        if (at < tokens.size() && tokens[at].kind != VelToken::kSemicolon)
            return velError("Syntax error after " + name + "(...)");
    } else {
        while (at < tokens.size() && tokens[at].kind != VelToken::kSemicolon) {
            // Commas between arguments are accepted, as some callers send them.
            if (tokens[at].kind == VelToken::kComma) { ++at; continue; }
            if (tokens[at].kind == VelToken::kCloseBrace || tokens[at].kind == VelToken::kCloseParen)
                return velError("Syntax error near '" + tokens[at].text + "' in " + name);
            VelArg arg;
            VStatus s = argument(tokens, at, arg);
            if (!s) return s;
            args.push_back(arg);
        }
    }
    if (at < tokens.size()) ++at;
    return invoke(name, args, result);
}

VStatus Vel::expression(const std::vector<VelToken>& tokens, size_t& at, VelArg& value) {
    if (tokens[at].kind == VelToken::kWord && tokens[at].text[0] != '$' && at + 1 < tokens.size() &&
        tokens[at + 1].kind == VelToken::kOpenParen) {
        std::string name = tokens[at].text;
        at += 2;
        std::vector<VelArg> args;
        while (at < tokens.size() && tokens[at].kind != VelToken::kCloseParen) {
            if (tokens[at].kind == VelToken::kComma) { ++at; continue; }
            VelArg arg;
            VStatus s = argument(tokens, at, arg);
            if (!s) return s;
            args.push_back(arg);
        }
        if (at >= tokens.size()) return velError("Syntax error: missing ')' after arguments of " + name);
        ++at;
        VelValue result;
        VStatus s = invoke(name, args, result);
        if (!s) return s;
        value = VelArg{};
        value.quoted = true;
        value.text = result.text();
        if (result.type == VelValue::kStringArray) {
            value.isList = true;
            value.list = result.strings;
        }
        return VStatus::kSuccess;
    }
    return argument(tokens, at, value);
}

VStatus Vel::skipStatement(const std::vector<VelToken>& tokens, size_t& at) const {
    if (at < tokens.size() && tokens[at].kind == VelToken::kOpenBrace) {
        int depth = 0;
        for (; at < tokens.size(); ++at) {
            if (tokens[at].kind == VelToken::kOpenBrace) ++depth;
            if (tokens[at].kind == VelToken::kCloseBrace && --depth == 0) { ++at; return VStatus::kSuccess; }
        }
        return velError("Syntax error: unclosed '{' block");
    }
    while (at < tokens.size() && tokens[at].kind != VelToken::kSemicolon) ++at;
    if (at < tokens.size()) ++at;
    return VStatus::kSuccess;
}

VStatus Vel::conditional(const std::vector<VelToken>& tokens, size_t& at, VelValue& result, bool& returned) {
    ++at;
    if (at >= tokens.size() || tokens[at].kind != VelToken::kOpenParen) return velError("Syntax error: 'if' needs '('");
    ++at;
    bool negate = false;
    if (at < tokens.size() && tokens[at].text == "!") { negate = true; ++at; }
    if (at >= tokens.size()) return velError("Syntax error in 'if'");
    VelArg condition;
    VStatus s = expression(tokens, at, condition);
    if (!s) return s;
    if (at >= tokens.size() || tokens[at].kind != VelToken::kCloseParen) return velError("Syntax error: 'if' needs ')'");
    ++at;
    double v = 0;
    bool truth = parseNumber(condition.text, v) ? v != 0 : !condition.text.empty();
    if (negate) truth = !truth;
    if (at >= tokens.size()) return velError("Syntax error: 'if' has no statement");
    s = truth ? statement(tokens, at, result, returned) : skipStatement(tokens, at);
    if (!s || returned) return s;
    if (at < tokens.size() && tokens[at].text == "else") {
        ++at;
        if (at >= tokens.size()) return velError("Syntax error: 'else' has no statement");
        s = truth ? skipStatement(tokens, at) : statement(tokens, at, result, returned);
    }
    return s;
}

VStatus Vel::invoke(const std::string& name, const std::vector<VelArg>& args, VelValue& result) {
    if (m_depth >= kMaxDepth) return velError(name + ": calls nested too deeply");
    ++m_depth;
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
    --m_depth;
    return status;
}

VStatus Vel::callBuiltin(const std::string& name, const Builtin& builtin, const std::vector<VelArg>& args,
                         VelValue& result) {
    VelCall call;
    call.command = name;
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

VStatus Vel::callProc(const std::string& name, const Proc& proc, const std::vector<VelArg>& args, VelValue& result) {
    if (args.size() != proc.params.size())
        return velError(name + ": wrong number of arguments (" + std::to_string(args.size()) + " for " +
                        std::to_string(proc.params.size()) + ")");
    std::map<std::string, VelArg> frame;
    for (size_t i = 0; i < args.size(); ++i) {
        VelArg a = args[i];
        if (proc.paramIsArray[i] && !a.isList) {
            a.isList = true;
            a.list = {a.text};
        }
        frame[proc.params[i]] = a;
    }
    m_frames.push_back(std::move(frame));
    bool returned = false;
    result = VelValue{};
    VStatus status = runTokens(proc.body, result, returned);
    m_frames.pop_back();
    return status;
}

} // namespace vexahost
