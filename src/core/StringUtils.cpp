/*
 * Replaces tokens, lower-cases text and carries strings between UTF-8, wide strings and a
 * 0-terminated UTF-16 array. A buffer built from UTF-8 records the byte count as its length, which
 * can exceed the units written, so both conversions back stop at the first 0 unit as well as at
 * the length. Text with an embedded 0 therefore comes back cut short.
 */
#include "core/StringUtils.h"

#include "core/Utf16.h"

#include <locale>
#include <vector>

namespace kx {

void stringReplaceAll(std::string& text, const std::string& token, const std::string& replacement) {
    // An empty token matches at every position, so the loop below would never end.
    if (token.empty()) return;
    std::string::size_type p = text.find(token);
    while (p != std::string::npos) {
        text.replace(p, token.size(), replacement);
        // Resuming behind the inserted text keeps a replacement that contains the token from
        // matching again: "a" to "aa" in "ba" continues at 3, not 2.
        p = text.find(token, p + replacement.size());
    }
}

std::string toLowerCase(const std::string& text) {
    const auto& facet = std::use_facet<std::ctype<char>>(std::locale());
    std::string result = text;
    for (char& c : result) c = facet.tolower(c);
    return result;
}

WideTextBuffer::WideTextBuffer(const std::string& utf8)
    : units(new uint16_t[utf8.size() + 1]), length(static_cast<int32_t>(utf8.size())) {
    const auto* src = reinterpret_cast<const uint8_t*>(utf8.data());
    // The converter moves dst past the last unit written, so the closing 0 lands directly after
    // the converted text.
    uint16_t* dst = units.get();
    // One UTF-16 unit never takes fewer than one UTF-8 byte, so byte length fits.
    (void)convertUtf8ToUtf16(&src, src + utf8.size(), &dst, units.get() + utf8.size(),
                             kStrictConversion);
    *dst = 0;
}

WideTextBuffer::WideTextBuffer(const std::wstring& wide) {
    std::vector<uint16_t> out;
    out.reserve(wide.size() + 1);
    for (wchar_t w : wide) {
        const auto cp = static_cast<uint32_t>(w);
        if (cp > 0xFFFF && cp <= 0x10FFFF) {
            // U+1F600 leaves 0xF600 after the subtraction: the upper ten bits give 0xD83D, the
            // lower ten 0xDE00.
            out.push_back(static_cast<uint16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(static_cast<uint16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<uint16_t>(cp));
        }
    }
    length = static_cast<int32_t>(out.size());
    units.reset(new uint16_t[out.size() + 1]);
    std::copy(out.begin(), out.end(), units.get());
    units[out.size()] = 0;
}

std::string WideTextBuffer::toUtf8() const {
    int32_t end = 0;
    while (end < length && units[end] != 0) ++end;
    // At most three bytes per unit (a surrogate pair gives four for two).
    std::string out(static_cast<size_t>(end) * 3, '\0');
    const uint16_t* src = units.get();
    auto* begin = reinterpret_cast<uint8_t*>(out.data());
    uint8_t* dst = begin;
    // A broken surrogate ends the text.
    (void)convertUtf16ToUtf8(&src, src + end, &dst, begin + out.size(), kStrictConversion);
    out.resize(static_cast<size_t>(dst - begin));
    return out;
}

std::wstring WideTextBuffer::toWString() const {
    std::wstring out;
    for (int32_t i = 0; i < length && units[i] != 0; ++i) {
        uint32_t cp = units[i];
        // wchar_t holds whole code points here: join surrogate pairs.
        if constexpr (sizeof(wchar_t) >= 4) {
            // A surrogate without its partner fails this test and is passed on unchanged.
            if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < length && units[i + 1] >= 0xDC00 &&
                units[i + 1] <= 0xDFFF) {
                cp = ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00) + 0x10000;
                ++i;
            }
        }
        out += static_cast<wchar_t>(cp);
    }
    return out;
}

} // namespace kx
