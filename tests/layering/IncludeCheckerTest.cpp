#include "IncludeChecker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> violationTexts(const kx::IncludeCheck& check) {
    std::vector<std::string> texts;
    for (const kx::IncludeViolation& v : check.violations) texts.push_back(v.text());
    return texts;
}

// The fixture holds one upward include, the same written with angle brackets,
// a sub-folder library that includes its parent folder's library without
// linking it, and a library that includes the sub-folder library while linking
// only the parent. A same-folder include, a link reached through another
// library, a commented-out include, an include of a missing file and a system
// header must all pass.
TEST(IncludeChecker, FixtureTreeReportsExactlyTheUnlinkedIncludes) {
    const std::string root = NIMBAL_LAYERING_FIXTURE;
    kx::LibraryGraph graph;
    std::string error;
    ASSERT_TRUE(kx::readLibraryGraph(root + "/libraries.txt", graph, error)) << error;
    kx::IncludeCheck check;
    ASSERT_TRUE(kx::checkIncludes(root, graph, check, error)) << error;
    EXPECT_EQ(check.filesChecked, 7);
    const std::vector<std::string> expected{
        "src/base/Angled.h:3: includes <mid/Mid.h> of fx_mid, which fx_base does not link",
        "src/base/Base.h:3: includes \"mid/Mid.h\" of fx_mid, which fx_base does not link",
        "src/mid/sub/Sub.h:3: includes \"mid/Mid.h\" of fx_mid, which fx_midsub does not link",
        "src/top/Top.cpp:4: includes \"mid/sub/Sub.h\" of fx_midsub, which fx_top does not link",
    };
    EXPECT_EQ(violationTexts(check), expected);
}

TEST(IncludeChecker, MissingLibraryFolderIsAnError) {
    kx::LibraryGraph graph;
    std::string error;
    ASSERT_TRUE(kx::parseLibraryGraph("library fx_gone src/gone\n", graph, error)) << error;
    kx::IncludeCheck check;
    EXPECT_FALSE(kx::checkIncludes(NIMBAL_LAYERING_FIXTURE, graph, check, error));
    EXPECT_NE(error.find("src/gone"), std::string::npos) << error;
}

// A graph the checker misreads would check nothing and pass, so every
// malformed line is refused with its line number.
TEST(IncludeChecker, MalformedGraphIsRefusedNamingTheLine) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"library a src/a\nlibary b src/b\n", "line 2: unknown entry 'libary'"},
        {"library a\n", "line 1: 'library' takes 2 fields, not 1"},
        {"include-root src extra\n", "line 1: 'include-root' takes 1 fields, not 2"},
        {"library a src/a\nlibrary a src/b\n", "line 2: library a is entered twice"},
        {"library a src/a\n\ndepends a b\n", "line 3: library b is not entered"},
        {"depends a b\nlibrary b src/b\n", "line 1: library a is not entered"},
    };
    for (const Case& c : cases) {
        kx::LibraryGraph graph;
        std::string error;
        EXPECT_FALSE(kx::parseLibraryGraph(c.text, graph, error)) << c.text;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.text << " gave: " << error;
    }
}

TEST(IncludeChecker, GraphAcceptsLinksBeforeTheirLibraries) {
    kx::LibraryGraph graph;
    std::string error;
    ASSERT_TRUE(kx::parseLibraryGraph("# comment\r\ndepends a b\r\nlibrary a src/a/\r\nlibrary b src/b\r\n"
                                      "include-root src\r\n",
                                      graph, error))
        << error;
    ASSERT_EQ(graph.libraries.size(), 2u);
    EXPECT_EQ(graph.libraries[0].folder, "src/a");
    EXPECT_EQ(graph.libraries[0].links, std::vector<std::string>{"b"});
    EXPECT_EQ(graph.includeRoots, std::vector<std::string>{"src"});
}

} // namespace
