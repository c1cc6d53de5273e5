// Global services: VEL, selection, time, files, and the session control.
#include "api/HostSession.h"
#include "vexahost/RenderRecord.h"

#include <cstdio>
#include <filesystem>

using namespace vexahost;

namespace {

// No undo is kept; a text sent with undo on is recorded as such.
VStatus execute(const VString& text, bool display, bool undo, VelValue& result) {
    Scene& scene = currentScene("VGlobal::executeCommand");
    // The echo goes out before the command runs, so it stands ahead of messages the command itself
    // gives.
    if (display) scene.message(HostMessage::kInfo, text.str());
    // Recorded before the run, so a text that then fails is in the list too. Without keepRecords
    // nothing is stored.
    if (undo && scene.state.keepRecords) scene.state.undoableTexts.push_back(text.str());
    return HostSession::current().vel.run(text.str(), result);
}

// Numbers win over strings, and only the first element of either is looked at: numbers {3, 7} give
// 3, and the single string "2.5" gives 2.5. The 0 returned at the end means nothing by itself, so
// callers have to test ok.
double firstNumber(const VelValue& v, bool& ok) {
    ok = true;
    if (!v.numbers.empty()) return v.numbers[0];
    double d = 0;
    if (!v.strings.empty() && parseNumber(v.strings[0], d)) return d;
    ok = false;
    return 0;
}

} // namespace

// A number result, a string holding one, or the first of an array: what
// executeCommand with an int or double result accepts.
VStatus VCommandResult::getResult(int& value) const {
    double d = 0;
    VStatus s = getResult(d);
    // The cast cuts toward zero, so 2.9 becomes 2 and -2.9 becomes -2. On failure the caller's
    // value stays as it was.
    if (s) value = static_cast<int>(d);
    return s;
}
VStatus VCommandResult::getResult(double& value) const {
    bool ok = false;
    // The stored parts are put back into a VelValue so that firstNumber applies the same rule here
    // as in executeCommand. The cast needs both Type enums to number their kinds alike.
    double d = firstNumber(VelValue{static_cast<VelValue::Type>(m_type), m_strings, m_numbers}, ok);
    if (!ok) return VStatus(VStatus::kInvalidParameter, "the result holds no number");
    value = d;
    return VStatus::kSuccess;
}
VStatus VCommandResult::getResult(VString& value) const {
    if (m_type != kString || m_strings.empty()) return VStatus(VStatus::kInvalidParameter, "the result is not a string");
    value = m_strings[0];
    return VStatus::kSuccess;
}
VStatus VCommandResult::getResult(VStringArray& values) const {
    if (m_type != kStringArray) return VStatus(VStatus::kInvalidParameter, "the result is not a string array");
    // Cleared only after the type test, so a result of the wrong type leaves the caller's array
    // untouched. The int and double versions keep the same order.
    values.clear();
    for (const auto& s : m_strings) values.append(s);
    return VStatus::kSuccess;
}
VStatus VCommandResult::getResult(VIntArray& values) const {
    if (m_type != kIntArray) return VStatus(VStatus::kInvalidParameter, "the result is not an int array");
    values.clear();
    for (double d : m_numbers) values.append(static_cast<int>(d));
    return VStatus::kSuccess;
}
VStatus VCommandResult::getResult(VDoubleArray& values) const {
    // An int array is accepted as well, since m_numbers holds doubles for both kinds and nothing
    // is lost. The int version does not take a double array in return.
    if (m_type != kDoubleArray && m_type != kIntArray) return VStatus(VStatus::kInvalidParameter, "the result is not a number array");
    values.clear();
    for (double d : m_numbers) values.append(d);
    return VStatus::kSuccess;
}
void VCommandResult::set(Type type, std::vector<std::string> strings, std::vector<double> numbers) {
    m_type = type;
    m_strings = std::move(strings);
    m_numbers = std::move(numbers);
}

VStatus VGlobal::executeCommand(const VString& text, bool display, bool undo) {
    VelValue result;
    return execute(text, display, undo, result);
}

VStatus VGlobal::executeCommand(const VString& text, VCommandResult& out, bool display, bool undo) {
    VelValue result;
    VStatus s = execute(text, display, undo, result);
    // Filled even when the command failed, so out shows what this run left in result and not the
    // outcome of an earlier command. The cast relies on matching enum values, as in getResult.
    out.set(static_cast<VCommandResult::Type>(result.type), result.strings, result.numbers);
    return s;
}

VStatus VGlobal::executeCommand(const VString& text, int& out, bool display, bool undo) {
    double d = 0;
    // Going through the double overload gives the same acceptance rule and error text; only the
    // cut toward zero is added, and out is written on success alone.
    VStatus s = executeCommand(text, d, display, undo);
    if (s) out = static_cast<int>(d);
    return s;
}

VStatus VGlobal::executeCommand(const VString& text, double& out, bool display, bool undo) {
    VelValue result;
    VStatus s = execute(text, display, undo, result);
    if (!s) return s;
    bool ok = false;
    double d = firstNumber(result, ok);
    // The command itself has succeeded at this point, so its effects on the scene remain although
    // the caller sees an error.
    if (!ok) return VStatus(VStatus::kInvalidParameter, "the command gave no number: " + text.str());
    out = d;
    return s;
}

VStatus VGlobal::executeCommand(const VString& text, VString& out, bool display, bool undo) {
    VelValue result;
    VStatus s = execute(text, display, undo, result);
    if (!s) return s;
    // A string array yields its first element, or an empty string if it has none; every other kind
    // is turned into text as a whole.
    out = result.type == VelValue::kStringArray ? (result.strings.empty() ? std::string() : result.strings[0]) : result.text();
    return s;
}

VStatus VGlobal::executeCommand(const VString& text, VStringArray& out, bool display, bool undo) {
    VelValue result;
    VStatus s = execute(text, display, undo, result);
    // Cleared before the status is tested, so a failed command leaves an empty array and not the
    // caller's old contents.
    out.clear();
    if (!s) return s;
    if (result.type == VelValue::kStringArray || result.type == VelValue::kString) {
        for (const auto& str : result.strings) out.append(str);
    } else if (result.type != VelValue::kNone) {
        // Each number is formatted through a one-element copy marked as a double, so text()
        // decides how it looks. An array of 1 and 2.5 thus becomes two separate strings instead of
        // one joined text.
        VelValue one = result;
        for (double d : result.numbers) {
            one.numbers = {d};
            one.type = VelValue::kDouble;
            out.append(one.text());
        }
    }
    return s;
}

VStatus VGlobal::sourceFile(const VString& path) {
    VelValue result;
    return currentVel().runFile(path.str(), result);
}

// A bare frame number is read in the unit of the scene's current time.
VStatus VGlobal::viewFrame(double frame) { return viewFrame(VTime(frame, currentScene().time().unit())); }

VStatus VGlobal::viewFrame(const VTime& time) {
    currentScene().setTime(time);
    return VStatus::kSuccess;
}

VStatus VGlobal::getActiveSelectionList(VSelectionList& list) {
    list = currentScene().active;
    return VStatus::kSuccess;
}

VStatus VGlobal::setActiveSelectionList(const VSelectionList& list) {
    currentScene().active = list;
    return VStatus::kSuccess;
}

VStatus VGlobal::getSelectionListByName(const VString& name, VSelectionList& list) {
    (void)list.clear();
    return list.add(name);
}

VStatus VGlobal::deleteNode(const VObject& node) {
    Node* n = asNode(node);
    if (!n) return VStatus(VStatus::kInvalidParameter, "not a node");
    // Default nodes are refused here, before the scene is asked. The deletion then runs on the
    // scene that owns the node, which need not be looked up as the current one.
    if (n->isDefault) return VStatus(VStatus::kInvalidParameter, "a default node cannot be deleted");
    return n->scene->deleteNode(n);
}

VString VGlobal::vexaVersion() { return VString("2026"); }
int VGlobal::apiVersion() { return std::atoi(VEXA_API_VERSION); }
void VGlobal::displayError(const VString& text) { currentScene().message(HostMessage::kError, text.str()); }
void VGlobal::displayWarning(const VString& text) { currentScene().message(HostMessage::kWarning, text.str()); }
void VGlobal::displayInfo(const VString& text) { currentScene().message(HostMessage::kInfo, text.str()); }

VTime VAnimControl::currentTime() { return currentScene().time(); }
VStatus VAnimControl::setCurrentTime(const VTime& time) {
    currentScene().setTime(time);
    return VStatus::kSuccess;
}
// The playback limits are plain numbers without a unit and get the unit of the current time on the
// way out.
VTime VAnimControl::minTime() { return VTime(currentScene().playbackMin, currentScene().time().unit()); }
VTime VAnimControl::maxTime() { return VTime(currentScene().playbackMax, currentScene().time().unit()); }

VString VFileIO::currentFile() { return currentScene().state.sceneFile; }

VStatus VFileObject::setRawFullName(const VString& name) {
    m_raw = name;
    return VStatus::kSuccess;
}

VString VFileObject::resolvedFullName() const {
    // Relative names resolve against the workspace root.
    const std::string& raw = m_raw.str();
    if (raw.empty() || raw[0] == '/') return m_raw;
    VString root;
    VelValue result;
    // If the query fails or returns no string, root stays empty and the relative name comes back
    // unchanged.
    if (currentVel().run("workspace -q -rd", result) && !result.strings.empty()) root = result.strings[0];
    // The two parts are joined as they are, so the root has to end in a slash: "/proj/" and
    // "scenes/a" give "/proj/scenes/a".
    return VString(root.str() + raw);
}

bool VFileObject::exists() const {
    std::error_code ec;
    // With the error code argument, a file system error makes the answer false instead of
    // throwing.
    return std::filesystem::exists(resolvedFullName().str(), ec);
}

// ---- session

namespace vexahost {

void Session::resetScene() {
    Scene& scene = currentScene();
    scene.reset();
    // The render record is cleared through its own static call, apart from the scene reset, so
    // that both start empty together.
    RenderRecord::clear();
}

VStatus Session::run(const std::string& text, VelValue* result) {
    VelValue local;
    // A caller that does not want the result may pass null; the run then writes into the local
    // value, which is dropped.
    return currentVel().run(text, result ? *result : local);
}

VStatus Session::runFile(const std::string& path) {
    VelValue result;
    return currentVel().runFile(path, result);
}

void Session::resetVel() { currentVel().reset(); }

// These four return references into the state of the current scene, not copies. Take a copy of
// whatever has to outlive clearRecords, which empties the same lists.
const std::vector<std::string>& Session::velLog() { return currentScene().state.velLog; }
const std::vector<std::string>& Session::undoableTexts() { return currentScene().state.undoableTexts; }
const std::vector<HostMessage>& Session::messages() { return currentScene().state.messages; }
const std::vector<RegistryCall>& Session::registryCalls() { return currentScene().state.registryCalls; }

void Session::clearRecords() {
    currentScene().state.velLog.clear();
    currentScene().state.undoableTexts.clear();
    currentScene().state.messages.clear();
    currentScene().state.registryCalls.clear();
}

void Session::setEcho(bool echo) { currentScene().state.echo = echo; }
void Session::setKeepRecords(bool records, bool velLog) {
    // Two separate switches: keepRecords also decides whether execute stores undoable texts, while
    // the VEL log has its own flag.
    currentScene().state.keepRecords = records;
    currentScene().state.keepVelLog = velLog;
}
void Session::failNthCall(const std::string& call, int n) { currentScene().state.failNthCall(call, n); }
void Session::clearFailures() { currentScene().state.clearFailures(); }
void Session::setBatch(bool batch) { currentScene().state.batch = batch; }
bool Session::batch() { return currentScene().state.batch; }
void Session::setSceneFile(const std::string& path) { currentScene().state.sceneFile = path; }

} // namespace vexahost
