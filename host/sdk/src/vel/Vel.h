// The host's VEL line interpreter: tokens, quotes, ';', '{}' lists, flags,
// procedures, the built-in commands and the plug-ins' registered commands.
#pragma once

#include "vexahost/Session.h"
#include "vexa/VTypes.h"

#include <map>
#include <string>
#include <vector>

namespace vexahost {

class Scene;

struct VelToken {
    enum Kind { kWord, kString, kSemicolon, kOpenBrace, kCloseBrace, kOpenParen, kCloseParen,
                kComma, kBackquoted };
    Kind kind;
    std::string text;
};

// One argument of a command: a word, a quoted string or a {} list.
struct VelArg {
    std::string text;
    bool quoted = false;
    bool isList = false;
    std::vector<std::string> list;
};

// A built-in's call: flags as declared, then the remaining arguments.
struct VelCall {
    std::string command;
    std::multimap<std::string, std::vector<std::string>> flags; // by long name
    std::vector<VelArg> args;
    bool has(const char* flag) const { return flags.count(flag) != 0; }
    // The first argument of a flag; empty when absent.
    std::string flag(const char* name) const;
    std::vector<std::string> all(const char* name) const;
    // A flag that takes an optional on/off value: absent → fallback.
    bool flagBool(const char* name, bool fallback) const;
};

class Vel {
public:
    explicit Vel(Scene& scene);
    // Runs text (statements separated by ';' or lines); records it.
    VStatus run(const std::string& text, VelValue& result);
    VStatus runFile(const std::string& path, VelValue& result);
    Scene& scene() { return m_scene; }

    using BuiltinFn = VStatus (*)(Vel&, const VelCall&, VelValue&);
    struct Builtin {
        BuiltinFn fn;
        // "short/long:argc" entries.
        std::vector<std::string> flags;
    };
    void addBuiltin(const std::string& name, BuiltinFn fn, std::vector<std::string> flags);
    bool isCommand(const std::string& name) const;

    struct Proc {
        std::vector<std::string> params;
        std::vector<bool> paramIsArray;
        std::vector<VelToken> body;
        bool global = true;
    };
    bool hasProc(const std::string& name) const { return m_procs.count(name) != 0; }
    void clearProcs() { m_procs.clear(); m_frames.assign(1, {}); }

private:
    VStatus tokenize(const std::string& text, std::vector<VelToken>& tokens) const;
    VStatus runTokens(const std::vector<VelToken>& tokens, VelValue& result, bool& returned);
    VStatus statement(const std::vector<VelToken>& tokens, size_t& at, VelValue& result, bool& returned);
    VStatus definition(const std::vector<VelToken>& tokens, size_t& at);
    VStatus argument(const std::vector<VelToken>& tokens, size_t& at, VelArg& arg);
    VStatus expression(const std::vector<VelToken>& tokens, size_t& at, VelArg& value);
    VStatus conditional(const std::vector<VelToken>& tokens, size_t& at, VelValue& result, bool& returned);
    VStatus skipStatement(const std::vector<VelToken>& tokens, size_t& at) const;
    VStatus invoke(const std::string& name, const std::vector<VelArg>& args, VelValue& result);
    VStatus callBuiltin(const std::string& name, const Builtin& builtin, const std::vector<VelArg>& args,
                        VelValue& result);
    VStatus callPlugin(const std::string& name, const std::vector<VelArg>& args, VelValue& result);
    VStatus callProc(const std::string& name, const Proc& proc, const std::vector<VelArg>& args,
                     VelValue& result);

    Scene& m_scene;
    std::map<std::string, Builtin> m_builtins;
    std::map<std::string, Proc> m_procs;
    std::vector<std::map<std::string, VelArg>> m_frames;
    int m_depth = 0;
};

void addVelBuiltins(Vel& vel);
// The geometry commands (VelGeometry.cpp).
void addVelGeometryBuiltins(Vel& vel);

} // namespace vexahost
