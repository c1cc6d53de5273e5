// The per-run store of objects that shading code builds lazily and shares
// between all render threads of a run.
#pragma once

#include "core/Mutex.h"
#include "core/Wastable.h"

#include <map>
#include <memory>
#include <vector>

namespace kx {

// Objects keyed by a sequence of pointers (any combination of scene objects,
// no naming scheme), each created once per store and kept until the store
// is destroyed. Every operation may be called from any thread. To get or
// create an object:
//   object = find(key); if found, use it;
//   else if lockIfFree(key): create it, insert(key, object), unlock();
//   else unlock(), object = find(key).
// The lock is held while an object is created, so creation must not use
// the same store.
class RenderExtraData {
public:
    // Pointer-sized values; keys order by length first, then element by
    // element as signed 64-bit integers.
    using Key = std::vector<const void*>;

    RenderExtraData();
    // Deletes every stored object once.
    ~RenderExtraData();
    RenderExtraData(const RenderExtraData&) = delete;
    RenderExtraData& operator=(const RenderExtraData&) = delete;

    // The object stored under `key`, or null. Valid until the store is
    // destroyed.
    [[nodiscard]] Wastable* find(const Key& key) const;
    // Takes the store's lock and keeps it held in both cases until unlock;
    // true when no object is stored under `key`.
    [[nodiscard]] bool lockIfFree(const Key& key);
    // With the lock held: stores `object` under `key`, taking it over, and
    // returns true; false when the key already holds an object, which stays,
    // and `object` is left with the caller.
    [[nodiscard]] bool insert(const Key& key, std::unique_ptr<Wastable>&& object);
    // Releases the lock taken by lockIfFree.
    void unlock();

    // The key order: length first, then elements as signed 64-bit values.
    struct KeyLess {
        bool operator()(const Key& a, const Key& b) const;
    };

private:
    std::map<Key, std::unique_ptr<Wastable>, KeyLess> entries;
    KXMutexHolder mutex;
};

} // namespace kx
