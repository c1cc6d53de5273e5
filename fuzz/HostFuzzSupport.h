// Shared by the host harnesses: the session set up once per process for
// batch runs inside the scratch folder, and what every run leaves behind
// undone before the next, so that each input meets the same session.
#pragma once

#include "FuzzSupport.h"
#include "vexahost/Session.h"

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace hostfuzz {

// The runs change into the scratch folder, which goes at exit, while
// libFuzzer keeps writing to the corpus folders and artifact prefix it was
// given: relative ones are made absolute before it reads them, so new
// inputs reach the corpus and crash inputs outlive the process.
inline void absoluteArguments(int& argc, char**& argv) {
    static std::vector<std::string> kept;
    kept.reserve(static_cast<size_t>(argc));
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string flag;
        for (const char* prefix : {"-artifact_prefix=", "-exact_artifact_path="})
            if (arg.rfind(prefix, 0) == 0) flag = prefix;
        if (flag.empty() && arg.rfind('-', 0) == 0) continue;
        std::string path = arg.substr(flag.size());
        std::error_code ec;
        if (path.empty() || path[0] == '/') continue;
        const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
        if (ec) continue;
        kept.push_back(flag + absolute.string());
        argv[i] = kept.back().data();
    }
}

// Batch mode, no echo, a default scene, the scratch folder as the working
// and workspace folder (scripts make, rename and delete files by relative
// names); false when there is no scratch folder.
inline bool sessionReady() {
    static const bool ready = [] {
        vexahost::Session::setEcho(false);
        vexahost::Session::setBatch(true);
        vexahost::Session::resetScene();
        return !kxfuzz::scratchFolder().empty() && chdir(kxfuzz::scratchFolder().c_str()) == 0;
    }();
    return ready;
}

// Called after each run, not before the next: what a run builds is freed
// within it, so its allocations balance and libFuzzer's leak check (a
// rerun and a heap scan) is kept for inputs that really leak. The scene,
// the procedures and global variables, the scene file's name, the
// workspace and the records go back to their first state; the node types
// and builtins, made once per process, stay.
inline void undoRun() {
    vexahost::Session::resetScene();
    vexahost::Session::resetVel();
    vexahost::Session::setSceneFile("");
    (void)vexahost::Session::run("workspace -openWorkspace \"" + kxfuzz::scratchFolder() + "\"");
    vexahost::Session::clearRecords();
}

} // namespace hostfuzz
