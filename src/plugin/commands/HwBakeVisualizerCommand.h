// kxrHwBakeVisualizerCmd: makes a bake visualiser read its spherical-
// harmonics file again.
#pragma once

#include <vexa/VCommands.h>

#include <string>

namespace kx {

// kxrHwBakeVisualizerCmd -node <name or path> -reloadsh. Host main thread;
// one object per call; not undoable, no result.
class kxrHwBakeVisualizerCmd final : public VPxCommand {
public:
    static void* creator();
    static VSyntax newSyntax();

    // Parses, then runs redoIt. A missing -node or -reloadsh is an ERROR
    // (logged and shown) and a failure (code 1).
    VStatus doIt(const VArgList& args) override;
    // Failure (code 1) unless the name matches exactly one object; code 3,
    // printed, when that is not a bake visualiser.
    VStatus redoIt() override;
    [[nodiscard]] bool isUndoable() const override { return false; }

private:
    [[nodiscard]] VStatus parseArgs(const VArgList& args);

    std::string nodeName;
};

} // namespace kx
