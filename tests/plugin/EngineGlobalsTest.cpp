// What the library settles at load. The random-table choice is read once,
// while the program loads, so each environment runs in a child process.
#include "plugin/EngineGlobals.h"

#include "convert/textures/RandomTables.h"

#include <ImfThreading.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr const char* kVariable = "VEXA_RENDERER_OLD_RANDOM_TABLE";

// Runs this program's child test with `value` for the variable (null:
// absent); the child's exit code tells what it chose: 40, plus 1 for the
// old table and 2 for the old fractal.
int childChoice(const char* value) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, kVariable, std::strlen(kVariable)) != 0) env.emplace_back(*e);
    if (value) env.push_back(std::string(kVariable) + "=" + value);
    env.push_back("NIMBAL_RANDOM_TABLE_CHILD=1");
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=EngineGlobals.RandomTableChoiceChild";
    char* argv[] = {self.data(), filter.data(), nullptr};
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, self.c_str(), &quiet, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&quiet);
    if (spawned != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST(EngineGlobals, RandomTableChoiceChild) {
    if (!std::getenv("NIMBAL_RANDOM_TABLE_CHILD")) GTEST_SKIP() << "run by RandomTableChoiceIsReadAtLoad";
    const kx::RandomTableChoice& choice = kx::randomTableChoice();
    // The noises read the chosen table: entry 0 is -0.864927 in the old one.
    const bool oldEntries = kx::randomTableValue(0) < -0.8;
    std::fflush(stdout);
    std::_Exit((choice.oldTable ? 1 : 0) + (choice.oldFractal ? 2 : 0) + (oldEntries ? 4 : 0) + 40);
}

TEST(EngineGlobals, RandomTableChoiceIsReadAtLoad) {
    if (std::getenv("NIMBAL_RANDOM_TABLE_CHILD")) GTEST_SKIP();
    struct Case {
        const char* value;
        int exit;
    };
    const Case cases[] = {{nullptr, 40}, {"", 47}, {"0", 47}, {"1", 47}};
    for (const Case& c : cases) EXPECT_EQ(childChoice(c.value), c.exit) << (c.value ? c.value : "(absent)");
    // Set after load: no effect in this process.
    setenv(kVariable, "1", 1);
    EXPECT_FALSE(kx::randomTableChoice().oldTable);
    unsetenv(kVariable);
}

TEST(EngineGlobals, OpenExrRunsOnTheCallingThread) { EXPECT_EQ(Imf::globalThreadCount(), 0); }

} // namespace
