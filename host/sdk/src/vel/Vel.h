// The host's VEL interpreter: a text is parsed whole into a tree, then run.
// Statements, blocks, procedures, if/else, for loops, typed variables,
// arithmetic and comparisons, the built-in commands and the plug-ins'
// registered commands.
#pragma once

#include "vexahost/Session.h"
#include "vexa/VTypes.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vexahost {

class Scene;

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

struct VelProgram;

class Vel {
public:
    explicit Vel(Scene& scene);
    ~Vel();
    // Parses the whole text, then runs it; a text that does not parse runs
    // nothing. Every text is recorded. `source` names the script file in
    // errors ("file line N: ..."); empty for texts sent as commands.
    VStatus run(const std::string& text, VelValue& result, const std::string& source = "");
    VStatus runFile(const std::string& path, VelValue& result);
    // Forgets every procedure and global variable scripts defined; the
    // builtins stay.
    void reset();
    Scene& scene() { return m_scene; }

    using BuiltinFn = VStatus (*)(Vel&, const VelCall&, VelValue&);
    struct Builtin {
        BuiltinFn fn;
        // "short/long:argc" entries; "argc?" is an optional on/off value,
        // "argcq" a value the flag does not take with -query.
        std::vector<std::string> flags;
    };
    void addBuiltin(const std::string& name, BuiltinFn fn, std::vector<std::string> flags);
    bool isCommand(const std::string& name) const;
    const std::map<std::string, Builtin>& builtins() const { return m_builtins; }

    // A procedure keeps the parsed text it was defined in.
    struct Proc {
        std::vector<std::string> params;
        std::vector<std::string> paramTypes; // "string", "int[]", ...
        std::string returnType;              // empty: returns nothing
        std::shared_ptr<const VelProgram> program;
        int body = -1;
    };
    struct Variable {
        VelValue value;
        std::string type;
    };

    // Deepest nesting of blocks, statements and expressions a text may
    // have, and of blocks and calls while running.
    static constexpr int kMaxNesting = 256;
    static constexpr int kMaxRunDepth = 1000;

private:
    class Runner;
    // Fails with a nesting limit's `message`, which only the outermost run
    // reports as it returns.
    VStatus nestingLimit(const std::string& message);
    VStatus invoke(const std::string& name, const std::vector<VelArg>& args, VelValue& result);
    VStatus callBuiltin(const std::string& name, const Builtin& builtin, const std::vector<VelArg>& args,
                        VelValue& result);
    VStatus callPlugin(const std::string& name, const std::vector<VelArg>& args, VelValue& result);
    VStatus callProc(const std::string& name, const Proc& proc, const std::vector<VelArg>& args,
                     VelValue& result);

    Scene& m_scene;
    std::map<std::string, Builtin> m_builtins;
    std::map<std::string, Proc> m_procs;
    std::vector<std::map<std::string, Variable>> m_frames;
    int m_depth = 0;
    int m_fileDepth = 0; // files being sourced, one inside the other
    int m_runNesting = 0;         // texts being run, one inside the other (sources, evals)
    bool m_nestingUnwind = false; // a nesting limit's failure is returning through the levels
};

void addVelBuiltins(Vel& vel);
// The geometry commands (VelGeometry.cpp).
void addVelGeometryBuiltins(Vel& vel);

} // namespace vexahost
