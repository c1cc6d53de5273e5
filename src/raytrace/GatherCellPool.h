// The per-thread pool of scratch buffers from which hemisphere gathers take
// their cell records, so that gathers stop allocating once a thread is warm.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

// The working arrays a gather kind of a higher library keeps in a buffer,
// with their capacity, from one gather to the next.
struct GatherCellScratch {
    virtual ~GatherCellScratch() = default;
};

// One reusable buffer: it keeps the largest size a gather grew it to.
struct GatherCellBuffer {
    std::vector<std::byte> storage;
    std::unique_ptr<GatherCellScratch> scratch; // made by the first gather that needs it
};

// Owned by a render context (or made around one computation) and used only
// by its thread. Buffers form a stack: a gather started inside another
// gather's ray takes the next one, and gathers end in reverse order of
// their start.
class GatherCellPool {
public:
    GatherCellPool() = default;
    GatherCellPool(const GatherCellPool&) = delete;
    GatherCellPool& operator=(const GatherCellPool&) = delete;

    // The buffer above those in use, built when the pool has none spare;
    // valid until the pool dies.
    [[nodiscard]] GatherCellBuffer& acquire();
    // Gives back the buffer taken last; nothing when none is in use.
    void release() {
        if (inUse > 0) --inUse;
    }

    [[nodiscard]] size_t getBufferCount() const { return buffers.size(); }
    [[nodiscard]] size_t getInUse() const { return inUse; }

private:
    std::vector<std::unique_ptr<GatherCellBuffer>> buffers;
    size_t inUse = 0;
};
