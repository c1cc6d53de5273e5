/*
 * Checks host calls against one recorded thread, through globals the whole process shares, and
 * gives a session its message output and the call counts behind failure injection.
 */
#include "model/SessionState.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace vexahost {

namespace {

std::atomic<bool> g_threadRecorded{false};
std::thread::id g_hostThread;
std::atomic<int> g_foreignCalls{0};

} // namespace

void recordHostThread() {
    g_hostThread = std::this_thread::get_id();
    g_foreignCalls = 0;
    // Set last: g_hostThread is not atomic, and a thread whose acquire load reads true here is
    // sure to see the id written before it.
    g_threadRecorded = true;
}

void clearHostThread() { g_threadRecorded = false; }

int foreignThreadCalls() { return g_foreignCalls; }

void checkHostThread(const char* call) {
    if (!g_threadRecorded.load(std::memory_order_acquire) || std::this_thread::get_id() == g_hostThread) return;
    ++g_foreignCalls;
    // Straight to stderr: the session's records belong to the main thread.
    std::fprintf(stderr, "// Error: host call %s made from a thread other than the one that loaded the plug-in\n",
                 call ? call : "?");
    std::fflush(stderr);
    const char* abortSwitch = std::getenv("VEXA_HOST_THREAD_ABORT");
    if (abortSwitch && std::strcmp(abortSwitch, "1") == 0) std::abort();
}

void SessionState::message(HostMessage::Kind kind, const std::string& text) {
    if (kind == HostMessage::kError) ++errorCount;
    if (keepRecords) messages.push_back(HostMessage{kind, text});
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
    // Counted even with no failure set, because failNthCall adds to this total: after 3 calls, n =
    // 2 stores 5, and the second further call fails.
    int n = ++m_calls[call];
    auto it = m_failAt.find(call);
    if (it == m_failAt.end() || it->second != n) return false;
    // Erased, so that one request fails one call.
    m_failAt.erase(it);
    return true;
}

} // namespace vexahost
