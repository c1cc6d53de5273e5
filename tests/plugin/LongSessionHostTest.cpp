// A host session that renders and bakes many times, under vexa-host on the
// main job's scene: every command used to start its render threads afresh,
// and each new thread's allocator pools stayed with the process, so a host
// that renders for days grew with every command. The commands now run on
// the same threads every time (and hand what they freed back at the end of
// each run), and give the same files every time.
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
    // number) in one vexa-host session on the main scene with two render
    // threads, watching which threads the host has.
    Session session(const std::string& command, int repeats) const {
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
                " setAttr NimbalRenderOptions.renderThreads 2; setAttr NimbalRenderOptions.autoThreads 0;" +
                commands + "'",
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
        // Each command started two render threads and a command thread of
        // its own: 45 more in sixteen commands than in one. The watch may
        // miss a thread that lives less than a millisecond; none of the
        // kept ones.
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

} // namespace
