// The base of the plug-in's hardware shaders: host shader nodes drawn in the
// 3D views through a vertex and a fragment program of the shading-language
// runtime. Derived classes give the program texts and register which
// attributes feed which uniforms, the matrices and the define switches; this
// class keeps one compiled pair per drawn shape path, recompiles on define,
// light-count and UV-assignment changes, feeds lights, matrices and vertex
// streams, and draws flat red where the GL has no fragment programs.
#pragma once

#include "vexa/VPxHwShaderNode.h"

#include "Cg/cg.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kx {

// Host drawing thread only; the process-wide state has no lock.
class kxrHwShaderNode : public VPxHwShaderNode {
public:
    struct UniformEntry {
        VObject attribute;
        int tag = 0;
    };
    // Matrix kinds of addVertexMatrix/addFragmentMatrix.
    enum MatrixKind { kModelView = 0, kModelViewProjection = 1, kObjectToWorld = 2 };
    struct DefineEntry {
        VObject attribute;
        bool value = false;
        std::string text; // "-D" + name
    };
    struct ProgramRecord {
        int id = 0; // owner id in the texture cache
        bool fragmentUpToDate = false, vertexUpToDate = false, fragmentFailed = false;
        CGprogram vertexProgram = nullptr, fragmentProgram = nullptr;
        std::array<int, 3> uvSlot{0, 0, 0}; // UV-set positions feeding streams 0..2
        int lightCount = 1;
        std::map<std::string, uint8_t> uvSetByInput;
    };
    static constexpr int kMaxLights = 8;

    kxrHwShaderNode() = default;
    // Releases the programs and texture-cache owners of its records.
    ~kxrHwShaderNode() override;

    // Not safe for parallel evaluation; derived classes call it first.
    void postConstructor() override;

    VStatus bind(const VDrawRequest& request, V3dView& view) override;
    VStatus unbind(const VDrawRequest& request, V3dView& view) override;
    // Draws with the view's GL lights; failure for primitives other than
    // triangles and triangle strips.
    VStatus geometry(const VDrawRequest& request, V3dView& view, int primitive, unsigned writable, int indexCount,
                     const unsigned* indexArray, int vertexCount, const int* vertexIds, const float* vertexArray,
                     int normalCount, const float** normalArrays, int colorCount, const float** colorArrays,
                     int texCoordCount, const float** texCoordArrays) override;
    VStatus glBind(const VDagPath& shapePath) override;
    VStatus glUnbind(const VDagPath& shapePath) override;
    // Draws with one fixed white light, in the caller's GL context.
    VStatus glGeometry(const VDagPath& shapePath, int primitive, unsigned writeMask, int indexCount,
                       const unsigned* indexArray, int vertexCount, const int* vertexIds, const float* vertexArray,
                       int normalCount, const float** normalArrays, int colorCount, const float** colorArrays,
                       int texCoordCount, const float** texCoordArrays) override;

    bool supportsBatching() const override { return false; }
    int normalsPerVertex() override { return 3; }
    int colorsPerVertex() override { return 0; }
    int getColorSetNames(VStringArray&) override { return 0; }
    int texCoordsPerVertex() override { return 16; }
    int getTexCoordSetNames(VStringArray&) override { return 0; }
    bool hasTransparency() override { return true; }
    bool provideVertexIDs() override { return false; }
    // A per-vertex light stream: three floats per draw vertex, or null.
    virtual bool hasVertexLight() { return false; }
    virtual const float* vertexLightArray(const VDagPath& shapePath, int vertexCount, const int* vertexIds);

    // Destroys the context all programs share, if it exists (at unload).
    static void releaseCgContext();

protected:
    // Registration, from a derived postConstructor. Insert or replace.
    void setVertexProgramSource(const std::string& text) { vertexSource = text; }
    void setFragmentProgramSource(const std::string& text) { fragmentSource = text; }
    void addVertexUniform(const std::string& name, const VObject& attribute, int tag);
    void addFragmentUniform(const std::string& name, const VObject& attribute, int tag);
    void addVertexMatrix(const std::string& name, int kind) { vertexMatrices[name] = kind; }
    void addFragmentMatrix(const std::string& name, int kind) { fragmentMatrices[name] = kind; }
    void addDefine(const std::string& name, const VObject& attribute);

    // The per-draw texture-input steps (HwShaderTextureInputs.cpp). Where
    // the host reports changed texture coordinates, the UV-set assignment:
    // each scalar or colour fragment uniform, in name order, reads stream
    // 0, 1 or 2 by the UV set its file texture's chooser links from the
    // shape (a fourth set reads stream 0); uvSetArguments gets one
    // "-D<name>UVSet=k" each, and a changed set clears fragmentUpToDate.
    // Then, after binding, every attribute uniform from its attribute or
    // the file texture upstream (through per-object switches), with its
    // Scale/Bias pair, Sampler, UVRange and channel Filter; unconnected
    // inputs get the all-zero default texture.
    virtual void updateUVSets(ProgramRecord& record, const VDagPath& shapePath);
    virtual void setAttributeUniforms(ProgramRecord& record, const VDagPath& shapePath);

    void setupGL();
    [[nodiscard]] bool createVertexProgram(ProgramRecord& record);
    [[nodiscard]] bool createFragmentProgram(ProgramRecord& record, int lightCount);
    [[nodiscard]] bool bindPrograms(ProgramRecord& record);
    // Up to kMaxLights lights of 4 floats each; returns how many.
    int gatherLights(bool useLights, float positions[][4], float colors[][4]);
    void setLightUniforms(ProgramRecord& record, int count, const float positions[][4], const float colors[][4]);
    void setMatrixUniforms(ProgramRecord& record, const VDagPath& shapePath);
    // The arrays' counts bound the UV slots: a slot past them reads array 0.
    void setVertexStreams(ProgramRecord& record, const VDagPath& shapePath, int vertexCount, const int* vertexIds,
                          const float* vertexArray, int normalCount, const float** normalArrays, int texCoordCount,
                          const float** texCoordArrays);
    void drawUnshaded(int primitive, int indexCount, const unsigned* indexArray, const float* vertexArray);
    void releaseGLResources();

    ProgramRecord& recordFor(const VDagPath& shapePath);

    std::map<std::string, UniformEntry> vertexUniforms, fragmentUniforms;
    std::map<std::string, int> vertexMatrices, fragmentMatrices;
    std::map<std::string, DefineEntry> defines;
    std::map<std::string, ProgramRecord> records;
    std::vector<std::string> uvSetArguments;
    bool initialised = false;
    int lightLimit = 1;
    std::string fragmentSource, vertexSource;
    CGprofile vertexProfile = CG_PROFILE_UNKNOWN, fragmentProfile = CG_PROFILE_UNKNOWN;

private:
    // The draw both geometry calls share, in the current GL context: the
    // view's lights (`viewLights`, when `useViewLights`) or the fixed one.
    void draw(const VDagPath& shapePath, bool viewLights, bool useViewLights, int primitive, int indexCount,
              const unsigned* indexArray, int vertexCount, const int* vertexIds, const float* vertexArray,
              int normalCount, const float** normalArrays, int texCoordCount, const float** texCoordArrays);
};

} // namespace kx
