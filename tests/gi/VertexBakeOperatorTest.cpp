#include "gi/VertexBakeOperator.h"

#include "GITestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

class RecordingEvents final : public kx::GatherEventHandler::EventCallback {
public:
    void onEvent(int kind) override { kinds.push_back(kind); }
    std::vector<int> kinds;
};

class CountingGather final : public kx::GatherEventHandler::GatherCallback {
public:
    void gather(kx::ShaderContext&, kx::Vec3<float>* out) override {
        ++calls;
        answered += out ? 1 : 0;
    }
    int calls = 0;
    int answered = 0;
};

class VertexBakeOperators : public gitest::GIFixture {
protected:
    VertexBakeOperators() {
        for (int kind = 0; kind < kx::GatherEventHandler::kEventKindCount; ++kind)
            EXPECT_TRUE(events.addEventCallback(&recorder, kind));
        events.addGatherCallback(&gatherer);
        (void)makeHandler();
    }
    RecordingEvents recorder;
    CountingGather gatherer;
};

// The shade operator brackets a bake with the frame events and shades;
// the gather operator brackets it with the prepass events and only gathers.
// Both end each round with event 3, and the shade operator opens the
// prepass window inside the frame events, so the caches hold a round's new
// samples back until then.
TEST_F(VertexBakeOperators, EventsAndWorkPerPoint) {
    kx::VertexBakeShadeOperator shade(&events);
    kx::VertexBakeGatherOperator gather(&events);
    const struct {
        kx::VertexBakeOperator* op;
        std::vector<int> kinds;
        int gathers;
        bool shades;
    } cases[] = {{&shade, {5, 2, 3, 4, 6}, 0, true}, {&gather, {2, 3, 4}, 1, false}};
    for (const auto& c : cases) {
        recorder.kinds.clear();
        gatherer.calls = gatherer.answered = 0;
        kx::Color out(-1, -1, -1, -1);
        c.op->begin();
        c.op->operate(*context, &out, nullptr);
        c.op->endRound();
        c.op->end();
        EXPECT_EQ(recorder.kinds, c.kinds);
        EXPECT_EQ(gatherer.calls, c.gathers);
        EXPECT_EQ(gatherer.answered, 0) << "no answer is asked of the callbacks";
        if (c.shades) {
            EXPECT_EQ(out.r, surface.shaded.r);
            EXPECT_EQ(out.b, surface.shaded.b);
        } else {
            EXPECT_EQ(out.r, -1.0f) << "the gather operator writes no colour";
        }
    }
}

} // namespace
