/*
 * Lends buffers in order, allocating another only when all are lent.
 */
#include "raytrace/GatherCellPool.h"

GatherCellBuffer& GatherCellPool::acquire() {
    if (buffers.size() <= inUse) buffers.push_back(std::make_unique<GatherCellBuffer>());
    return *buffers[inUse++];
}
