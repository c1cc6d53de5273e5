// Binary file streams on which the readers and writers of stored files
// (point clouds, caches) build their typed reads and writes.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <type_traits>

namespace kx {

// Reverses the order of `count` bytes in place; counts below 2 change nothing.
void swapBytes(void* buffer, int count);

// A binary file opened for writing (mode 1) or reading (any other mode).
// Values move in the machine's byte order unless the byte-swap flag is set.
// Belongs to one reader or writer at a time.
class FileResource {
public:
    static constexpr int32_t kModeWrite = 1;
    static constexpr int32_t kModeRead = 0;

    // Opens `path`: for mode 1 for output, creating the file or emptying an
    // existing one, otherwise for input. When it does not open, a DEBUG
    // message names the file; the resource exists either way and its users
    // test isOpen().
    FileResource(const std::string& path, int32_t mode);
    // Closes the stream; a failed close is not reported.
    ~FileResource();
    FileResource(const FileResource&) = delete;
    FileResource& operator=(const FileResource&) = delete;

    [[nodiscard]] const std::string& getFileName() const { return path; }
    [[nodiscard]] int32_t getMode() const { return mode; }
    [[nodiscard]] bool isOpen() const { return stream.is_open(); }
    // The stream, for reads and writes of whole arrays.
    [[nodiscard]] std::fstream& getStream() { return stream; }

    // Non-zero when the file's byte order differs from the machine's.
    [[nodiscard]] int32_t getByteSwap() const { return byteSwap; }
    void setByteSwap(int32_t swap) { byteSwap = swap; }

    // Moves the write position (mode 1) or the read position by `offset`
    // bytes from the start (origin 0), the current position (1) or the end
    // (2). A failed seek, or another origin, puts the stream in its failed
    // state.
    void seek(int64_t offset, int origin);

    // One number in or out, its bytes reversed when the flag is set; false
    // when the stream failed.
    template <class T>
    [[nodiscard]] bool readValue(T& value) {
        static_assert(std::is_arithmetic_v<T>, "only numbers have a byte order");
        char bytes[sizeof(T)];
        if (!stream.read(bytes, sizeof bytes)) return false;
        if (byteSwap) swapBytes(bytes, static_cast<int>(sizeof bytes));
        std::memcpy(&value, bytes, sizeof bytes);
        return true;
    }
    template <class T>
    [[nodiscard]] bool writeValue(T value) {
        static_assert(std::is_arithmetic_v<T>, "only numbers have a byte order");
        char bytes[sizeof(T)];
        std::memcpy(bytes, &value, sizeof bytes);
        if (byteSwap) swapBytes(bytes, static_cast<int>(sizeof bytes));
        return static_cast<bool>(stream.write(bytes, sizeof bytes));
    }

private:
    int32_t byteSwap = 0;
    int32_t mode;
    std::string path;
    std::fstream stream;
};

} // namespace kx
