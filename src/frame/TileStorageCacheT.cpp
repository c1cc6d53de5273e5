#include "frame/TileStorageCacheT.h"

#include "core/Mutex.h"
#include "frame/TiledStorageT.h"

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
    flushAll();
    delete lock;
}

// Write-back results are not acted on: the storage reports nothing the
// cache could repair, and the tile's buffer is needed for the new tile.
template <typename T>
void TileStorageCacheT<T>::writeBack(const Entry& entry) {
    (void)storage->writeTile(name, entry.column, entry.row, entry.data);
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
        writeBack(*victim);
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
    if (load) (void)storage->readTile(name, tileColumn, tileRow, buffer);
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
    writeBack(*found->second);
    return true;
}

template <typename T>
void TileStorageCacheT<T>::flushAll() {
    KXMutexLock guard(lock);
    for (Entry& entry : tiles) {
        writeBack(entry);
        delete[] entry.data;
    }
    tiles.clear();
    index.clear();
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
