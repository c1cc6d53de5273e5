// The registry through which global-illumination integrators and shading
// nodes hear about the moments of a run and contribute to gathers, without
// the front-ends knowing them.
#pragma once

#include "core/Vec.h"

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace kx {

class ShaderContext;
struct Intersection;

// One handler per run, made and destroyed by the host command. Callbacks
// register on the host's main thread before rendering; events are fired by
// one thread at a time; gather runs on all render threads at once and only
// reads the handler. Callbacks are not owned and must outlive the handler.
class GatherEventHandler {
public:
    // Event kinds, in firing order through a run.
    static constexpr int kJobSetup = 0;       // after the GI handler, before the grid
    static constexpr int kJobTeardown = 1;    // the front-end is destroyed
    static constexpr int kPrepassStart = 2;   // a final-gather prepass starts
    static constexpr int kPrepassPass = 3;    // a pass of the gather pre-renderer ends
    static constexpr int kPrepassEnd = 4;     // the final-gather prepass ends
    static constexpr int kLayerStart = 5;     // rendering of a frame layer starts
    static constexpr int kLayerEnd = 6;       // rendering of a frame layer ends
    static constexpr int kEventKindCount = 7;

    // Told when an event of a kind it registered for is fired.
    class EventCallback {
    public:
        virtual void onEvent(int kind) = 0;

    protected:
        ~EventCallback() = default;
    };

    // Adds its contribution for the context's shading point to `*out` (out
    // null: compute without answering). Called from all render threads at
    // once, so it must be safe for concurrent calls.
    class GatherCallback {
    public:
        virtual void gather(ShaderContext& context, Vec3<float>* out) = 0;

    protected:
        ~GatherCallback() = default;
    };

    GatherEventHandler() = default;
    GatherEventHandler(const GatherEventHandler&) = delete;
    GatherEventHandler& operator=(const GatherEventHandler&) = delete;

    // Registers `callback` for events of `kind` (0 to 6); registering it
    // twice for a kind keeps one entry. False, with an ERROR on channel 6 and
    // nothing registered, for a kind outside 0 to 6.
    [[nodiscard]] bool addEventCallback(EventCallback* callback, int kind);
    // A gather callback asked for every shading point.
    void addGatherCallback(GatherCallback* callback);
    // A gather callback asked only for points whose material's surface
    // shader is named `name` (exactly); replaces one stored under the name.
    // With merging on it joins the global callbacks instead.
    void addObjectGatherCallback(GatherCallback* callback, const std::string& name);

    // Forgets `callback` for events of every kind, and as a global or named
    // gather callback; a callback never registered changes nothing.
    void removeEventCallback(EventCallback* callback);
    void removeGatherCallback(GatherCallback* callback);

    // Calls every callback of `kind` in address order with the kind. False,
    // with an ERROR on channel 6 and nothing called, for a kind outside 0 to
    // 6.
    bool fireEvent(int kind) const;

    // Adds every global callback's contribution to `*out` (never cleared
    // first; out may be null), then that of the callback named after the
    // surface shader of `hit`'s material, if any. `hit` is the hit being
    // shaded (the context's intersection); a null hit, or one without
    // material or surface shader, asks no named callback.
    void gather(ShaderContext& context, const Intersection* hit, Vec3<float>* out) const;

    // Called by an event callback whose work the run was asked for and that
    // failed, such as a cache file it could not write; the host command
    // reads it once the front-end is gone and fails.
    void reportFailure() { failed = true; }
    [[nodiscard]] bool hasFailure() const { return failed; }

    // Set by any gather registration; also set directly by nodes that
    // register elsewhere.
    bool hasGatherCallbacks = false;
    // Named registrations go to the global callbacks; nothing sets it.
    bool mergeNamedCallbacks = false;

    [[nodiscard]] size_t getGatherCallbackCount() const { return gatherCallbacks.size(); }
    [[nodiscard]] size_t getNamedGatherCallbackCount() const { return namedGatherCallbacks.size(); }

private:
    // Asks one callback and adds its answer to `*out`.
    static void addContribution(GatherCallback* callback, ShaderContext& context, Vec3<float>* out);
    [[nodiscard]] static bool isEventKind(int kind, const char* operation);

    std::array<std::set<EventCallback*>, kEventKindCount> eventCallbacks;
    std::set<GatherCallback*> gatherCallbacks;
    std::map<std::string, GatherCallback*> namedGatherCallbacks;
    bool failed = false;
};

} // namespace kx
