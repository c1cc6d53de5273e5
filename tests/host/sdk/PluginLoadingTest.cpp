// Plug-in loading refuses damaged files before the loader maps them, host
// calls from a thread other than the loading one are reported, and the
// registry calls and registered commands' syntax are kept.
#include "HostTestSupport.h"

#include "vexa/VGlobal.h"
#include "vexa/VNodes.h"
#include "vexa/VPxNode.h"

#include <elf.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

namespace {

using hosttest::HostTest;
using hosttest::PluginTest;

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty string rather
// than an error, so the caller checks the size before it uses the bytes.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Where the file bytes of the loadable segments end: a cut before it
// leaves a segment that the loader would map past the end of the file.
size_t loadableEnd(const std::string& elf) {
    // The structures are copied out with memcpy because a string's buffer need not be aligned for
    // them. The offsets are followed without bounds checks, so the input must be a complete
    // library holding at least the 64-byte ELF header.
    Elf64_Ehdr header;
    std::memcpy(&header, elf.data(), sizeof header);
    size_t end = 0;
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr ph;
        std::memcpy(&ph, elf.data() + header.e_phoff + i * sizeof ph, sizeof ph);
        // p_filesz counts the bytes stored in the file, whereas p_memsz may also count zero-filled
        // memory that no cut could remove. A segment at offset 0x2000 with 0x300 stored bytes ends
        // at 0x2300; the largest such end wins, so the order of the headers does not matter.
        if (ph.p_type == PT_LOAD) end = std::max<size_t>(end, ph.p_offset + ph.p_filesz);
    }
    return end;
}

TEST_F(HostTest, DamagedPluginFilesAreRefusedBeforeLoading) {
    const std::string good = readAll(HOST_TEST_PLUGIN);
    ASSERT_GT(good.size(), sizeof(Elf64_Ehdr));
    const size_t end = loadableEnd(good);
    ASSERT_GT(end, 4096u);
    const std::string dir = ::testing::TempDir() + "vexahost-elf/";
    std::filesystem::create_directories(dir);
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    };
    // The ELF header takes 64 bytes and one program header 56, so 100 bytes keep the first but
    // cannot hold an entry of the second after it, while 40 bytes break off inside the ELF header.
    // The text is just 20 bytes long, yet must be reported as no ELF library, so the leading magic
    // has to be judged before the length.
    const Case cases[] = {
        {"truncated.so", good.substr(0, end - 1), "beyond the end of the file"},
        {"headers-cut.so", good.substr(0, 100), "program headers lie beyond the end"},
        {"headeronly.so", good.substr(0, 40), "ELF header is cut short"},
        {"empty.so", "", "not an ELF shared library"},
        {"text.so", "not a library at all", "not an ELF shared library"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir + c.name;
        // The temporary stream closes at the end of the statement, so the bytes are in the file
        // before load reads it.
        std::ofstream(path, std::ios::binary) << c.bytes;
        vexahost::LoadedPlugin plugin;
        std::string error;
        EXPECT_FALSE(plugin.load(path, error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_NE(error.find(path), std::string::npos) << error;
    }
    vexahost::LoadedPlugin plugin;
    std::string error;
    EXPECT_FALSE(plugin.load("", error));
    EXPECT_NE(error.find("plug-in path is empty"), std::string::npos) << error;
    EXPECT_FALSE(plugin.load(dir, error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
}

TEST_F(PluginTest, HostCallsFromAnotherThreadAreReported) {
    vel("createNode transform -n t");
    struct Case {
        std::function<void()> call;
        const char* name; // as the error gives it
    };
    const Case calls[] = {
        {[] { (void)VGlobal::executeCommand("createNode transform -n fromThread"); }, "VGlobal::executeCommand"},
        {[] { (void)VFnDependencyNode(hosttest::nodeNamed("t")).name(); }, "host call "},
        {[] { (void)VGlobal::viewFrame(3); }, "host call "},
    };
    for (const Case& c : calls) {
        const auto& call = c.call;
        // The counter runs on across cases, so it is compared with its value just before the call.
        // One case may make several host calls, a look-up and then a name query for instance,
        // hence greater-than and not exactly one more.
        int before = vexahost::Session::foreignThreadCalls();
        ::testing::internal::CaptureStderr();
        // Joining first guarantees that the report is written before the capture ends; an unjoined
        // std::thread would terminate the process when destroyed.
        std::thread(call).join();
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_GT(vexahost::Session::foreignThreadCalls(), before);
        EXPECT_NE(err.find("made from a thread other than the one that loaded the plug-in"), std::string::npos) << err;
        EXPECT_NE(err.find(c.name), std::string::npos) << err;
    }
    // The loading thread itself passes.
    int before = vexahost::Session::foreignThreadCalls();
    (void)VGlobal::executeCommand("ls");
    EXPECT_EQ(vexahost::Session::foreignThreadCalls(), before);
}

TEST_F(PluginTest, HostCallsFromAnotherThreadAbortUnderTheTestSwitch) {
    // The threadsafe style starts the test binary afresh for the child instead of continuing from
    // a bare fork, which matters as the statement starts a thread. The variable is set inside that
    // child, so the test process and the tests after it keep reporting without aborting.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            setenv("VEXA_HOST_THREAD_ABORT", "1", 1);
            std::thread([] { (void)VGlobal::executeCommand("ls"); }).join();
        },
        "host call .* made from a thread other");
}

// The registry record holds every call with its answer, in order; a
// refused call is recorded as well, with the host's reason.
TEST_F(HostTest, RegistryCallsAreRecordedInOrder) {
    using vexahost::RegistryCall;
    vexahost::LoadedPlugin plugin;
    std::string error;
    ASSERT_TRUE(plugin.load(HOST_TEST_PLUGIN, error)) << error;
    ASSERT_TRUE(plugin.unload(error)) << error;
    struct Row {
        const char* call;
        const char* name;
        unsigned id;
        int kind;
        const char* classification;
    };
    // Commands and the UI entry carry id 0, and kind -1 stands where no node kind is given, as on
    // deregisterNode. Commands are removed in the order they were added, the two node types in
    // reverse.
    const Row expected[] = {
        {"registerUI", "hostTestUI(1)", 0, -1, ""},
        {"registerNode", "hostTestNode", 0x7f001, VPxNode::kDependNode, "utility/general"},
        {"registerNode", "hostTestSet", 0x7f002, VPxNode::kObjectSet, ""},
        {"registerCommand", "hostTestCmd", 0, -1, ""},
        {"registerCommand", "hostTestPaint", 0, -1, ""},
        {"deregisterCommand", "hostTestCmd", 0, -1, ""},
        {"deregisterCommand", "hostTestPaint", 0, -1, ""},
        {"deregisterNode", "hostTestSet", 0x7f002, -1, ""},
        {"deregisterNode", "hostTestNode", 0x7f001, -1, ""},
    };
    const std::vector<RegistryCall>& calls = vexahost::Session::registryCalls();
    ASSERT_EQ(calls.size(), std::size(expected));
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(calls[i].call, expected[i].call);
        EXPECT_EQ(calls[i].name, expected[i].name);
        EXPECT_EQ(calls[i].id, expected[i].id);
        EXPECT_EQ(calls[i].kind, expected[i].kind);
        EXPECT_EQ(calls[i].classification, expected[i].classification);
        EXPECT_TRUE(calls[i].status) << calls[i].status.errorString();
    }

    // A failed call is recorded with the host's answer.
    vexahost::Session::clearRecords();
    ASSERT_TRUE(plugin.load(HOST_TEST_PLUGIN, error)) << error;
    // The earlier unload already made two deregisterCommand calls, yet 1 means the next one: the
    // count starts when the failure is set.
    vexahost::Session::failNthCall("deregisterCommand", 1);
    EXPECT_FALSE(plugin.unload(error));
    // The refused call is also the last in the record, so the plug-in gives up at that point and
    // hostTestPaint and the nodes get no call of their own.
    const RegistryCall& failed = vexahost::Session::registryCalls().back();
    EXPECT_EQ(failed.call, "deregisterCommand");
    EXPECT_FALSE(failed.status);
    EXPECT_EQ(failed.status.errorString(), "deregisterCommand failed (injected)");
}

// The commands a plug-in registered and the syntax each declared, as the
// host holds them while the plug-in is loaded.
TEST_F(HostTest, RegisteredCommandsKeepTheSyntaxTheyDeclared) {
    using vexahost::Session;
    vexahost::LoadedPlugin plugin;
    std::string error;
    ASSERT_TRUE(plugin.load(HOST_TEST_PLUGIN, error)) << error;
    const std::vector<std::string> names = Session::registeredCommands();
    EXPECT_NE(std::find(names.begin(), names.end(), "hostTestCmd"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "hostTestPaint"), names.end());

    const VSyntax* syntax = Session::commandSyntax("hostTestCmd");
    ASSERT_NE(syntax, nullptr);
    // Empty types mean a plain switch that takes no value; multiUse marks a flag that may be
    // repeated.
    struct Row {
        const char* shortName;
        const char* longName;
        std::vector<VSyntax::ArgType> types;
        bool multiUse;
    };
    // Both flags of the short name -v are kept, in declaration order.
    const Row expected[] = {{"s", "scale", {VSyntax::kDouble}, false},  {"n", "name", {VSyntax::kString}, false},
                            {"c", "count", {VSyntax::kLong}, false},    {"v", "verbose", {}, false},
                            {"v", "value", {VSyntax::kLong}, false},    {"cc", "computeCount", {}, false},
                            {"lc", "lastComputed", {}, false},          {"f", "fail", {}, false},
                            {"t", "tag", {VSyntax::kString}, true},     {"p", "print", {VSyntax::kString}, true}};
    ASSERT_EQ(syntax->flags().size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].longName);
        const VSyntax::Flag& flag = syntax->flags()[i];
        EXPECT_EQ(flag.shortName, expected[i].shortName);
        EXPECT_EQ(flag.longName, expected[i].longName);
        EXPECT_EQ(flag.types, expected[i].types);
        EXPECT_EQ(flag.multiUse, expected[i].multiUse);
    }
    // Registered without a syntax function: an empty syntax.
    const VSyntax* paint = Session::commandSyntax("hostTestPaint");
    // An empty syntax is still an object: a null pointer is the answer for a command that is not
    // registered, as after the unload below.
    ASSERT_NE(paint, nullptr);
    EXPECT_TRUE(paint->flags().empty());

    ASSERT_TRUE(plugin.unload(error)) << error;
    EXPECT_EQ(Session::commandSyntax("hostTestCmd"), nullptr);
    const std::vector<std::string> after = Session::registeredCommands();
    EXPECT_EQ(std::find(after.begin(), after.end(), "hostTestCmd"), after.end());
}

} // namespace
