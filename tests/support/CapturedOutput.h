// What the tests read of the message log: it writes to standard output.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace testsupport {

// Standard output written while `body` runs.
inline std::string captureOutput(const std::function<void()>& body) {
    testing::internal::CaptureStdout();
    body();
    return testing::internal::GetCapturedStdout();
}

// How often `needle` occurs in `text`, counting non-overlapping matches.
inline int countOf(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
    return n;
}

} // namespace testsupport
