// A host session that renders and bakes many times, under vexa-host on the
// main job's scene: every command used to start its render threads afresh,
// and each new thread's allocator pools stayed with the process, so a host
// that renders for days grew with every command. The commands now run on
// the same threads every time (and hand what they freed back at the end of
// each run), and give the same files every time. The texture cache started
// two threads of its own for every scene; the system's allocator, left to
// raise its thresholds, let each worker's pool keep a little more free
// memory with every command; and vexa-host kept a record of every render
// view call and message it never read.
#include "HostTestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

const std::string kNimbal = NIMBAL_PLUGIN;
const std::string kMainScene = HOST_SCENES "/main.vel";

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kOwnAllocator = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kOwnAllocator = true;
#else
constexpr bool kOwnAllocator = false;
#endif
#else
constexpr bool kOwnAllocator = false;
#endif

std::string bytesOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class LongHostSession : public ::testing::Test {
protected:
    void SetUp() override {
        workspace = fs::temp_directory_path() / ("nimbal-long-session-" + std::to_string(::getpid()));
        fs::remove_all(workspace);
        fs::create_directories(workspace);
    }
    void TearDown() override {
        if (!HasFailure()) fs::remove_all(workspace);
    }

    struct Session {
        hosttest::HostRun run;
        std::set<std::string> threads; // every thread id seen in the host
    };

    // `repeats` copies of `command` (in which every "#" becomes the repeat's
    // number) in one vexa-host session on the main scene with `threads`
    // render threads and the texture cache on, watching which threads the
    // host has.
    Session session(const std::string& command, int repeats, int threads = 2) const {
        std::string commands;
        for (int i = 0; i < repeats; ++i) {
            std::string one = command;
            for (size_t at = one.find('#'); at != std::string::npos; at = one.find('#', at))
                one.replace(at, 1, std::to_string(i));
            commands += one;
        }
        Session result;
        const auto watch = [&result](int pid) {
            std::error_code ec;
            for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec))
                result.threads.insert(task.path().filename().string());
        };
        result.run = hosttest::runHostWatched(
            kNimbal + " " + kMainScene + " -c 'workspace -o \"" + workspace.string() +
                "\"; createNode kxrOptionsNode -n NimbalRenderOptions;"
                " setAttr NimbalRenderOptions.renderThreads " + std::to_string(threads) +
                "; setAttr NimbalRenderOptions.autoThreads 0;"
                " setAttr NimbalRenderOptions.enableTextureCache 1;"
                " setAttr -type \"string\" NimbalRenderOptions.textureCacheDirectory \"" +
                (workspace / "textureCache").string() + "\";" + commands + "'",
            watch);
        return result;
    }

    fs::path workspace;
};

TEST_F(LongHostSession, SixteenRendersOrBakesRunOnTheThreadsOfOneAndWriteTheSameFiles) {
    struct Case {
        const char* name;
        std::string command; // "#": the repeat
        std::string file;    // what repeat "#" writes, below the workspace
    };
    const Case cases[] = {
        {"render",
         " kxrRenderCmd -camera mainCam -resolution 24 16 -frame 1;"
         " sysFile -rename \"" + (workspace / "images/main.#.iff").string() + "\" \"" +
             (workspace / "images/main.iff").string() + "\";",
         "images/main.#.iff"},
        {"bake",
         " kxrTextureBakeCmd -t bakeTarget -c mainCam -w 24 -h 16 -d \"" + workspace.string() +
             "\" -fn \"bake#.$e\" -ff 9;",
         "bake#.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Session one = session(c.command, 1);
        const Session sixteen = session(c.command, 16);
        ASSERT_EQ(one.run.exitCode, 0) << one.run.output;
        ASSERT_EQ(sixteen.run.exitCode, 0) << sixteen.run.output;
        // Each command started two render threads, a command thread and
        // the texture cache's two of its own: 75 more in sixteen commands
        // than in one. The watch may miss a thread that lives less than a
        // millisecond; none of the kept ones.
        EXPECT_LE(sixteen.threads.size(), one.threads.size() + 2)
            << one.threads.size() << " threads in one command, " << sixteen.threads.size() << " in sixteen";
        // The address checker's allocator keeps what is freed a while
        // whoever frees it; the system's keeps pools per thread.
        if (!kOwnAllocator) {
            EXPECT_LT(sixteen.run.peakResidentKiB - one.run.peakResidentKiB, 16L * 1024L)
                << one.run.peakResidentKiB << " KiB at most in one command, " << sixteen.run.peakResidentKiB
                << " KiB in sixteen";
        }

        const auto written = [&](int i) {
            std::string name = c.file;
            name.replace(name.find('#'), 1, std::to_string(i));
            return workspace / name;
        };
        const std::string first = bytesOf(written(0));
        ASSERT_FALSE(first.empty()) << written(0) << "\n" << sixteen.run.output;
        for (int i = 1; i < 16; ++i) EXPECT_EQ(bytesOf(written(i)), first) << written(i);
    }
}

// Eight render threads and frames of a few megabytes: the allocator,
// left to raise its thresholds, let each worker's pool keep up to twice the
// largest block freed so far, and the session's peak grew by about 10 MB in
// sixteen commands (about 1 MB now).
TEST_F(LongHostSession, SixteenLargeRendersOrBakesOnEightThreadsPeakNearOne) {
    if (kOwnAllocator) GTEST_SKIP() << "the address checker's allocator keeps freed memory a while on purpose";
    const struct {
        const char* name;
        std::string command;
    } cases[] = {
        {"render", " kxrRenderCmd -camera mainCam -resolution 640 480 -frame 1;"},
        {"bake", " kxrTextureBakeCmd -t bakeTarget -c mainCam -w 512 -h 512 -d \"" + workspace.string() +
                     "\" -fn \"bake.$e\" -ff 9;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Session one = session(c.command, 1, 8);
        const Session sixteen = session(c.command, 16, 8);
        ASSERT_EQ(one.run.exitCode, 0) << one.run.output;
        ASSERT_EQ(sixteen.run.exitCode, 0) << sixteen.run.output;
        EXPECT_LT(sixteen.run.peakResidentKiB - one.run.peakResidentKiB, 4L * 1024L)
            << one.run.peakResidentKiB << " KiB at most in one command, " << sixteen.run.peakResidentKiB
            << " KiB in sixteen";
    }
}

} // namespace
