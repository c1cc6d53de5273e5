/*
 * Extracts the floats a bake stores for a shaded point, and keeps the bake threads in step through
 * rounds of work. The BakeValues constructor fixes the slot and float count that read relies on.
 * BakeRounds guards its counters with one mutex, and a round ends only once all its threads have
 * come back to enter.
 */
#include "frontend/BakingThread.h"

#include "gi/VertexBakeOperator.h"
#include "raytrace/base/ExtraDataStack.h"
#include "raytrace/base/IntersectionExtraDataHandler.h"
#include "raytrace/hit/Intersection.h"
#include "shading/interfaces/OutputMapper.h"
#include "shading/interfaces/RenderPass.h"

#include <cstring>

namespace kx {

BakeValues::BakeValues(const RenderPass* pass, IntersectionExtraDataHandler* registry) {
    const OutputMapper* output = pass ? pass->getWideOutput() : nullptr;
    if (!output) return;
    wide = true;
    floats = output->componentCount();
    if (registry) slot = registry->define(output->getName(), static_cast<int32_t>(floats * 4));
}

void BakeValues::read(const Intersection& intersection, const Color& colour, float* out) const {
    if (!wide) {
        out[0] = colour.r;
        out[1] = colour.g;
        out[2] = colour.b;
        out[3] = colour.a;
        return;
    }
    // A point without the slot (skipped by its generator, or no registry)
    // adds zeros rather than reading another point's bytes.
    const unsigned char* bytes = intersection.objectData && slot >= 0 ? intersection.objectData->getSlot(slot) : nullptr;
    if (!bytes) {
        std::fill_n(out, floats, 0.0f);
        return;
    }
    std::memcpy(out, bytes, sizeof(float) * floats);
}

bool BakeRounds::enter() {
    std::unique_lock<std::mutex> held(lock);
    for (;;) {
        if (done) return false;
        if (taken < limit) {
            ++taken;
            return true;
        }
        // The round's items are all out: this thread's last one is done.
        if (++waiting == threads) {
            waiting = 0;
            // Runs under the lock while the other threads wait below, so none of them holds an
            // item. With 2 threads, the second to return after 8 tickets ends the round and raises
            // the limit to 16.
            bakeOperator.endRound();
            limit += kItems;
            ++round;
            roundEnded.notify_all();
            continue;
        }
        // Comparing round numbers sends a thread that wakes spuriously back to waiting.
        const uint64_t mine = round;
        roundEnded.wait(held, [&] { return round != mine || done; });
    }
}

void BakeRounds::finished() {
    const std::lock_guard<std::mutex> held(lock);
    done = true;
    roundEnded.notify_all();
}

} // namespace kx
