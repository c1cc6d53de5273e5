/*
 * Drives the host in two ways: inside the test process through the static calls of
 * vexahost::Session, and as a separate program started through the shell. The session state is
 * shared by the whole process, so the fixtures reset it before and after a test. Runs of the
 * program all pass through runHostInto(), which collects the child's standard output from a pipe,
 * while its callers choose where the error stream goes and whether a size limit or a watcher
 * applies. The script helpers return command text, which runBatchScript() writes to a file for the
 * host to source.
 */
#include "HostTestSupport.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace hosttest {

void HostTest::SetUp() {
    vexahost::Session::clearFailures();
    vexahost::Session::resetScene();
    // Comes last, so anything the scene reset itself records is gone before the test starts.
    vexahost::Session::clearRecords();
}

void HostTest::TearDown() {
    vexahost::Session::clearFailures();
    vexahost::Session::resetScene();
}

std::string HostTest::vel(const std::string& text) {
    vexahost::VelValue result;
    VStatus s = vexahost::Session::run(text, &result);
    EXPECT_TRUE(s) << text << ": " << s.errorString();
    return result.text();
}

// The counterpart of vel(): the command has to fail. Returns the text of the last message, or an
// empty string when there is none or the last one is not an error.
std::string HostTest::velError(const std::string& text) {
    VStatus s = vexahost::Session::run(text, nullptr);
    EXPECT_FALSE(s) << text << " succeeded";
    const auto& messages = vexahost::Session::messages();
    EXPECT_FALSE(messages.empty());
    // The expectation above does not leave the function, so emptiness is tested again before
    // back() is used.
    if (messages.empty() || messages.back().kind != vexahost::HostMessage::kError) return "";
    return messages.back().text;
}

void PluginTest::SetUp() {
    HostTest::SetUp();
    std::string error;
    ASSERT_TRUE(plugin.load(HOST_TEST_PLUGIN, error)) << error;
}

void PluginTest::TearDown() {
    // The scene goes first, so that no node made by the plug-in is left in it when the plug-in is
    // unloaded.
    vexahost::Session::resetScene();
    std::string error;
    EXPECT_TRUE(plugin.unload(error)) << error;
    HostTest::TearDown();
}

// A name that does not resolve fails the test but does not stop it: the caller gets a
// default-constructed object. pathNamed() and plugNamed() behave the same way.
VObject nodeNamed(const std::string& name) {
    VSelectionList list;
    VObject node;
    EXPECT_TRUE(list.add(name)) << name;
    EXPECT_TRUE(list.getDependNode(0, node)) << name;
    return node;
}

VDagPath pathNamed(const std::string& name) {
    VSelectionList list;
    VDagPath path;
    EXPECT_TRUE(list.add(name)) << name;
    EXPECT_TRUE(list.getDagPath(0, path)) << name;
    return path;
}

VPlug plugNamed(const std::string& name) {
    VSelectionList list;
    VPlug plug;
    EXPECT_TRUE(list.add(name)) << name;
    EXPECT_TRUE(list.getPlug(0, plug)) << name;
    return plug;
}

// The tolerance holds for each component separately, not for the distance between the vectors.
void expectVectorNear(const VVector& v, double x, double y, double z, double tolerance) {
    EXPECT_NEAR(v.x, x, tolerance);
    EXPECT_NEAR(v.y, y, tolerance);
    EXPECT_NEAR(v.z, z, tolerance);
}

namespace {

// Runs vexa-host with `arguments` and `redirect` appended through the shell,
// in a child whose files are limited to `fileSizeLimit` bytes when one is
// given; its standard output into `output`, the exit status returned (-1
// when it did not exit).
int runHostInto(const std::string& arguments, const std::string& redirect, const rlim_t* fileSizeLimit,
                std::string& output, long* peakResidentKiB = nullptr,
                const std::function<void(int)>* watch = nullptr) {
    // Watched, the shell gives its process to vexa-host, so that the child
    // is the host itself.
    const std::string command =
        std::string(watch ? "exec " : "") + VEXA_HOST_PROGRAM + " " + arguments + " " + redirect;
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t child = fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        return -1;
    }
    if (child == 0) {
        // Only standard output goes into the pipe; the error stream follows whatever `redirect`
        // tells the shell.
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        if (fileSizeLimit) {
            // The signal a write past the limit raises keeps its default
            // action, which ends the process: vexa-host must ignore it
            // itself for its writers to fail as on a full disk.
            std::signal(SIGXFSZ, SIG_DFL);
            // The current limits are read first so that the hard limit is kept and only the soft
            // one changes.
            rlimit limit{};
            getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = *fileSizeLimit;
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
        }
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        // Reached only when the shell could not be started. _exit() leaves without running the
        // exit handlers or flushing the buffers copied from the test process.
        _exit(127);
    }
    // The parent must give up its write end, or the read loop below would never see the end of the
    // output.
    close(fds[1]);
    std::atomic<bool> ended{false};
    std::thread watcher;
    if (watch)
        watcher = std::thread([&] {
            // The callback runs on this second thread, about once a millisecond, while the calling
            // thread reads the pipe.
            while (!ended.load()) {
                (*watch)(static_cast<int>(child));
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    ended.store(true);
    // Joined before the child is waited for: until then its process id cannot be reused, so the
    // watcher never looks at a stranger. The join also keeps the captured locals alive long
    // enough.
    if (watcher.joinable()) watcher.join();
    int status = 0;
    // The child's usage covers the shell and vexa-host below it.
    rusage usage{};
    while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    if (peakResidentKiB) *peakResidentKiB = usage.ru_maxrss;
    // A child ended by a signal gives -1, the same as a failed pipe or fork.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

HostRun runHost(const std::string& arguments) {
    HostRun run;
    run.exitCode = runHostInto(arguments, "2>&1", nullptr, run.output, &run.peakResidentKiB);
    return run;
}

HostRun runHostWatched(const std::string& arguments, const std::function<void(int)>& watch) {
    HostRun run;
    run.exitCode = runHostInto(arguments, "2>&1", nullptr, run.output, &run.peakResidentKiB, &watch);
    return run;
}

// The limit is set in the child alone, so the test process can still write freely. Peak memory is
// not collected for these runs.
HostRun runHost(const std::string& arguments, unsigned long fileSizeLimit) {
    const rlim_t limit = fileSizeLimit;
    HostRun run;
    run.exitCode = runHostInto(arguments, "2>&1", &limit, run.output);
    return run;
}

HostStreams runHostStreams(const std::string& arguments) {
    HostStreams run;
    // There is only one pipe, so the errors take a detour through a file. The process id in its
    // name keeps test programs running at the same time apart.
    const std::string errors = ::testing::TempDir() + "vexaHostErrors-" + std::to_string(getpid()) + ".txt";
    run.exitCode = runHostInto(arguments, "2>'" + errors + "'", nullptr, run.output);
    std::ifstream in(errors);
    std::ostringstream text;
    text << in.rdbuf();
    run.errors = text.str();
    std::remove(errors.c_str());
    return run;
}

std::string batchRenderOptions(const std::string& folder, int threads) {
    // The node has to be created before the setAttr lines, which address it by the name given
    // here.
    return "workspace -o \"" + folder + "\";\n"
           "createNode kxrOptionsNode -n NimbalRenderOptions;\n"
           "setAttr NimbalRenderOptions.imageFormat 2;\n"
           "setAttr NimbalRenderOptions.autoThreads 0;\n"
           "setAttr NimbalRenderOptions.renderThreads " + std::to_string(threads) + ";\n"
           "setAttr NimbalRenderOptions.aaMinSampleRate 0;\n"
           "setAttr NimbalRenderOptions.aaMaxSampleRate 0;\n";
}

std::string cameraFrame(int width, int height, const std::string& camera) {
    // The ratio is divided as doubles: 640 by 480 gives 1.333333, where integers would give 1. The
    // chosen camera is switched on last, because it may be one of the three switched off just
    // before.
    return "setAttr defaultRenderGlobals.endFrame 1;\n"
           "setAttr defaultResolution.width " + std::to_string(width) + ";\n"
           "setAttr defaultResolution.height " + std::to_string(height) + ";\n"
           "setAttr defaultResolution.deviceAspectRatio " + std::to_string(double(width) / double(height)) + ";\n"
           "setAttr topCamShape.renderable 0;\n"
           "setAttr renderCamShape.renderable 0;\n"
           "setAttr perspShape.renderable 0;\n"
           "setAttr " + camera + ".renderable 1;\n";
}

std::string topCameraFrame(int size) { return cameraFrame(size, size, "topCamShape"); }

HostRun runBatchScript(const std::string& plugin, const std::string& scene, const std::string& folder,
                       const std::string& script) {
    const std::string path = folder + "/render.vel";
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (!file) return {-1, "cannot write " + path};
    std::fputs(script.c_str(), file);
    // Closing flushes the script to disk before the host opens it.
    std::fclose(file);
    // The single quotes are for the shell and keep the command one argument; the double quotes
    // inside reach the host and enclose the path.
    return runHost("--batch " + plugin + " " + scene + " -c 'source \"" + path + "\"'");
}

} // namespace hosttest
