/*
 * Sets up the strata table before any derived front-end's constructor body runs.
 */
#include "frontend/HLRenderInterface.h"

#include "core/Stratifier.h"

namespace kx {

HLRenderInterface::HLRenderInterface() { sampletools::initStrataTable(); }

} // namespace kx
