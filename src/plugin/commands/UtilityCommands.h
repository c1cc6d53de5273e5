// The small commands the user-interface scripts call: the channel names of
// an OpenEXR file, clearing a texture-cache folder, the texture-caching
// command that is kept only as a name, and the build's internal values.
// The host makes one object per call; nothing is undoable. Host main thread.
#pragma once

#include <vexa/VCommands.h>

#include <string>

namespace kx {

// kxrGetFileLayersCmd <file>: the file's channel names, whole ("diffuse.R"),
// each once in ascending byte order, as a string array. Fails without a
// message unless the name ends in "exr" (case-sensitive), with ERROR "Error
// reading file %s" (channel 3) when the file does not read as OpenEXR, and
// when the only channel has an empty name.
class kxrGetFileLayersCmd final : public VPxCommand {
public:
    static void* creator();
    static VSyntax newSyntax();
    VStatus doIt(const VArgList& args) override;
    VStatus redoIt() override;
    [[nodiscard]] bool isUndoable() const override { return false; }

private:
    std::string fileName;
};

// kxrClearTextureCacheCmd <folder>: deletes the texture-cache files directly
// in the folder (resolved against the project for a "//" name); other files,
// subfolders and links stay. Prints "Clearing texture cache: <folder>".
class kxrClearTextureCacheCmd final : public VPxCommand {
public:
    static void* creator();
    static VSyntax newSyntax();
    VStatus doIt(const VArgList& args) override;
    VStatus redoIt() override { return VStatus::kFailure; }
    [[nodiscard]] bool isUndoable() const override { return false; }
};

// kxrCacheTextureCmd <text>: registered so the scripts find it; always fails.
class kxrCacheTextureCmd final : public VPxCommand {
public:
    static void* creator();
    static VSyntax newSyntax();
    VStatus doIt(const VArgList&) override { return VStatus::kFailure; }
    VStatus redoIt() override { return VStatus::kFailure; }
    [[nodiscard]] bool isUndoable() const override { return false; }
};

// kxrInternalVar -buildnumber | -compiledate | -wait: the first present in
// that order gives the result 0, the build date, or 1 after two seconds.
// Without any: WARNING "No flags found" (log and host), failure.
class kxrInternalVarCmd final : public VPxCommand {
public:
    static void* creator();
    static VSyntax newSyntax();
    VStatus doIt(const VArgList& args) override;
    VStatus redoIt() override { return VStatus::kFailure; }
    [[nodiscard]] bool isUndoable() const override { return false; }
};

} // namespace kx
