/*
 * Serves the user-interface scripts with commands that list the channels of a picture file, clear
 * a cache folder and return fixed build values. Those working on a name share a syntax of one
 * string, while the last one is driven by flags. Listing channels is split in two: doIt stores the
 * argument in the object, and redoIt opens the file and sets the result.
 */
#include "plugin/commands/UtilityCommands.h"

#include "core/Log.h"
#include "core/Process.h"
#include "imageio/ExrHeaderCheck.h"
#include "plugin/ArgFlags.h"
#include "plugin/PluginVersion.h"
#include "texture/TextureCache.h"
#include "vexa/VexaHelpers.h"

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfThreading.h>

#include <cstdio>
#include <exception>
#include <set>

namespace kx {

namespace {

// One string argument, no flags, neither query nor edit.
VSyntax oneStringSyntax() {
    VSyntax syntax;
    // A positional argument, which is why the doIt methods fetch it by index 0 and not through a
    // flag.
    syntax.addArg(VSyntax::kString);
    syntax.enableQuery(false);
    syntax.enableEdit(false);
    return syntax;
}

} // namespace

void* kxrGetFileLayersCmd::creator() { return new kxrGetFileLayersCmd; }

VSyntax kxrGetFileLayersCmd::newSyntax() {
    return oneStringSyntax();
}

VStatus kxrGetFileLayersCmd::doIt(const VArgList& args) {
    VStatus status;
    const VString name = args.asString(0, &status);
    if (!status) {
        printMessage(WARNING, kChannelGeneral, "Invalid parameter");
        return VStatus::kFailure;
    }
    // Kept in the object because redoIt takes no arguments.
    fileName = name.str();
    return redoIt();
}

// The length is tested before the suffix: for a shorter name, size() - 3 would wrap around and
// compare would throw, outside the try block.
VStatus kxrGetFileLayersCmd::redoIt() {
    // The user interface offers only names with this suffix; the test is
    // on the bytes, so "image.EXR" is refused.
    if (fileName.size() < 3 || fileName.compare(fileName.size() - 3, 3, "exr") != 0) return VStatus::kFailure;
    // Declared outside the try block, so the result is built after the file has been closed.
    std::set<std::string> names;
    try {
        // A header declaring more than the file holds is refused before the
        // library allocates for it.
        requireExrHeaderFitsFile(fileName);
        // The constructor throws on a file it cannot read, so it has to stand inside the try
        // block.
        const Imf::InputFile file(fileName.c_str(), Imf::globalThreadCount());
        const Imf::ChannelList& channels = file.header().channels();
        for (Imf::ChannelList::ConstIterator c = channels.begin(); c != channels.end(); ++c) names.insert(c.name());
    } catch (const std::exception&) {
        printMessage(ERROR, kChannelShading, "Error reading file %s", fileName.c_str());
        return VStatus::kFailure;
    }
    // A file without channels passes this test and yields an empty array with success.
    if (names.size() == 1 && names.begin()->empty()) return VStatus::kFailure;
    VStringArray result;
    for (const std::string& name : names) result.append(VString(name));
    setResult(result);
    return VStatus::kSuccess;
}

void* kxrClearTextureCacheCmd::creator() { return new kxrClearTextureCacheCmd; }

VSyntax kxrClearTextureCacheCmd::newSyntax() {
    return oneStringSyntax();
}

VStatus kxrClearTextureCacheCmd::doIt(const VArgList& args) {
    VStatus status;
    const VString folder = args.asString(0, &status);
    if (!status) {
        std::fputs("Invalid parameter\n", stdout);
        std::fflush(stdout);
        return VStatus::kFailure;
    }
    std::printf("Clearing texture cache: %s\n", folder.asChar());
    // Flushed first, so the line is out before the deletion starts.
    std::fflush(stdout);
    flushTextureCache(resolveProjectPath(folder.str(), true));
    return VStatus::kSuccess;
}

void* kxrCacheTextureCmd::creator() { return new kxrCacheTextureCmd; }

VSyntax kxrCacheTextureCmd::newSyntax() {
    return oneStringSyntax();
}

void* kxrInternalVarCmd::creator() { return new kxrInternalVarCmd; }

VSyntax kxrInternalVarCmd::newSyntax() {
    VSyntax syntax;
    // Each declared with a value that is never read.
    syntax.addFlag("-bn", "-buildnumber", VSyntax::kString);
    syntax.addFlag("-cd", "-compiledate", VSyntax::kString);
    syntax.addFlag("-w", "-wait", VSyntax::kString);
    syntax.enableQuery(false);
    syntax.enableEdit(false);
    return syntax;
}

VStatus kxrInternalVarCmd::doIt(const VArgList& args) {
    if (hasArgFlag(args, "-bn", "-buildnumber")) {
        setResult(0);
        return VStatus::kSuccess;
    }
    if (hasArgFlag(args, "-cd", "-compiledate")) {
        setResult(getBuildDate());
        return VStatus::kSuccess;
    }
    if (hasArgFlag(args, "-w", "-wait")) {
        // Sleeps on the calling thread, so the host waits along with the script.
        sleepSeconds(2.0f);
        setResult(1);
        return VStatus::kSuccess;
    }
    printMessage(WARNING, kChannelGeneral, "No flags found");
    displayWarning("No flags found");
    return VStatus::kFailure;
}

} // namespace kx
