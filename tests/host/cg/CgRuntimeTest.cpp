// The recording shading-language runtime: compiles with their exact
// arguments, the parameters each variant declares after preprocessing,
// the values set, handle lifetimes and compile failures.
#include "cghost/CgRecord.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// A fragment program whose uniforms hang on its options.
const char* kSource = R"(
#define HAS_SCALE defined(USE_SCALE)
struct Out { float4 color : COLOR; };
uniform float4 lightDir[N_LIGHTS];   // always there
#ifdef USE_SCALE
uniform float3 scale;
uniform float3 bias;
#endif
#if defined(UVSET_0) && N_LIGHTS > 1
uniform sampler2D map0 : TEXUNIT0;
#elif N_LIGHTS == 1
uniform float oneLight;
#else
uniform float neverSeen;
#endif
/* uniform float commented; */
Out main(float2 uv0 : TEXCOORD0,
#ifndef NO_NORMAL
         float3 normal : TEXCOORD1,
#endif
         uniform float4x4 modelView)
{
    Out o;
    o.color = float4(uv0, 0, 1);
    return o;
}
)";

// Gives each test empty records and a context of its own. A test may leave its programs
// undestroyed: TearDown destroys the context and then expects no live context, program or
// parameter, so a handle that outlives its context fails the test that made it.
class CgRuntimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        cghost::clearRecords();
        context = cgCreateContext();
    }
    void TearDown() override {
        cgDestroyContext(context);
        cghost::LiveCounts live = cghost::liveCounts();
        EXPECT_EQ(live.contexts, 0);
        EXPECT_EQ(live.programs, 0);
        EXPECT_EQ(live.parameters, 0);
    }
    // Takes the arguments by value because it appends the null pointer that ends the list
    // cgCreateProgram reads. The pointers themselves are not copied, so they must stay valid for
    // the call; the tests pass string literals. Returns null when the compile fails, with the
    // reason left in cgGetError.
    CGprogram compile(std::vector<const char*> args, CGprofile profile = CG_PROFILE_ARBFP1) {
        args.push_back(nullptr);
        return cgCreateProgram(context, CG_SOURCE, kSource, profile, "main", args.data());
    }
    // Sorted, so expected lists are written in alphabetical order and the order of declaration
    // plays no part in the comparison.
    static std::vector<std::string> names(CGprogram program) {
        std::vector<std::string> out;
        for (const auto& d : cghost::declared(program)) out.push_back(d.name);
        std::sort(out.begin(), out.end());
        return out;
    }
    CGcontext context = nullptr;
};

TEST_F(CgRuntimeTest, RecordsEachCompileWithItsExactArguments) {
    CGprogram program = compile({"-DN_LIGHTS=2", "-DUSE_SCALE", "-O3"});
    ASSERT_NE(program, nullptr);
    EXPECT_TRUE(cgIsProgram(program));
    ASSERT_EQ(cghost::compiles().size(), 1u);
    const cghost::Compile& c = cghost::compiles().back();
    EXPECT_EQ(c.source, kSource);
    EXPECT_EQ(c.entry, "main");
    EXPECT_EQ(c.profile, CG_PROFILE_ARBFP1);
    // Only the three options are expected here: the closing null that compile() adds ends the list
    // and is not recorded as an argument.
    EXPECT_EQ(c.args, (std::vector<std::string>{"-DN_LIGHTS=2", "-DUSE_SCALE", "-O3"}));
    EXPECT_TRUE(c.succeeded);
    EXPECT_EQ(cgGetError(), CG_NO_ERROR);
}

// The cases take each branch of the source's #if chain. One light without UVSET_0 fails the first
// test and meets the #elif, giving oneLight. Two lights without UVSET_0 fall to the #else, giving
// neverSeen. Three lights with UVSET_0 give map0, and NO_NORMAL also drops normal from main's
// parameters. lightDir, modelView and uv0 stand outside the conditions, so they are in each list.
TEST_F(CgRuntimeTest, VariantsDeclareOnlyTheParametersTheirOptionsKeep) {
    struct Case {
        std::vector<const char*> args;
        std::vector<std::string> names;
    } cases[] = {
        {{"-DN_LIGHTS=1"}, {"lightDir", "modelView", "normal", "oneLight", "uv0"}},
        {{"-DN_LIGHTS=2", "-DUSE_SCALE"}, {"bias", "lightDir", "modelView", "neverSeen", "normal", "scale", "uv0"}},
        {{"-DN_LIGHTS=3", "-DUVSET_0", "-DNO_NORMAL"}, {"lightDir", "map0", "modelView", "uv0"}},
    };
    for (const Case& c : cases) {
        CGprogram program = compile(c.args);
        ASSERT_NE(program, nullptr) << cgGetErrorString(cgGetError());
        EXPECT_EQ(names(program), c.names) << c.args.front();
        // This uniform stands inside a block comment in the source, so a parser that skips
        // comments must not declare it.
        EXPECT_EQ(cgGetNamedParameter(program, "commented"), nullptr);
        cgDestroyProgram(program);
    }
    CGprogram program = compile({"-DN_LIGHTS=2", "-DUVSET_0"});
    for (const auto& d : cghost::declared(program)) {
        if (d.name == "map0") {
            EXPECT_TRUE(d.uniform && d.type == "sampler2D" && d.semantic == "TEXUNIT0");
        } else if (d.name == "uv0") {
            EXPECT_TRUE(!d.uniform && d.semantic == "TEXCOORD0");
        } else if (d.name == "modelView") {
            // modelView sits in main's parameter list beside uv0, but its uniform keyword makes it
            // a uniform, while uv0 is a varying input.
            EXPECT_TRUE(d.uniform);
        }
    }
    EXPECT_EQ(cgGetNamedParameter(program, "scale"), nullptr) << "a feature left out hides its uniforms";
}

TEST_F(CgRuntimeTest, KeepsTheLastValueOfEachParameter) {
    CGprogram program = compile({"-DN_LIGHTS=2", "-DUSE_SCALE"});
    CGparameter scale = cgGetNamedParameter(program, "scale");
    CGparameter lights = cgGetNamedParameter(program, "lightDir");
    CGparameter modelView = cgGetNamedParameter(program, "modelView");
    CGparameter uv = cgGetNamedParameter(program, "uv0");
    ASSERT_TRUE(cgIsParameter(scale) && cgIsParameter(lights) && cgIsParameter(modelView) && cgIsParameter(uv));
    cgGLSetParameter3f(scale, 1, 2, 3);
    // Replaces the first three values rather than adding to them; only the count of sets remembers
    // both calls.
    cgGLSetParameter3f(scale, 4, 5, 6);
    const float dirs[8] = {0, 0, 1, 0, 1, 0, 0, 0};
    // Two elements of four floats starting at element 0, so all eight values of dirs are recorded.
    cgGLSetParameterArray4f(lights, 0, 2, dirs);
    cgGLSetStateMatrixParameter(modelView, CG_GL_MODELVIEW_PROJECTION_MATRIX, CG_GL_MATRIX_IDENTITY);
    double rows[16] = {};
    rows[0] = rows[5] = rows[10] = rows[15] = 2;
    // Set after the state matrix on the same parameter: the record must keep both, so stateMatrix
    // and hasMatrix are expected together. Indices 0, 5, 10 and 15 are the diagonal of a 4x4
    // matrix, which is why rows[10] reads back as 2.
    cgGLSetMatrixParameterdr(modelView, rows);
    float uvs[4] = {};
    cgGLEnableClientState(uv);
    cgGLSetParameterPointer(uv, 2, GL_FLOAT, 0, uvs);

    EXPECT_EQ(cghost::value(scale)->floats, (std::vector<float>{4, 5, 6}));
    EXPECT_EQ(cghost::value(scale)->sets, 2);
    const cghost::Value* l = cghost::value(program, "lightDir");
    EXPECT_EQ(l->arrayCount, 2);
    EXPECT_EQ(l->floats, std::vector<float>(dirs, dirs + 8));
    const cghost::Value* m = cghost::value(modelView);
    EXPECT_TRUE(m->stateMatrix && m->hasMatrix);
    EXPECT_EQ(m->matrix, CG_GL_MODELVIEW_PROJECTION_MATRIX);
    EXPECT_EQ(m->rows[10], 2);
    const cghost::Value* u = cghost::value(uv);
    EXPECT_TRUE(u->clientState);
    // Compares addresses: the record keeps the caller's pointer, not the array's contents.
    EXPECT_EQ(u->pointer, uvs);
    EXPECT_EQ(u->components, 2);

    // Needs a second program, because map0 is declared only with UVSET_0 and more than one light,
    // and the first variant lacks UVSET_0.
    CGprogram textured = compile({"-DN_LIGHTS=2", "-DUVSET_0"});
    CGparameter map = cgGetNamedParameter(textured, "map0");
    cgGLSetTextureParameter(map, 7);
    cgGLEnableTextureParameter(map);
    EXPECT_EQ(cghost::value(map)->texture, 7u);
    EXPECT_TRUE(cghost::value(map)->textureEnabled);
}

TEST_F(CgRuntimeTest, TracksLoadBindAndProfiles) {
    cgGLSetOptimalOptions(CG_PROFILE_ARBVP1);
    CGprogram vertex = compile({"-DN_LIGHTS=1"}, CG_PROFILE_ARBVP1);
    ASSERT_NE(vertex, nullptr);
    cgGLBindProgram(vertex);
    // Binding before loading must report an error. Reading it here also clears it, so it does not
    // linger into later checks.
    EXPECT_EQ(cgGetError(), CG_PROGRAM_NOT_LOADED_ERROR);
    cgGLLoadProgram(vertex);
    cgGLBindProgram(vertex);
    EXPECT_TRUE(cghost::loaded(vertex));
    EXPECT_EQ(cghost::boundProgram(CG_PROFILE_ARBVP1), vertex);
    cgGLEnableProfile(CG_PROFILE_ARBVP1);
    EXPECT_TRUE(cghost::profileEnabled(CG_PROFILE_ARBVP1));
    EXPECT_FALSE(cghost::profileEnabled(CG_PROFILE_ARBFP1));
    cgGLDisableProfile(CG_PROFILE_ARBVP1);
    EXPECT_FALSE(cghost::profileEnabled(CG_PROFILE_ARBVP1));
    cgDestroyProgram(vertex);
    // Destroying a bound program must also unbind it, or the profile would go on naming a dead
    // handle.
    EXPECT_EQ(cghost::boundProgram(CG_PROFILE_ARBVP1), nullptr);
}

// Runs four compiles in order: an injected failure, a success, a failure for the missing N_LIGHTS,
// and a success under the vertex profile. The final count of 4 and the failed first entry show
// that failed compiles are recorded as well.
TEST_F(CgRuntimeTest, CompilesFailOnlyWhenInjectedOrWithoutTheLightCount) {
    cghost::failNextCompile("(12) : error C1008: undefined variable \"foo\"");
    EXPECT_EQ(compile({"-DN_LIGHTS=1"}), nullptr);
    ASSERT_EQ(cgGetError(), CG_COMPILER_ERROR);
    // The message is asked for by code, after cgGetError has already cleared the error, so the
    // text has to outlast the clearing.
    EXPECT_STREQ(cgGetErrorString(CG_COMPILER_ERROR), "(12) : error C1008: undefined variable \"foo\"");
    EXPECT_EQ(cgGetError(), CG_NO_ERROR) << "reading the error clears it";
    EXPECT_NE(compile({"-DN_LIGHTS=1"}), nullptr) << "an injection fails one compile";

    EXPECT_EQ(compile({"-DUSE_SCALE"}), nullptr);
    EXPECT_EQ(cgGetError(), CG_COMPILER_ERROR);
    EXPECT_NE(std::string(cgGetErrorString(CG_COMPILER_ERROR)).find("N_LIGHTS"), std::string::npos);
    EXPECT_NE(compile({"-DUSE_SCALE"}, CG_PROFILE_ARBVP1), nullptr) << "vertex programs need no light count";
    EXPECT_FALSE(cghost::compiles()[0].succeeded);
    EXPECT_EQ(cghost::compiles().size(), 4u);
}

TEST_F(CgRuntimeTest, StaleAndForeignHandlesAreRefused) {
    CGprogram program = compile({"-DN_LIGHTS=1"});
    CGparameter p = cgGetNamedParameter(program, "oneLight");
    cgDestroyProgram(program);
    // The handles are used on purpose after their program is gone. The runtime has to recognise
    // them as stale by its own bookkeeping, without reading through them, and parameters must die
    // with the program that owns them.
    EXPECT_FALSE(cgIsProgram(program));
    EXPECT_FALSE(cgIsParameter(p));
    cgGLSetParameter1f(p, 1);
    EXPECT_EQ(cgGetError(), CG_INVALID_PARAM_HANDLE_ERROR);
    EXPECT_EQ(cghost::value(p), nullptr);
    cgDestroyProgram(program);
    EXPECT_EQ(cgGetError(), CG_INVALID_PROGRAM_HANDLE_ERROR);
    EXPECT_EQ(cgCreateProgram(nullptr, CG_SOURCE, kSource, CG_PROFILE_ARBFP1, "main", nullptr), nullptr);
    EXPECT_EQ(cgGetError(), CG_INVALID_CONTEXT_HANDLE_ERROR);
    // A second context's programs go with it.
    CGcontext other = cgCreateContext();
    const char* args[] = {"-DN_LIGHTS=1", nullptr};
    ASSERT_NE(cgCreateProgram(other, CG_SOURCE, kSource, CG_PROFILE_ARBFP1, "main", args), nullptr);
    cgDestroyContext(other);
    EXPECT_FALSE(cgIsContext(other));
    // The first program was destroyed above and the second went with its context, so none is left
    // even though the fixture's own context is still alive.
    EXPECT_EQ(cghost::liveCounts().programs, 0);
}

} // namespace
