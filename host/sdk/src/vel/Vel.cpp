/*
 * Runs VEL text: parseVel turns it into a VelProgram, a tree of nodes linked by index, and a
 * Runner walks that tree, evaluating expressions to VelValue and passing command arguments on as
 * VelArg. Each command goes through Vel::invoke to a procedure, a plug-in command or a builtin,
 * and any of these may run more text. The nested Runners share the Vel's variable frames, its
 * depth counters and the flag that marks a nesting limit being unwound. Failures travel up as a
 * VStatus that gathers the script's name and line on the way, and Vel::run reports them to the
 * scene.
 */
#include "vel/Vel.h"

#include "model/Scene.h"
#include "vel/VelParser.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <sstream>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vexahost {

namespace {

VStatus unsupported(const std::string& what) { return unsupportedConstruct(what); }
bool isArrayType(const std::string& type) { return isVelArrayType(type); }

// ---- values

bool isArrayValue(const VelValue& v) {
    return v.type == VelValue::kStringArray || v.type == VelValue::kIntArray || v.type == VelValue::kDoubleArray;
}

bool isNumberValue(const VelValue& v) { return v.type == VelValue::kInt || v.type == VelValue::kDouble; }

// Reads zero from whatever holds no number: an empty value, an array, or a string parseNumber
// refuses. Callers that must treat arrays differently test for them first.
double numberOf(const VelValue& v) {
    if (isNumberValue(v)) return v.numbers.empty() ? 0 : v.numbers[0];
    double d = 0;
    if (v.type == VelValue::kString && !v.strings.empty() && parseNumber(v.strings[0], d)) return d;
    return 0;
}

// Numbers as a command argument: whole numbers plainly, others exactly.
std::string numberText(double v, bool integer) {
    if (integer) return std::to_string(velWholeNumber(v));
    char buffer[32];
    // Fifteen significant digits, so 0.1 comes out as 0.1. A whole double loses its point: 2.0
    // becomes "2", which wordValue would read back as an int.
    std::snprintf(buffer, sizeof buffer, "%.15g", v);
    return buffer;
}

// Numbers bypass VelValue::text(), whose stream keeps six digits: the double 1234567 gives
// "1234567" here but "1.23457e+06" there.
std::string textOf(const VelValue& v) {
    if (v.type == VelValue::kInt || v.type == VelValue::kDouble)
        return v.numbers.empty() ? "" : numberText(v.numbers[0], v.type == VelValue::kInt);
    return v.text();
}

// An array is true when it has items, whatever they are. A string counts as its number when
// parseNumber takes it, so "0" is false; other strings are true unless empty.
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
    // Only a leading digit or point makes a number here. "-5" therefore stays a string, and
    // numberOf leaves it to parseNumber. A point or an exponent makes a double: "10" is an int,
    // "1e1" a double.
    if (!text.empty() && (std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '.') && parseNumber(text, d)) {
        bool integer = text.find_first_of(".eE") == std::string::npos;
        return integer ? VelValue::fromInt(velWholeNumber(d)) : VelValue::fromDouble(d);
    }
    if (text == "true" || text == "on" || text == "yes") return VelValue::fromInt(1);
    if (text == "false" || text == "off" || text == "no") return VelValue::fromInt(0);
    return VelValue::fromString(text);
}

// Quoted text skips wordValue, so a string "on" is not turned into 1. Numbers that argOfValue made
// into quoted text arrive as strings too, and get their type back when callProc converts them to
// the parameter's type.
VelValue valueOfArg(const VelArg& arg) {
    if (arg.isList) return VelValue::fromStrings(arg.list);
    return arg.quoted ? VelValue::fromString(arg.text) : wordValue(arg.text);
}

VelArg argOfValue(const VelValue& v) {
    VelArg arg;
    // Marks the text as a value rather than a typed word: callBuiltin then does not take a string
    // holding "-q" for a flag.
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
    // No declared type means the value is kept as it is, with its own type.
    if (type.empty()) {
        out = v;
        return VStatus::kSuccess;
    }
    if (isArrayType(type)) {
        std::vector<std::string> items;
        // A scalar becomes an array of one item and a value of kNone an empty array; defaultOf
        // relies on the latter.
        if (v.type == VelValue::kStringArray) items = v.strings;
        else if (isArrayValue(v)) for (double d : v.numbers) items.push_back(numberText(d, v.type == VelValue::kIntArray));
        else if (v.type != VelValue::kNone) items.push_back(textOf(v));
        if (type == "string[]") {
            out = VelValue::fromStrings(items);
            return VStatus::kSuccess;
        }
        out = VelValue{type == "int[]" ? VelValue::kIntArray : VelValue::kDoubleArray, {}, {}};
        for (const auto& item : items) {
            // Items pass through text on their way to numbers, so string arrays and number arrays
            // share this path; an item that is no number becomes 0.
            double d = numberOf(wordValue(item));
            out.numbers.push_back(type == "int[]" ? static_cast<double>(velWholeNumber(d)) : d);
        }
        return VStatus::kSuccess;
    }
    if (isArrayValue(v)) {
        // A command answering one item in an array (as "workspace
        // -expandName" does) gives that item.
        VelArg items = argOfValue(v);
        // Only an array of exactly one item has a scalar form; an empty one fails like one of
        // several items.
        if (items.list.size() != 1) return velError("Cannot convert an array of " + std::to_string(items.list.size()) + " items to " + type);
        // A string item stays a string: through wordValue, "on" would become 1 and reach a string
        // variable as "1". The recursion ends after one step, since the value passed on is no
        // array.
        return convert(items.quoted && v.type == VelValue::kStringArray ? VelValue::fromString(items.list[0]) : wordValue(items.list[0]), type, out);
    }
    if (type == "string") out = VelValue::fromString(textOf(v));
    else if (type == "int") out = VelValue::fromInt(velWholeNumber(numberOf(v)));
    else out = VelValue::fromDouble(numberOf(v));
    return VStatus::kSuccess;
}

VelValue defaultOf(const std::string& type) {
    VelValue v;
    (void)convert(VelValue{}, type, v);
    // The convert above has already made the empty arrays. The scalar types are set here, and an
    // empty type keeps the empty value.
    if (type == "string") v = VelValue::fromString("");
    else if (type == "int") v = VelValue::fromInt(0);
    else if (type == "float") v = VelValue::fromDouble(0);
    return v;
}

// Combines two values already evaluated. The order of the tests sets the rules: arrays are refused
// first, logic works on truth values, then one string operand makes the operation textual, and
// only what is left is computed as numbers.
VStatus arithmetic(const std::string& op, const VelValue& l, const VelValue& r, VelValue& out) {
    bool strings = l.type == VelValue::kString || r.type == VelValue::kString;
    if (isArrayValue(l) || isArrayValue(r)) return unsupported("'" + op + "' on arrays");
    // Tested before strings, so that two strings can be joined by a logical operator: "a" && ""
    // gives 0.
    if (op == "&&" || op == "||") {
        bool a = truthOf(l), b = truthOf(r);
        out = VelValue::fromInt(op == "&&" ? (a && b) : (a || b));
        return VStatus::kSuccess;
    }
    // One string is enough to turn the other side into text: 1 + "2" gives "12". Comparisons go by
    // characters, so "10" < "9" gives 1.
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
    // The result is an int only when both sides are; the sums are done in doubles either way.
    bool integer = l.type == VelValue::kInt && r.type == VelValue::kInt;
    auto number = [&](double v) { out = integer ? VelValue::fromInt(velWholeNumber(v)) : VelValue::fromDouble(v); };
    if (op == "+") number(a + b);
    else if (op == "-") number(a - b);
    else if (op == "*") number(a * b);
    else if (op == "/" || op == "%") {
        // Refused for floats as well as ints, so that no infinity or NaN comes from a zero
        // divisor.
        if (b == 0) return velError("Division by zero");
        // Int division cuts towards zero: 7 / 2 gives 3 and -7 / 2 gives -3, while 7 / 2.0 gives
        // 3.5. The remainder follows suit, with fmod taking the sign of the left side: -7 % 3 is
        // -1.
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
        // m_failLine is filled in by exec while the failure comes up. A procedure's body runs in a
        // Runner of its own, so an error inside it gains the place in the procedure first and then
        // the place of the call. During a nesting unwind nothing is added, or the text would grow
        // at every level.
        VStatus s = exec(block, result, returned);
        if (!s && !m_program->source.empty() && m_failLine > 0 && !m_vel.m_nestingUnwind)
            return VStatus(s.statusCode(), m_program->source + " line " + std::to_string(m_failLine) + ": " + s.errorString());
        return s;
    }

private:
    // The index is not checked. Children that may be absent are marked by a negative index, and
    // callers test for that before they come here.
    const VelNode& node(int i) const { return m_program->nodes[static_cast<size_t>(i)]; }

    // Counts a level for as long as it lives, so that each early return gives the level back. The
    // counter belongs to the Vel, not the Runner: depth adds up across procedures and nested
    // texts.
    struct Depth {
        explicit Depth(int& depth) : m_depth(depth) { ++m_depth; }
        ~Depth() { --m_depth; }
        int& m_depth;
    };

    VStatus exec(int i, VelValue& result, bool& returned) {
        Depth depth(m_vel.m_depth);
        if (m_vel.m_depth > kMaxRunDepth) return m_vel.nestingLimit("VEL calls and blocks nested too deeply");
        VStatus s = statement(node(i), result, returned);
        // The innermost statement returns first and sets the line; the blocks around it find it
        // set and leave it alone.
        if (!s && m_failLine == 0) m_failLine = node(i).line;
        return s;
    }

    VStatus statement(const VelNode& n, VelValue& result, bool& returned) {
        switch (n.kind) {
        case VelNode::kEmpty: return VStatus::kSuccess;
        case VelNode::kBlock:
            for (int k : n.kids) {
                VStatus s = exec(k, result, returned);
                // A return is no failure: it travels as a success with `returned` set, and each
                // block and loop on the way must stop on it.
                if (!s || returned) return s;
            }
            return VStatus::kSuccess;
        // A procedure comes into being when execution reaches its definition, and a later one of
        // the same name replaces it.
        case VelNode::kProc: {
            Proc proc;
            proc.params = n.names;
            proc.paramTypes = n.types;
            proc.returnType = n.type;
            // Shares ownership of the whole program: the body is just an index into its nodes, and
            // the procedure may be called long after the run that parsed it has ended.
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
            // The initial value is evaluated and converted before the variable is stored, so a
            // failure leaves an earlier variable of that name as it was. Declaring a name again
            // replaces both value and type, and without an initial value resets it to the default.
            for (size_t k = 0; k < n.names.size(); ++k) {
                Variable var{defaultOf(n.type), n.type};
                if (n.kids[k] >= 0) {
                    VelValue v;
                    VStatus s = eval(n.kids[k], v);
                    if (s) s = convert(v, n.type, var.value);
                    if (!s) return s;
                }
                // Goes to the innermost frame. Only callProc adds frames, so a variable declared
                // inside a block or loop outlives it.
                m_vel.m_frames.back()[n.names[k]] = std::move(var);
            }
            return VStatus::kSuccess;
        case VelNode::kAssign: return assign(n);
        case VelNode::kReturn: {
            // Cleared first, so that a bare return does not hand back what an earlier command left
            // in `result`.
            result = VelValue{};
            if (n.a >= 0) {
                VStatus s = eval(n.a, result);
                if (!s) return s;
            }
            returned = true;
            return VStatus::kSuccess;
        }
        // The command writes to the same `result` as the rest of the text, which is how a plain
        // text or a backquote answers without a return. callProc, in contrast, ignores it unless
        // the body returned.
        case VelNode::kCommand: {
            std::vector<VelArg> args;
            VStatus s = arguments(n, args);
            return s ? m_vel.invoke(n.text, args, result) : s;
        }
        default: return velError("Syntax error near '" + n.text + "'");
        }
    }

    VStatus forLoop(const VelNode& n, VelValue& result, bool& returned) {
        // The start and step statements answer into these, so that they do not overwrite what the
        // body's commands left in `result`.
        VelValue ignored;
        bool unused = false;
        if (n.a >= 0) {
            VStatus s = exec(n.a, ignored, unused);
            if (!s) return s;
        }
        // Without a condition the loop ends only by a return or a failure in the body or step.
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
        // The loop declares nothing itself: its variable must exist already, and its declared type
        // decides what each item is converted to.
        Variable* var = find(n.text);
        if (!var) return velError("Undeclared variable: " + n.text);
        VelValue items;
        VStatus s = eval(n.a, items);
        if (!s) return s;
        VelArg list = argOfValue(items);
        // The items are copied as texts before the first pass, so the body may change the array
        // without changing the walk. A single value gives one pass.
        std::vector<std::string> texts = list.isList ? list.list : std::vector<std::string>{list.text};
        for (const std::string& text : texts) {
            if (!(s = convert(VelValue::fromString(text), var->type, var->value))) return s;
            if (!(s = exec(n.d, result, returned)) || returned) return s;
            // Looked up anew after each pass, because the body can run code that changes the
            // frames, and a pointer kept from before might no longer be valid.
            if (!(var = find(n.text))) return velError("Undeclared variable: " + n.text);
        }
        return VStatus::kSuccess;
    }

    Variable* find(const std::string& name) {
        // Looks in two places only: the running procedure's own frame, then the global one. The
        // variables of a calling procedure stay hidden, and a local hides a global of the same
        // name.
        auto& frame = m_vel.m_frames.back();
        auto it = frame.find(name);
        if (it != frame.end()) return &it->second;
        // Globals declared at the top level are seen from procedures.
        auto& top = m_vel.m_frames.front();
        it = top.find(name);
        return it != top.end() ? &it->second : nullptr;
    }

    VStatus assign(const VelNode& n) {
        // This early lookup makes an undeclared name fail before the right side runs and has
        // effects.
        Variable* var = find(n.text);
        if (!var) return velError("Undeclared variable: " + n.text);
        VelValue v;
        if (n.type == "++" || n.type == "--") {
            v = VelValue::fromInt(1);
        } else {
            VStatus s = eval(n.a, v);
            if (!s) return s;
            // The first pointer is not trusted after the evaluation, which may have run commands:
            // Vel::reset, for one, drops every variable.
            if (!(var = find(n.text))) return velError("Undeclared variable: " + n.text);
        }
        if (n.type != "=") {
            VelValue combined;
            // Reduces the assignment to its operator: "+=" gives "+", and "++" adds the int 1 set
            // above.
            std::string op = n.type == "++" ? "+" : n.type == "--" ? "-" : n.type.substr(0, 1);
            VStatus s = arithmetic(op, var->value, v, combined);
            if (!s) return s;
            v = combined;
        }
        // The variable keeps its declared type: adding 0.5 to an int stores a whole number, not a
        // float.
        return convert(v, var->type, var->value);
    }

    VStatus arguments(const VelNode& n, std::vector<VelArg>& args) {
        for (int k : n.kids) {
            VelArg arg;
            VStatus s = argument(k, arg);
            if (!s) return s;
            args.push_back(std::move(arg));
        }
        return VStatus::kSuccess;
    }

    // A command argument: words stay text, the rest are values.
    VStatus argument(int i, VelArg& arg) {
        const VelNode& n = node(i);
        // A word keeps its spelling and stays unquoted, which lets callBuiltin see "-q" as a flag
        // and "on" as a word instead of the 1 that eval would make of it.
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
        if (m_vel.m_depth > kMaxRunDepth) return m_vel.nestingLimit("VEL calls and blocks nested too deeply");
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
                // Arrays inside a list are spread, not nested: an item that is an array of two
                // adds two items. The list is built of texts, and convert restores numbers when it
                // goes to an int[] or float[] variable.
                if (a.isList) items.insert(items.end(), a.list.begin(), a.list.end());
                else items.push_back(a.text);
            }
            out = VelValue::fromStrings(items);
            return VStatus::kSuccess;
        }
        case VelNode::kCall: {
            std::vector<VelArg> args;
            VStatus s = arguments(n, args);
            return s ? m_vel.invoke(n.text, args, out) : s;
        }
        case VelNode::kBackquote: {
            // A flag of its own, so that a return inside the backquotes ends the quoted text and
            // not the procedure around it.
            bool returned = false;
            out = VelValue{};
            return exec(n.a, out, returned);
        }
        case VelNode::kUnary: {
            VelValue v;
            VStatus s = eval(n.a, v);
            if (!s) return s;
            // Negating an int keeps it an int, while a string is read as a number and gives a
            // double.
            if (n.type == "!") out = VelValue::fromInt(truthOf(v) ? 0 : 1);
            else if (n.type == "+") out = v;
            else if (v.type == VelValue::kInt) out = VelValue::fromInt(velWholeNumber(-numberOf(v)));
            else if (v.type == VelValue::kDouble || v.type == VelValue::kString) out = VelValue::fromDouble(-numberOf(v));
            else return velError("Cannot negate an array");
            return VStatus::kSuccess;
        }
        case VelNode::kBinary: {
            // A chain such as 1+2+3 leans left: its left operands are walked
            // as a loop, so that a long flat chain is no deep recursion.
            std::vector<int> spine;
            // For 1+2+3 the spine holds the outer sum, then the inner one, and `first` ends at the
            // 1. Walked backwards it computes 1+2 = 3, then 3+3 = 6. Only right operands still go
            // through a nested eval.
            int first = i;
            while (node(first).kind == VelNode::kBinary) {
                spine.push_back(first);
                first = node(first).a;
            }
            VelValue value;
            VStatus s = eval(first, value);
            for (auto at = spine.rbegin(); s && at != spine.rend(); ++at) {
                const VelNode& step = node(*at);
                VelValue r, combined;
                s = eval(step.b, r);
                if (s) s = arithmetic(step.type, value, r, combined);
                value = std::move(combined);
            }
            // `out` is written only on success; after a failure `value` may hold an empty result.
            if (s) out = std::move(value);
            return s;
        }
        // Other kinds are run as statements. This cannot loop between the two, because statement()
        // answers a kind it does not know with an error and does not come back to eval.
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

// Starts with one frame, the globals. It has to be there before any text runs, because find and
// declarations use the front and back of m_frames unchecked.
Vel::Vel(Scene& scene) : m_scene(scene), m_frames(1) { addVelBuiltins(*this); }
Vel::~Vel() = default;

// Forgets procedures and variables but keeps the builtins, and leaves the one empty global frame
// the Runner needs.
void Vel::reset() {
    m_procs.clear();
    m_frames.assign(1, {});
}

void Vel::addBuiltin(const std::string& name, BuiltinFn fn, std::vector<std::string> flags) {
    m_builtins[name] = Builtin{fn, std::move(flags)};
}

bool Vel::isCommand(const std::string& name) const {
    return m_builtins.count(name) || m_procs.count(name) || m_scene.state.commands.count(name);
}

VStatus Vel::run(const std::string& text, VelValue& result, const std::string& source) {
    // Logged before parsing, so that texts with syntax errors are in the log too, as are the texts
    // run from within others.
    if (m_scene.state.keepVelLog) m_scene.state.velLog.push_back(text);
    result = VelValue{};
    auto program = std::make_shared<VelProgram>();
    program->source = source;
    int line = 0;
    VStatus status = parseVel(text, *program, program->root, line);
    // Syntax errors get their place here, since no Runner has been made yet; errors while running
    // get theirs in Runner::run.
    if (!status && !source.empty() && line > 0)
        status = VStatus(status.statusCode(), source + " line " + std::to_string(line) + ": " + status.errorString());
    if (status) {
        // Lives only inside this block: by the test below it has counted itself out again, and
        // m_runNesting is above zero only if another run is still going on around this one.
        struct RunLevel {
            explicit RunLevel(int& nesting) : m_nesting(nesting) { ++m_nesting; }
            ~RunLevel() { --m_nesting; }
            int& m_nesting;
        } level(m_runNesting);
        bool returned = false;
        Runner runner(*this, program);
        status = runner.run(program->root, result, returned);
    }
    // A nesting limit unwinds through every level it passed: only the
    // outermost reports it, once, rather than each level with all the
    // levels inside it.
    if (m_nestingUnwind && m_runNesting > 0) return status;
    // The outermost run has been reached: the flag is cleared so that the next failure is reported
    // and placed as usual.
    m_nestingUnwind = false;
    if (!status) m_scene.message(HostMessage::kError, status.errorString());
    return status;
}

VStatus Vel::nestingLimit(const std::string& message) {
    // While this is set, Runner::run adds no line, callBuiltin adds no name and inner runs report
    // nothing, so the message reaches the outermost run unchanged.
    m_nestingUnwind = true;
    return velError(message);
}

VStatus Vel::runFile(const std::string& path, VelValue& result) {
    // A file that sources itself, directly or through eval, would recurse
    // until the stack ran out: files nest as deep as procedure calls may.
    if (m_fileDepth >= kMaxNesting) {
        return nestingLimit("source: files nested more than " + std::to_string(kMaxNesting) + " deep, at " + path);
    }
    struct FileLevel {
        explicit FileLevel(int& depth) : m_depth(depth) { ++m_depth; }
        ~FileLevel() { --m_depth; }
        int& m_depth;
    } level(m_fileDepth);
    // A folder opens but reads nothing, and a read error looks like the end
    // of a stream: both are refused by name.
    std::string text, why;
    // Close-on-exec keeps the descriptor out of programs the process may start meanwhile.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0) {
        why = "Cannot open file: " + path + " (" + std::strerror(errno) + ")";
    } else if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        why = "Cannot open file: " + path + " is a directory";
    } else {
        // On the heap: nested sources each have one.
        std::vector<char> buffer(65536);
        // A read may give less than asked for, so only 0 ends the file. A call interrupted by a
        // signal is repeated; any other error sets `why`, and the part read so far is not run.
        for (;;) {
            ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n > 0) text.append(buffer.data(), static_cast<size_t>(n));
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
        // Reported here because run, which reports failures of the text itself, is not reached.
        m_scene.message(HostMessage::kError, status.errorString());
        return status;
    }
    // The path becomes the source named in errors. `level` is still alive during the run, which is
    // what makes nested files count.
    return run(text, result, path);
}

VStatus Vel::invoke(const std::string& name, const std::vector<VelArg>& args, VelValue& result) {
    if (m_depth >= kMaxRunDepth) return velError(name + ": calls nested too deeply");
    VStatus status;
    auto proc = m_procs.find(name);
    auto builtin = m_builtins.find(name);
    // The order settles equal names: a script's procedure hides a plug-in's command, and that
    // hides a builtin.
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
    // The count must match exactly; parameters have no defaults.
    if (args.size() != proc.params.size())
        return velError(name + ": wrong number of arguments (" + std::to_string(args.size()) + " for " +
                        std::to_string(proc.params.size()) + ")");
    // Procedure frames are bounded on their own: each holds its variables.
    if (m_frames.size() > static_cast<size_t>(kMaxNesting)) return velError(name + ": calls nested too deeply");
    std::map<std::string, Variable> frame;
    for (size_t i = 0; i < args.size(); ++i) {
        Variable var{{}, proc.paramTypes[i]};
        // Converted while the frame is still a local, so that a bad argument fails without
        // touching m_frames.
        VStatus s = convert(valueOfArg(args[i]), proc.paramTypes[i], var.value);
        if (!s) return velError(name + ": argument " + std::to_string(i + 1) + ": " + s.errorString());
        frame[proc.params[i]] = std::move(var);
    }
    m_frames.push_back(std::move(frame));
    bool returned = false;
    VelValue value;
    // A new Runner, because the procedure may come from another text than its caller and needs
    // that text's nodes, name and failing line.
    Runner runner(*this, proc.program);
    VStatus status = runner.run(proc.body, value, returned);
    // There is no exit between push and pop, so the frame goes whether the body succeeded or
    // failed; an early return added here would leave the callee's variables in front of the
    // caller's.
    m_frames.pop_back();
    // A body that ends without a return answers an empty value, even if a return type is declared.
    // With a type, a value that cannot be converted makes the call fail.
    result = VelValue{};
    if (status && returned && !proc.returnType.empty()) status = convert(value, proc.returnType, result);
    else if (status && returned) result = value;
    return status;
}

// Gives the same empty string for a flag that is absent and one that came without a value.
std::string VelCall::flag(const char* name) const {
    auto it = flags.find(name);
    return it == flags.end() || it->second.empty() ? std::string() : it->second.front();
}

// Takes the first value of each entry under the name and skips entries that have none.
std::vector<std::string> VelCall::all(const char* name) const {
    std::vector<std::string> values;
    auto range = flags.equal_range(name);
    for (auto it = range.first; it != range.second; ++it) {
        if (!it->second.empty()) values.push_back(it->second.front());
    }
    return values;
}

// A flag without a value means true, and so does a value parseNumber refuses; only a value that
// reads as zero means false.
bool VelCall::flagBool(const char* name, bool fallback) const {
    auto it = flags.find(name);
    if (it == flags.end()) return fallback;
    if (it->second.empty()) return true;
    double v = 0;
    return parseNumber(it->second.front(), v) ? v != 0 : true;
}

std::string VelValue::text() const {
    std::string out;
    // Streams with the default six significant digits, so 0.1234567 becomes 0.123457. The Runner
    // uses textOf where it needs more.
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
    // Looked for ahead of the main loop, because the query flag may stand after flags whose number
    // of values it changes.
    for (const VelArg& a : args) query = query || (!a.quoted && (a.text == "-q" || a.text == "-query"));
    for (size_t i = 0; i < args.size(); ++i) {
        const VelArg& a = args[i];
        // A letter must follow the dash, which leaves "-5" an argument. Quoted values and arrays
        // are no flags whatever their text.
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
            // An entry reads short/long:count, the count being one digit. "n/name:1" splits into
            // "n", "name" and 1; without a colon the long name runs to the end and the flag takes
            // no value.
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
                    // Replaces the count computed above, which makes no sense for '?'. The next
                    // word is taken only if it is plainly an on/off value: after such a flag "off"
                    // is its value, while "7" stays an argument.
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
        // The values must lie inside the list: with 3 arguments, a flag at index 2 that needs one
        // gives 2 + 1 >= 3 and fails.
        if (i + argc >= args.size() && argc > 0)
            return velError(name + ": Flag '" + a.text + "' needs " + std::to_string(argc) + " argument(s)");
        std::vector<std::string> values;
        // Moves the outer index along, so the values are not looked at again; one that begins with
        // a dash is taken as a value here, not as a flag.
        for (size_t k = 0; k < argc; ++k) values.push_back(args[++i].text);
        // Stored under the long name whichever form was typed, so builtins must ask for the long
        // one.
        call.flags.emplace(longName, values);
    }
    VStatus status = builtin.fn(*this, call, result);
    // Puts the command's name in front unless the text already starts with it. A nesting message
    // passes unchanged, or each level would add its name.
    if (!status && !m_nestingUnwind) {
        std::string text = status.errorString();
        if (text.rfind(name + ":", 0) != 0) text = name + ": " + text;
        return VStatus(status.statusCode(), text);
    }
    return status;
}

VStatus Vel::callPlugin(const std::string& name, const std::vector<VelArg>& args, VelValue& result) {
    // The lookup would insert a missing name; invoke comes here only after finding it.
    const CommandEntry& entry = m_scene.state.commands[name];
    std::vector<std::string> tokens;
    for (const VelArg& a : args) {
        // An array becomes separate tokens, and whether a text was quoted is lost: the plug-in
        // gets plain strings.
        if (a.isList) tokens.insert(tokens.end(), a.list.begin(), a.list.end());
        else tokens.push_back(a.text);
    }
    // Comes before the creator, so that a refused argument list makes no command object.
    if (entry.checkArguments) {
        const VStatus parsed = entry.checkArguments(tokens);
        if (!parsed) return velError(name + ": " + parsed.errorString());
    }
    void* object = entry.creator ? entry.creator() : nullptr;
    if (!object) return velError(name + ": the command could not be created");
    // Takes ownership of what the creator made. The cast from void* adjusts nothing, so the
    // creator must have handed out a VPxCommand pointer.
    std::unique_ptr<VPxCommand> command(static_cast<VPxCommand*>(object));
    // The result slot is shared by the session's commands: cleared here, a command that sets
    // nothing does not answer with an earlier one's value.
    m_scene.state.commandResult = VelValue{};
    const size_t errorsBefore = m_scene.state.errorCount;
    VStatus status = command->doIt(VArgList(tokens));
    command.reset();
    result = m_scene.state.commandResult;
    if (!status) {
        std::string text = name + ": command failed";
        // The status text is added only if no error message came while the command ran, so that a
        // reason already printed is not repeated.
        if (m_scene.state.errorCount == errorsBefore) text += " (" + status.errorString() + ")";
        return VStatus(status.statusCode(), text);
    }
    return status;
}

} // namespace vexahost
