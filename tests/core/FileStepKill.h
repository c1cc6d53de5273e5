// A step probe for the makers of scratch and staged files that stops the
// process at one step, for killAt.
#pragma once

#include "core/platform/FileMapping.h"
#include "support/KilledChild.h"

#include <string>

namespace kxtest {

inline void awaitKillAtStep(kx::platform::FileStep step, void* context) {
    if (step == *static_cast<const kx::platform::FileStep*>(context)) testsupport::awaitKill();
}

// Stops at `*stopAt` (which must outlive the probe's use); `fallback`
// forces the named fallback files.
inline kx::platform::FileStepProbe killingProbe(const kx::platform::FileStep* stopAt, bool fallback) {
    return {awaitKillAtStep, const_cast<kx::platform::FileStep*>(stopAt), fallback};
}

// Whether the file system of `directory` makes files without a name.
inline bool makesUnnamedFiles(const std::string& directory) {
    const kx::platform::FileHandle probe = kx::platform::createUnnamedFile(directory, true);
    kx::platform::closeFile(probe);
    return probe != kx::platform::kNoFile;
}

} // namespace kxtest
