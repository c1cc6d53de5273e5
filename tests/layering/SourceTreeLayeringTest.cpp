#include "IncludeChecker.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Every library of the build includes only headers of itself and of the
// libraries it links, directly or through their links; as every library
// exports all of src/, an upward include of a header-only file would
// otherwise build and link unseen.
TEST(SourceTreeLayering, LibrariesIncludeOnlyWhatTheyLink) {
    kx::LibraryGraph graph;
    std::string error;
    ASSERT_TRUE(kx::readLibraryGraph(NIMBAL_LIBRARY_GRAPH, graph, error)) << error;
    ASSERT_FALSE(graph.libraries.empty()) << "no library in " << NIMBAL_LIBRARY_GRAPH;
    kx::IncludeCheck check;
    ASSERT_TRUE(kx::checkIncludes(NIMBAL_SOURCE_DIR, graph, check, error)) << error;
    EXPECT_GT(check.filesChecked, 0);
    std::string violations;
    for (const kx::IncludeViolation& v : check.violations) violations += "\n  " + v.text();
    EXPECT_TRUE(check.violations.empty()) << "includes of libraries not linked:" << violations;
}

} // namespace
