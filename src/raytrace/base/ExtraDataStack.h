// The per-thread stack of hit frames: one growing byte buffer in which each
// converted hit gets a frame of its layout's size, released again at save
// points when the ray that produced the hits is done.
#pragma once

#include "raytrace/base/IntersectionExtraData.h"

#include <cstdint>
#include <deque>
#include <memory>

namespace kx {

class ExtraDataStack;

// The extra data of one hit. An intersection record points at its frame; the
// frame stays at its address until a restore or pop releases it, however
// many frames are pushed after it.
struct ExtraDataFrame {
    uint32_t offset = 0;                            // byte offset in the stack's buffer
    const IntersectionExtraData* layout = nullptr; // not owned
    ExtraDataStack* stack = nullptr;               // not owned

    // The frame's first byte. The buffer moves when it grows, so the address
    // is valid only until the next push.
    [[nodiscard]] unsigned char* getData() const;
    // The bytes of slot `index`; null when the layout does not hold it.
    // Valid until the next push.
    [[nodiscard]] unsigned char* getSlot(int32_t index) const;
    // The u, v of additional UV set k (k >= 1); null when not stored.
    [[nodiscard]] unsigned char* getUVSet(int32_t k) const;
    // The tangent set of additional UV set k (k >= 1); null when not stored.
    [[nodiscard]] unsigned char* getTangentSet(int32_t k) const;
};

// Owned by one thread's object-data cache and used only by that thread.
class ExtraDataStack {
public:
    static constexpr uint64_t kInitialFrameCapacity = 100;

    // Empty buffer, room for 100 frames, one save point {0, 0} at the bottom.
    ExtraDataStack();
    ExtraDataStack(const ExtraDataStack&) = delete;
    ExtraDataStack& operator=(const ExtraDataStack&) = delete;

    // A new frame of `layout`'s size for one hit; its bytes are not cleared.
    // Null (nothing changes) for a layout of size 0. Each time the frame count
    // reaches the frame capacity (100, 200, 400, ...) two ERRORs are logged
    // on channel 3 and the stack grows on.
    [[nodiscard]] ExtraDataFrame* push(const IntersectionExtraData& layout);
    // Appends the save point {frame count, used bytes}.
    void save();
    // Returns to the last save point and removes it; returns the number of
    // save points left. Without a save point it changes nothing and returns 0.
    int restore();
    // Removes the top frame and gives its bytes back; nothing when empty.
    void pop();

    [[nodiscard]] unsigned char* getBuffer() const { return buffer.get(); }
    [[nodiscard]] uint64_t getUsedBytes() const { return usedBytes; }
    [[nodiscard]] uint64_t getCapacity() const { return capacity; }
    [[nodiscard]] uint64_t getFrameCount() const { return frameCount; }
    [[nodiscard]] uint64_t getFrameCapacity() const { return frameCapacity; }
    [[nodiscard]] size_t getSavePointCount() const { return savePoints.size(); }

private:
    struct SavePoint {
        uint64_t frameCount;
        uint64_t usedBytes;
    };

    std::unique_ptr<unsigned char[]> buffer;
    uint64_t usedBytes = 0;
    uint64_t capacity = 0;
    // A deque, not a growing array: appending never moves the frames that
    // hits still point at. Entries above frameCount are reused by later pushes.
    std::deque<ExtraDataFrame> frames;
    uint64_t frameCount = 0;
    uint64_t frameCapacity = kInitialFrameCapacity;
    std::deque<SavePoint> savePoints;
};

// Saves the stack when made and restores it when destroyed, so every frame
// pushed for hits of rays traced inside the scope is released at its end.
class ExtraDataScope {
public:
    explicit ExtraDataScope(ExtraDataStack& stack) : stack(stack) { stack.save(); }
    ~ExtraDataScope() { stack.restore(); }
    ExtraDataScope(const ExtraDataScope&) = delete;
    ExtraDataScope& operator=(const ExtraDataScope&) = delete;

private:
    ExtraDataStack& stack;
};

} // namespace kx
