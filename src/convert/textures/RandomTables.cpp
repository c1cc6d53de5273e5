/*
 * Builds the stored noise tables at compile time and hands out pointers to them. makeTable fills
 * each table from a Rand48 sequence with a fixed seed and then overwrites the listed entries, so
 * the values are the same in every run. Readers of the random table go through activeRandomTable,
 * which starts at the current table and can be pointed at the old one.
 */
#include "convert/textures/RandomTables.h"

#include "convert/textures/Rand48.h"

#include <array>

namespace kx {

namespace {

struct TableEntry {
    int index;
    float value;
};

// Fills a table from a fixed seed: every entry strictly between `low` and
// `high`, then the listed entries (the extremes among them) set as given.
// Built at compile time, so the values are fixed data like the listed ones.
template <int N, int M>
constexpr std::array<float, N> makeTable(uint32_t seed, float low, float high,
                                         const TableEntry (&fixed)[M]) {
    std::array<float, N> table{};
    Rand48 generator(seed);
    // The margin keeps the rounded draws off the extremes.
    const double margin = 1e-5;
    // One draw is taken per entry, including those overwritten below, so editing the fixed list
    // never shifts the values of the other entries.
    for (float& entry : table) {
        const double d = generator.nextDouble();
        // Squeezes d from [0, 1) into the range between margin and 1 - margin before scaling. For
        // -1 to 1, a draw of 0 gives -0.99998 and a draw of 0.5 gives 0. The gap of 0.00002 is far
        // wider than float rounding near 1.
        entry = float(double(low) + (double(high) - double(low)) * (margin + (1.0 - 2.0 * margin) * d));
    }
    // This must follow the fill, or the draws would replace the listed values. An index outside
    // the table stops the build, since the tables are constant-initialised.
    for (const TableEntry& e : fixed) table[e.index] = e.value;
    return table;
}

// Entries 22613 and 36321 hold the same numbers that are passed to makeTable as low and high. The
// two must be changed together, or drawn entries could pass the listed extremes.
constexpr TableEntry kCurrentFixed[] = {
    {0, -0.510765f},     {1, -0.892593f},     {2, 0.324582f},      {3, 0.514013f},
    {32767, 0.145217f},  {32768, 0.682343f},  {32769, 0.421224f},  {65532, 0.735757f},
    {65533, 0.714905f},  {65534, 0.728414f},  {65535, 0.0f},       {22613, -0.999965f},
    {36321, 0.999958f},
};

constexpr TableEntry kOldFixed[] = {
    {0, -0.864927f},     {1, -0.440085f},     {2, -0.0634623f},    {3, 0.527153f},
    {32767, 0.0736553f}, {32768, 0.135088f},  {32769, 0.55993f},   {65532, 0.535607f},
    {65533, 0.66601f},   {65534, -0.734249f}, {65535, 0.0f},       {41954, -1.0f},
    {62013, 1.0f},
};

// The order of the list does not matter, as no index occurs twice; with a repeated index the later
// value would win.
constexpr TableEntry kHashedFixed[] = {
    {0, -0.502184f},    {1, 0.080665f},     {2, -0.07573f},  {3, 0.031195f},
    {4, 0.226135f},     {4093, 0.718499f},  {4094, 0.729802f}, {4095, -0.623279f},
    {653, -1.0f},       {108, 1.0f},
};

// The hashed table's seed gives it a mean of about 0.016.
constinit const std::array<float, kRandomTableSize> kCurrentTable =
    makeTable<kRandomTableSize>(20061, -0.999965f, 0.999958f, kCurrentFixed);
constinit const std::array<float, kRandomTableSize> kOldTable =
    makeTable<kRandomTableSize>(19980, -1.0f, 1.0f, kOldFixed);
constinit const std::array<float, kHashedNoiseTableSize> kHashedTable =
    makeTable<kHashedNoiseTableSize>(1298, -1.0f, 1.0f, kHashedFixed);

} // namespace

// These pointers lead into static storage: they stay valid for the whole run and are not to be
// freed.
const float* currentRandomTable() { return kCurrentTable.data(); }
const float* oldRandomTable() { return kOldTable.data(); }
const float* hashedNoiseTable() { return kHashedTable.data(); }

namespace detail {
// Constant-initialised, so even code running during static initialisation finds a valid table. It
// is a plain pointer without synchronisation, so a switch has to be finished before other threads
// read it.
const float* activeRandomTable = kCurrentTable.data();
} // namespace detail

// Each value from 0 to 255 has to appear once, so a change must swap entries rather than overwrite
// one. The header's extern declaration gives this const array external linkage; without that
// include it would be local to this source.
const uint8_t noisePermutation[256] = {
    225, 155, 210, 108, 175, 199, 221, 144, 203, 116, 70,  213, 69,  158, 33,  252,
    5,   82,  173, 133, 222, 139, 174, 27,  9,   71,  90,  246, 75,  130, 91,  191,
    169, 138, 2,   151, 194, 235, 81,  7,   25,  113, 228, 159, 205, 253, 134, 142,
    248, 65,  224, 217, 22,  121, 229, 63,  89,  103, 96,  104, 156, 17,  201, 129,
    36,  8,   165, 110, 237, 117, 231, 56,  132, 211, 152, 20,  181, 111, 239, 218,
    170, 163, 51,  172, 157, 47,  80,  212, 176, 250, 87,  49,  99,  242, 136, 189,
    162, 115, 44,  43,  124, 94,  150, 16,  141, 247, 32,  10,  198, 223, 255, 72,
    53,  131, 84,  57,  220, 197, 58,  50,  208, 11,  241, 28,  3,   192, 62,  202,
    18,  215, 153, 24,  76,  41,  15,  179, 39,  46,  55,  6,   128, 167, 23,  188,
    106, 34,  187, 140, 164, 73,  112, 182, 244, 195, 227, 13,  35,  77,  196, 185,
    26,  200, 226, 119, 31,  123, 168, 125, 249, 68,  183, 230, 177, 135, 160, 180,
    12,  1,   243, 148, 102, 166, 38,  238, 251, 37,  240, 126, 64,  74,  161, 40,
    184, 149, 171, 178, 101, 66,  29,  59,  146, 61,  254, 107, 42,  86,  154, 4,
    236, 232, 120, 21,  233, 209, 45,  98,  193, 114, 78,  19,  206, 14,  118, 127,
    48,  79,  147, 85,  30,  207, 219, 54,  88,  234, 190, 122, 95,  67,  143, 109,
    137, 214, 145, 93,  92,  100, 245, 0,   216, 186, 60,  83,  105, 97,  204, 52,
};

// Neighbouring octaves share entries, since octave k reads k to k + 2. Twelve entries therefore
// serve octaves 0 to 9; octave 9 reads 9, 10 and 11.
const float fractalOctaveOffsets[12] = {
    4591.4585f, 7862.7656f, 3987.8354f, 1234.6779f, 4387.877f, 5243.898f,
    5476.327f,  4326.9688f, 2098.4324f, 9798.509f,  7487.3145f, 8679.233f,
};

} // namespace kx
