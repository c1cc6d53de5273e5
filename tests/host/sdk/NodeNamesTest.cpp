// Node names: unique names by the lowest free number of their base name,
// through an index, and names a node cannot have.
#include "HostTestSupport.h"

#include <iterator>
#include <vector>

namespace {

using hosttest::HostTest;

TEST_F(HostTest, NodeNamesAreUniqueAndValid) {
    struct Case {
        const char* text;
        const char* result;
    };
    // Many unnamed nodes, and numbers freed among them, each found through
    // the index rather than by counting up from 1.
    const Case cases[] = {
        {"int $i; for ($i = 0; $i < 4000; $i++) createNode transform;", "transform4000"},
        {"int $i; for ($i = 0; $i < 4000; $i++) createNode transform; objExists transform2500", "1"},
        {"int $i; for ($i = 0; $i < 5000; $i++) createNode transform; delete transform2500 transform10;"
         "createNode transform; createNode transform; createNode transform",
         "transform5001"},
        {"int $i; for ($i = 0; $i < 5000; $i++) createNode transform; delete transform2500 transform10;"
         "createNode transform; createNode transform",
         "transform2500"},
    };
    // The names the host gave before and still gives: the lowest free
    // number of the base name, counting from 1.
    const Case kept[] = {
        {"createNode transform; createNode transform", "transform2"},
        {"createNode transform; createNode transform; delete transform2; createNode transform", "transform2"},
        {"createNode transform; createNode transform; createNode transform; delete transform2; createNode transform;"
         "createNode transform",
         "transform4"},
        {"createNode transform -n transform3; createNode transform; createNode transform; createNode transform",
         "transform4"},
        {"createNode transform; createNode transform; rename transform1 box; createNode transform", "transform1"},
        {"createNode transform -n box7; createNode transform -n box7", "box1"},
        {"createNode transform -n box07; createNode transform -n box07; createNode transform -n box07", "box2"},
        {"createNode transform -n box0; createNode transform -n box0", "box1"},
        {"createNode transform; createNode transform; delete transform1; createNode transform", "transform1"},
        {"createNode transform -n a; rename a b; createNode transform -n a", "a"},
        {"createNode transform -n a; rename a b; objExists a", "0"},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    all.insert(all.end(), std::begin(kept), std::end(kept));
    for (const Case& c : all) {
        SCOPED_TRACE(c.text);
        vexahost::Session::resetScene();
        EXPECT_EQ(vel(c.text), c.result);
    }
    const Case refused[] = {
        {"createNode transform -n 1box", "Invalid node name: 1box (a name cannot start with a digit)"},
        {"createNode transform -n b; rename b 9b", "Invalid node name: 9b"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.text);
        vexahost::Session::resetScene();
        EXPECT_NE(velError(c.text).find(c.result), std::string::npos);
    }
}

} // namespace
