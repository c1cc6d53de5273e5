/*
 * Keeps raw pointers to depth maps in one list shared by the whole process. Joining, leaving and
 * the saving pass after a frame all take the same mutex, so a map cannot leave while the pass is
 * using it.
 */
#include "lights/DepthMapShadowList.h"

#include "core/Mutex.h"
#include "lights/DepthMapShadows.h"

#include <algorithm>
#include <vector>

namespace kx {

namespace {

struct MapList {
    KXMutexHolder mutex{KXMutex::create(true, true)};
    std::vector<DepthMapShadows*> maps;
};

MapList& mapList() {
    // Built on first use, so registration does not depend on static initialization order.
    static MapList list;
    return list;
}

} // namespace

void registerDepthMapShadows(DepthMapShadows* map) {
    MapList& list = mapList();
    KXMutexLock lock(list.mutex.get());
    // Null and repeated registrations are ignored, so one removal is enough.
    if (map && std::find(list.maps.begin(), list.maps.end(), map) == list.maps.end()) list.maps.push_back(map);
}

void unregisterDepthMapShadows(DepthMapShadows* map) {
    MapList& list = mapList();
    KXMutexLock lock(list.mutex.get());
    list.maps.erase(std::remove(list.maps.begin(), list.maps.end(), map), list.maps.end());
}

void finishDepthMapShadows() {
    MapList& list = mapList();
    KXMutexLock lock(list.mutex.get());
    // A map that fails to write reports it itself; the frame stays rendered.
    for (DepthMapShadows* map : list.maps) static_cast<void>(map->saveIfRequested());
}

} // namespace kx
