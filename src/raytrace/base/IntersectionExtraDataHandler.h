// The registry of named per-hit data slots of one render or bake command:
// every slot name gets a fixed index and size.
#pragma once

#include "core/Mutex.h"

#include <cstdint>
#include <map>
#include <string>

namespace kx {

// Created by the command before its passes and samplers, which define their
// slots while they are constructed; it outlives every thread of the command.
// All operations lock, so bake threads that define their wide-output slot as
// they start do not race with threads already reading.
class IntersectionExtraDataHandler {
public:
    IntersectionExtraDataHandler();
    IntersectionExtraDataHandler(const IntersectionExtraDataHandler&) = delete;
    IntersectionExtraDataHandler& operator=(const IntersectionExtraDataHandler&) = delete;

    // Registers slot `name` of `size` bytes (sizes below 4 are stored as 4)
    // or finds it again with the same stored size; returns its index. A name
    // already defined with another size logs an ERROR on channel 3, changes
    // nothing and returns -1.
    [[nodiscard]] int32_t define(const std::string& name, int32_t size);

    // Index or stored size of `name`; -1 when it is not defined.
    [[nodiscard]] int32_t getIndex(const std::string& name) const;
    [[nodiscard]] int32_t getSize(const std::string& name) const;
    // Both at once; false (outputs untouched) when `name` is not defined.
    [[nodiscard]] bool lookup(const std::string& name, int32_t& index, int32_t& size) const;
    // The name of slot `index`, or "Data not found".
    [[nodiscard]] std::string getName(int32_t index) const;
    // The number of slots defined so far; the next index handed out.
    [[nodiscard]] int32_t getSlotCount() const;

private:
    struct Slot {
        int32_t index;
        int32_t size;
    };

    KXMutexHolder mutex;
    // Byte-wise name order, as every pass over the slots expects.
    std::map<std::string, Slot> slots;
    int32_t slotCount = 0;
};

} // namespace kx
