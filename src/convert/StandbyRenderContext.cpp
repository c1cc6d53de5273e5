#include "convert/StandbyRenderContext.h"

#include "raytrace/RenderContext.h"

#include <pthread.h>

#include <memory>
#include <mutex>
#include <vector>

namespace kx {

namespace {

// Every stand-by context made so far, and those whose thread has ended,
// which the next new thread takes over: render threads come and go with
// every render, and their number stays bounded by the most that ran at once.
class StandbyContexts {
public:
    constexpr StandbyContexts() = default;
    StandbyContexts(const StandbyContexts&) = delete;
    StandbyContexts& operator=(const StandbyContexts&) = delete;
    // At unload: no thread end may call back into the library after this.
    ~StandbyContexts() {
        if (keyMade) pthread_key_delete(threadEnd);
    }

    RenderContext& acquire() {
        const std::lock_guard<std::mutex> hold(lock);
        if (!keyMade) keyMade = pthread_key_create(&threadEnd, &StandbyContexts::threadEnded) == 0;
        RenderContext* context = nullptr;
        if (!idle.empty()) {
            context = idle.back();
            idle.pop_back();
        } else {
            contexts.push_back(std::make_unique<RenderContext>(RenderContext::Options{.noCaches = true}));
            context = contexts.back().get();
        }
        // Without the key a thread keeps its context to the end: nothing is
        // shared, only not reused.
        if (keyMade) (void)pthread_setspecific(threadEnd, context);
        return *context;
    }

private:
    static void threadEnded(void* context);

    std::mutex lock;
    std::vector<std::unique_ptr<RenderContext>> contexts;
    std::vector<RenderContext*> idle;
    pthread_key_t threadEnd{};
    bool keyMade = false;
};

// Constant-initialised: it exists before any code of the library runs and
// depends on no other global; its destructor frees every context when the
// library unloads.
constinit StandbyContexts g_standbyContexts;

// The calling thread's context; trivially destructible, so a thread's end
// needs nothing of the library but the key's call below.
constinit thread_local RenderContext* t_standbyContext = nullptr;

void StandbyContexts::threadEnded(void* context) {
    const std::lock_guard<std::mutex> hold(g_standbyContexts.lock);
    g_standbyContexts.idle.push_back(static_cast<RenderContext*>(context));
}

} // namespace

RenderContext& standbyRenderContext() {
    if (!t_standbyContext) t_standbyContext = &g_standbyContexts.acquire();
    return *t_standbyContext;
}

} // namespace kx
