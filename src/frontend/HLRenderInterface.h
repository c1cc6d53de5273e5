// The front-end interface: the fixed protocol through which a host command
// drives one render or bake request, and the base of the image front-ends.
#pragma once

#include <cstdint>
#include <string>

namespace kx {

class FloatArrayPointCloud;
class Frame;
class PointCloud;
class RenderPass;
class RenderPassTable;
class RenderEngine;

// Result of a front-end step that can fail.
using FrontEndStatus = int32_t;
inline constexpr FrontEndStatus kFrontEndDone = 0;
inline constexpr FrontEndStatus kFrontEndStopped = 1; // by the user: the host command still reports success
inline constexpr FrontEndStatus kFrontEndError = 2;

// One front-end serves one request and is driven on the host thread by
// runProtocol (frontend/RenderEngine.h, where the order of the steps is
// stated). nextPrepass and nextOutput begin a pass, nextTarget a target in
// the run statistics, so the commands that follow are recorded under them.
class HLRenderInterface {
public:
    // Makes sure the global strata table is built.
    HLRenderInterface();
    virtual ~HLRenderInterface() = default;
    HLRenderInterface(const HLRenderInterface&) = delete;
    HLRenderInterface& operator=(const HLRenderInterface&) = delete;

    // Keeps the request's outputs (not owned); an empty request is refused.
    [[nodiscard]] virtual FrontEndStatus setOutputs(RenderPassTable* outputs) = 0;
    // The prepass iteration restarts before the first prepass.
    virtual void resetPrepasses() = 0;
    // Advances to the next GI prepass and restarts the targets; false when
    // none is left.
    [[nodiscard]] virtual bool nextPrepass() = 0;
    // Finalises the current prepass after all its targets ran.
    [[nodiscard]] virtual FrontEndStatus runPrepassFinalize() = 0;
    // Reports the GI setup after the last prepass.
    [[nodiscard]] virtual FrontEndStatus reportGI() = 0;
    // The output iteration restarts.
    virtual void beginOutputs() = 0;
    // The next output pass (not owned), or null when none is left; restarts
    // the targets.
    [[nodiscard]] virtual RenderPass* nextOutput() = 0;
    // Advances to the next target of the current prepass or output and
    // writes its name; false when none is left.
    [[nodiscard]] virtual bool nextTarget(std::string& name) = 0;
    [[nodiscard]] virtual int prepassCount() = 0;
    [[nodiscard]] virtual int outputCount() = 0;
    // Targets per prepass or output.
    [[nodiscard]] virtual int targetCount() = 0;
    // The engine that runs the request.
    [[nodiscard]] virtual RenderEngine& getEngine() = 0;
};

// The front-ends whose results are frame layers: the camera render and the
// texture bake.
class HLImageRender : public HLRenderInterface {
public:
    // Renders the current output for the current target into `frame`.
    [[nodiscard]] virtual FrontEndStatus render(Frame& frame) = 0;
    // Runs the current prepass for the current target on `frame`.
    [[nodiscard]] virtual FrontEndStatus runPrepass(Frame& frame) = 0;
};

// The vertex-bake front-ends: results are rows of floats per host vertex.
class HLVertexRender : public HLRenderInterface {
public:
    // Bakes the current output for the current target into `cloud`, whose
    // array size is the output's float count: one point per host vertex of
    // each target instance.
    [[nodiscard]] virtual FrontEndStatus render(FloatArrayPointCloud& cloud) = 0;
    // Runs the current prepass for the current target.
    [[nodiscard]] virtual FrontEndStatus runPrepass() = 0;
};

// The point-cloud bake front-ends: the points of an input cloud shaded into
// an output cloud.
class HLPointCloudRender : public HLRenderInterface {
public:
    // Bakes the current output for the current target: one output sample
    // per input sample.
    [[nodiscard]] virtual FrontEndStatus render(PointCloud& inputCloud, FloatArrayPointCloud& outputCloud) = 0;
    // Runs the current prepass at the input cloud's points.
    [[nodiscard]] virtual FrontEndStatus runPrepass(PointCloud& inputCloud) = 0;
};

} // namespace kx
