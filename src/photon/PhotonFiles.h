// What the photon-map files share: writing a file whole or not at all, and a
// bounded little-endian reader over a file's bytes.
#pragma once

#include "core/Vec.h"
#include "imageio/ImageFileBytes.h" // readWholeFile

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kx {

// Reads fields in file order and refuses any read past the end; after a
// refusal every later read fails too.
class BoundedReader {
public:
    BoundedReader(const uint8_t* data, size_t size) : data(data), size(size) {}

    [[nodiscard]] size_t remaining() const { return size - offset; }
    [[nodiscard]] bool failed() const { return bad; }

    [[nodiscard]] bool bytes(void* out, size_t n) {
        if (bad || n > remaining()) {
            bad = true;
            return false;
        }
        std::memcpy(out, data + offset, n);
        offset += n;
        return true;
    }
    [[nodiscard]] bool int32(int32_t& out) { return bytes(&out, 4); }
    [[nodiscard]] bool float32(float& out) { return bytes(&out, 4); }
    [[nodiscard]] bool vec3(Vec3<float>& out) {
        float v[3];
        if (!bytes(v, sizeof v)) return false;
        out = Vec3<float>(v[0], v[1], v[2]);
        return true;
    }

private:
    const uint8_t* data;
    size_t size;
    size_t offset = 0;
    bool bad = false;
};

// Appends fields in file order.
class ByteWriter {
public:
    void bytes(const void* in, size_t n) {
        const auto* p = static_cast<const uint8_t*>(in);
        out.insert(out.end(), p, p + n);
    }
    void int32(int32_t v) { bytes(&v, 4); }
    void float32(float v) { bytes(&v, 4); }
    void vec3(const Vec3<float>& v) {
        const float f[3] = {v.x, v.y, v.z};
        bytes(f, sizeof f);
    }

    std::vector<uint8_t> out;
};

// Writes `bytes` to `fileName`, out of sight until complete; false (with
// ERROR "Could not write to file %s!", the file that was there unchanged)
// when it cannot be written.
[[nodiscard]] bool writeFileBytes(const std::string& fileName, const std::vector<uint8_t>& bytes);

// A grid's save: reports PROGRESS "Saving <kind> to file <name>" and writes
// `bytes` through writeFileBytes. False for an empty name.
[[nodiscard]] bool savePhotonFile(const std::string& fileName, const char* kind, const std::vector<uint8_t>& bytes);

// A grid's load up to its own parsing: an empty name prints the WARNING
// `noNameWarning`; otherwise PROGRESS "Loading <kind> from file <name>" and
// the whole file into `bytes` (ERROR "Could not open file %s!" when it
// cannot be read).
[[nodiscard]] bool loadPhotonFile(const std::string& fileName, const char* kind, const char* noNameWarning,
                                  std::vector<uint8_t>& bytes);

} // namespace kx
