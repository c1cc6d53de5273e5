#include "imageio/ExrHeaderCheck.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace kx {

namespace {

constexpr uint32_t kMagic = 20000630;
constexpr uint32_t kLongNames = 0x400;
constexpr uint32_t kMultiPart = 0x1000;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

class HeaderWalk {
public:
    HeaderWalk(std::FILE* file, int64_t size) : file(file), size(size) {}

    [[nodiscard]] bool u32(uint32_t& value) {
        unsigned char b[4];
        if (std::fread(b, 1, 4, file) != 4) return false;
        value = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
        return true;
    }

    // A 0-terminated name of at most `limit` characters; false when the
    // file ends first or the name is longer.
    [[nodiscard]] bool name(std::string& text, size_t limit) {
        text.clear();
        for (;;) {
            const int c = std::fgetc(file);
            if (c == EOF) return false;
            if (c == 0) return true;
            if (text.size() == limit) return false;
            text += char(c);
        }
    }

    [[nodiscard]] int64_t remaining() const {
        const long at = std::ftell(file);
        return at < 0 ? -1 : size - at;
    }
    [[nodiscard]] bool skip(int64_t count) { return std::fseek(file, long(count), SEEK_CUR) == 0; }
    // The next byte without taking it; EOF at the end.
    [[nodiscard]] int peek() {
        const int c = std::fgetc(file);
        if (c != EOF) std::ungetc(c, file);
        return c;
    }

private:
    std::FILE* file;
    int64_t size;
};

bool exrHeaderFitsFile(const std::string& fileName, std::string& problem) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(fileName.c_str(), "rb"));
    if (!file) {
        problem = "cannot be opened";
        return false;
    }
    if (std::fseek(file.get(), 0, SEEK_END) != 0) {
        problem = "cannot be read";
        return false;
    }
    const long size = std::ftell(file.get());
    std::rewind(file.get());
    HeaderWalk walk(file.get(), size);

    uint32_t magic = 0, version = 0;
    if (!walk.u32(magic) || magic != kMagic || !walk.u32(version)) {
        problem = "not an OpenEXR file";
        return false;
    }
    const size_t nameLimit = version & kLongNames ? 255 : 31;
    // A multi-part file holds headers until an empty one; others hold one.
    for (int part = 0;; ++part) {
        if (part > 0 && (!(version & kMultiPart) || walk.peek() == 0)) return true;
        for (;;) {
            std::string attribute, type;
            if (!walk.name(attribute, nameLimit)) {
                problem = "damaged header: an attribute name is cut short or too long";
                return false;
            }
            if (attribute.empty()) break;
            uint32_t declared = 0;
            if (!walk.name(type, nameLimit) || !walk.u32(declared)) {
                problem = "damaged header: attribute \"" + attribute + "\" is cut short";
                return false;
            }
            const int64_t left = walk.remaining();
            if (int32_t(declared) < 0 || int64_t(declared) > left) {
                problem = "damaged header: attribute \"" + attribute + "\" declares " +
                          std::to_string(int32_t(declared)) + " bytes, " +
                          std::to_string(left < 0 ? 0 : left) + " are left in the file";
                return false;
            }
            if (!walk.skip(declared)) {
                problem = "cannot be read";
                return false;
            }
        }
    }
}

} // namespace

void requireExrHeaderFitsFile(const std::string& fileName) {
    std::string problem;
    if (!exrHeaderFitsFile(fileName, problem)) throw std::runtime_error(problem);
}

} // namespace kx
