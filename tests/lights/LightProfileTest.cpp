// IES profiles: small files written to a scratch folder, their parse
// messages, the completed angle tables and the interpolated lookups.
#include "lights/LightProfile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using V3 = kx::Vec3<float>;

// TempDir() ends in a separator, so the prefix can follow directly. This only builds a path;
// nothing is created.
std::string scratchPath(const std::string& name) { return ::testing::TempDir() + "lightprofile-" + name; }

std::string writeFile(const std::string& name, const std::string& text) {
    const std::string path = scratchPath(name);
    // Binary mode keeps the line ends as written on every platform. The temporary stream is closed
    // at the end of the statement, so the file is complete before its path is handed on.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// A profile file: header and tilt lines, then the numbers of `body`
// (lamps, lumens, multiplier, nv, nh, type, units, w, l, h, ballast,
// ballast-lamp, watts, angles, candela).
std::string iesText(const std::string& body, const std::string& header = "IESNA:LM-63-2002",
                    const std::string& tilt = "TILT=NONE") {
    // The tilt text may span several lines, which lets a case place a whole TILT=INCLUDE block
    // ahead of the numbers.
    return header + "\n[TEST] small\n" + tilt + "\n" + body + "\n";
}

struct Parsed {
    bool ok;
    std::string output;
};

// Parse messages go to standard output, so they are captured for the tests to search. The result
// is stored first, because the capture has to be ended after parse() and before returning.
Parsed parseFile(kx::LightProfile& profile) {
    testing::internal::CaptureStdout();
    const bool ok = profile.parse();
    return {ok, testing::internal::GetCapturedStdout()};
}

// Type C, vertical 0 90 180, horizontal 0 45 90.
const char* const kQuadrant = "1 1000 1 3 3 1 1 0 0 0 1 1 100\n0 90 180\n0 45 90\n"
                              "100 50 0\n80 40 0\n60 30 0";

TEST(LightProfileT, TypeCQuadrantMirrorsToTheFullCircle) {
    kx::LightProfile profile(writeFile("quadrant.ies", iesText(kQuadrant)).c_str(), false);
    const Parsed p = parseFile(profile);
    ASSERT_TRUE(p.ok) << p.output;
    EXPECT_EQ(p.output.find("WARNING"), std::string::npos) << p.output;
    // The three angles 0, 45, 90 are mirrored about 90 to give five up to 180, then about 180 to
    // give nine up to 360.
    ASSERT_EQ(profile.getHorizontalAnglesCount(), 9);
    const float expected[] = {0, 45, 90, 135, 180, 225, 270, 315, 360};
    for (int i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(profile.getHorizontalAngle(i), expected[i]);
    // Row of 135 is row 45, 180 is 0, 225 is 135, 360 is 0.
    const int sourceRow[] = {0, 1, 2, 1, 0, 1, 2, 1, 0};
    for (int i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(profile.getCandelaValue(i, 0), profile.getCandelaValue(sourceRow[i], 0));
    // Values and maximum stay in the file's candela; only the lookups scale them to 0..1.
    EXPECT_FLOAT_EQ(profile.getMaxCandela(), 100.0f);
}

// A single horizontal angle is repeated at 360, a half circle is mirrored about 180, and a type B
// table from 0 to 90 is mirrored to the negative side. The fourth and fifth numbers of each body
// are the vertical and horizontal counts, the sixth is the type.
TEST(LightProfileT, RangesCompleteForEveryShape) {
    struct Case {
        const char* name;
        const char* body;
        std::vector<float> angles;
    };
    const std::vector<Case> cases = {
        {"single.ies", "1 1 1 2 1 1 1 0 0 0 1 1 1\n0 90\n0\n10 5", {0, 360}},
        {"half.ies", "1 1 1 2 2 1 1 0 0 0 1 1 1\n0 90\n0 180\n10 5 8 4", {0, 180, 360}},
        {"typeb.ies", "1 1 1 2 3 2 1 0 0 0 1 1 1\n0 90\n0 30 90\n1 2 3 4 5 6", {-90, -30, 0, 30, 90}},
    };
    for (const Case& c : cases) {
        kx::LightProfile profile(writeFile(c.name, iesText(c.body)).c_str(), false);
        const Parsed p = parseFile(profile);
        ASSERT_TRUE(p.ok) << c.name << p.output;
        // Must hold before the loop below, which reads one angle for each expected entry.
        ASSERT_EQ(profile.getHorizontalAnglesCount(), static_cast<int>(c.angles.size())) << c.name;
        for (size_t i = 0; i < c.angles.size(); ++i)
            EXPECT_FLOAT_EQ(profile.getHorizontalAngle(static_cast<int>(i)), c.angles[i]) << c.name;
    }
}

TEST(LightProfileT, LookupsInterpolateAndNormalise) {
    kx::LightProfile profile(writeFile("lookup.ies", iesText(kQuadrant)).c_str(), false);
    ASSERT_TRUE(parseFile(profile).ok);
    // Arguments are horizontal, then vertical, and results are divided by the maximum of 100. (45,
    // 90) hits the stored 40 and gives 0.4. (0, 45) lies midway between 100 and 50 and gives 0.75.
    // (22.5, 0) lies midway between the rows' 100 and 80 and gives 0.9. Angles outside the table
    // give 0 instead of being clamped to its edge.
    EXPECT_FLOAT_EQ(profile.lookup(0, 0), 1.0f);
    EXPECT_FLOAT_EQ(profile.lookup(45, 90), 0.4f);
    EXPECT_FLOAT_EQ(profile.lookup(0, 45), 0.75f);
    EXPECT_FLOAT_EQ(profile.lookup(22.5f, 0), 0.9f);
    EXPECT_FLOAT_EQ(profile.lookup(-1, 0), 0.0f);
    EXPECT_FLOAT_EQ(profile.lookup(0, 181), 0.0f);
    // Straight down is vertical 0, straight up 180; a zero vector gets nothing.
    EXPECT_FLOAT_EQ(profile.getCandelaForDirection(V3(0, -2, 0)), 1.0f);
    // Vertical 180 is the last column, which holds 0 in every row.
    EXPECT_FLOAT_EQ(profile.getCandelaForDirection(V3(0, 1, 0)), 0.0f);
    EXPECT_FLOAT_EQ(profile.getCandelaForDirection(V3(0, 0, 0)), 0.0f);
    float h = 0, v = 0;
    profile.directionToAngles(V3(0, -1, 0), h, v);
    EXPECT_FLOAT_EQ(v, 0.0f);
    // Straight down has no defined horizontal angle, so any number will do as long as it is not
    // NaN.
    EXPECT_FALSE(std::isnan(h));
    // Horizontal 90 sideways: (0, 0, -1); counter-clockwise it reads 270.
    profile.directionToAngles(V3(0, 0, -1), h, v);
    EXPECT_NEAR(h, 90.0f, 1e-4f);
    EXPECT_NEAR(v, 90.0f, 1e-4f);
    // Reads the file written at the top of this test again, now with the counter-clockwise flag,
    // which turns 90 into 360 - 90 = 270.
    kx::LightProfile ccw(scratchPath("lookup.ies").c_str(), true);
    ASSERT_TRUE(parseFile(ccw).ok);
    ccw.directionToAngles(V3(0, 0, -1), h, v);
    EXPECT_NEAR(h, 270.0f, 1e-4f);
    // Angles and directions are inverse.
    V3 d;
    profile.anglesToDirection(d, 45.0f, 60.0f);
    profile.directionToAngles(d, h, v);
    EXPECT_NEAR(h, 45.0f, 1e-3f);
    EXPECT_NEAR(v, 60.0f, 1e-3f);
}

TEST(LightProfileT, DegenerateTablesGiveFiniteValues) {
    // All candela 0, and a zero-width vertical interval.
    kx::LightProfile dark(writeFile("dark.ies", iesText("1 1 1 2 1 1 1 0 0 0 1 1 1\n0 90\n0\n0 0")).c_str(), false);
    ASSERT_TRUE(parseFile(dark).ok);
    // The maximum is 0 here, so normalising must not divide by it.
    EXPECT_EQ(dark.lookup(0, 45), 0.0f);
    kx::LightProfile flat(
        writeFile("flat.ies", iesText("1 1 1 3 1 1 1 0 0 0 1 1 1\n0 0 90\n0\n4 2 1")).c_str(), false);
    ASSERT_TRUE(parseFile(flat).ok);
    EXPECT_FLOAT_EQ(flat.lookup(0, 0), 1.0f);
    // The vertical angles are 0, 0, 90 with candela 4, 2, 1. At 0 the first entry counts, 4 / 4 =
    // 1. At 45 the value lies midway between the second entry's 2 and the 1 at 90, so 1.5 / 4 =
    // 0.375. Dividing by the width of the empty first interval would give NaN or infinity.
    EXPECT_FLOAT_EQ(flat.lookup(0, 45), 0.375f);
}

// The multiplier, an angle and the candela use exponents in both letter cases. A reader that
// stopped at the E would take 1.5 for the first candela and lose its place for the numbers that
// follow.
TEST(LightProfileT, NumbersInExponentNotationRead) {
    kx::LightProfile profile(
        writeFile("exp.ies", iesText("1 1 1.0E+00 2 1 1 1 0 0 0 1 1 1\n0 9.0e1\n0\n1.5E-03 3.0E-03")).c_str(), false);
    const Parsed p = parseFile(profile);
    ASSERT_TRUE(p.ok) << p.output;
    EXPECT_FLOAT_EQ(profile.getCandelaValue(0, 0), 1.5e-3f);
    EXPECT_FLOAT_EQ(profile.getMaxCandela(), 3.0e-3f);
    EXPECT_FLOAT_EQ(profile.lookup(0, 90), 1.0f);
}

// An older header only warns and parsing goes on, and such files may carry other extensions than
// ies. A tilt file is only named, since the test writes no lamp.tlt. An included tilt block has to
// be read to its exact end: one number too few or too many would shift all that follow.
TEST(LightProfileT, OlderHeadersWarnAndTiltFormsParse) {
    struct Case {
        const char* name;
        std::string header;
        std::string tilt;
        bool warns;
    };
    const std::vector<Case> cases = {
        {"y1995.dat", "IESNA:LM-63-1995", "TILT=NONE", true},
        {"y1991.txt", "IESNA91", "TILT=NONE", true},
        {"tiltfile.ies", "IESNA:LM-63-2002", "TILT=lamp.tlt", false},
        {"tiltinc.ies", "IESNA:LM-63-2002", "TILT=INCLUDE\n1\n2\n0 90\n1 0.5", false},
    };
    for (const Case& c : cases) {
        kx::LightProfile profile(
            writeFile(c.name, iesText("1 1 1 2 1 1 1 0 0 0 1 1 1\n0 90\n0\n10 5", c.header, c.tilt)).c_str(), false);
        const Parsed p = parseFile(profile);
        EXPECT_TRUE(p.ok) << c.name << p.output;
        // Compares presence with the flag, so a warning that should not appear fails the test as
        // well.
        EXPECT_EQ(p.output.find("Non IESNA:LM-63-2002 files not fully supported: ") != std::string::npos, c.warns)
            << c.name;
        // The second candela is the last number in the file, so reading 5 here shows that the
        // header and tilt forms left the reader in the right place.
        EXPECT_FLOAT_EQ(profile.getCandelaValue(0, 1), 5.0f) << c.name;
    }
}

TEST(LightProfileT, DamagedFilesAreRefusedWithTheirMessage) {
    // A complete, valid body, so the cases that use it can fail only through their name, header or
    // tilt line.
    const std::string good = "1 1 1 2 1 1 1 0 0 0 1 1 1\n0 90\n0\n10 5";
    struct Case {
        const char* name;
        std::string text;
        const char* message;
    };
    // Each text goes wrong at the item its message names, so the parser must stop there and not
    // report a later one. "watts.ies" gives 12 of the 13 leading numbers, "vshort.ies" promises
    // five vertical angles and holds two, and "candela.ies" needs 2 x 2 = 4 values but has three.
    // In "nvhuge.ies" the count itself must be refused, before the angles are read. "hzero.ies"
    // ends at 0, which is allowed only for a single horizontal angle.
    const std::vector<Case> cases = {
        {"ext.Ies", iesText(good), "IESNA LM-63-2002 filenames must have the file extension ies or IES"},
        {"notilt.ies", "IESNA:LM-63-2002\n" + good, "Missing keyword TILT in IES-file"},
        {"spaced.ies", iesText(good, "IESNA:LM-63-2002", "TILT = NONE"), "Missing '=' after keyword TILT"},
        {"tiltshort.ies", iesText("", "IESNA:LM-63-2002", "TILT=INCLUDE\n1 3 0 1"),
         "Error while parsing IES-file TILT block"},
        {"lamps.ies", iesText(""), "Error while parsing IES-file <number of lamps>"},
        {"typea.ies", iesText("1 1 1 2 1 3 1 0 0 0 1 1 1"), "Type A IES-files not supported"},
        {"type7.ies", iesText("1 1 1 2 1 7 1"), "IES-file <photometric type> = 7. Must be 1, 2 or 3"},
        {"watts.ies", iesText("1 1 1 2 1 1 1 0 0 0 1 1"), "Error while parsing IES-file <input watts>"},
        {"nvzero.ies", iesText("1 1 1 0 1 1 1 0 0 0 1 1 1"), "IES-file <number of vertical angles> = 0."},
        {"nhneg.ies", iesText("1 1 1 2 -3 1 1 0 0 0 1 1 1"), "IES-file <number of horizontal angles> = -3."},
        {"nvhuge.ies", iesText("1 1 1 2000000000 1 1 1 0 0 0 1 1 1\n0 90"),
         "IES-file <number of vertical angles> = 2000000000."},
        {"vshort.ies", iesText("1 1 1 5 1 1 1 0 0 0 1 1 1\n0 90"), "Error while parsing IES-file <vertical angles>"},
        {"vfirst.ies", iesText("1 1 1 2 1 1 1 0 0 0 1 1 1\n10 90\n0\n1 1"),
         "First vertical angle in Type C IES-file must be either 0.0 or 90.0 degrees"},
        {"vlast.ies", iesText("1 1 1 2 1 1 1 0 0 0 1 1 1\n0 100\n0\n1 1"),
         "Last vertical angle in Type C IES-file must be either 90.0 or 180.0 degrees"},
        {"bvfirst.ies", iesText("1 1 1 2 1 2 1 0 0 0 1 1 1\n10 90\n0\n1 1"),
         "First vertical angle in Type A and Type B IES-files must be either -90.0 or 0.0 degrees"},
        {"bvlast.ies", iesText("1 1 1 2 1 2 1 0 0 0 1 1 1\n0 80\n0\n1 1"),
         "Last vertical angle in Type A and Type B IES-files must be 90.0 degrees"},
        {"hshort.ies", iesText("1 1 1 2 3 1 1 0 0 0 1 1 1\n0 90\n0"),
         "Error while parsing IES-file <horizontal angles>"},
        {"hfirst.ies", iesText("1 1 1 2 1 1 1 0 0 0 1 1 1\n0 90\n5\n1 1"),
         "First horizontal angle in Type C IES-file must be 0.0 degrees"},
        {"hlast.ies", iesText("1 1 1 2 2 1 1 0 0 0 1 1 1\n0 90\n0 100\n1 1 1 1"),
         "Last horizontal angle in Type C IES-file must be either 0.0, 90.0, 180.0 or 360.0 degrees"},
        {"hzero.ies", iesText("1 1 1 2 2 1 1 0 0 0 1 1 1\n0 90\n0 0\n1 1 1 1"),
         "Type C IES-file with several horizontal angles must not end at 0.0 degrees"},
        {"bhfirst.ies", iesText("1 1 1 2 2 2 1 0 0 0 1 1 1\n0 90\n10 90\n1 1 1 1"),
         "First horizontal angle in Type A and Type B IES-files must be either -90.0 or 0.0 degrees"},
        {"bhlast.ies", iesText("1 1 1 2 2 2 1 0 0 0 1 1 1\n0 90\n0 80\n1 1 1 1"),
         "Last horizontal angle in Type A and Type B IES-files must be 90.0 degrees"},
        {"candela.ies", iesText("1 1 1 2 2 1 1 0 0 0 1 1 1\n0 90\n0 90\n1 1 1"),
         "Error while parsing IES-file <candela values>"},
    };
    for (const Case& c : cases) {
        const std::string path = writeFile(c.name, c.text);
        kx::LightProfile profile(path.c_str(), false);
        const Parsed p = parseFile(profile);
        EXPECT_FALSE(p.ok) << c.name;
        // The message is matched as a part of the output, so text around it, such as the level and
        // the path, may differ.
        EXPECT_NE(p.output.find(std::string(c.message)), std::string::npos) << c.name << ": " << p.output;
        EXPECT_NE(p.output.find(path), std::string::npos) << c.name;
        EXPECT_NE(p.output.find("ERROR"), std::string::npos) << c.name;
    }
    // No test writes this name, so opening the file has to fail before any parsing starts.
    kx::LightProfile missing(scratchPath("absent.ies").c_str(), false);
    const Parsed p = parseFile(missing);
    EXPECT_FALSE(p.ok);
    EXPECT_NE(p.output.find("Could not open IES-file for input: "), std::string::npos);
}

} // namespace
