/*
 * Builds the host session on first use and hands it out.
 */
#include "api/HostSession.h"

namespace vexahost {

HostSession& HostSession::current() {
    static HostSession session;
    return session;
}

} // namespace vexahost
