// kxrHwTextureCacheCmd: reloads one texture, every texture, or empties the
// hardware shaders' GL texture cache from a script.
#pragma once

#include <vexa/VCommands.h>

#include <string>

namespace kx {

// kxrHwTextureCacheCmd -clear | -update -texture <path> [-rlayer <r>]
// [-glayer <g>] [-blayer <b>] [-alayer <a>] | -updateall. -clear wins over
// -update, which wins over -updateall. The cache does its GL work in the
// active 3D view's context and skips it without a view; the command then
// still succeeds. Host main thread; one object per call.
class kxrHwTextureCacheCmd final : public VPxCommand {
public:
    enum Operation { kNone = 0, kUpdate = 1, kUpdateAll = 2, kClear = 3 };

    static void* creator();
    static VSyntax newSyntax();

    // Parses, then runs redoIt; a missing operation or, with -update, a
    // missing path is an ERROR (logged and shown) and a failure, and leaves
    // the cache unmade and untouched.
    VStatus doIt(const VArgList& args) override;
    VStatus redoIt() override;
    [[nodiscard]] bool isUndoable() const override { return false; }

private:
    [[nodiscard]] VStatus parseArgs(const VArgList& args);

    std::string path, rLayer, gLayer, bLayer, aLayer;
    int operation = kNone;
};

} // namespace kx
