#include "raytrace/base/ExtraDataStack.h"

#include "core/Log.h"

#include <cstring>
#include <utility>

namespace kx {

namespace {

unsigned char* atOffset(const ExtraDataFrame& frame, int32_t offset) {
    return offset < 0 ? nullptr : frame.getData() + offset;
}

} // namespace

unsigned char* ExtraDataFrame::getData() const { return stack->getBuffer() + offset; }

unsigned char* ExtraDataFrame::getSlot(int32_t index) const { return atOffset(*this, layout->getOffset(index)); }

unsigned char* ExtraDataFrame::getUVSet(int32_t k) const { return atOffset(*this, layout->getUVSetOffset(k)); }

unsigned char* ExtraDataFrame::getTangentSet(int32_t k) const {
    return atOffset(*this, layout->getTangentSetOffset(k));
}

ExtraDataStack::ExtraDataStack() { savePoints.push_back({0, 0}); }

ExtraDataFrame* ExtraDataStack::push(const IntersectionExtraData& layout) {
    const int32_t size = layout.getTotalSize();
    if (size <= 0) return nullptr;
    const uint64_t offset = usedBytes;
    if (frameCount >= frameCapacity) {
        // Usually a ray tree that never ends: hits found again and again at
        // the same spot because the ray offset is too small.
        printMessage(ERROR, kChannelShading, "Unable to allocate extra data, extra data stack overflow");
        printMessage(ERROR, kChannelShading, "This may indicate a too small bias value");
        frameCapacity *= 2;
    }
    const uint64_t needed = offset + static_cast<uint64_t>(size);
    if (capacity < needed) {
        // Exactly what is needed: after a thread's first samples the buffer
        // has reached the depth of its ray trees and never grows again.
        std::unique_ptr<unsigned char[]> grown(new unsigned char[needed]);
        if (usedBytes) std::memcpy(grown.get(), buffer.get(), usedBytes);
        buffer = std::move(grown);
        capacity = needed;
    }
    usedBytes = needed;
    if (frameCount == frames.size()) frames.emplace_back();
    ExtraDataFrame& frame = frames[frameCount++];
    frame = {static_cast<uint32_t>(offset), &layout, this};
    return &frame;
}

void ExtraDataStack::save() { savePoints.push_back({frameCount, usedBytes}); }

int ExtraDataStack::restore() {
    if (savePoints.empty()) return 0;
    const SavePoint point = savePoints.back();
    savePoints.pop_back();
    frameCount = point.frameCount;
    usedBytes = point.usedBytes;
    return static_cast<int>(savePoints.size());
}

void ExtraDataStack::pop() {
    if (frameCount == 0) return;
    --frameCount;
    usedBytes -= static_cast<uint64_t>(frames[frameCount].layout->getTotalSize());
}

} // namespace kx
