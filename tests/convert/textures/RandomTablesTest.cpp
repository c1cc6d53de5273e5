/*
 * Pins the stored random tables to exact values, then checks how lookups map an index into them,
 * how one environment variable picks between the current and the old table, and that the seeded
 * generator follows the C library's. The table choice lasts for the life of a process, so each
 * trial of it runs in a forked child that reports back through a pipe. The test process itself
 * thus stays on the current table, which the lookup and pre-choice tests depend on.
 */
#include "convert/textures/Rand48.h"
#include "convert/textures/RandomTableChoice.h"
#include "convert/textures/RandomTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Row {
    int index;
    float current;
    float old;
};

// The rows both stored tables must keep.
const Row kRows[] = {
    {0, -0.510765f, -0.864927f},     {1, -0.892593f, -0.440085f},   {2, 0.324582f, -0.0634623f},
    {3, 0.514013f, 0.527153f},       {32767, 0.145217f, 0.0736553f}, {32768, 0.682343f, 0.135088f},
    {32769, 0.421224f, 0.55993f},    {65532, 0.735757f, 0.535607f}, {65533, 0.714905f, 0.66601f},
    {65534, 0.728414f, -0.734249f},  {65535, 0.0f, 0.0f},
};

TEST(RandomTables, KeepTheListedRows) {
    for (const Row& row : kRows) {
        EXPECT_EQ(kx::currentRandomTable()[row.index], row.current) << row.index;
        EXPECT_EQ(kx::oldRandomTable()[row.index], row.old) << row.index;
    }
}

// The span to scan and its expected lowest and highest entries. A size of 65535 leaves out the
// last stored entry, the 0 at index 65535, which lookups never reach in the wrap cases below.
struct Extremes {
    const float* table;
    int size;
    float low;
    int lowIndex;
    float high;
    int highIndex;
};

TEST(RandomTables, ExtremesAndSpread) {
    const Extremes cases[] = {
        {kx::currentRandomTable(), 65535, -0.999965f, 22613, 0.999958f, 36321},
        {kx::oldRandomTable(), 65535, -1.0f, 41954, 1.0f, 62013},
        {kx::hashedNoiseTable(), 4096, -1.0f, 653, 1.0f, 108},
    };
    for (const Extremes& c : cases) {
        const float* end = c.table + c.size;
        // Both searches return the first of equal extremes, so the expected index is that of the
        // earliest one.
        const float* low = std::min_element(c.table, end);
        const float* high = std::max_element(c.table, end);
        EXPECT_EQ(low - c.table, c.lowIndex);
        EXPECT_EQ(*low, c.low);
        EXPECT_EQ(high - c.table, c.highIndex);
        EXPECT_EQ(*high, c.high);
        // Uniform: every tenth of [-1, 1] holds about a tenth of the entries.
        std::array<int, 10> bins{};
        // Maps [-1, 1] onto bins 0 to 9: -0.510765 gives 2.446 and lands in bin 2. An entry of
        // exactly 1 gives 10, which the min puts into the last bin instead of past the array.
        for (const float* v = c.table; v != end; ++v) ++bins[std::min(9, int((*v + 1.0f) * 5.0f))];
        for (int count : bins) EXPECT_NEAR(double(count) / c.size, 0.1, 0.012);
    }
}

TEST(RandomTables, HashedNoiseTableRows) {
    const float* t = kx::hashedNoiseTable();
    const float begin[] = {-0.502184f, 0.080665f, -0.07573f, 0.031195f, 0.226135f};
    const float end[] = {0.718499f, 0.729802f, -0.623279f};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(t[i], begin[i]);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(t[4093 + i], end[i]);
    double sum = 0;
    for (int i = 0; i < 4096; ++i) sum += t[i];
    EXPECT_NEAR(sum / 4096, 0.016, 0.001);
}

// The values no list gives are stored data too: renders depend on them, so
// they must never change.
TEST(RandomTables, UnlistedValuesAreFixed) {
    EXPECT_EQ(kx::currentRandomTable()[4], 0.149145022f);
    EXPECT_EQ(kx::oldRandomTable()[40000], -0.504208922f);
    EXPECT_EQ(kx::hashedNoiseTable()[2000], 0.688487053f);
}

TEST(RandomTableValue, IndicesWrapAndMirror) {
    const float* t = kx::randomTable();
    EXPECT_EQ(kx::randomTableValue(0), double(t[0]));
    EXPECT_EQ(kx::randomTableValue(-5), kx::randomTableValue(5));
    EXPECT_EQ(kx::randomTableValue(65535), double(t[0]));
    EXPECT_EQ(kx::randomTableValue(65534), double(t[65534]));
    EXPECT_EQ(kx::randomTableValue(65536 + 7), double(t[8]));
    // The period is 65535, so 65536 counts as 1 and 2^31 = 32768 * 65536 as 32768. INT_MAX
    // therefore reads entry 32767 and INT_MIN its neighbour 32768, whose values differ in both
    // tables.
    EXPECT_EQ(kx::randomTableValue(INT_MAX), double(t[INT_MAX % 65535]));
    // 2^31 has no 32-bit absolute value; it reads the entry of 2^31 mod 65,535.
    EXPECT_EQ(kx::randomTableValue(INT_MIN), double(t[2147483648u % 65535u]));
}

// Runs the load-time choice in a child process with the variable absent,
// empty or set, and returns what the child saw: the flag and entries 0-3.
struct ChildChoice {
    bool old;
    double values[4];
};

// A null value removes the variable. The change to the environment and the choice itself die with
// the child.
ChildChoice chooseInChild(const char* value) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        if (value) setenv("VEXA_RENDERER_OLD_RANDOM_TABLE", value, 1);
        else unsetenv("VEXA_RENDERER_OLD_RANDOM_TABLE");
        kx::chooseRandomTableAtLoad();
        // A second call keeps the first choice.
        unsetenv("VEXA_RENDERER_OLD_RANDOM_TABLE");
        kx::chooseRandomTableAtLoad();
        ChildChoice seen{kx::oldRandomTableChosen(), {}};
        for (int i = 0; i < 4; ++i) seen.values[i] = kx::randomTableValue(i);
        const bool written = write(fds[1], &seen, sizeof seen) == ssize_t(sizeof seen);
        // Leaves at once, without running the parent's inherited exit handlers or flushing its
        // buffered output a second time, and without going on into the remaining tests.
        _exit(written ? 0 : 1);
    }
    // With the parent's write end still open, a child that died before writing would leave the
    // read below waiting forever instead of seeing end of file.
    close(fds[1]);
    ChildChoice seen{};
    EXPECT_EQ(read(fds[0], &seen, sizeof seen), ssize_t(sizeof seen));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return seen;
}

TEST(RandomTableChoice, VariableExistenceSelectsTheOldTable) {
    struct Case {
        const char* value;
        bool old;
    };
    // Existence alone decides, not the content: "0" selects the old table just as "yes" does.
    const Case cases[] = {{nullptr, false}, {"", true}, {"0", true}, {"yes", true}};
    const float current[] = {-0.510765f, -0.892593f, 0.324582f, 0.514013f};
    const float old[] = {-0.864927f, -0.440085f, -0.0634623f, 0.527153f};
    for (const Case& c : cases) {
        const ChildChoice seen = chooseInChild(c.value);
        EXPECT_EQ(seen.old, c.old) << (c.value ? c.value : "(absent)");
        for (int i = 0; i < 4; ++i) EXPECT_EQ(seen.values[i], double(c.old ? old[i] : current[i]));
    }
}

TEST(RandomTableChoice, CurrentTableBeforeTheChoice) {
    EXPECT_FALSE(kx::oldRandomTableChosen());
    EXPECT_EQ(kx::randomTable(), kx::currentRandomTable());
}

// Our generator against the C library's, compared here only.
TEST(Rand48, MatchesTheCLibrarySequence) {
    for (uint32_t seed : {0u, 1u, 12345u, 0xFFFFFFFFu}) {
        srand48(long(seed));
        kx::Rand48 ours(seed);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(ours.nextDouble(), drand48()) << seed << " draw " << i;
    }
    const std::array<unsigned short, 3> states[] = {{0x330E, 1, 0}, {0x1234, 0xABCD, 0xFFFF}, {0, 0, 0}};
    for (const auto& start : states) {
        // erand48 advances the array it is given, so each start state is copied first.
        unsigned short libc[3] = {start[0], start[1], start[2]};
        kx::Rand48 ours = kx::Rand48::fromWords(start[0], start[1], start[2]);
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(ours.nextDouble(), erand48(libc));
            // The first word holds the lowest 16 bits: {0x1234, 0xABCD, 0xFFFF} packs to
            // 0xFFFFABCD1234. Both sides are compared after the draw.
            const uint64_t words = uint64_t(libc[0]) | (uint64_t(libc[1]) << 16) | (uint64_t(libc[2]) << 32);
            EXPECT_EQ(ours.value(), words);
        }
    }
}

} // namespace
