// The host session: the one scene of the process, the VEL interpreter that
// runs scripts on it, and the session's records and registrations.
#pragma once

#include "model/Scene.h"
#include "model/SessionState.h"
#include "vel/Vel.h"

namespace vexahost {

class HostSession {
public:
    static HostSession& current();
    SessionState state;
    Scene scene{state};
    Vel vel{scene};
};

inline Scene& currentScene() { return HostSession::current().scene; }
inline Vel& currentVel() { return HostSession::current().vel; }

} // namespace vexahost
