/*
 * Checks the kx helpers that read, write and follow node attributes against a live host scene. A
 * test builds its nodes with VEL commands, wraps them in a VFnDependencyNode or VPlug, calls a
 * helper, and compares the result and often the exact log text collected by logOf. Case tables
 * hold lambdas that capture locals by reference, so those locals must outlive the loop that runs
 * them. Later tests cover helpers that build VEL text, where quoting and name checks decide what
 * reaches the host, and helpers that follow connections and compound arrays.
 */
#include "vexa/VexaHelpers.h"

#include "VexaTest.h"

#include "vexa/VAttributes.h"

#include <bit>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using kx::Color;
using kx::Mtx4;
using kx::Vec2;
using kx::Vec3;
using vexatest::VexaTest;

class VexaHelpers : public VexaTest {};

// Compares bit patterns, which is stricter than ==: 0.0f and -0.0f differ here, while a NaN equals
// itself. A default that took a detour through another type or some arithmetic would be caught.
bool sameBits(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }
bool sameBits(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }
// Uses plain ==, so the expected values have to be exactly what the helper yields, with no
// tolerance for rounding.
bool sameColor(const Color& a, const Color& b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }

// Keeps the array's order, so comparing the result with a list of names also checks the order in
// which a helper gathered the plugs.
std::vector<std::string> plugNames(const VPlugArray& plugs) {
    std::vector<std::string> names;
    for (unsigned i = 0; i < plugs.length(); ++i) names.push_back(plugs[i].name().str());
    return names;
}

TEST_F(VexaHelpers, AMissingAttributeGivesTheDefaultBitForBitWithOneDebugLine) {
    vel("createNode transform -n plain");
    const VFnDependencyNode plain = node("plain");
    const float f = 0.35f;
    // 0.35 has no exact binary form, which makes a lost default visible: passed through a float it
    // would come back as about 0.34999999404 and fail sameBits.
    const double d = 0.35;
    const VColor colour(0.1f, 0.2f, 0.3f, 0.4f);
    struct Case {
        const char* what;
        std::function<bool()> keepsDefault;
    };
    const Case cases[] = {
        {"int", [&] { return kx::getIntPlugValue(plain, "nope", -7) == -7; }},
        {"bool", [&] { return kx::getBoolPlugValue(plain, "nope", true); }},
        {"float", [&] { return sameBits(kx::getFloatPlugValue(plain, "nope", f), f); }},
        {"double", [&] { return sameBits(kx::getDoublePlugValue(plain, "nope", d), d); }},
        {"string", [&] { return kx::getStringPlugValue(plain, "nope", "keep") == "keep"; }},
        {"colour",
         [&] {
             // With red missing the whole default comes back, alpha 0.4 included. That differs
             // from a colour that is found, whose alpha becomes 1 in the tests below.
             const VColor c = kx::getColorPlugValue(plain, "nope", colour);
             return sameBits(c.r, colour.r) && sameBits(c.g, colour.g) && sameBits(c.b, colour.b) &&
                    sameBits(c.a, colour.a);
         }},
        {"rgb vector", [&] { return kx::getRGBPlugValue(plain, "nope", Vec3<float>(f, 2, 3)) == Vec3<float>(f, 2, 3); }},
        {"rgb colour", [&] { return sameColor(kx::getRGBPlugValue(plain, "nope", Color(f, 2, 3, 4)), Color(f, 2, 3, 4)); }},
        {"two children", [&] { return kx::getVec2ChildPlugValue(plain, "nope", Vec2<float>(f, 1)) == Vec2<float>(f, 1); }},
        {"three children",
         [&] { return kx::getVec3ChildPlugValue(plain, "nope", Vec3<float>(f, 1, 2)) == Vec3<float>(f, 1, 2); }},
    };
    for (const Case& c : cases) {
        // Starts false, so the case passes only if the lambda really ran and answered true.
        bool kept = false;
        const std::string log = logOf([&] { kept = c.keepsDefault(); });
        EXPECT_TRUE(kept) << c.what;
        // The whole log is compared, so the helpers that read several components must stop after
        // one message. A line for each missing child would fail here.
        EXPECT_EQ(log, "[DEBUG]    plain has no attribute nope!\n") << c.what;
    }
    EXPECT_FALSE(kx::hasPlug(plain, "nope"));
    EXPECT_TRUE(kx::hasPlug(plain, "translate"));
}

TEST_F(VexaHelpers, PresentAttributesAreReadAtTheirValues) {
    vel("createNode lambert -n mat; setAttr mat.color 0.5 0.25 1; setAttr mat.diffuse 0.6;"
        "addAttr -ln count -at long mat; setAttr mat.count 12; addAttr -ln wide -at double mat;"
        "setAttr mat.wide 2.5; addAttr -ln label -dt string mat; setAttr -type \"string\" mat.label \"oak\";"
        "addAttr -ln on -at bool mat; setAttr mat.on 1;"
        "createNode transform -n t; setAttr t.translate 1 2 3");
    const VFnDependencyNode mat = node("mat");
    const VFnDependencyNode t = node("t");
    const std::string log = logOf([&] {
        // The default passed to each getter differs from the value set above, so a getter that
        // fell back to its default could not pass.
        EXPECT_EQ(kx::getIntPlugValue(mat, "count", 0), 12);
        EXPECT_TRUE(kx::getBoolPlugValue(mat, "on", false));
        EXPECT_FLOAT_EQ(kx::getFloatPlugValue(mat, "diffuse", 0), 0.6f);
        EXPECT_DOUBLE_EQ(kx::getDoublePlugValue(mat, "wide", 0), 2.5);
        EXPECT_EQ(kx::getStringPlugValue(mat, "label", "").str(), "oak");
        const VColor c = kx::getColorPlugValue(mat, "color", VColor(0, 0, 0, 0.4f));
        EXPECT_EQ((std::vector<float>{c.r, c.g, c.b, c.a}), (std::vector<float>{0.5f, 0.25f, 1, 1}))
            << "alpha is the host colour's own";
        // getRGBPlugValue replaces only the three colour channels: alpha stays at the default's
        // 0.4, whereas getColorPlugValue above turns the same 0.4 into 1.
        EXPECT_TRUE(sameColor(kx::getRGBPlugValue(mat, "color", Color(0, 0, 0, 0.4f)), Color(0.5f, 0.25f, 1, 0.4f)));
        EXPECT_EQ(kx::getVec3ChildPlugValue(t, "translate", Vec3<float>()), Vec3<float>(1, 2, 3));
        // translate has three children; the two-component getter takes the first two, 1 and 2, and
        // accepts the extra one without a message.
        EXPECT_EQ(kx::getVec2ChildPlugValue(t, "translate", Vec2<float>()), Vec2<float>(1, 2));
    });
    // A successful read must be silent. The getters report only when something is missing.
    EXPECT_EQ(log, "");
}

TEST_F(VexaHelpers, ColourComponentsMissingBesideRedKeepTheDefault) {
    // Only tintR and tintB exist, neither tint itself nor tintG. The getters therefore have to
    // reach the channels by adding a letter to the name, and red must be there for the others to
    // be looked at.
    vel("createNode transform -n n; addAttr -ln tintR -at float n; setAttr n.tintR 0.9;"
        "addAttr -ln tintB -at float n; setAttr n.tintB 0.7");
    const VColor c = kx::getColorPlugValue(node("n"), "tint", VColor(0.1f, 0.2f, 0.3f, 0.4f));
    // Traced by channel: red 0.9 comes from tintR, green 0.2 from the default as tintG is absent,
    // blue 0.7 from tintB. Alpha is 1 although the default says 0.4.
    EXPECT_EQ((std::vector<float>{c.r, c.g, c.b, c.a}), (std::vector<float>{0.9f, 0.2f, 0.7f, 1}));
    EXPECT_EQ(kx::getRGBPlugValue(node("n"), "tint", Vec3<float>(0.1f, 0.2f, 0.3f)), Vec3<float>(0.9f, 0.2f, 0.7f));
}

TEST_F(VexaHelpers, PlugsHeldByTheCallerGiveTheirChildren) {
    vel("createNode lambert -n mat; setAttr mat.color 0.5 0.25 1; setAttr mat.diffuse 0.6");
    VFnNumericAttribute numeric;
    VFnCompoundAttribute compound;
    // create comes before the addChild calls because the function set works on the attribute it
    // created last. The same numeric object serves for both children, as each create hands back
    // its own attribute object.
    VObject pairAttribute = compound.create("pair", "pr");
    ASSERT_TRUE(compound.addChild(numeric.create("pairA", "pa", VFnNumericData::kFloat, 3)));
    ASSERT_TRUE(compound.addChild(numeric.create("pairB", "pb", VFnNumericData::kFloat, 4)));
    VFnDependencyNode mat = node("mat");
    // The attribute must be on the node before the lookup of mat.pair below can find a plug.
    ASSERT_TRUE(mat.addAttribute(pairAttribute));
    const VPlug colour = hosttest::plugNamed("mat.color");
    const VPlug diffuse = hosttest::plugNamed("mat.diffuse");
    const VPlug pair = hosttest::plugNamed("mat.pair");
    // Taken from the plug itself, so the expected log lines follow the host's own way of writing
    // plug names.
    const std::string diffuseName = diffuse.name().str();
    struct Case {
        const char* what;
        std::function<bool()> check;
        std::string log;
    };
    // Three plugs cover the shapes that matter: a colour with three children, a pair with two, and
    // a float with none. getPlugColorChildren sets alpha to 0, while getPlugColorValue keeps the
    // default's 0.4. For the pair, getPlugColorValue reads 3 and 4 and then misses the third
    // child; it must return the default (1, 2, 3) whole, not a mixture such as (3, 4, 3). The
    // float already fails at its x component, so the message names x there and z for the pair.
    const Case cases[] = {
        {"colour children: alpha 0",
         [&] { return sameColor(kx::getPlugColorChildren(colour, Color(9, 9, 9, 0.4f)), Color(0.5f, 0.25f, 1, 0)); }, ""},
        {"colour children of a float: the default whole",
         [&] { return sameColor(kx::getPlugColorChildren(diffuse, Color(9, 8, 7, 0.4f)), Color(9, 8, 7, 0.4f)); },
         "[DEBUG]    The Plug " + diffuseName + " does not have 3 children and is not a color\n"},
        {"vector children", [&] { return kx::getPlugVec3Children(colour, Vec3<float>()) == Vec3<float>(0.5f, 0.25f, 1); },
         ""},
        {"vector children of a pair",
         [&] { return kx::getPlugVec3Children(pair, Vec3<float>(1, 2, 3)) == Vec3<float>(1, 2, 3); },
         "[DEBUG]    The Plug " + pair.name().str() + " does not have 3 children and is not a color\n"},
        {"colour value", [&] { return sameColor(kx::getPlugColorValue(colour, Color(0, 0, 0, 0.4f)), Color(0.5f, 0.25f, 1, 0.4f)); },
         ""},
        {"colour value of a pair: no third child",
         [&] { return kx::getPlugColorValue(pair, Vec3<float>(1, 2, 3)) == Vec3<float>(1, 2, 3); },
         "[DEBUG]    Error getting z component in plug\n"},
        {"colour value of a float",
         [&] { return kx::getPlugColorValue(diffuse, Vec3<float>(1, 2, 3)) == Vec3<float>(1, 2, 3); },
         "[DEBUG]    Error getting x component in plug\n"},
        {"pair of a colour", [&] { return kx::getVec2PlugValue(colour, Vec2<float>()) == Vec2<float>(0.5f, 0.25f); }, ""},
        {"pair", [&] { return kx::getVec2PlugValue(pair, Vec2<float>()) == Vec2<float>(3, 4); }, ""},
        {"pair of a float", [&] { return kx::getVec2PlugValue(diffuse, Vec2<float>(4, 5)) == Vec2<float>(4, 5); },
         "[DEBUG]    Error getting x component on plug\n"},
        {"float", [&] { return kx::getPlugFloatValue(diffuse) == 0.6f; }, ""},
    };
    for (const Case& c : cases) {
        bool ok = false;
        // This line has to come first: evaluating the log runs the check and sets ok, which the
        // next line tests.
        EXPECT_EQ(logOf([&] { ok = c.check(); }), c.log) << c.what;
        EXPECT_TRUE(ok) << c.what;
    }
}

TEST_F(VexaHelpers, MatrixPlugsKeepTheHostOrderAndOthersGiveTheDefault) {
    vel("createNode transform -n t; setAttr t.translate 1 2 3; setAttr t.scale 2 2 2; createNode lambert -n mat");
    const Mtx4<float> world = kx::getPlugMatrixValue(hosttest::plugNamed("t.worldMatrix[0]"), Mtx4<float>());
    // Scale sits at indices 0, 5 and 10 and translation at 12 to 14, so the 16 values keep the
    // host's layout with the translation in the last row. A transposed copy would have the
    // translation at 3, 7 and 11.
    EXPECT_EQ((std::vector<float>{world.m[0], world.m[5], world.m[10], world.m[12], world.m[13], world.m[14]}),
              (std::vector<float>{2, 2, 2, 1, 2, 3}));
    // Worked through: x is 1 * 2 + 1 = 3, while y and z are just the translation, 2 and 3. This
    // ties the stored layout to the way mtx4TransformPoint reads it.
    EXPECT_EQ(mtx4TransformPoint(world, Vec3<float>(1, 0, 0)), Vec3<float>(3, 2, 3)) << "the same transform";

    Mtx4<float> fallback;
    // A 7 in the translation makes this matrix differ from an identity, so the comparison below
    // proves that the caller's default came back.
    fallback.m[12] = 7;
    // Filled from the plug only to learn the type name the host reports, which the error line must
    // quote.
    VObject value;
    const VPlug diffuse = hosttest::plugNamed("mat.diffuse");
    (void)diffuse.getValue(value);
    Mtx4<float> read;
    const std::string log = logOf([&] { read = kx::getPlugMatrixValue(diffuse, fallback); });
    EXPECT_EQ(read, fallback);
    EXPECT_EQ(log, std::string("[ERROR]    Plug is not a matrix (") + value.apiTypeStr() + "), using identity\n");
}

TEST_F(VexaHelpers, SettersWriteOrSayWhyNot) {
    vel("createNode transform -n t; addAttr -ln count -at long t; addAttr -ln label -dt string t;"
        "createNode plusMinusAverage -n pma");
    const VFnDependencyNode t = node("t");
    // visibility is there on every transform; count and label had to be added above. All three
    // writes are checked afterwards through getAttr, independently of the getters in kx.
    const std::string written = logOf([&] {
        kx::setIntPlugValue(t, "count", 5);
        kx::setBoolPlugValue(t, "visibility", false);
        kx::setStringPlugValue(t, "label", "ash");
    });
    EXPECT_EQ(written, "");
    EXPECT_EQ(vel("getAttr t.count"), "5");
    EXPECT_EQ(vel("getAttr t.visibility"), "0");
    EXPECT_EQ(vel("getAttr t.label"), "ash");

    const VFnDependencyNode pma = node("pma");
    // output1D is computed by its node, so the host refuses a value written to it. The plug's full
    // name appears in the expected messages.
    const std::string output = hosttest::plugNamed("pma.output1D").name().str();
    struct Case {
        const char* what;
        std::function<void()> set;
        std::string log;
    };
    // The two failures read differently: a missing attribute is named together with its node, a
    // refused write with the plug and the value, printed as 5 or true. The string setter stands
    // apart, as it logs nothing on the output plug.
    const Case cases[] = {
        {"int on a missing attribute", [&] { kx::setIntPlugValue(t, "nope", 1); }, "[DEBUG]    t has no attribute nope!\n"},
        {"bool on a missing attribute", [&] { kx::setBoolPlugValue(t, "nope", true); },
         "[DEBUG]    t has no attribute nope!\n"},
        {"string on a missing attribute", [&] { kx::setStringPlugValue(t, "nope", "x"); },
         "[DEBUG]    t has no attribute nope!\n"},
        {"int on an output", [&] { kx::setIntPlugValue(pma, "output1D", 5); },
         "[DEBUG]    " + output + " sourceConnection.setValue() 5!\n"},
        {"bool on an output", [&] { kx::setBoolPlugValue(pma, "output1D", true); },
         "[DEBUG]    " + output + " sourceConnection.setValue() true!\n"},
        {"string on an output", [&] { kx::setStringPlugValue(pma, "output1D", "x"); }, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(logOf(c.set), c.log) << c.what;
    // Setting a missing attribute must not create it.
    EXPECT_FALSE(kx::hasPlug(t, "nope"));
}

TEST_F(VexaHelpers, BoolAttributesThroughVel) {
    vel("createNode transform -n t");
    const VFnDependencyNode t = node("t");
    kx::setBoolAttrByCommand(t, "visibility", false);
    // Read with getAttr directly, so the setter is confirmed without relying on the getter that is
    // tested next.
    EXPECT_EQ(vel("getAttr t.visibility"), "0");
    EXPECT_FALSE(kx::getBoolAttrByCommand(t, "visibility"));
    kx::setBoolAttrByCommand(t, "visibility", true);
    EXPECT_TRUE(kx::getBoolAttrByCommand(t, "visibility"));
    // The last logged command shows that the getter asked VEL, and in which words. Look at it
    // before sending another command, since back() gives only the newest entry.
    EXPECT_EQ(vexahost::Session::velLog().back(), "getAttr t.visibility;");
}

TEST_F(VexaHelpers, AFailedVelAttributeCommandWritesTheApiErrorReport) {
    vel("createNode transform -n t");
    const VFnDependencyNode t = node("t");
    struct Case {
        const char* what;
        std::function<bool()> run; // false when the helper answered true
        // The number printed in the report. It is part of the expected text and differs between
        // the two helpers, so it tells which of them wrote the report.
        int line;
    };
    // The setter gives no answer to test, so its lambda simply returns true and the case rests on
    // the report alone.
    const Case cases[] = {
        {"set", [&] { kx::setBoolAttrByCommand(t, "nope", true); return true; }, 862},
        {"get", [&] { return !kx::getBoolAttrByCommand(t, "nope"); }, 872},
    };
    for (const Case& c : cases) {
        // The report goes to stderr, so it is captured there and not through logOf. The capture
        // must end before the next case starts another one.
        testing::internal::CaptureStderr();
        const bool answeredFalse = c.run();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(answeredFalse) << c.what;
        const std::string report = "\nAPI error detected in ..\\src\\vexa at line " + std::to_string(c.line) + "\n: ";
        // Only the beginning is compared, because the host's text after it is not fixed. If less
        // was written, substr returns what there is and the comparison fails without throwing.
        EXPECT_EQ(err.substr(0, report.size()), report) << c.what;
        // The extra 1 means that a lone line break after the report does not count as the host's
        // text.
        EXPECT_GT(err.size(), report.size() + 1) << c.what << ": the host's own text follows";
    }
}

// A quoted text reads back unchanged through the host's VEL and runs
// nothing of its own; plain texts are only wrapped in quotes.
TEST_F(VexaHelpers, QuotedStringsReadBackAsTheirText) {
    struct Case {
        std::string text;
        std::string literal;
    };
    // Quotes and backslashes gain a backslash and a line break becomes the two characters \n;
    // dollar signs and backquotes stay as they are. So a"b grows from three characters to six,
    // outer quotes included. In the path that ends in a backslash, leaving that last one single
    // would escape the closing quote and leave the string open.
    const Case cases[] = {
        {"nimbal", "\"nimbal\""},
        {"/opt/render tools/nimbal-5.4", "\"/opt/render tools/nimbal-5.4\""},
        {"", "\"\""},
        {"a\"b", "\"a\\\"b\""},
        {"C:\\apps\\", "\"C:\\\\apps\\\\\""},
        {"one\ntwo", "\"one\\ntwo\""},
        {"x\" ); delete t; kxrStartup( \"y", "\"x\\\" ); delete t; kxrStartup( \\\"y\""},
        {"$HOME `ls` ;", "\"$HOME `ls` ;\""},
    };
    vel("createNode transform -n t");
    // Returns its argument untouched, so each literal passes through the host's own parser and can
    // be compared with the text it started from.
    vel("global proc string echoText(string $s) { return $s; }");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string literal = kx::quoteVelString(c.text);
        EXPECT_EQ(literal, c.literal);
        EXPECT_EQ(vel("echoText(" + literal + ")"), c.text);
    }
    // One of the texts contains "delete t" after a quote. The node still being there shows that it
    // stayed text and did not run as a command.
    EXPECT_EQ(vel("objExists t"), "1");
}

TEST_F(VexaHelpers, OnlyPlainNamesReachVel) {
    struct Case {
        // A string_view carries its length, which the case with an embedded zero needs: built from
        // a plain char pointer it would end after "a" and count as a plain name.
        std::string_view name;
        bool plain;
    };
    using namespace std::string_view_literals;
    // The accepted samples use letters, digits, underscores and the path signs | : . [ ].
    // Everything that could end a name or start something else is refused, as are the empty name
    // and bytes outside ASCII.
    const Case cases[] = {
        {"box", true},          {"|grp|box_2", true}, {"rig:arm.tx", true}, {"n.input[3].child", true},
        {"", false},            {"a b", false},       {"a;delete b", false}, {"a\"b", false},
        {"`ls`", false},        {"$x", false},        {"a\\b", false},      {"a\nb", false},
        {"a/*c*/", false},      {"a\0b"sv, false},    {"caf\xc3\xa9", false},
    };
    for (const Case& c : cases) EXPECT_EQ(kx::isPlainVelName(c.name), c.plain) << c.name;

    vel("createNode transform -n t");
    const VFnDependencyNode t = node("t");
    // Counted after the set-up, so any growth up to the check below can only come from the two
    // helper calls.
    const size_t sent = vexahost::Session::velLog().size();
    // Starts true, so the false expected below has to come from the getter.
    bool answer = true;
    const std::string log = logOf([&] {
        kx::setBoolAttrByCommand(t, "visibility false; delete t", false);
        answer = kx::getBoolAttrByCommand(t, "visibility; delete t");
    });
    EXPECT_FALSE(answer);
    EXPECT_EQ(vexahost::Session::velLog().size(), sent) << "no command was run";
    // One line from the setter and one from the getter. Only the start of the message is matched,
    // up to the point where the two bad names part.
    EXPECT_EQ(testsupport::countOf(log, "[ERROR]    The name \"t.visibility"), 2) << log;
    EXPECT_EQ(vel("objExists t"), "1");
}

TEST_F(VexaHelpers, ConnectionsAreFollowedFromElementZeroInBothDirections) {
    // Only element 1 is connected at first, leaving element 0 free. This separates helpers that
    // look at element 0 from the one that takes an index.
    vel("createNode plusMinusAverage -n sum; createNode transform -n a; createNode transform -n b;"
        "connectAttr a.translateX sum.input1D[1]");
    const VFnDependencyNode sum = node("sum");
    // Starts true to show that the helper clears it when nothing is connected.
    bool found = true;
    EXPECT_TRUE(kx::getConnectedNode(sum, "input1D").isNull()) << "element 0 is not connected";
    EXPECT_EQ(kx::getConnectedNodeAt(sum, "input1D", 1), hosttest::nodeNamed("a"));
    EXPECT_EQ(kx::getConnectedPlugName(sum, "input1D", found).str(), "");
    EXPECT_FALSE(found);
    EXPECT_FALSE(kx::isConnectedToType(hosttest::plugNamed("sum.input1D"), VFn::kTransform));

    // With element 0 connected too, the same calls now answer b. The source on element 1, a, no
    // longer shows unless its index is asked for.
    vel("connectAttr b.translateX sum.input1D[0]");
    EXPECT_EQ(kx::getConnectedNode(sum, "input1D"), hosttest::nodeNamed("b"));
    EXPECT_EQ(kx::getConnectedPlugName(sum, "input1D", found).str(), hosttest::plugNamed("b.translateX").name().str());
    EXPECT_TRUE(found);
    EXPECT_EQ(kx::getConnectedAttrPartialName(sum, "input1D", found).str(), "translateX");
    EXPECT_EQ(kx::getConnectedPartialName(hosttest::plugNamed("sum.input1D"), found).str(), "translateX");
    // The type tested is that of the node at the other end, here the transform b, not that of sum.
    EXPECT_TRUE(kx::isConnectedToType(hosttest::plugNamed("sum.input1D"), VFn::kTransform));
    EXPECT_FALSE(kx::isConnectedToType(hosttest::plugNamed("sum.input1D"), VFn::kMesh));
    // As a source: the connection counts from the other end too.
    EXPECT_EQ(kx::getConnectedNode(node("a"), "translateX"), hosttest::nodeNamed("sum"));

    const std::string missing = logOf([&] {
        EXPECT_TRUE(kx::getConnectedNode(sum, "nope").isNull());
        EXPECT_TRUE(kx::getConnectedNodeAt(sum, "nope", 0).isNull());
        EXPECT_TRUE(kx::getConnectedNodeAt(sum, "input1D", 5).isNull());
        EXPECT_EQ(kx::getConnectedAttrPartialName(sum, "nope", found).str(), "");
    });
    EXPECT_FALSE(found);
    // Unlike the value getters, the connection helpers stay silent about a missing attribute or
    // element; the caller learns of it from the null object, the empty name or found.
    EXPECT_EQ(missing, "");
}

TEST_F(VexaHelpers, ConnectedPlugsOfArraysAndPlainAttributes) {
    // sum.input1D is an array with one source for each of three elements, and sum.output1D is a
    // single attribute that feeds two plugs. The two shapes take different routes through
    // getConnectedPlugs.
    vel("createNode plusMinusAverage -n sum; createNode transform -n a; createNode transform -n b;"
        "createNode transform -n c; connectAttr a.tx sum.input1D[0]; connectAttr b.tx sum.input1D[1];"
        "connectAttr c.tx sum.input1D[2]; connectAttr sum.output1D a.ty; connectAttr sum.output1D b.ty");
    const VFnDependencyNode sum = node("sum");
    VPlugArray plugs;
    EXPECT_TRUE(kx::getConnectedPlugs(sum, "input1D", plugs));
    const std::vector<std::string> tx = {hosttest::plugNamed("a.tx").name().str(), hosttest::plugNamed("b.tx").name().str(),
                                         hosttest::plugNamed("c.tx").name().str()};
    // For an array the far ends come in element order, and all elements are visited, not only
    // element 0.
    EXPECT_EQ(plugNames(plugs), tx);

    VPlugArray outputs;
    EXPECT_TRUE(kx::getConnectedPlugs(sum, "output1D", outputs));
    EXPECT_EQ(outputs.length(), 2u) << "every connection of a plain attribute";

    VPlugArray none;
    // An attribute that exists but has no connection answers false just like a missing one, and
    // neither call may add to the array.
    EXPECT_FALSE(kx::getConnectedPlugs(sum, "operation", none));
    EXPECT_FALSE(kx::getConnectedPlugs(sum, "nope", none));
    EXPECT_EQ(none.length(), 0u);
}

TEST_F(VexaHelpers, TheConnectedNodeOfATypeIsFoundOrNamedMissing) {
    vel("createNode plusMinusAverage -n sum; createNode transform -n a; connectAttr a.tx sum.input1D[0]");
    const VPlug element = hosttest::plugNamed("sum.input1D[0]");
    EXPECT_EQ(kx::findConnectedNodeOfType(element, VFn::kTransform), hosttest::nodeNamed("a"));
    VObject none;
    // The node is connected but has the wrong type. This helper treats that as an error and logs
    // it, besides returning a null object.
    EXPECT_EQ(logOf([&] { none = kx::findConnectedNodeOfType(element, VFn::kShadingEngine); }),
              "[ERROR]    Node not found\n");
    EXPECT_TRUE(none.isNull());
}

TEST_F(VexaHelpers, CompoundArrayEntriesAndChildrenBySuffix) {
    vel("createNode transform -n n");
    VFnTypedAttribute typed;
    VFnNumericAttribute numeric;
    VFnCompoundAttribute compound;
    VObject entries = compound.create("entries", "ent");
    ASSERT_TRUE(compound.addChild(typed.create("label", "lbl", VFnData::kString)));
    ASSERT_TRUE(compound.addChild(numeric.create("on", "on", VFnNumericData::kBoolean, 0)));
    ASSERT_TRUE(compound.addChild(numeric.create("low", "lo", VFnNumericData::kFloat, 0)));
    ASSERT_TRUE(compound.addChild(numeric.create("high", "hi", VFnNumericData::kFloat, 0)));
    // Marks the whole compound as an array, so that entries[0] and entries[3] below each hold
    // their own four children. It is done before the attribute goes onto the node.
    ASSERT_TRUE(compound.setArray(true));
    VFnDependencyNode n = node("n");
    ASSERT_TRUE(n.addAttribute(entries));
    // Only elements 0 and 3 come into being, and element 3 gets no label.
    vel("setAttr -type \"string\" n.entries[0].label \"first\"; setAttr n.entries[0].on 1;"
        "setAttr n.entries[0].low 0.5; setAttr n.entries[0].high 2; setAttr n.entries[3].low 4");

    std::string text;
    bool flag = false;
    float low = 0, high = 0;
    EXPECT_TRUE(kx::getCompoundArrayEntry(n, "entries", 0, text, flag, low, high));
    EXPECT_EQ(text, "first");
    EXPECT_TRUE(flag);
    EXPECT_EQ(low, 0.5f);
    EXPECT_EQ(high, 2.0f);
    // The index counts existing elements: 1 means entries[3], refused for its empty label although
    // its low is 4, and 2 is beyond the two that exist.
    EXPECT_FALSE(kx::getCompoundArrayEntry(n, "entries", 1, text, flag, low, high)) << "an empty label";
    EXPECT_FALSE(kx::getCompoundArrayEntry(n, "entries", 2, text, flag, low, high)) << "past the elements";
    EXPECT_FALSE(kx::getCompoundArrayEntry(n, "nope", 0, text, flag, low, high));

    VPlugArray lows;
    // The suffix is held against the short name: "lo" is the short name of low, whose long name
    // does not end that way. Elements without a label are gathered too, hence entries[3].
    kx::collectChildPlugsBySuffix(n, "entries", "lo", lows);
    EXPECT_EQ(plugNames(lows), (std::vector<std::string>{hosttest::plugNamed("n.entries[0].low").name().str(),
                                                         hosttest::plugNamed("n.entries[3].low").name().str()}));
}

} // namespace
