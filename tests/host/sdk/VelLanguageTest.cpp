// The VEL language: whole-text parsing before running, loops, arithmetic,
// typed results, the unsupported constructs, nesting limits and wildcards.
#include "HostTestSupport.h"

#include "vexa/VGlobal.h"

#include <string>

namespace {

using hosttest::HostTest;

// Each text starts with a valid createNode for c and only then goes wrong: a block left open, an
// if condition without its closing parenthesis, a for header with two parts instead of three. A
// host that ran statements as it read them would leave c behind.
TEST_F(HostTest, TextThatDoesNotParseRunsNothing) {
    const char* const texts[] = {
        "createNode transform -n c; { createNode transform -n d;",
        "createNode transform -n c; if (1 createNode transform -n d;",
        "createNode transform -n c; for ($i = 0; $i < 2) print 1;",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        // Both entry points run on the same emptied scene, so the one objExists below answers for
        // the two of them, and a node left by one text cannot fail the next.
        vexahost::Session::resetScene();
        EXPECT_FALSE(vexahost::Session::run(text));
        EXPECT_FALSE(VGlobal::executeCommand(text));
        EXPECT_EQ(vel("objExists c"), "0");
    }
}

// Two int operands divide as ints, so 7 / 2 is 3, while a single float operand gives 3.5. The
// remainder takes the sign of its left operand, so -7 % 3 is -1. In the loop stepping by -= 3, $i
// takes the values 10, 7, 4 and 1, which makes four passes.
TEST_F(HostTest, ExpressionsLoopsAndTypedVariables) {
    struct Case {
        const char* statements;
        const char* value; // returned as a string
        const char* result;
    };
    // In the rows past the int range, 9223372036854774784 is 2^63 - 1024, the largest double below
    // 2^63. The huge negative literal gives the negation of that limit, while the sum of two large
    // negatives stops at -2^63, which a double holds exactly. 1e300 * 1e300 is infinity, and
    // infinity times 0 is not a number, which is expected to become 0.
    const Case cases[] = {
        {"", "1 + 2 * 3", "7"},
        {"", "(1 + 2) * 3", "9"},
        {"", "7 / 2", "3"},
        {"", "7.0 / 2", "3.5"},
        {"", "7 % 3", "1"},
        {"", "-7 % 3", "-1"},
        {"", "1.5 + 1", "2.5"},
        {"", "2 < 3", "1"},
        {"", "3 <= 2", "0"},
        {"", "2 == 2.0", "1"},
        {"", "!0 && (1 || 0)", "1"},
        {"", "\"a\" + 1", "a1"},
        {"int $i = 3.9;", "$i", "3"},
        {"float $f = 1; $f /= 4;", "$f", "0.25"},
        {"int $n = 0; int $i; for ($i = 0; $i < 5; $i++) $n += $i;", "$n", "10"},
        {"int $n = 0; for (int $i=1; $i<=3; ++$i) { int $j; for ($j = 0; $j < $i; $j++) { $n = $n + 1; } }", "$n", "6"},
        {"int $n = 0; int $i; for ($i = 10; $i > 0; $i -= 3) $n++;", "$n", "4"},
        {"string $s = \"\"; string $x; for ($x in {\"a\", \"b\", \"c\"}) $s = $s + $x;", "$s", "abc"},
        {"string $s = \"\"; string $x; for ($x in `ls \"lambert*\"`) $s += $x;", "$s", "lambert1"},
        {"int $k = 2; if ($k * 2 == 4) $k = 10; else $k = 20;", "$k", "10"},
        {"global proc int twice(int $v) { return $v * 2; }", "twice(4) + 1", "9"},
        // Ints are held in doubles; one past the range of long long was
        // converted as if it fitted (undefined, read back as its negative end).
        {"", "99999999999999999999", "9223372036854774784"},
        {"", "-99999999999999999999", "-9223372036854774784"},
        {"", "9000000000000000000 + 9000000000000000000", "9223372036854774784"},
        {"", "-9000000000000000000 - 9000000000000000000", "-9223372036854775808"},
        {"int $i = 1e300 * 1e300;", "$i", "9223372036854774784"},
        {"int $i = 1e300 * 1e300 * 0;", "$i", "0"},
        {"int $a[] = {1e300}; string $s[] = $a;", "$s", "9223372036854774784"},
        {"int $i = 1e300; $i += 1;", "$i", "9223372036854774784"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.statements) + " / " + c.value);
        // The statements and the value share one procedure body, so the value can use the
        // variables just declared. The string return type turns ints and floats into text for the
        // comparison. The name probe is defined anew for every row, so a later definition has to
        // replace the earlier one.
        std::string text = std::string("global proc string probe() { ") + c.statements + " return " + c.value + "; } probe()";
        EXPECT_EQ(vel(text), c.result);
    }
}

// The declared return type decides the result type, not the look of the value: five returns text
// that happens to read as a number, and it still has to convert to 5 when an int is asked for.
TEST_F(HostTest, ProcedureResultsKeepTheirType) {
    vel("global proc int three() { return 3; } global proc string five() { return \"5\"; }"
        "global proc float half() { return 1 / 2.0; }");
    VCommandResult result;
    ASSERT_TRUE(VGlobal::executeCommand("three", result));
    EXPECT_EQ(result.resultType(), VCommandResult::kInt);
    // The same result object serves one command after another, so each call has to replace both
    // the type and the value left by the previous one.
    ASSERT_TRUE(VGlobal::executeCommand("half", result));
    EXPECT_EQ(result.resultType(), VCommandResult::kDouble);
    // getResult(int&) takes what executeCommand(text, int&) takes.
    int direct = 0, viaResult = 0;
    ASSERT_TRUE(VGlobal::executeCommand("five", direct));
    ASSERT_TRUE(VGlobal::executeCommand("five", result));
    ASSERT_TRUE(result.getResult(viaResult));
    EXPECT_EQ(direct, 5);
    EXPECT_EQ(viaResult, 5);
    // The command itself succeeds, and only the conversion of its answer to an int has to be
    // refused.
    ASSERT_TRUE(VGlobal::executeCommand("ls -type renderLayer", result));
    EXPECT_FALSE(result.getResult(viaResult));
}

TEST_F(HostTest, UnsupportedConstructsAreNamed) {
    struct Case {
        const char* text;
        const char* message;
    };
    // The last three rows are not unsupported constructs but ordinary mistakes: a division by
    // zero, an operator followed by a semicolon, and text that ends where an operand is due.
    const Case cases[] = {
        {"while (1) print 1;", "Unsupported VEL construct: while"},
        {"do { print 1; } while (0);", "Unsupported VEL construct: do"},
        {"switch (1) { }", "Unsupported VEL construct: switch"},
        {"vector $v = <<1, 2, 3>>;", "Unsupported VEL construct: vector"},
        {"int $a = 1 ? 2 : 3;", "Unsupported VEL construct: ?:"},
        {"string $a[]; $a[0] = \"x\";", "Unsupported VEL construct: array element"},
        {"int $a; int $b = ($a = 2);", "Unsupported VEL construct: assignment inside an expression"},
        {"global proc vector f() { }", "Unsupported VEL construct: procedure type vector"},
        {"int $z = 1 / 0;", "Division by zero"},
        {"int $y = 1; $y = $y +;", "Syntax error near ';'"},
        {"int $y = 1 +", "an expression is missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error = velError(c.text);
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

// Every way of nesting is tried on its own, at 20000 levels against a limit of 256: if bodies,
// blocks, parentheses, and the two prefix operators. The 200-level texts at the end stay under the
// limit and have to run.
TEST_F(HostTest, DeepNestingIsAnErrorAndModestNestingRuns) {
    auto repeat = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    // The minus signs are separated by spaces so that no two of them read as the -- operator.
    const std::string tooDeep[] = {
        repeat("if (1) ", 20000) + "print 1;",
        repeat("{", 20000) + repeat("}", 20000),
        "int $x = " + repeat("(", 20000) + "1" + repeat(")", 20000) + ";",
        "int $x = " + repeat("!", 20000) + "1;",
        "int $x = " + repeat("- ", 20000) + "1;",
    };
    for (const std::string& text : tooDeep) {
        // The trace shows only the start of the text, since the longest one runs to more than
        // 140000 characters.
        SCOPED_TRACE(text.substr(0, 20));
        EXPECT_NE(velError(text).find("nested more than 256 levels"), std::string::npos);
    }
    // A flat chain of one level is no nesting, however long: 1 + 1 + ... is
    // 20001 terms summed, 5 - 1 + 1 - 1 + 1 ... is 5 (left to right), and a
    // chain with a deep operand still counts that operand's depth.
    EXPECT_EQ(vel("global proc int sum() { return 1" + repeat(" + 1", 20000) + "; } sum()"), "20001");
    // Grouping to the right would show here: 5 - 1 + 1 is 5 from left to right, but 5 - (1 + 1) is
    // 3.
    EXPECT_EQ(vel("global proc int alternate() { return 5" + repeat(" - 1 + 1", 10000) + "; } alternate()"), "5");
    // The 300 additions would pass by themselves, as the longer chains above do; the 300
    // parentheses in the last operand are what exceeds the limit.
    EXPECT_NE(velError("int $x = 1" + repeat(" + 1", 300) + " + " + repeat("(", 300) + "1" + repeat(")", 300) + ";")
                  .find("nested more than 256 levels"),
              std::string::npos);
    EXPECT_EQ(vel(repeat("{ ", 200) + "createNode transform -n deep;" + repeat("} ", 200)), "deep");
    // This relies on the node made by the line above, and shows that the value of the innermost
    // statement comes out through all 200 ifs.
    EXPECT_EQ(vel(repeat("if (1) ", 200) + "objExists deep;"), "1");
}

// The node name is a long run of a's ending in b. The first pattern asks for a final c, so a
// backtracking matcher would try every way of sharing the a's among the stars before giving up. Of
// the short patterns, p*p finds persp but not perspShape, because the last letter has to match
// too.
TEST_F(HostTest, WildcardsMatchWithoutBacktracking) {
    vel("createNode transform -n aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab");
    struct Case {
        const char* pattern;
        const char* result;
    };
    // Patterns a backtracking matcher takes exponential time over, then
    // ones any matcher answers.
    const Case cases[] = {
        {"*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*c", ""},
        {"************************************************x", ""},
        {"*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab"},
        {"l*1", "lambert1"},
        {"?ersp", "persp"},
        {"p*p", "persp"},
        {"*Shap?", "perspShape"},
        {"persp*", "persp perspShape"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(vel(std::string("ls \"") + c.pattern + "\""), c.result);
        VSelectionList list;
        // A pattern without a match is an empty answer from ls but a failure from the selection
        // list, so the expected text also tells whether add has to succeed.
        EXPECT_EQ(bool(list.add(c.pattern)), *c.result != '\0');
    }
}

} // namespace
