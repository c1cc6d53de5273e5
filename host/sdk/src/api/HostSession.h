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

// The session's scene and interpreter for an API call; the call must come
// from the thread that loaded the plug-in (`call` names it in the error).
inline Scene& currentScene(const char* call = __builtin_FUNCTION()) {
    checkHostThread(call);
    return HostSession::current().scene;
}
inline Vel& currentVel(const char* call = __builtin_FUNCTION()) {
    checkHostThread(call);
    return HostSession::current().vel;
}

// Adds a sampleShadingNetwork call of `samples` samples to the render record.
void recordSamplerBatch(int samples);

} // namespace vexahost
