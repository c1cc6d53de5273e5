// The nearest-hit record that every intersection test of the acceleration
// structure writes.
#pragma once

#include "raytrace/hit/IntersectionConverter.h"

namespace kx {

// The raw hit is the converter's own input record, so a query's answer goes
// to the converter without copying: primitive, instance, the producing
// element (`source`, a `const Intersectable*`), distance (-1 for a miss),
// u and v, and the normal when `hasNormal` is set. After a miss the fields
// other than the distance hold nothing meaningful.
using RayHit = IntersectionConverter::RawHit;

} // namespace kx
