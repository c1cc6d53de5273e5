/*
 * Gives each named per-hit data slot a small integer index and answers lookups by name or by
 * index. Indices count up from 0 in order of definition and no slot is ever removed, so an index
 * stays good for as long as the registry lives. The single-value getters go through lookup, which
 * reads index and size under one lock.
 */
#include "raytrace/base/IntersectionExtraDataHandler.h"

#include "core/Log.h"

namespace kx {

IntersectionExtraDataHandler::IntersectionExtraDataHandler() : mutex(KXMutex::create(false, true)) {}

int32_t IntersectionExtraDataHandler::define(const std::string& name, int32_t size) {
    KXMutexLock lock(mutex.get());
    // Every slot holds at least one 32-bit value. A repeated definition is
    // compared in that stored form, so asking twice for 0 bytes is no conflict.
    const int32_t stored = size < 4 ? 4 : size;
    const auto found = slots.find(name);
    if (found == slots.end()) {
        // Indices follow definition order, not map order: defining "b" and then "a" gives b 0 and
        // a 1.
        const int32_t index = slotCount++;
        slots.emplace(name, Slot{index, stored});
        return index;
    }
    // After a definition with 2 bytes, asking for 4 finds the same slot; asking for 8 is refused.
    if (found->second.size == stored) return found->second.index;
    printMessage(ERROR, kChannelShading,
                 "Intersection Extra Data %s has already been defined with different size (old size %d, new size %d)",
                 name.c_str(), found->second.size, size);
    return -1;
}

int32_t IntersectionExtraDataHandler::getIndex(const std::string& name) const {
    int32_t index = -1, size = -1;
    return lookup(name, index, size) ? index : -1;
}

int32_t IntersectionExtraDataHandler::getSize(const std::string& name) const {
    int32_t index = -1, size = -1;
    return lookup(name, index, size) ? size : -1;
}

bool IntersectionExtraDataHandler::lookup(const std::string& name, int32_t& index, int32_t& size) const {
    KXMutexLock lock(mutex.get());
    const auto found = slots.find(name);
    if (found == slots.end()) return false;
    index = found->second.index;
    size = found->second.size;
    return true;
}

std::string IntersectionExtraDataHandler::getName(int32_t index) const {
    KXMutexLock lock(mutex.get());
    // The map is keyed by name, so finding an index takes a linear scan.
    for (const auto& [name, slot] : slots)
        if (slot.index == index) return name;
    return "Data not found";
}

int32_t IntersectionExtraDataHandler::getSlotCount() const {
    KXMutexLock lock(mutex.get());
    return slotCount;
}

} // namespace kx
