// Script files for the Lua tests: a directory of its own per test, removed
// with it, and the standard output a piece of code printed.
#pragma once

#include <gtest/gtest.h>
#include <lua.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

namespace luatest {

class ScriptFiles {
public:
    ScriptFiles() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "-" + info->name();
        for (char& c : name)
            if (c == '/') c = '-';
        directory = std::filesystem::temp_directory_path() /
                    ("nimbal-lua-" + name + "-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(directory);
    }
    ~ScriptFiles() {
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    }
    ScriptFiles(const ScriptFiles&) = delete;
    ScriptFiles& operator=(const ScriptFiles&) = delete;

    // Writes `text` byte for byte to `name` in the directory; its path.
    std::string write(const std::string& name, const std::string& text) const {
        const std::filesystem::path path = directory / name;
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
    [[nodiscard]] std::string pathOf(const std::string& name) const { return (directory / name).string(); }

private:
    std::filesystem::path directory;
};

// What `body` printed on standard output.
inline std::string captured(const std::function<void()>& body) {
    testing::internal::CaptureStdout();
    body();
    return testing::internal::GetCapturedStdout();
}

// `source` compiled by a stock interpreter into a genuine precompiled
// chunk, which a stock loader would run.
inline std::string precompiledChunk(const char* source) {
    std::string bytes;
    lua_State* L = luaL_newstate();
    if (luaL_loadstring(L, source) == 0)
        lua_dump(
            L,
            [](lua_State*, const void* p, size_t size, void* out) {
                static_cast<std::string*>(out)->append(static_cast<const char*>(p), size);
                return 0;
            },
            &bytes);
    lua_close(L);
    return bytes;
}

} // namespace luatest
