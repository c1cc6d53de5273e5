/*
 * Stores event and gather callbacks and calls them on request. Registration fills one set per
 * event kind, a global gather set and a map from surface-shader name to a single callback.
 * fireEvent walks one event set, while gather walks the global set and then makes at most one map
 * lookup. No lock guards these containers, so registration and removal must not overlap a gather.
 */
#include "scene/motion/GatherEventHandler.h"

#include "core/Log.h"
#include "raytrace/hit/Intersection.h"
#include "shading/interfaces/MaterialInterface.h"
#include "shading/interfaces/SurfaceShaderInterface.h"

namespace kx {

bool GatherEventHandler::isEventKind(int kind, const char* operation) {
    if (kind >= 0 && kind < kEventKindCount) return true;
    printMessage(ERROR, kChannelGeneral, "Gather event kind %d is out of range (0 to 6), %s ignored", kind,
                 operation);
    return false;
}

bool GatherEventHandler::addEventCallback(EventCallback* callback, int kind) {
    // The range check comes first because a negative kind cast to size_t would become a huge array
    // index.
    if (!isEventKind(kind, "registration")) return false;
    eventCallbacks[static_cast<size_t>(kind)].insert(callback);
    return true;
}

void GatherEventHandler::addGatherCallback(GatherCallback* callback) {
    gatherCallbacks.insert(callback);
    hasGatherCallbacks = true;
}

void GatherEventHandler::addObjectGatherCallback(GatherCallback* callback, const std::string& name) {
    if (mergeNamedCallbacks)
        gatherCallbacks.insert(callback);
    else
        namedGatherCallbacks[name] = callback;
    hasGatherCallbacks = true;
}

void GatherEventHandler::removeEventCallback(EventCallback* callback) {
    for (std::set<EventCallback*>& callbacks : eventCallbacks) callbacks.erase(callback);
}

void GatherEventHandler::removeGatherCallback(GatherCallback* callback) {
    gatherCallbacks.erase(callback);
    // One callback may be stored under several names, so the whole map is scanned.
    // hasGatherCallbacks stays set even when nothing is left.
    for (auto it = namedGatherCallbacks.begin(); it != namedGatherCallbacks.end();) {
        if (it->second == callback)
            it = namedGatherCallbacks.erase(it);
        else
            ++it;
    }
}

bool GatherEventHandler::fireEvent(int kind) const {
    if (!isEventKind(kind, "event")) return false;
    // onEvent must not unregister the callback being called, since erasing it would invalidate
    // this loop's iterator.
    for (EventCallback* callback : eventCallbacks[static_cast<size_t>(kind)]) callback->onEvent(kind);
    return true;
}

void GatherEventHandler::addContribution(GatherCallback* callback, ShaderContext& context, Vec3<float>* out) {
    // Each callback answers into its own zeroed vector, so one that writes
    // instead of adding cannot discard what the others gave.
    Vec3<float> v;
    callback->gather(context, out ? &v : nullptr);
    if (out) *out += v;
}

void GatherEventHandler::gather(ShaderContext& context, const Intersection* hit, Vec3<float>* out) const {
    // A callback registered both globally and under the matching name is asked twice and counts
    // twice.
    for (GatherCallback* callback : gatherCallbacks) addContribution(callback, context, out);
    if (namedGatherCallbacks.empty()) return;
    // Points on surfaces without a surface shader (or rays that hit nothing)
    // have no name to look up.
    if (!hit || !hit->material || !hit->material->surface) return;
    const auto found = namedGatherCallbacks.find(hit->material->surface->name);
    if (found != namedGatherCallbacks.end()) addContribution(found->second, context, out);
}

} // namespace kx
