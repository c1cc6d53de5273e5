// Argument lists, syntax, the argument parser and command results.
#include "api/HostSession.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

using namespace vexahost;

namespace {

// Only these exact lower case spellings count, so "True" is refused. On a false return v is left
// untouched.
bool toBool(const std::string& t, bool& v) {
    if (t == "true" || t == "on" || t == "yes" || t == "1") { v = true; return true; }
    if (t == "false" || t == "off" || t == "no" || t == "0") { v = false; return true; }
    return false;
}

bool toLong(const std::string& t, long long& v) {
    // Without this test an empty string would pass as 0, since strtoll would stop at once on the
    // terminating null.
    if (t.empty()) return false;
    char* end = nullptr;
    // strtoll sets errno on overflow but does not reset it on success, so a value left by an
    // earlier call would make a good number look out of range.
    errno = 0;
    v = std::strtoll(t.c_str(), &end, 10);
    // The whole text must be used up, so "12abc" is refused. The int limits are tested on the
    // wider type, which lets convert narrow the result without loss.
    return end && *end == '\0' && errno == 0 && v >= INT_MIN && v <= INT_MAX;
}

bool toDouble(const std::string& t, double& v) {
    // A leading letter is refused before parseNumber sees the text, so words such as "nan" or
    // "inf" do not turn into numbers.
    if (t.empty() || std::isalpha(static_cast<unsigned char>(t[0]))) return false;
    return parseNumber(t, v);
}

VStatus badArg(const std::string& t, const char* kind) {
    return VStatus(VStatus::kInvalidParameter, "'" + t + "' is not " + kind);
}

VStatus convert(const std::string& t, bool& v) { return toBool(t, v) ? VStatus() : badArg(t, "a boolean"); }
VStatus convert(const std::string& t, int& v) {
    long long l = 0;
    if (!toLong(t, l)) return badArg(t, "an integer");
    v = static_cast<int>(l);
    return VStatus::kSuccess;
}
// Goes through toLong, so the accepted range is 0 to 2147483647, and 3000000000 is refused
// although an unsigned could hold it.
VStatus convert(const std::string& t, unsigned& v) {
    long long l = 0;
    if (!toLong(t, l) || l < 0) return badArg(t, "an unsigned integer");
    v = static_cast<unsigned>(l);
    return VStatus::kSuccess;
}
VStatus convert(const std::string& t, double& v) { return toDouble(t, v) ? VStatus() : badArg(t, "a number"); }
// A string takes any token, an empty one included, so this overload cannot fail.
VStatus convert(const std::string& t, VString& v) {
    v = t;
    return VStatus::kSuccess;
}

// A dash must be followed by a letter, which keeps negative numbers as values: "-5", "-.5" and a
// lone "-" are not flags, "-x" is.
bool looksLikeFlag(const std::string& t) {
    return t.size() > 1 && t[0] == '-' && std::isalpha(static_cast<unsigned char>(t[1]));
}

// Runs the same conversion the getters use later and throws the result away, so a token that
// passes here also converts when it is fetched as that type. Strings and the types not named in
// the switch are accepted unchecked.
VStatus checkType(const std::string& t, VSyntax::ArgType type) {
    bool b;
    int i;
    unsigned u;
    double d;
    switch (type) {
    case VSyntax::kBoolean: return convert(t, b);
    case VSyntax::kLong: return convert(t, i);
    case VSyntax::kUnsigned: return convert(t, u);
    case VSyntax::kDouble: case VSyntax::kDistance: case VSyntax::kAngle: case VSyntax::kTime: return convert(t, d);
    default: return VStatus::kSuccess;
    }
}

// The values of `flag`, used as `flagText` at tokens[at], each checked
// against its declared type; `at` ends on the last value. Another flag where
// a value belongs leaves this one without it: only a string value may itself
// look like a flag.
VStatus readFlagValues(const VSyntax::Flag& flag, const std::string& flagText, const std::vector<std::string>& tokens,
                       size_t& at, std::vector<std::string>& values) {
    for (VSyntax::ArgType t : flag.types) {
        // The index moves before it is tested, since on entry it stands on the flag itself. For a
        // flag with two values at token 0 it visits 1 and 2 and ends on 2; a flag without values
        // leaves it where it was.
        if (++at >= tokens.size() || (t != VSyntax::kString && looksLikeFlag(tokens[at])))
            return VStatus(VStatus::kInvalidParameter, "Flag " + flagText + " is missing an argument");
        // The inner message is kept, giving text such as "Invalid argument for flag -n: 'abc' is
        // not an integer".
        if (const VStatus s = checkType(tokens[at], t); !s)
            return VStatus(VStatus::kInvalidParameter, "Invalid argument for flag " + flagText + ": " + s.errorString());
        values.push_back(tokens[at]);
    }
    return VStatus::kSuccess;
}

// -q/-query and -e/-edit, which a syntax with query or edit mode on takes
// without declaring them.
bool isModeFlag(const VSyntax& syntax, const std::string& t) {
    return ((t == "-q" || t == "-query") && syntax.queryEnabled()) || ((t == "-e" || t == "-edit") && syntax.editEnabled());
}

} // namespace

// Checks flags wherever they stand in the list, also after plain arguments, and needs no parser
// object. It looks only at flags and their values; missing command arguments and object counts are
// left to VArgParser.
VStatus checkFlagValues(const VSyntax& syntax, const VArgList& args) {
    const std::vector<std::string>& tokens = args.tokens();
    for (size_t i = 0; i < tokens.size(); ++i) {
        if (!looksLikeFlag(tokens[i])) continue;
        const VSyntax::Flag* flag = syntax.findFlag(tokens[i]);
        // As the application does, a flag the syntax does not declare is
        // refused: a misspelt flag would otherwise be ignored by the command.
        if (!flag && !isModeFlag(syntax, tokens[i])) return VStatus(VStatus::kInvalidParameter, "Invalid flag: " + tokens[i]);
        // A mode flag that the syntax does not declare takes no values, so there is nothing to
        // read after it.
        if (!flag) continue;
        std::vector<std::string> values;
        // readFlagValues moves i onto the last value, so the loop goes on with the token after it.
        // A string value such as "-x" is thereby stepped over and not looked up as a flag.
        if (const VStatus s = readFlagValues(*flag, tokens[i], tokens, i, values); !s) return s;
    }
    return VStatus::kSuccess;
}

unsigned VArgList::length(VStatus* status) const {
    if (status) *status = VStatus::kSuccess;
    return static_cast<unsigned>(m_tokens.size());
}

// Body shared by the get overloads, which must name their parameters index and value. The type of
// value picks the convert overload, and the macro returns from the function on both paths.
#define ARG_GET                                                                                    \
    if (index >= m_tokens.size()) return VStatus(VStatus::kInvalidParameter, "argument index out of range"); \
    return convert(m_tokens[index], value)

VStatus VArgList::get(unsigned index, bool& value) const { ARG_GET; }
VStatus VArgList::get(unsigned index, int& value) const { ARG_GET; }
VStatus VArgList::get(unsigned index, unsigned& value) const { ARG_GET; }
VStatus VArgList::get(unsigned index, double& value) const { ARG_GET; }
VStatus VArgList::get(unsigned index, VString& value) const { ARG_GET; }

// The as... getters hand back a default value on failure: an empty string, 0 or false. Only the
// status tells that apart from a real argument with the same value.
VString VArgList::asString(unsigned index, VStatus* status) const {
    VString v;
    VStatus s = get(index, v);
    if (status) *status = s;
    return v;
}
int VArgList::asInt(unsigned index, VStatus* status) const {
    int v = 0;
    VStatus s = get(index, v);
    if (status) *status = s;
    return v;
}
double VArgList::asDouble(unsigned index, VStatus* status) const {
    double v = 0;
    VStatus s = get(index, v);
    if (status) *status = s;
    return v;
}
bool VArgList::asBool(unsigned index, VStatus* status) const {
    bool v = false;
    VStatus s = get(index, v);
    if (status) *status = s;
    return v;
}

// ---- syntax

VStatus VSyntax::addFlag(const char* shortName, const char* longName, ArgType a1, ArgType a2, ArgType a3, ArgType a4,
                         ArgType a5, ArgType a6) {
    // Both names are needed, each with its dash. The test also keeps the pointer steps below
    // within the text.
    if (!shortName || !longName || shortName[0] != '-' || longName[0] != '-')
        return VStatus(VStatus::kInvalidParameter, "flag names start with '-'");
    Flag flag;
    // Names are stored without the dash; findFlag strips it from what it is asked for, and code
    // that compares whole flag texts adds it back.
    flag.shortName = shortName + 1;
    flag.longName = longName + 1;
    for (ArgType t : {a1, a2, a3, a4, a5, a6}) {
        // Placeholders for unused parameters are dropped, so the size of types is the number of
        // values the flag takes. A call with just a1 set to kLong gives a flag with one value.
        if (t != kNoArg && t != kInvalidArgType) flag.types.push_back(t);
    }
    m_flags.push_back(flag);
    return VStatus::kSuccess;
}

// The order of the calls is the order in which the parser expects the command arguments.
VStatus VSyntax::addArg(ArgType type) {
    m_args.push_back(type);
    return VStatus::kSuccess;
}

// The flag must have been added before this call, and the name must carry its dash, unlike in
// findFlag. Either the short or the long name will do.
VStatus VSyntax::makeFlagMultiUse(const char* name) {
    for (Flag& f : m_flags) {
        if (name && (("-" + f.shortName) == name || ("-" + f.longName) == name)) {
            f.multiUse = true;
            return VStatus::kSuccess;
        }
    }
    return VStatus(VStatus::kInvalidParameter, "no such flag");
}

VStatus VSyntax::setObjectType(ObjectType type, unsigned minimum, unsigned maximum) {
    // A reversed range is refused before anything is stored, so the earlier object settings stay
    // in force.
    if (minimum > maximum) return VStatus(VStatus::kInvalidParameter, "minimum above maximum");
    m_objectType = type;
    m_minObjects = minimum;
    m_maxObjects = maximum;
    return VStatus::kSuccess;
}

// With this on, the parser accepts fewer objects than the minimum, and getObjects falls back on
// the active selection when none were named.
VStatus VSyntax::useSelectionAsDefault(bool state) {
    m_selectionDefault = state;
    return VStatus::kSuccess;
}

const VSyntax::Flag* VSyntax::findFlag(const std::string& name) const {
    std::string n = !name.empty() && name[0] == '-' ? name.substr(1) : name;
    // The first flag of a short name wins.
    for (const Flag& f : m_flags) {
        if (f.shortName == n) return &f;
    }
    // Long names are tried only after every short name has failed. If one flag has the long name
    // "r" and a later one the short name "r", "-r" finds the later one.
    for (const Flag& f : m_flags) {
        if (f.longName == n) return &f;
    }
    return nullptr;
}

// ---- parser

VArgParser::VArgParser(const VSyntax& syntax, const VArgList& args, VStatus* status) : m_syntax(syntax) {
    VStatus s;
    const auto& tokens = args.tokens();
    size_t i = 0;
    // Flags are read only while they lead the list. The first token that does not look like one,
    // such as a name or "-5", ends the loop and begins the command arguments.
    for (; i < tokens.size() && looksLikeFlag(tokens[i]); ++i) {
        // The reference stays on the flag's own token while readFlagValues moves i, so messages
        // name the flag and not its value.
        const std::string& flagText = tokens[i];
        const VSyntax::Flag* flag = syntax.findFlag(tokens[i]);
        if (!flag && isModeFlag(syntax, tokens[i])) {
            // A mode flag has no entry in the syntax, so a fixed one stands in for it. The entries
            // are static because flag points at them after this block has ended.
            static const VSyntax::Flag q{"q", "query", {}, false}, e{"e", "edit", {}, false};
            flag = tokens[i][1] == 'q' ? &q : &e;
        }
        if (!flag) {
            s = VStatus(VStatus::kInvalidParameter, "Invalid flag: " + tokens[i]);
            break;
        }
        // findUse sees the uses stored so far, so the second occurrence of a flag is caught under
        // either name: "-r" followed by its long form counts as a repeat.
        if (!flag->multiUse && findUse(("-" + flag->shortName).c_str(), 0)) {
            s = VStatus(VStatus::kInvalidParameter, "Flag used more than once: " + tokens[i]);
            break;
        }
        Use use{flag->shortName, flag->longName, {}};
        s = readFlagValues(*flag, flagText, tokens, i, use.args);
        if (!s) break;
        m_uses.push_back(use);
    }
    if (s) {
        // Every declared argument is required and is taken from the tokens in order, with i
        // running on from where the flags ended.
        for (size_t k = 0; k < syntax.args().size(); ++k, ++i) {
            if (i >= tokens.size()) {
                s = VStatus(VStatus::kInvalidParameter, "Too few command arguments");
                break;
            }
            s = checkType(tokens[i], syntax.args()[k]);
            if (!s) break;
            m_commandArgs.push_back(tokens[i]);
        }
    }
    if (s) {
        // What is left after flags and command arguments are the objects. Whether they exist in
        // the scene is not looked at here; that comes in getObjects.
        for (; i < tokens.size(); ++i) m_objects.push_back(tokens[i]);
        if (syntax.objectType() == VSyntax::kNone && !m_objects.empty())
            s = VStatus(VStatus::kInvalidParameter, "Unexpected argument: " + m_objects.front());
        else if (m_objects.size() > syntax.maxObjects())
            s = VStatus(VStatus::kInvalidParameter, "Too many objects");
        else if (m_objects.size() < syntax.minObjects() && !syntax.selectionAsDefault())
            s = VStatus(VStatus::kInvalidParameter, "Too few objects");
    }
    // After a failure the parser still holds the uses and arguments read before the error, so a
    // caller has to look at the status before asking for values.
    if (status) *status = s;
}

// Finds the use with the given number, counting from 0. A declared flag is resolved through the
// syntax first, so uses typed with the short name are found by the long one and the other way
// round; for undeclared mode flags the texts are compared instead.
const VArgParser::Use* VArgParser::findUse(const char* flag, unsigned use) const {
    if (!flag) return nullptr;
    const VSyntax::Flag* f = m_syntax.findFlag(flag);
    unsigned n = 0;
    for (const Use& u : m_uses) {
        bool same = f ? (u.shortName == f->shortName && u.longName == f->longName)
                      : (("-" + u.shortName) == flag || ("-" + u.longName) == flag);
        // The count goes up only on a match. For use 1 the first match compares 0 with 1 and moves
        // on, and the second returns.
        if (same && n++ == use) return &u;
    }
    return nullptr;
}

bool VArgParser::isFlagSet(const char* flag, VStatus* status) const {
    if (status) *status = VStatus::kSuccess;
    return findUse(flag, 0) != nullptr;
}

// Asks for use 0, 1, 2 and so on until one is missing, so a null or unused flag gives 0.
unsigned VArgParser::numberOfFlagUses(const char* flag) const {
    unsigned n = 0;
    while (findUse(flag, n)) ++n;
    return n;
}

// Reads from the first use only; for a flag used several times, getFlagArgumentList reaches the
// others. The null test on flag is needed because a std::string cannot be built from a null
// pointer.
#define FLAG_GET                                                                                     \
    const Use* u = findUse(flag, 0);                                                                 \
    if (!u) return VStatus(VStatus::kInvalidParameter, std::string("flag not set: ") + (flag ? flag : "")); \
    if (index >= u->args.size()) return VStatus(VStatus::kInvalidParameter, "flag argument index out of range"); \
    return convert(u->args[index], value)

VStatus VArgParser::getFlagArgument(const char* flag, unsigned index, bool& value) const { FLAG_GET; }
VStatus VArgParser::getFlagArgument(const char* flag, unsigned index, int& value) const { FLAG_GET; }
VStatus VArgParser::getFlagArgument(const char* flag, unsigned index, unsigned& value) const { FLAG_GET; }
VStatus VArgParser::getFlagArgument(const char* flag, unsigned index, double& value) const { FLAG_GET; }
VStatus VArgParser::getFlagArgument(const char* flag, unsigned index, VString& value) const { FLAG_GET; }

VStatus VArgParser::getFlagArgumentList(const char* flag, unsigned use, VArgList& args) const {
    const Use* u = findUse(flag, use);
    if (!u) return VStatus(VStatus::kInvalidParameter, "flag not used that often");
    // The values go back into an argument list as text, so the caller converts them with the
    // VArgList getters.
    args = VArgList(u->args);
    return VStatus::kSuccess;
}

#define COMMAND_GET                                                                                \
    if (index >= m_commandArgs.size()) return VStatus(VStatus::kInvalidParameter, "no such command argument"); \
    return convert(m_commandArgs[index], value)

VStatus VArgParser::getCommandArgument(unsigned index, int& value) const { COMMAND_GET; }
VStatus VArgParser::getCommandArgument(unsigned index, double& value) const { COMMAND_GET; }
VStatus VArgParser::getCommandArgument(unsigned index, VString& value) const { COMMAND_GET; }

VStatus VArgParser::getObjects(VSelectionList& list) const {
    (void)list.clear();
    for (const std::string& o : m_objects) {
        // The first name the list refuses ends the call, and the names added before it remain in
        // the list.
        VStatus s = list.add(o);
        if (!s) return s;
    }
    // The selection is used only when no object was named at all; it is never mixed with named
    // ones.
    if (m_objects.empty() && m_syntax.selectionAsDefault()) list = currentScene().active;
    return VStatus::kSuccess;
}

// Gives the names as typed, without looking them up and without falling back on the selection.
VStatus VArgParser::getObjects(VStringArray& names) const {
    names.clear();
    for (const std::string& o : m_objects) names.append(o);
    return VStatus::kSuccess;
}

// An undeclared mode flag is recorded under both its names, so "-q" and "-query" on the command
// line both answer here.
bool VArgParser::isQuery() const { return findUse("-q", 0) || findUse("-query", 0); }
bool VArgParser::isEdit() const { return findUse("-e", 0) || findUse("-edit", 0); }

// ---- results and messages

void VPxCommand::setResult(int value) { currentScene().state.commandResult = VelValue::fromInt(value); }
// A command's result lives in the current scene's state, and each setResult replaces the one
// before. A boolean is stored as the integer 1 or 0.
void VPxCommand::setResult(bool value) { currentScene().state.commandResult = VelValue::fromInt(value ? 1 : 0); }
void VPxCommand::setResult(double value) { currentScene().state.commandResult = VelValue::fromDouble(value); }
void VPxCommand::setResult(const VString& value) { currentScene().state.commandResult = VelValue::fromString(value.str()); }
void VPxCommand::setResult(const VStringArray& values) {
    std::vector<std::string> s;
    for (const VString& v : values.items()) s.push_back(v.str());
    currentScene().state.commandResult = VelValue::fromStrings(s);
}
void VPxCommand::setResult(const VIntArray& values) {
    VelValue v{VelValue::kIntArray, {}, {}};
    // Integers go into the same numbers list that a double array uses; only the type tag tells the
    // two kinds of result apart.
    for (int i : values.items()) v.numbers.push_back(i);
    currentScene().state.commandResult = v;
}
void VPxCommand::setResult(const VDoubleArray& values) {
    VelValue v{VelValue::kDoubleArray, {}, {}};
    for (double d : values.items()) v.numbers.push_back(d);
    currentScene().state.commandResult = v;
}
void VPxCommand::appendToResult(const VString& value) {
    VelValue& r = currentScene().state.commandResult;
    // Appending works on a string array only. A result of any other type is dropped and a new
    // array begun, so an integer set earlier is lost at the first append.
    if (r.type != VelValue::kStringArray) r = VelValue::fromStrings({});
    r.strings.push_back(value.str());
}
void VPxCommand::clearResult() { currentScene().state.commandResult = VelValue{}; }
// Messages go to the current scene and leave the command result alone, so reporting an error does
// not by itself make the command fail.
void VPxCommand::displayError(const VString& text) { currentScene().message(HostMessage::kError, text.str()); }
void VPxCommand::displayWarning(const VString& text) { currentScene().message(HostMessage::kWarning, text.str()); }
void VPxCommand::displayInfo(const VString& text) { currentScene().message(HostMessage::kInfo, text.str()); }
