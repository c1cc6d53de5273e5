// A small cache of whole tiles in plain memory in front of a tile storage.
#pragma once

#include "core/Color.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kx {

class KXMutex;
class KXSignal;
template <typename T>
class TiledStorageT;

// Holds up to `capacity` tiles; a miss on a full cache writes the tile
// loaded longest ago back to the storage (whatever its later use) and reuses
// its buffer. Tiles are pinned from getTile to releaseTile and never evicted
// while pinned, so threads may copy pixels into and out of a tile outside
// the cache lock; when every cached tile is pinned the cache grows past its
// capacity for as long as that lasts. Pixels never written are unspecified.
// Tiles are copied to and from the storage outside the cache lock, so
// threads on different tiles never wait for each other's copies; a thread
// asking for a tile that is still being loaded or written back waits for
// that copy only.
// A tile the storage refuses to take back or to give is reported with an
// ERROR naming the layer; its changes are lost (a refused load reads as
// zeros), and hasLostTiles stays true from then on.
template <typename T>
class TileStorageCacheT {
public:
    // `storage` stays owned by the caller and must outlive the cache;
    // `name` is handed to it with every tile.
    TileStorageCacheT(const std::string& name, TiledStorageT<T>* storage, int capacity);
    // Writes every cached tile back (flushAll).
    virtual ~TileStorageCacheT();
    TileStorageCacheT(const TileStorageCacheT&) = delete;
    TileStorageCacheT& operator=(const TileStorageCacheT&) = delete;

    // The buffer of tile (column, row), pinned until the caller's matching
    // releaseTile. On a miss the tile is read from the storage when `load`;
    // otherwise its contents are left as they are (the caller overwrites the
    // whole tile). A hit keeps the tile's place in the eviction order. Any thread.
    [[nodiscard]] T* getTile(int tileColumn, int tileRow, bool load);
    // Ends one pin of a tile taken with getTile.
    void releaseTile(int tileColumn, int tileRow);

    // Writes a cached tile to the storage and keeps it cached; false when
    // it is not cached or the storage refused it.
    bool writeBackTile(int tileColumn, int tileRow);
    // Writes every cached tile back, front (newest) to back, and empties
    // the cache. Only while no tile is pinned. False when a tile was refused.
    bool flushAll();

    // True once any write-back or load failed; any thread.
    [[nodiscard]] bool hasLostTiles() const { return lostTiles.load(std::memory_order_acquire); }

    // Tiles held now.
    [[nodiscard]] int getCachedTileCount() const;

private:
    struct Entry {
        int32_t column;
        int32_t row;
        T* data;
        int32_t pins;
        bool ready; // false while its loader fills it outside the lock
    };
    using Key = std::pair<int32_t, int32_t>;
    using Position = typename std::list<Entry>::iterator;

    // The tiles one miss evicts: nearly always one at most, more only
    // when the cache shrinks back after a burst of pins.
    struct Victims {
        Entry first{};
        bool any = false;
        std::vector<Entry> more;
    };

    // Takes the tiles to evict for one more tile out of the cache (under
    // the lock) into `victims`, and lists their keys in `writingBack`
    // until writeBackVictims is done with them.
    void evictForMiss(Victims& victims);
    // Writes `victims` back outside the lock and returns the first one's
    // buffer for reuse (null when there was none), freeing the others.
    T* writeBackVictims(Victims& victims);
    [[nodiscard]] bool writingBackTile(const Key& key) const;
    [[nodiscard]] bool writeBack(const Entry& entry);

    TiledStorageT<T>* storage;
    std::map<Key, Position> index;
    std::list<Entry> tiles; // newest load first
    std::vector<Key> writingBack; // evicted tiles whose pixels are not stored yet
    int32_t capacity;
    int64_t tileElements;
    std::string name;
    KXMutex* lock;
    KXSignal* copied; // woken when a load or write-back outside the lock ends
    std::atomic<bool> lostTiles{false};
};

extern template class TileStorageCacheT<bool>;
extern template class TileStorageCacheT<float>;
extern template class TileStorageCacheT<Color>;

} // namespace kx
