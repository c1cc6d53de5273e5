// vexa-host [--batch] [--png FILE] <plugin.so> <scene.vel> [-c "command"]...
//
// Loads the plug-in (version check, initializePlugin), runs the scene
// script and then each command, prints results and displayed messages,
// saves the render view's image with --png, unloads the plug-in. Exit
// status 0 when everything succeeded, 1 for a VEL error, a failed unload or
// an image that could not be saved, 2 for bad arguments or a failed load.
#include "vexahost/RenderRecord.h"
#include "vexahost/Session.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

int usage() {
    std::fprintf(stderr, "usage: vexa-host [--batch] [--png FILE] <plugin.so> <scene.vel> [-c \"command\"]...\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    bool batch = false;
    std::vector<std::string> positional, commands;
    std::string png;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--batch") == 0) {
            batch = true;
        } else if (std::strcmp(argv[i], "--png") == 0) {
            if (++i >= argc) return usage();
            png = argv[i];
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
    if (positional.size() != 2) return usage();
    vexahost::Session::setEcho(true);
    vexahost::Session::setBatch(batch);
    vexahost::Session::setSceneFile(positional[1]);

    vexahost::LoadedPlugin plugin;
    std::string error;
    if (!plugin.load(positional[0], error)) {
        std::fprintf(stderr, "// Error: %s\n", error.c_str());
        return 2;
    }
    int exitCode = 0;
    if (!vexahost::Session::runFile(positional[1])) exitCode = 1;
    for (size_t i = 0; i < commands.size() && exitCode == 0; ++i) {
        vexahost::VelValue result;
        if (!vexahost::Session::run(commands[i], &result)) {
            exitCode = 1;
        } else if (result.type != vexahost::VelValue::kNone) {
            std::printf("// Result: %s\n", result.text().c_str());
        }
    }
    // The image is saved even after a failed command: it shows how far the
    // render came.
    if (!png.empty()) {
        std::string pngError;
        if (!vexahost::RenderRecord::savePng(png, pngError)) {
            std::fprintf(stderr, "// Error: --png %s: %s\n", png.c_str(), pngError.c_str());
            exitCode = 1;
        }
    }
    std::fflush(stdout);
    // Plug-in nodes go before the library does.
    vexahost::Session::resetScene();
    if (!plugin.unload(error)) {
        std::fprintf(stderr, "// Error: %s\n", error.c_str());
        exitCode = 1;
    }
    return exitCode;
}
