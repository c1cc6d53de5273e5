// A plug-in whose one node type is a hardware shader on kxrHwShaderNode with
// the bake visualiser's programs and three define switches, for the tests
// of the shader node in the host's draw loop.
#include "HwShaderTestPlugin.h"

#include "hwshading/BakeVisualizerPrograms.h"
#include "hwshading/HwShaderNode.h"
#include "hwshading/HwTextureCache.h"

#include "vexa/VAttributes.h"
#include "vexa/VDag.h"
#include "vexa/VPlugin.h"
#include "vexa/VView.h"

#include <GL/gl.h>

#include <cstddef>
#include <cstdint>
#include <tuple>

extern "C" {
// A namespace-scope const has internal linkage in C++, so this extern declaration has to come
// first. Without it the definition below would not be exported.
__attribute__((visibility("default"))) extern const char VApiVersion[];
const char VApiVersion[] = VEXA_API_VERSION;
}

namespace {

// One object serves every node instance: tests write the settings through the exported pointer,
// and the draw methods read them and write back what they saw.
hwshadertest::State g_state;

// Both draw entry points note the arrays they are given, swap the primitive if the state asks for
// it, call the base class and append its status. The UV-set step and the vertex-light methods feed
// the other settings in as the base class asks for them.
class TestHwShader : public kx::kxrHwShaderNode {
public:
    static void* creator() { return new TestHwShader; }
    static VStatus initialize();

    // The base class sets itself up first. The defines take the static attribute objects by name,
    // so initialize must have filled them before a node is constructed.
    void postConstructor() override {
        kxrHwShaderNode::postConstructor();
        setVertexProgramSource(kx::bakeVisualizerVertexProgram);
        setFragmentProgramSource(kx::bakeVisualizerFragmentProgram);
        addDefine("SPECULAR", aSpecular);
        addDefine("ALPHA", aAlpha);
        addDefine("NORMAL", aNormal);
        addVertexMatrix("ufModelViewMatrix", kModelView);
        addVertexMatrix("ufModelViewProjMatrix", kModelViewProjection);
        addFragmentMatrix("ufWorldModelMatrix", kObjectToWorld);
        addFragmentMatrix("ufModelViewMatrix", 7); // no such kind: nothing set
    }

    // Failures of the light set-up are not reported; the returned and recorded status is that of
    // the base class alone.
    VStatus geometry(const VDrawRequest& request, V3dView& view, int primitive, unsigned writable, int indexCount,
                     const unsigned* indexArray, int vertexCount, const int* vertexIds, const float* vertexArray,
                     int normalCount, const float** normalArrays, int colorCount, const float** colorArrays,
                     int texCoordCount, const float** texCoordArrays) override {
        // beginGL runs only if replacement was asked for. If it fails, the lights stay as they
        // were and the draw still goes ahead.
        if (g_state.replaceLights && view.beginGL()) {
            // GL transforms a light position by the model-view matrix current at the glLightfv
            // call. With the identity loaded, the positions are taken as eye space; this expects
            // the model-view stack to be the selected one.
            glPushMatrix();
            glLoadIdentity();
            // GL guarantees at least eight lights. Turning them all off first keeps lights of the
            // host or of an earlier draw out of the result, so GlLight::index should stay within 0
            // to 7.
            for (int i = 0; i < 8; ++i) glDisable(GLenum(GL_LIGHT0 + i));
            for (const hwshadertest::GlLight& l : g_state.lights) {
                glLightfv(GLenum(GL_LIGHT0 + l.index), GL_POSITION, l.position.data());
                glLightfv(GLenum(GL_LIGHT0 + l.index), GL_DIFFUSE, l.diffuse.data());
                glEnable(GLenum(GL_LIGHT0 + l.index));
            }
            // Popping brings back only the matrix. The lights stay set, and the base class draws
            // with them below.
            glPopMatrix();
            (void)view.endGL();
        }
        // Noted before the base class runs, so the arrays are known even when the draw fails.
        seen(vertexArray, normalCount, normalArrays, texCoordCount, texCoordArrays);
        const VStatus s = kxrHwShaderNode::geometry(
            request, view, g_state.primitive ? g_state.primitive : primitive, writable, indexCount, indexArray,
            vertexCount, vertexIds, vertexArray, normalCount, normalArrays, colorCount, colorArrays, texCoordCount,
            texCoordArrays);
        g_state.geometryStatus.push_back(bool(s));
        return s;
    }
    // Takes a path instead of a request and view, and leaves the lights alone even when
    // replaceLights is set. Its status goes into the same list as that of geometry, in call order.
    VStatus glGeometry(const VDagPath& path, int primitive, unsigned writeMask, int indexCount,
                       const unsigned* indexArray, int vertexCount, const int* vertexIds, const float* vertexArray,
                       int normalCount, const float** normalArrays, int colorCount, const float** colorArrays,
                       int texCoordCount, const float** texCoordArrays) override {
        seen(vertexArray, normalCount, normalArrays, texCoordCount, texCoordArrays);
        const VStatus s = kxrHwShaderNode::glGeometry(
            path, g_state.primitive ? g_state.primitive : primitive, writeMask, indexCount, indexArray, vertexCount,
            vertexIds, vertexArray, normalCount, normalArrays, colorCount, colorArrays, texCoordCount,
            texCoordArrays);
        g_state.geometryStatus.push_back(bool(s));
        return s;
    }

    bool hasVertexLight() override { return !g_state.vertexLight.empty(); }
    // Twelve floats serve four vertices; a fifth vertex makes the array too short and yields null,
    // although hasVertexLight still says true. The vertex ids are ignored, so values go by draw
    // order. The pointer leads into the state's own vector, which must not be resized while a draw
    // uses it.
    const float* vertexLightArray(const VDagPath&, int vertexCount, const int*) override {
        return g_state.vertexLight.size() >= size_t(3 * vertexCount) ? g_state.vertexLight.data() : nullptr;
    }

    static VObject aSpecular, aAlpha, aNormal;

protected:
    // Runs with the record of the path being drawn, whose id doubles as the owner id in the
    // texture cache.
    void updateUVSets(ProgramRecord& record, const VDagPath& path) override {
        g_state.recordIds[path.fullPathName().str()] = record.id;
        if (!g_state.texture.empty()) {
            unsigned texture = 0;
            // The outputs and the result are dropped: what counts is the cache entry held for this
            // record, and a file that can't be loaded doesn't stop the draw.
            kx::kxrHwTextureCache::Float4 scale{}, bias{};
            (void)kx::kxrHwTextureCache::instance().acquireTexture(uint32_t(record.id), "ufColor", g_state.texture,
                                                                   "", "", "", "", texture, scale, bias);
        }
        // Comparing first matters: clearing the flag at each draw would discard an up-to-date
        // fragment program even when no setting had changed.
        if (record.uvSlot != g_state.uvSlot || uvSetArguments != g_state.uvSetArguments) {
            record.uvSlot = g_state.uvSlot;
            uvSetArguments = g_state.uvSetArguments;
            record.fragmentUpToDate = false;
        }
    }

private:
    // Keeps the pointers, not the floats behind them, so tests can compare addresses but may read
    // the data only while the caller's arrays live. Each draw replaces the previous lists.
    static void seen(const float* vertexArray, int normalCount, const float** normalArrays, int texCoordCount,
                     const float** texCoordArrays) {
        g_state.vertexArray = vertexArray;
        g_state.normalArrays.assign(normalArrays, normalArrays + normalCount);
        g_state.texCoordArrays.assign(texCoordArrays, texCoordArrays + texCoordCount);
    }
};

VObject TestHwShader::aSpecular, TestHwShader::aAlpha, TestHwShader::aNormal;

// Stops at the first attribute that can't be created or added and returns that status.
VStatus TestHwShader::initialize() {
    VFnNumericAttribute num;
    VStatus s;
    // Only the first element names std::tuple; the list's element type is deduced from it, and the
    // braced ones convert to it.
    for (auto [attribute, longName, shortName] :
         {std::tuple{&aSpecular, "useSpecular", "usp"}, {&aAlpha, "useAlpha", "ual"}, {&aNormal, "useNormal", "uno"}}) {
        *attribute = num.create(longName, shortName, VFnNumericData::kBoolean, 0, &s);
        if (!s) return s;
        if (!(s = addAttribute(*attribute))) return s;
    }
    return VStatus::kSuccess;
}

// Registration and deregistration must use the same id, so both take it from here.
const VTypeId kShaderId(0x7f021);

} // namespace

#if defined(__clang__)
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif

extern "C" __attribute__((visibility("default"))) hwshadertest::State* hwShaderTestState() { return &g_state; }

// The plug-in's texture cache entries, after a purge in the active view's
// context when `purge` is set and the view's beginGL succeeds.
extern "C" __attribute__((visibility("default"))) size_t hwShaderTestTextureEntries(bool purge) {
    // Without an active view, or if beginGL fails, the purge is skipped and the count is returned
    // as it stands.
    kx::kxrHwTextureCache& cache = kx::kxrHwTextureCache::instance();
    VStatus status;
    V3dView view = V3dView::active3dView(&status);
    if (purge && status && view.beginGL()) {
        cache.purgeUnused();
        (void)view.endGL();
    }
    return cache.entryCount();
}

extern "C" __attribute__((visibility("default"))) VStatus initializePlugin(VObject object) {
    VFnPlugin plugin(object, "Nimbal tests", "1.0", "Any");
    VString classification("shader/surface");
    return plugin.registerNode("testHwShader", kShaderId, TestHwShader::creator, TestHwShader::initialize,
                               VPxNode::kHwShaderNode, &classification);
}

// The texture cache and the Cg context belong to no single node, so they are released here, before
// the node type goes.
extern "C" __attribute__((visibility("default"))) VStatus uninitializePlugin(VObject object) {
    kx::kxrHwTextureCache::destroyInstance();
    kx::kxrHwShaderNode::releaseCgContext();
    VFnPlugin plugin(object);
    return plugin.deregisterNode(kShaderId);
}
