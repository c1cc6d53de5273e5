// The process-wide message log: every diagnostic, progress, statistics and
// error line of the renderer goes through printMessage.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace kx {

// Message types are single bits; a channel mask selects which are shown.
enum MessageType : int {
    DEBUG = 1,
    VERBOSE = 2,
    PROGRESS = 4,
    WARNING = 8,
    INFO = 16,
    BENCH = 32,
    ERROR = 64,
};

// Channels used by the system (see Log.cpp for what goes where).
inline constexpr int kChannelGeometry = 0;
inline constexpr int kChannelShading = 3;
inline constexpr int kChannelHdr = 4;
inline constexpr int kChannelGI = 5;
inline constexpr int kChannelGeneral = 6;
inline constexpr int kChannelCount = 8;

// Filters messages by type and channel and writes each shown one as a line
// to standard output and, when set, appends it to a debug file.
class MessageLog {
public:
    // The one log of the process, built on first use.
    static MessageLog& instance();

    // Shows `text` when channel's mask and `type` share a bit: one flushed
    // line on stdout, then one appended line in the debug file if any.
    // Channels outside 0..7 are never shown.
    void write(unsigned type, int channel, const char* text);

    // Sets or clears `typeBits` in the mask of every channel.
    void setTypeEnabled(int typeBits, bool enabled);
    // The same for one channel; channels outside 0..7 are ignored.
    void setChannelTypeEnabled(int channel, int typeBits, bool enabled);
    // Mask of one channel (0 for channels outside 0..7).
    [[nodiscard]] uint32_t channelMask(int channel) const;

    // Stores the path and appends the header line to the file. The file's
    // directory is not created; failures are silent.
    void setDebugFile(const std::string& path);
    // Lines go to standard output only from now on.
    void clearDebugFile();
    [[nodiscard]] const std::string& debugFile() const { return debugFilePath; }

    // Prefix of a message type: 11 characters, "[UNKNOWN]  " for values
    // that are not exactly one known type bit.
    static const char* prefixOf(unsigned type);

    static constexpr uint32_t kDefaultMask = PROGRESS | WARNING | INFO | BENCH | ERROR;

private:
    MessageLog();

    // Relaxed atomics: masks change on the host thread before render threads
    // start, but any thread may read them.
    std::atomic<uint32_t> masks[kChannelCount];
    std::string debugFilePath;
};

} // namespace kx

// Size of the formatting buffer; longer texts are cut to fit.
inline constexpr int kMessageBufferSize = 4104;

// printf-style message: formats into a bounded stack buffer, then hands the
// text to the log. Pass outside texts (file and node names) as "%s" values.
void printMessage(int type, int channel, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
