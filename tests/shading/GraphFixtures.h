// Small pieces for building shading networks by hand in tests: a concrete
// block, a map-based reference creator, a stand-in link context, message
// capture and nodes that record how they were evaluated.
#pragma once

#include "raytrace/ShaderContext.h"
#include "shading/ReferenceCreator.h"
#include "shading/ShaderBlock.h"
#include "shading/ShaderNode.h"
#include "support/CapturedOutput.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <map>
#include <string>

namespace graphtest {

// A block of the host kind.
class TestBlock : public kx::ShaderBlock {
public:
    using kx::ShaderBlock::ShaderBlock;
    [[nodiscard]] int getTypeCode() const override { return 75; }
};

// Answers the blocks it was given by name, null for any other name.
class MapCreator : public kx::ReferenceCreator {
public:
    kx::ShaderBlock* getBlock(const std::string& blockName) override {
        const auto it = blocks.find(blockName);
        return it == blocks.end() ? nullptr : it->second;
    }
    std::map<std::string, kx::ShaderBlock*> blocks;
};

// The graph passes the link context on without reading it, so an opaque
// stand-in serves.
inline kx::ShaderLinkContext& linkContext() {
    alignas(std::max_align_t) static unsigned char bytes[64] = {};
    return *reinterpret_cast<kx::ShaderLinkContext*>(bytes);
}

using testsupport::captureOutput;
using testsupport::countOf;

// What a recording node saw of the context when it was last evaluated.
struct Seen {
    int calls = 0;
    int evalNesting = -1;
    int secondary = -1;
    const kx::ShaderContext* context = nullptr;
};

// Records the context state each evaluation of a recording node ran in.
class Recorder {
public:
    mutable Seen seen;
    // Runs inside each evaluation, after the state was recorded.
    std::function<void(kx::ShaderContext&)> during;

protected:
    void note(kx::ShaderContext& context) const {
        ++seen.calls;
        seen.evalNesting = context.evalNesting;
        seen.secondary = context.secondary;
        seen.context = &context;
        if (during) during(context);
    }
};

// A colour node whose primary and secondary values differ and which records
// the context state it ran in; `constant` is what isConstant answers.
class RecordingColorNode : public kx::ColorNode, public Recorder {
public:
    RecordingColorNode(const kx::Color& primary, const kx::Color& secondary, bool constant = false)
        : primary(primary), secondaryValue(secondary), constant(constant) {}
    kx::Color calcColor(kx::ShaderContext& context) const override {
        note(context);
        return primary;
    }
    kx::Color calcColorSecondary(kx::ShaderContext& context) const override {
        note(context);
        return secondaryValue;
    }
    bool isConstant() const override { return constant; }

private:
    kx::Color primary;
    kx::Color secondaryValue;
    bool constant;
};

// The same for floats (also answers calcBool and the float bounds).
class RecordingFloatNode : public kx::FloatNode, public Recorder {
public:
    RecordingFloatNode(float primary, float secondary, bool constant = false)
        : primary(primary), secondaryValue(secondary), constant(constant) {}
    float calcFloat(kx::ShaderContext& context) const override {
        note(context);
        return primary;
    }
    float calcFloatSecondary(kx::ShaderContext& context) const override {
        note(context);
        return secondaryValue;
    }
    bool calcBool(kx::ShaderContext& context) const override {
        note(context);
        return primary != 0.0f;
    }
    float minFloat() const override { return primary - 1.0f; }
    float maxFloat() const override { return primary + 1.0f; }
    bool isConstant() const override { return constant; }

private:
    float primary;
    float secondaryValue;
    bool constant;
};

inline void expectColor(const kx::Color& c, float r, float g, float b, float a, const std::string& what = "") {
    EXPECT_FLOAT_EQ(c.r, r) << what;
    EXPECT_FLOAT_EQ(c.g, g) << what;
    EXPECT_FLOAT_EQ(c.b, b) << what;
    EXPECT_FLOAT_EQ(c.a, a) << what;
}

} // namespace graphtest
