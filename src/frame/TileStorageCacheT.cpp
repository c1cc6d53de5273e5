#include "frame/TileStorageCacheT.h"

#include "core/Log.h"
#include "core/Mutex.h"
#include "core/Signal.h"
#include "frame/TiledStorageT.h"

#include <algorithm>

namespace kx {

template <typename T>
TileStorageCacheT<T>::TileStorageCacheT(const std::string& name, TiledStorageT<T>* storage,
                                        int capacity)
    : storage(storage), capacity(capacity), name(name), lock(KXMutex::create(true, true)),
      copied(KXSignal::create()) {
    const Vec2<int> size = storage->getTileSize();
    tileElements = size.x > 0 && size.y > 0 ? int64_t{size.x} * size.y : 0;
}

template <typename T>
TileStorageCacheT<T>::~TileStorageCacheT() {
    (void)flushAll(); // a refused tile is reported there
    delete copied;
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
void TileStorageCacheT<T>::evictForMiss(Victims& victims) {
    while (static_cast<int64_t>(index.size()) >= capacity) {
        // First in, first out by load time, skipping tiles that a thread is
        // still copying into or out of (a tile being loaded is pinned).
        auto victim = tiles.end();
        for (auto it = tiles.end(); it != tiles.begin();) {
            --it;
            if (it->pins == 0) {
                victim = it;
                break;
            }
        }
        if (victim == tiles.end()) break;
        if (!victims.any) {
            victims.first = *victim;
            victims.any = true;
        } else {
            victims.more.push_back(*victim); // shrinking back after a burst of pins
        }
        writingBack.emplace_back(victim->column, victim->row);
        index.erase(Key(victim->column, victim->row));
        tiles.erase(victim);
    }
}

template <typename T>
T* TileStorageCacheT<T>::writeBackVictims(Victims& victims) {
    if (!victims.any) return nullptr;
    (void)writeBack(victims.first);
    for (const Entry& entry : victims.more) (void)writeBack(entry);
    {
        KXMutexLock guard(lock);
        const auto written = [&victims](const Key& key) {
            if (key == Key(victims.first.column, victims.first.row)) return true;
            return std::any_of(victims.more.begin(), victims.more.end(),
                               [&key](const Entry& e) { return key == Key(e.column, e.row); });
        };
        writingBack.erase(std::remove_if(writingBack.begin(), writingBack.end(), written), writingBack.end());
        copied->wakeAll();
    }
    for (const Entry& entry : victims.more) delete[] entry.data;
    return victims.first.data;
}

template <typename T>
bool TileStorageCacheT<T>::writingBackTile(const Key& key) const {
    return std::find(writingBack.begin(), writingBack.end(), key) != writingBack.end();
}

template <typename T>
T* TileStorageCacheT<T>::getTile(int tileColumn, int tileRow, bool load) {
    const Key key(tileColumn, tileRow);
    Victims victims;
    Position position;
    {
        KXMutexLock guard(lock);
        for (;;) {
            auto found = index.find(key);
            if (found != index.end()) {
                Entry& entry = *found->second;
                ++entry.pins;
                // Pinned, so it stays listed while its loader finishes.
                while (!entry.ready) copied->wait(lock);
                return entry.data;
            }
            // Its pixels are on their way to the storage: loading now would
            // read what was there before.
            if (!writingBackTile(key)) break;
            copied->wait(lock);
        }
        evictForMiss(victims);
        tiles.push_front(Entry{tileColumn, tileRow, nullptr, 1, false});
        position = tiles.begin();
        index.emplace(key, position);
    }

    T* buffer = writeBackVictims(victims);
    if (!buffer) buffer = new T[static_cast<size_t>(tileElements)];
    if (load && !storage->readTile(name, tileColumn, tileRow, buffer)) {
        // A reused buffer still holds another tile's pixels, which must not
        // show here.
        std::fill(buffer, buffer + tileElements, T());
        printMessage(ERROR, kChannelGeneral, "Could not read tile (%d, %d) of layer %s, its pixels are lost",
                     tileColumn, tileRow, name.c_str());
        lostTiles.store(true, std::memory_order_release);
    }
    KXMutexLock guard(lock);
    position->data = buffer;
    position->ready = true;
    copied->wakeAll();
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
    // A tile still being loaded has no pixels to store yet.
    while (!found->second->ready) {
        copied->wait(lock);
        found = index.find(Key(tileColumn, tileRow));
        if (found == index.end()) return false;
    }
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
