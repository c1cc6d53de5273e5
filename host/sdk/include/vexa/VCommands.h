// Commands a plug-in adds to VEL, their syntax and their argument lists.
#pragma once

#include "vexa/VSelection.h"

// The tokens after a command's name, flags included, kept as text and
// converted on request.
class VArgList {
public:
    VArgList() = default;
    explicit VArgList(std::vector<std::string> tokens) : m_tokens(std::move(tokens)) {}
    unsigned length(VStatus* status = nullptr) const;
    VStatus get(unsigned index, bool& value) const;
    VStatus get(unsigned index, int& value) const;
    VStatus get(unsigned index, unsigned& value) const;
    VStatus get(unsigned index, double& value) const;
    VStatus get(unsigned index, VString& value) const;
    VString asString(unsigned index, VStatus* status = nullptr) const;
    int asInt(unsigned index, VStatus* status = nullptr) const;
    double asDouble(unsigned index, VStatus* status = nullptr) const;
    bool asBool(unsigned index, VStatus* status = nullptr) const;
    void addArg(const VString& text) { m_tokens.push_back(text.str()); }
    const std::vector<std::string>& tokens() const { return m_tokens; }

private:
    std::vector<std::string> m_tokens;
};

// The flags and arguments a command accepts.
class VSyntax {
public:
    enum ArgType { kInvalidArgType = 0, kNoArg = 1, kBoolean = 2, kLong = 3, kDouble = 4,
                   kString = 5, kUnsigned = 6, kDistance = 7, kAngle = 8, kTime = 9,
                   kSelectionItem = 10, kLastArgType = 11 };
    enum ObjectType { kNone = 0, kStringObjects = 2, kSelectionList = 3 };
    struct Flag {
        std::string shortName, longName;
        std::vector<ArgType> types;
        bool multiUse = false;
    };
    // A second flag with the same short name is accepted; the first wins.
    VStatus addFlag(const char* shortName, const char* longName, ArgType a1 = kNoArg,
                    ArgType a2 = kNoArg, ArgType a3 = kNoArg, ArgType a4 = kNoArg,
                    ArgType a5 = kNoArg, ArgType a6 = kNoArg);
    VStatus addArg(ArgType type);
    VStatus makeFlagMultiUse(const char* flag);
    VStatus setObjectType(ObjectType type, unsigned minimum = 0, unsigned maximum = 0xffffffffu);
    VStatus useSelectionAsDefault(bool state);
    void enableQuery(bool state) { m_query = state; }
    void enableEdit(bool state) { m_edit = state; }

    // Host side.
    const Flag* findFlag(const std::string& name) const;
    const std::vector<Flag>& flags() const { return m_flags; }
    const std::vector<ArgType>& args() const { return m_args; }
    ObjectType objectType() const { return m_objectType; }
    unsigned minObjects() const { return m_minObjects; }
    unsigned maxObjects() const { return m_maxObjects; }
    bool selectionAsDefault() const { return m_selectionDefault; }
    bool queryEnabled() const { return m_query; }
    bool editEnabled() const { return m_edit; }

private:
    std::vector<Flag> m_flags;
    std::vector<ArgType> m_args;
    ObjectType m_objectType = kNone;
    unsigned m_minObjects = 0, m_maxObjects = 0xffffffffu;
    bool m_selectionDefault = false;
    bool m_query = false;
    bool m_edit = false;
};

// An argument list read against a syntax: flags with their arguments, then
// the command arguments, then the objects.
class VArgParser {
public:
    VArgParser() = default;
    VArgParser(const VSyntax& syntax, const VArgList& args, VStatus* status = nullptr);
    bool isFlagSet(const char* flag, VStatus* status = nullptr) const;
    unsigned numberOfFlagUses(const char* flag) const;
    VStatus getFlagArgument(const char* flag, unsigned index, bool& value) const;
    VStatus getFlagArgument(const char* flag, unsigned index, int& value) const;
    VStatus getFlagArgument(const char* flag, unsigned index, unsigned& value) const;
    VStatus getFlagArgument(const char* flag, unsigned index, double& value) const;
    VStatus getFlagArgument(const char* flag, unsigned index, VString& value) const;
    // The flag's arguments at its use-th use.
    VStatus getFlagArgumentList(const char* flag, unsigned use, VArgList& args) const;
    VStatus getCommandArgument(unsigned index, int& value) const;
    VStatus getCommandArgument(unsigned index, double& value) const;
    VStatus getCommandArgument(unsigned index, VString& value) const;
    // The objects named after the flags: nodes and paths, or plain strings
    // when the syntax takes string objects; the active selection when none
    // are named and the syntax says so.
    VStatus getObjects(VSelectionList& list) const;
    VStatus getObjects(VStringArray& names) const;
    bool isQuery() const;
    bool isEdit() const;

private:
    struct Use {
        std::string shortName, longName;
        std::vector<std::string> args;
    };
    const Use* findUse(const char* flag, unsigned use) const;
    // A copy: callers hand in a syntax made for the call.
    VSyntax m_syntax;
    std::vector<Use> m_uses;
    std::vector<std::string> m_commandArgs;
    std::vector<std::string> m_objects;
};
using VArgDatabase = VArgParser;

// Host side: every use of a flag `syntax` declares must be followed by its
// values, each of its declared type (another flag where a value belongs
// counts as none, unless the value is a string); the first that is not is
// refused naming the flag, and so is a flag the syntax does not declare
// ("Invalid flag: -x"; -q/-e only where query or edit mode is on). Words
// that do not look like flags are the command's to judge.
VStatus checkFlagValues(const VSyntax& syntax, const VArgList& args);

// A command object: the host makes one per call with the creator, calls
// doIt and deletes it.
class VPxCommand {
public:
    virtual ~VPxCommand() = default;
    virtual VStatus doIt(const VArgList& args) = 0;
    virtual VStatus redoIt() { return VStatus::kFailure; }
    virtual VStatus undoIt() { return VStatus::kFailure; }
    virtual bool isUndoable() const { return false; }
    virtual bool hasSyntax() const { return true; }
    static void setResult(int value);
    static void setResult(unsigned value) { setResult(static_cast<int>(value)); }
    static void setResult(bool value);
    static void setResult(double value);
    static void setResult(const VString& value);
    static void setResult(const char* value) { setResult(VString(value)); }
    static void setResult(const VStringArray& values);
    static void setResult(const VIntArray& values);
    static void setResult(const VDoubleArray& values);
    static void appendToResult(const VString& value);
    static void clearResult();
    static void displayError(const VString& text);
    static void displayWarning(const VString& text);
    static void displayInfo(const VString& text);
};
