// vexa-host [options] <plugin.so> <scene.vel> [-c "command"]...
// vexa-host [options] --no-plugin <scene.vel> [-c "command"]...
//
// Loads the plug-in (file check, version check, initializePlugin), runs the
// scene script and then each command, prints results and messages on
// standard output and ERROR and WARNING lines on standard error (each line
// flushed), unloads the plug-in and writes the dumps asked for. Exit status 0 when everything succeeded, 1 for a VEL
// error (a missing, unreadable or folder scene included), a failed unload
// or a failed dump, 2 for bad arguments or a refused or failed load.
#include "vexahost/RenderRecord.h"
#include "vexahost/Session.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/types.h>
#include <vector>

namespace {

// Standard output as the plug-in and the host write it, split by line: the
// plug-in log's ERROR and WARNING lines go to standard error, everything
// else to standard output, each line flushed as soon as it is whole, so
// both streams keep their order.
class LineSplitter {
public:
    LineSplitter() : m_out(stdout) {}
    ~LineSplitter() { uninstall(); }
    LineSplitter(const LineSplitter&) = delete;
    LineSplitter& operator=(const LineSplitter&) = delete;
    // Makes `stdout` the splitting stream; false when it cannot be made.
    bool install() {
        cookie_io_functions_t io{};
        io.write = [](void* self, const char* data, size_t size) -> ssize_t {
            static_cast<LineSplitter*>(self)->take(data, size);
            return static_cast<ssize_t>(size);
        };
        io.close = [](void* self) {
            static_cast<LineSplitter*>(self)->finish();
            return 0;
        };
        m_stream = fopencookie(this, "w", io);
        if (!m_stream) return false;
        std::setvbuf(m_stream, nullptr, _IOLBF, 0);
        stdout = m_stream;
        return true;
    }
    // Hands every line over, the last one even without its line end, and
    // gives `stdout` back.
    void uninstall() {
        if (!m_stream) return;
        stdout = m_out;
        std::fclose(m_stream);
        m_stream = nullptr;
    }

private:
    void take(const char* data, size_t size) {
        m_line.append(data, size);
        size_t start = 0;
        for (size_t end; (end = m_line.find('\n', start)) != std::string::npos; start = end + 1)
            emit(m_line.data() + start, end + 1 - start);
        m_line.erase(0, start);
    }
    void finish() {
        if (!m_line.empty()) emit(m_line.data(), m_line.size());
        m_line.clear();
    }
    void emit(const char* line, size_t size) {
        const bool problem = startsWith(line, size, "[ERROR]") || startsWith(line, size, "[WARNING]");
        std::FILE* to = problem ? stderr : m_out;
        std::fwrite(line, 1, size, to);
        std::fflush(to);
    }
    static bool startsWith(const char* line, size_t size, const char* prefix) {
        const size_t n = std::strlen(prefix);
        return size >= n && std::memcmp(line, prefix, n) == 0;
    }
    std::FILE* m_out;
    std::FILE* m_stream = nullptr;
    std::string m_line;
};

// The usage, on `out`: stdout when asked for with --help, stderr after a
// mistake in the command line.
void printUsage(std::FILE* out) {
    std::fprintf(out,
                 "usage: vexa-host [--batch] [--fail CALL:N]... [--cancel-after N] [--png FILE] [--view-png FILE] [--vel-log FILE]\n"
                 "                 (<plugin.so> | --no-plugin) <scene.vel> [-c \"command\"]...\n"
                 "  --no-plugin       run the scene and commands without loading a plug-in\n"
                 "  --batch           no render view: the interactive render refuses, batch paths run\n"
                 "  --fail CALL:N     the Nth call of CALL (registerNode, addAttribute, ...) fails\n"
                 "  --cancel-after N  the Nth progress-cancel poll and later ones answer cancelled\n"
                 "  --png FILE        save the render view's image as PNG at the end\n"
                 "  --view-png FILE   draw the 3D view at the end and save it as PNG\n"
                 "  --vel-log FILE    save every VEL text received, one per line, at the end\n"
                 "  --help            print this usage on stdout and exit\n");
}

int usage() {
    printUsage(stderr);
    return 2;
}

// A whole number in 1..1e9, all of the text.
bool positive(const char* text, int& value) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (!end || *end != '\0' || end == text || v < 1 || v > 1000000000) return false;
    value = static_cast<int>(v);
    return true;
}

// Prints the commands a failure left unrun.
void reportSkipped(const std::vector<std::string>& commands, size_t from) {
    for (size_t i = from; i < commands.size(); ++i)
        std::fprintf(stderr, "// Error: skipped -c \"%s\" after the failure above\n", commands[i].c_str());
    std::fflush(stderr);
}

} // namespace

int main(int argc, char** argv) {
    // Past a file-size limit a write then fails with EFBIG, as on a full
    // disk, and the writer names the file and fails its command, instead of
    // the signal ending the session without a word.
    std::signal(SIGXFSZ, SIG_IGN);
    bool batch = false, noPlugin = false;
    int cancelAfter = 0;
    std::string pngPath, viewPngPath, logPath;
    std::vector<std::pair<std::string, int>> failures;
    std::vector<std::string> positional, commands;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            printUsage(stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--batch") == 0) {
            batch = true;
        } else if (std::strcmp(argv[i], "--no-plugin") == 0) {
            noPlugin = true;
        } else if (std::strcmp(argv[i], "--fail") == 0) {
            if (++i >= argc) return usage();
            const char* colon = std::strrchr(argv[i], ':');
            int n = 0;
            if (!colon || colon == argv[i] || !positive(colon + 1, n)) {
                std::fprintf(stderr, "vexa-host: --fail needs CALL:N with N a positive number, not %s\n", argv[i]);
                return usage();
            }
            std::string call(argv[i], static_cast<size_t>(colon - argv[i]));
            const auto& known = vexahost::Session::failureCalls();
            if (std::find(known.begin(), known.end(), call) == known.end()) {
                std::string names;
                for (const auto& k : known) names += (names.empty() ? "" : ", ") + k;
                std::fprintf(stderr, "vexa-host: --fail names no call that can fail: %s (known: %s)\n", call.c_str(), names.c_str());
                return usage();
            }
            failures.emplace_back(call, n);
        } else if (std::strcmp(argv[i], "--cancel-after") == 0) {
            if (++i >= argc || !positive(argv[i], cancelAfter)) {
                std::fprintf(stderr, "vexa-host: --cancel-after needs a positive number\n");
                return usage();
            }
        } else if (std::strcmp(argv[i], "--png") == 0 || std::strcmp(argv[i], "--view-png") == 0 ||
                   std::strcmp(argv[i], "--vel-log") == 0) {
            std::string& target = argv[i][2] == 'p' ? pngPath : argv[i][3] == 'i' ? viewPngPath : logPath;
            if (++i >= argc || argv[i][0] == '\0') return usage();
            target = argv[i];
        } else if (std::strcmp(argv[i], "-c") == 0) {
            if (++i >= argc) return usage();
            commands.emplace_back(argv[i]);
        } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
            std::fprintf(stderr, "vexa-host: unknown option %s\n", argv[i]);
            return usage();
        } else {
            positional.emplace_back(argv[i]);
        }
    }
    if (positional.size() != (noPlugin ? 1u : 2u)) return usage();
    if (!noPlugin && positional[0].empty()) {
        std::fprintf(stderr, "// Error: the plug-in path is empty\n");
        return 2;
    }
    const std::string& scene = positional.back();
    LineSplitter split;
    if (!split.install()) {
        std::fprintf(stderr, "// Error: standard output cannot be split: %s\n", std::strerror(errno));
        return 2;
    }
    vexahost::Session::setEcho(true);
    // Messages are echoed and nothing here reads the records; the VEL log
    // is kept for --vel-log alone.
    vexahost::Session::setKeepRecords(false, !logPath.empty());
    vexahost::Session::setBatch(batch);
    vexahost::Session::setSceneFile(scene);
    vexahost::Session::setProgressCancelAfter(cancelAfter);
    for (const auto& f : failures) vexahost::Session::failNthCall(f.first, f.second);

    vexahost::LoadedPlugin plugin;
    std::string error;
    if (!noPlugin && !plugin.load(positional[0], error)) {
        std::fprintf(stderr, "// Error: %s\n", error.c_str());
        return 2;
    }
    int exitCode = 0;
    if (!vexahost::Session::runFile(scene)) {
        exitCode = 1;
        reportSkipped(commands, 0);
    }
    for (size_t i = 0; i < commands.size() && exitCode == 0; ++i) {
        vexahost::VelValue result;
        if (!vexahost::Session::run(commands[i], &result)) {
            exitCode = 1;
            reportSkipped(commands, i + 1);
        } else if (result.type != vexahost::VelValue::kNone) {
            std::printf("// Result: %s\n", result.text().c_str());
            std::fflush(stdout);
        }
    }
    std::fflush(stdout);
    // Saved before the scene reset, which empties the render view.
    if (!pngPath.empty() && !vexahost::RenderRecord::savePng(pngPath, error)) {
        std::fprintf(stderr, "// Error: --png %s: %s\n", pngPath.c_str(), error.c_str());
        exitCode = 1;
    }
    if (!viewPngPath.empty() && !vexahost::Session::saveViewPng(viewPngPath, error)) {
        std::fprintf(stderr, "// Error: --view-png %s: %s\n", viewPngPath.c_str(), error.c_str());
        exitCode = 1;
    }
    // Plug-in nodes go before the library does.
    vexahost::Session::resetScene();
    if (!plugin.unload(error)) {
        std::fprintf(stderr, "// Error: %s\n", error.c_str());
        exitCode = 1;
    }
    if (!logPath.empty() && !vexahost::Session::writeVelLog(logPath, error)) {
        std::fprintf(stderr, "// Error: --vel-log: %s\n", error.c_str());
        exitCode = 1;
    }
    return exitCode;
}
