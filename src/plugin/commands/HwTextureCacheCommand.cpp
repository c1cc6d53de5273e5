/*
 * Turns script flags into one operation on the shared hardware texture cache. doIt has parseArgs
 * store the operation and its strings, and redoIt then switches on them, so the cache instance is
 * asked for only once the arguments have been accepted. What the cache calls return is dropped, so
 * success means only that the operation was called.
 */
#include "plugin/commands/HwTextureCacheCommand.h"

#include "hwshading/HwTextureCache.h"
#include "plugin/ArgFlags.h"
#include "plugin/commands/CommandRefusal.h"

namespace kx {

void* kxrHwTextureCacheCmd::creator() { return new kxrHwTextureCacheCmd; }

VSyntax kxrHwTextureCacheCmd::newSyntax() {
    VSyntax syntax;
    syntax.addFlag("-u", "-update");
    syntax.addFlag("-ua", "-updateall");
    syntax.addFlag("-c", "-clear");
    syntax.addFlag("-t", "-texture", VSyntax::kString);
    syntax.addFlag("-rl", "-rlayer", VSyntax::kString);
    syntax.addFlag("-gl", "-glayer", VSyntax::kString);
    syntax.addFlag("-bl", "-blayer", VSyntax::kString);
    syntax.addFlag("-al", "-alayer", VSyntax::kString);
    syntax.enableQuery(false);
    syntax.enableEdit(false);
    return syntax;
}

VStatus kxrHwTextureCacheCmd::parseArgs(const VArgList& args) {
    // The first match wins, so "-clear -update" sets kClear and no texture path is then asked for.
    if (hasArgFlag(args, "-c", "-clear"))
        operation = kClear;
    else if (hasArgFlag(args, "-u", "-update"))
        operation = kUpdate;
    else if (hasArgFlag(args, "-ua", "-updateall"))
        operation = kUpdateAll;
    else
        return refuseCommand("No operation given, use -update, -updateall or -clear");
    // Only kUpdate needs a path; the layer names are optional and the results of their lookups are
    // ignored.
    if (operation != kUpdate) return VStatus::kSuccess;
    if (!getArgFlagString(args, "-t", "-texture", path)) return refuseCommand("No texture path given, use -texture <path>");
    (void)getArgFlagString(args, "-rl", "-rlayer", rLayer);
    (void)getArgFlagString(args, "-gl", "-glayer", gLayer);
    (void)getArgFlagString(args, "-bl", "-blayer", bLayer);
    (void)getArgFlagString(args, "-al", "-alayer", aLayer);
    return VStatus::kSuccess;
}

VStatus kxrHwTextureCacheCmd::doIt(const VArgList& args) {
    const VStatus parsed = parseArgs(args);
    return parsed ? redoIt() : parsed;
}

VStatus kxrHwTextureCacheCmd::redoIt() {
    kxrHwTextureCache& cache = kxrHwTextureCache::instance();
    switch (operation) {
    case kUpdate: (void)cache.updateTexture(path, rLayer, gLayer, bLayer, aLayer); return VStatus::kSuccess;
    case kUpdateAll: (void)cache.updateAll(); return VStatus::kSuccess;
    case kClear: (void)cache.clear(); return VStatus::kSuccess;
    // Reached when operation is still kNone, as when redoIt runs without a successful parse before
    // it.
    default: return refuseCommand("Invalid texture cache operation in kxrHwTextureCacheCmd");
    }
}

} // namespace kx
