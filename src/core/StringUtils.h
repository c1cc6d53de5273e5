// Small text helpers on std::string and a UTF-16 text buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace kx {

// Replaces every occurrence of `token` in `text`, left to right; inserted
// text is never searched again. An empty token leaves the text unchanged.
void stringReplaceAll(std::string& text, const std::string& token, const std::string& replacement);

// Lower-case copy through the global locale's ctype facet.
[[nodiscard]] std::string toLowerCase(const std::string& text);

// An owned, 0-terminated array of UTF-16 code units.
class WideTextBuffer {
public:
    // Strict UTF-8 conversion; stops at the first incomplete or illegal
    // sequence, keeping what came before. `length` is the source byte length.
    explicit WideTextBuffer(const std::string& utf8);
    // Copies a wide string as UTF-16 (code points above U+FFFF where wchar_t
    // holds them become surrogate pairs); `length` is the unit count.
    explicit WideTextBuffer(const std::wstring& wide);

    // Strict UTF-16 to UTF-8 of the first `length` units; stops at a broken
    // surrogate or an embedded 0.
    [[nodiscard]] std::string toUtf8() const;
    // The units up to the first 0 unit as a wide string.
    [[nodiscard]] std::wstring toWString() const;

    [[nodiscard]] const uint16_t* data() const { return units.get(); }
    [[nodiscard]] int32_t size() const { return length; }

private:
    std::unique_ptr<uint16_t[]> units;
    int32_t length = 0;
};

} // namespace kx
