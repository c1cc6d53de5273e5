#include "frontend/RenderExtraData.h"

#include <cstdint>

namespace kx {

bool RenderExtraData::KeyLess::operator()(const Key& a, const Key& b) const {
    if (a.size() != b.size()) return a.size() < b.size();
    for (size_t i = 0; i < a.size(); ++i) {
        // Signed 64-bit whatever the pointer width, so every build orders
        // the same keys alike.
        const auto x = static_cast<int64_t>(reinterpret_cast<intptr_t>(a[i]));
        const auto y = static_cast<int64_t>(reinterpret_cast<intptr_t>(b[i]));
        if (x != y) return x < y;
    }
    return false;
}

RenderExtraData::RenderExtraData() : mutex(KXMutex::create(true, true)) {}

// Members would drop the lock first; the objects go while it still exists.
RenderExtraData::~RenderExtraData() { entries.clear(); }

Wastable* RenderExtraData::find(const Key& key) const {
    KXMutexLock lock(mutex.get());
    const auto found = entries.find(key);
    return found == entries.end() ? nullptr : found->second.get();
}

bool RenderExtraData::lockIfFree(const Key& key) {
    mutex->lock();
    return entries.find(key) == entries.end();
}

bool RenderExtraData::insert(const Key& key, std::unique_ptr<Wastable>&& object) {
    const auto [position, inserted] = entries.try_emplace(key);
    if (!inserted) return false;
    position->second = std::move(object);
    return true;
}

void RenderExtraData::unlock() { mutex->unlock(); }

} // namespace kx
