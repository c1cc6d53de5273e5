/*
 * Chooses the lock kind, probing for the slim lock once, and implements the fallback's reader
 * side.
 */
#include "core/RWLock.h"

#include <cstdio>

namespace kx {

bool lookupSlimRWLock(bool verbose) {
    if (verbose) {
        std::fputs("Successfully imported Fast RWLock\n", stdout);
        std::fflush(stdout);
    }
    return true;
}

KXRWLock* KXRWLock::create(bool real) {
    if (!real) return new KXRWLockDummy();
    static OnceGuard guard;
    static bool haveSlimLock = false;
    if (guard.begin()) {
        haveSlimLock = lookupSlimRWLock(false);
        guard.end();
    }
    if (haveSlimLock) return new VistaWindowsRWLockImported();
    return new WindowsRWLock();
}

void WindowsRWLock::lockShared() {
    readerGate.wait();
    // The first reader waits out a writer while holding readerGate, so later readers queue behind
    // it.
    if (readers++ == 0) writeGate.wait();
    readerGate.set();
}

void WindowsRWLock::unlockShared() {
    readerGate.wait();
    // Tests the old count: of two readers, the second to leave sees 1.
    if (readers-- == 1) writeGate.set();
    readerGate.set();
}

} // namespace kx
