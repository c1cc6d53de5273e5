#include "frame/TileStorageCacheT.h"

#include "core/Log.h"
#include "core/Mutex.h"
#include "frame/TiledStorageT.h"

#include <algorithm>

namespace kx {

template <typename T>
TileStorageCacheT<T>::TileStorageCacheT(const std::string& name, TiledStorageT<T>* storage,
                                        int capacity)
    : storage(storage), capacity(capacity), name(name), lock(KXMutex::create(true, true)) {
    const Vec2<int> size = storage->getTileSize();
    tileElements = size.x > 0 && size.y > 0 ? int64_t{size.x} * size.y : 0;
}

template <typename T>
TileStorageCacheT<T>::~TileStorageCacheT() {
    (void)flushAll(); // a refused tile is reported there
    delete lock;
}

// The cache cannot repair a refused write and needs the buffer for the new
// tile, so the loss is reported and remembered for the layer's users.
template <typename T>
bool TileStorageCacheT<T>::writeBack(const Entry& entry) {
    if (storage->writeTile(name, entry.column, entry.row, entry.data)) return true;
    printMessage(ERROR, kChannelGeneral, "Could not store tile (%d, %d) of layer %s, its pixels are lost",
                 entry.column, entry.row, name.c_str());
    lostTiles.store(true, std::memory_order_release);
    return false;
}

template <typename T>
T* TileStorageCacheT<T>::evictForMiss() {
    T* reusable = nullptr;
    while (static_cast<int64_t>(index.size()) >= capacity) {
        // First in, first out by load time, skipping tiles that a thread is
        // still copying into or out of.
        auto victim = tiles.end();
        for (auto it = tiles.end(); it != tiles.begin();) {
            --it;
            if (it->pins == 0) {
                victim = it;
                break;
            }
        }
        if (victim == tiles.end()) break;
        (void)writeBack(*victim);
        index.erase(Key(victim->column, victim->row));
        if (reusable)
            delete[] victim->data; // shrinking back after a burst of pins
        else
            reusable = victim->data;
        tiles.erase(victim);
    }
    return reusable;
}

template <typename T>
T* TileStorageCacheT<T>::getTile(int tileColumn, int tileRow, bool load) {
    KXMutexLock guard(lock);
    auto found = index.find(Key(tileColumn, tileRow));
    if (found != index.end()) {
        ++found->second->pins;
        return found->second->data;
    }
    T* buffer = evictForMiss();
    if (!buffer) buffer = new T[static_cast<size_t>(tileElements)];
    tiles.push_front(Entry{tileColumn, tileRow, buffer, 1});
    index.emplace(Key(tileColumn, tileRow), tiles.begin());
    // Loading stays under the lock so that no other thread sees a tile that
    // is still being filled.
    if (load && !storage->readTile(name, tileColumn, tileRow, buffer)) {
        // A reused buffer still holds another tile's pixels, which must not
        // show here.
        std::fill(buffer, buffer + tileElements, T());
        printMessage(ERROR, kChannelGeneral, "Could not read tile (%d, %d) of layer %s, its pixels are lost",
                     tileColumn, tileRow, name.c_str());
        lostTiles.store(true, std::memory_order_release);
    }
    return buffer;
}

template <typename T>
void TileStorageCacheT<T>::releaseTile(int tileColumn, int tileRow) {
    KXMutexLock guard(lock);
    auto found = index.find(Key(tileColumn, tileRow));
    if (found != index.end() && found->second->pins > 0) --found->second->pins;
}

template <typename T>
bool TileStorageCacheT<T>::writeBackTile(int tileColumn, int tileRow) {
    KXMutexLock guard(lock);
    auto found = index.find(Key(tileColumn, tileRow));
    if (found == index.end()) return false;
    return writeBack(*found->second);
}

template <typename T>
bool TileStorageCacheT<T>::flushAll() {
    KXMutexLock guard(lock);
    bool ok = true;
    for (Entry& entry : tiles) {
        ok = writeBack(entry) && ok;
        delete[] entry.data;
    }
    tiles.clear();
    index.clear();
    return ok;
}

template <typename T>
int TileStorageCacheT<T>::getCachedTileCount() const {
    KXMutexLock guard(lock);
    return static_cast<int>(index.size());
}

template class TileStorageCacheT<bool>;
template class TileStorageCacheT<float>;
template class TileStorageCacheT<Color>;

} // namespace kx
