#include "model/SessionState.h"

#include <cstdio>

namespace vexahost {

void SessionState::message(HostMessage::Kind kind, const std::string& text) {
    messages.push_back(HostMessage{kind, text});
    if (!echo) return;
    switch (kind) {
    case HostMessage::kError: std::fprintf(stderr, "// Error: %s\n", text.c_str()); break;
    case HostMessage::kWarning: std::fprintf(stderr, "// Warning: %s\n", text.c_str()); break;
    case HostMessage::kInfo: std::fprintf(stdout, "%s\n", text.c_str()); break;
    case HostMessage::kResult: std::fprintf(stdout, "// Result: %s\n", text.c_str()); break;
    }
    std::fflush(stdout);
    std::fflush(stderr);
}

bool SessionState::injectFailure(const std::string& call) {
    int n = ++m_calls[call];
    auto it = m_failAt.find(call);
    if (it == m_failAt.end() || it->second != n) return false;
    m_failAt.erase(it);
    return true;
}

} // namespace vexahost
