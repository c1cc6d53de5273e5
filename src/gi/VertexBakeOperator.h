// What a vertex or point-cloud bake command does at each of its sample
// points: shade the point, or let the GI caches' gather callbacks make or
// look up their samples there.
#pragma once

#include "core/Color.h"

namespace kx {

class GatherEventHandler;
class ShaderContext;

// Called by a bake command: `begin` once before its threads start, `operate`
// from every bake thread once per sample point with a context set up at
// the point, `endRound` by one thread while the others wait, after each
// round of points, `end` once after the threads were joined.
// Implementations hold no mutable state.
class VertexBakeOperator {
public:
    virtual ~VertexBakeOperator() = default;
    virtual void begin() {}
    virtual void endRound() {}
    virtual void end() {}
    // `out` receives the point's colour (may be null where none is wanted);
    // `extra` is handed through to the render pass.
    virtual void operate(ShaderContext& context, Color* out, void* extra) = 0;
};

// Shades each point as a camera ray would: through the render pass when it
// evaluates hits itself, else through the hit material's surface shader.
// Fires gather events 5 and 6 around the bake and, inside them, 2 and 4 with
// 3 after each round: the caches then keep a round's new samples back and
// add them in position order, as in a frame prepass, so no point's answer
// depends on which thread shaded what first. `events` is not owned.
class VertexBakeShadeOperator : public VertexBakeOperator {
public:
    explicit VertexBakeShadeOperator(GatherEventHandler* events) : events(events) {}
    void begin() override;
    void endRound() override;
    void end() override;
    void operate(ShaderContext& context, Color* out, void* extra) override;

protected:
    GatherEventHandler* events;
};

// Runs every gather callback at each point (no answer is asked), between
// gather events 2 and 4 with 3 after each round: the prepass of the caches
// over bake points.
class VertexBakeGatherOperator final : public VertexBakeShadeOperator {
public:
    using VertexBakeShadeOperator::VertexBakeShadeOperator;
    void begin() override;
    void end() override;
    void operate(ShaderContext& context, Color* out, void* extra) override;
};

} // namespace kx
