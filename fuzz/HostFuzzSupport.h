// Shared by the host harnesses: the session set up once per process for
// batch runs inside the scratch folder, and what every run leaves behind
// undone before the next, so that each input meets the same session.
#pragma once

#include "FuzzSupport.h"
#include "vexahost/Session.h"

#include <unistd.h>

#include <string>

namespace hostfuzz {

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
