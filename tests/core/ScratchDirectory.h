// A private directory for one test, removed with everything in it, and a
// scoped choice of the temporary directory that stores and temp names use.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace kxtest {

class ScratchDirectory {
public:
    ScratchDirectory() {
        std::string name = (std::filesystem::temp_directory_path() / "nimbal_test_XXXXXX").string();
        if (mkdtemp(name.data())) path = name;
    }
    ~ScratchDirectory() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    // "" when the directory could not be made.
    [[nodiscard]] const std::string& str() const { return path; }
    [[nodiscard]] std::string file(const std::string& name) const { return path + "/" + name; }

private:
    std::string path;
};

// Points TMPDIR at `directory` for its lifetime.
class ScopedTempDirectory {
public:
    explicit ScopedTempDirectory(const std::string& directory) {
        if (const char* old = std::getenv("TMPDIR")) previous = old;
        setenv("TMPDIR", directory.c_str(), 1);
    }
    ~ScopedTempDirectory() {
        if (previous)
            setenv("TMPDIR", previous->c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
    ScopedTempDirectory(const ScopedTempDirectory&) = delete;
    ScopedTempDirectory& operator=(const ScopedTempDirectory&) = delete;

private:
    std::optional<std::string> previous;
};

} // namespace kxtest
