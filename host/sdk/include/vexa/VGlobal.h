// The host's global services: VEL, the active selection, time, files.
#pragma once

#include "vexa/VSelection.h"

// The value a VEL command gave back.
class VCommandResult {
public:
    // Each array type is its scalar's number plus one, such as kDouble 3 and kDoubleArray 4; keep
    // that pairing when adding a type.
    enum Type { kInvalid = 0, kInt = 1, kIntArray = 2, kDouble = 3, kDoubleArray = 4,
                kString = 5, kStringArray = 6 };
    Type resultType() const { return m_type; }
    VStatus getResult(int& value) const;
    VStatus getResult(double& value) const;
    VStatus getResult(VString& value) const;
    VStatus getResult(VStringArray& values) const;
    VStatus getResult(VIntArray& values) const;
    VStatus getResult(VDoubleArray& values) const;
    // Host side.
    void set(Type type, std::vector<std::string> strings, std::vector<double> numbers);

private:
    // Tells a single value from an array of one, since both sit in the same vectors below;
    // kInvalid until set() is called.
    Type m_type = kInvalid;
    std::vector<std::string> m_strings;
    // Integers have no store of their own: set() takes numbers as doubles, which hold every 32-bit
    // int exactly, 16777217 for example, where a float would round to 16777216.
    std::vector<double> m_numbers;
};

class VGlobal {
public:
    // Runs VEL text; display echoes it, undo is not kept by this host.
    static VStatus executeCommand(const VString& text, bool display = false, bool undo = false);
    // For commands whose result type is not known beforehand: check resultType(), then call the
    // matching getResult.
    static VStatus executeCommand(const VString& text, VCommandResult& result, bool display = false,
                                  bool undo = false);
    // An int variable as second argument binds here as the result, while a literal 1 or true can
    // only mean display.
    static VStatus executeCommand(const VString& text, int& result, bool display = false,
                                  bool undo = false);
    static VStatus executeCommand(const VString& text, double& result, bool display = false,
                                  bool undo = false);
    static VStatus executeCommand(const VString& text, VString& result, bool display = false,
                                  bool undo = false);
    static VStatus executeCommand(const VString& text, VStringArray& result, bool display = false,
                                  bool undo = false);
    static VStatus sourceFile(const VString& path);
    static VStatus viewFrame(double frame);
    static VStatus viewFrame(const VTime& time);
    static VStatus getActiveSelectionList(VSelectionList& list);
    // Code that changes the selection for a while must first keep a copy from
    // getActiveSelectionList to put back.
    static VStatus setActiveSelectionList(const VSelectionList& list);
    static VStatus getSelectionListByName(const VString& name, VSelectionList& list);
    static VStatus deleteNode(const VObject& node);
    static VString vexaVersion();
    static int apiVersion();
    // Returns nothing, so a caller that reports an error here must still pass on its own failure
    // status.
    static void displayError(const VString& text);
    static void displayWarning(const VString& text);
    static void displayInfo(const VString& text);
};

class VAnimControl {
public:
    static VTime currentTime();
    static VStatus setCurrentTime(const VTime& time);
    static VTime minTime();
    static VTime maxTime();
};

class VFileIO {
public:
    // The scene file being worked on (the scene script's path here).
    static VString currentFile();
};

// A file name resolved against the project.
class VFileObject {
public:
    VStatus setRawFullName(const VString& name);
    VString rawFullName() const { return m_raw; }
    VString resolvedFullName() const;
    bool exists() const;

private:
    // The only state kept: the object stores no resolved name or existence flag beside it.
    VString m_raw;
};
