/*
 * Implements copying, serial numbering and 4-wide preparation of rays, plus the step that hides an
 * instance from one ray type. Serials come from a counter belonging to the calling thread, so
 * drawing one needs no lock. Copy construction runs through assignment and then draws its own
 * serial.
 */
#include "raytrace/base/Ray.h"

#include "core/Log.h"
#include "core/ThreadData.h"

#include <cstdint>

namespace kx {

namespace {

// Threads that store no per-thread data (a test's std::thread, say) still
// get serials unique on that thread instead of a null dereference.
thread_local uint32_t fallbackRaySerial = 0;

} // namespace

const char* rayTypeName(unsigned type) {
    static const char* const names[kRayTypeCount] = {
        "Primary",           "Reflection",  "Refraction", "Shadow",   "Photon",      "Final Gather",
        "Glossy Reflection", "Environment", "Occlusion",  "Envelope", "Image Plane", "Unknown"};
    return type < kRayTypeCount ? names[type] : "Unknown";
}

Ray::Ray(const Ray& other) {
    *this = other;
    // Assignment leaves the serial at its initial 0, so the new ray must draw one here.
    assignSerial();
}

// A new field must be copied below; the size check is the reminder.
static_assert(sizeof(void*) != 8 || sizeof(Ray) == 160, "Ray changed: update Ray::operator=");

Ray& Ray::operator=(const Ray& other) {
    // Every field but the serial, which stays the target's.
    parent = other.parent;
    origin = other.origin;
    direction = other.direction;
    time = other.time;
    depth = other.depth;
    diffuseDepth = other.diffuseDepth;
    reflectionDepth = other.reflectionDepth;
    refractionDepth = other.refractionDepth;
    weight = other.weight;
    pathWeight = other.pathWeight;
    ior = other.ior;
    environment = other.environment;
    dOdx = other.dOdx;
    dOdy = other.dOdy;
    dDdx = other.dDdx;
    dDdy = other.dDdy;
    flags = other.flags;
    type = other.type;
    transparencyDepth = other.transparencyDepth;
    // Only the pointer is copied: both rays share the same lanes, and a copy given a new direction
    // must be prepared again before those lanes are read.
    sseBuffer = other.sseBuffer;
    sampleIndex = other.sampleIndex;
    return *this;
}

uint32_t& Ray::threadSerials() {
    TLSData* data = getThreadData();
    // Returned by reference so that the caller's increment advances the thread's own counter.
    return data ? data->raySerial : fallbackRaySerial;
}

void Ray::prepareSSE(void* buffer) {
    if (!buffer) {
        sseBuffer = nullptr;
        return;
    }
    // Rounds up to a multiple of 16: an address ending in 0x1 moves on 15 bytes. That worst case
    // plus 96 bytes of lanes gives the 111 bytes demanded of the buffer.
    const uintptr_t address = (reinterpret_cast<uintptr_t>(buffer) + 15) & ~uintptr_t(15);
    float* lanes = reinterpret_cast<float*>(address);
    const float values[6] = {direction.x, direction.y, direction.z, origin.x, origin.y, origin.z};
    // Direction y fills lanes 4 to 7 and origin x lanes 12 to 15.
    for (int v = 0; v < 6; ++v)
        for (int lane = 0; lane < 4; ++lane) lanes[4 * v + lane] = values[v];
    sseBuffer = lanes;
}

std::string Ray::toString() const { return "[" + vec3ToString(origin) + " + t*" + vec3ToString(direction) + "]"; }

void RenderStats::makeInvisible(unsigned type) {
    if (type == RayEnvironment) return;
    if (type >= RayUnknown) {
        printMessage(ERROR, kChannelGeneral, "RenderStats::makeInvisible doesn't support ray type %d",
                     static_cast<int>(type));
        return;
    }
    // Some types share bits: hiding Reflection also hides Glossy Reflection (both 0x20), and
    // Photon clears the two bits of 0xC00 together.
    flags &= ~rayVisibilityMask(type);
}

} // namespace kx
