// The point a displacement shader is asked about by the ray tracer.
#pragma once

namespace kx {

class Instance;
class IntersectDisplaceTriangle;
class Triangle;

// Plain data built per question; the pointers are not owned.
struct DisplacementQuery {
    const Triangle* triangle = nullptr;
    const Instance* instance = nullptr;
    // The asking element; null when asked outside a ray walk.
    const IntersectDisplaceTriangle* element = nullptr;
    float distance = 0.0f; // from the ray origin to the undisplaced point
    float u = 0.0f;        // barycentric weight of the second vertex
    float v = 0.0f;        // barycentric weight of the third vertex
    int reserved = 0;      // always 0
};

} // namespace kx
