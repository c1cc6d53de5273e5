/*
 * Draws host geometry through a vertex and a fragment program that are compiled on demand and kept
 * per shape path. Both geometry entry points end in draw, which finds the path's record, refreshes
 * UV sets, compiles what is out of date, binds the pair, sets uniforms and streams, and issues the
 * indexed draw. If no valid pair results, the same triangles go out in plain red. The Cg context
 * and the extension test are shared by all nodes, while define values and compiler arguments
 * belong to one node. setupGL has to run in a current GL context before the first draw.
 */
#include "hwshading/HwShaderNode.h"

#include "hwshading/HwTextureCache.h"

#include "core/Log.h"

#include "vexa/VDag.h"
#include "vexa/VNodes.h"
#include "vexa/VView.h"

#include "Cg/cgGL.h"

#include <GL/gl.h>

#include <algorithm>

namespace kx {

namespace {

// One for all nodes, until the plug-in unloads.
CGcontext cgContext = nullptr;
// The extension test runs once per process, and its answer then holds for every node and view.
bool glTested = false;
bool glSupported = false;
// Counts across all nodes, so records of different nodes never share an owner id in the texture
// cache.
int recordCounter = 0;

// Asks the runtime as well as testing for null, because destroying the context also destroys its
// programs and leaves old handles behind in the records.
bool validProgram(CGprogram program) { return program && cgIsProgram(program); }

// Leaves the handle null in every case, so a second call does nothing and a failed recompile
// cannot leave an old handle behind.
void destroyProgram(CGprogram& program) {
    if (validProgram(program)) cgDestroyProgram(program);
    program = nullptr;
}

// Gives null for a name the program does not have. Callers skip such a name, so a program text may
// omit inputs it does not need.
CGparameter parameter(CGprogram program, const char* name) {
    CGparameter p = cgGetNamedParameter(program, name);
    return p && cgIsParameter(p) ? p : nullptr;
}

// cgGetError also resets the stored error, so it is read once here, right after the call that
// failed.
void logCgError(const char* what) {
    printMessage(ERROR, kChannelGeneral, "%s", what);
    printMessage(ERROR, kChannelGeneral, "%s", cgGetErrorString(cgGetError()));
}

} // namespace

// A node for which setupGL never ran skips the release and so does not ask for a view.
kxrHwShaderNode::~kxrHwShaderNode() {
    if (initialised) releaseGLResources();
}

// Drawing changes the process-wide context, flags and counter without a lock.
void kxrHwShaderNode::postConstructor() { setMPSafe(false); }

void kxrHwShaderNode::addVertexUniform(const std::string& name, const VObject& attribute, int tag) {
    vertexUniforms[name] = {attribute, tag};
}

void kxrHwShaderNode::addFragmentUniform(const std::string& name, const VObject& attribute, int tag) {
    fragmentUniforms[name] = {attribute, tag};
}

// The value starts as false whatever the attribute holds. A switch that is already on is therefore
// seen as a change by createFragmentProgram, which then adds its option.
void kxrHwShaderNode::addDefine(const std::string& name, const VObject& attribute) {
    defines[name] = {attribute, false, "-D" + name};
}

// The null result makes setVertexStreams leave inVtxLight unset, so a class that turns on
// hasVertexLight must override this too.
const float* kxrHwShaderNode::vertexLightArray(const VDagPath&, int, const int*) { return nullptr; }

// Runs its body once per node and needs a current GL context for the extension and light queries.
// If the context cannot be created the node still counts as initialised, and its draws go red
// because createVertexProgram refuses to compile.
void kxrHwShaderNode::setupGL() {
    if (initialised) return;
    if (!glTested) {
        glSupported = hasGLExtension("GL_ARB_vertex_program") && hasGLExtension("GL_ARB_fragment_program");
        if (!glSupported) printMessage(WARNING, kChannelGeneral, "Nimbal hardware shaders not supported");
        glTested = true;
    }
    if (glSupported) {
        if (!cgContext) {
            cgContext = cgCreateContext();
            if (!cgContext) printMessage(ERROR, kChannelGeneral, "kxrHwShaderNode: Failed to create context");
        }
        vertexProfile = CG_PROFILE_ARBVP1;
        fragmentProfile = CG_PROFILE_ARBFP1;
        cgGLSetOptimalOptions(vertexProfile);
        cgGLSetOptimalOptions(fragmentProfile);
    }
    // Starting from 0 keeps the value defined if the query fails. The clamp turns 0 into 1 and 16
    // into 8, so the light arrays in draw are never overrun and at least one light is allowed.
    GLint maxLights = 0;
    glGetIntegerv(GL_MAX_LIGHTS, &maxLights);
    lightLimit = std::clamp(int(maxLights), 1, kMaxLights);
    initialised = true;
}

// Saves the server and client state that geometry changes, since geometry itself restores nothing.
// Each bind needs its matching unbind, or the attribute stacks get out of step.
VStatus kxrHwShaderNode::bind(const VDrawRequest&, V3dView& view) {
    // GL is touched, and endGL called, only in a context beginGL made current.
    if (view.beginGL()) {
        setupGL();
        glPushAttrib(GL_ALL_ATTRIB_BITS);
        glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
        (void)view.endGL();
    }
    return VStatus::kSuccess;
}

VStatus kxrHwShaderNode::unbind(const VDrawRequest&, V3dView& view) {
    if (view.beginGL()) {
        glPopClientAttrib();
        glPopAttrib();
        (void)view.endGL();
    }
    return VStatus::kSuccess;
}

// Saves no state, unlike bind; glGeometry does its own push and pop. The caller's GL context must
// already be current.
VStatus kxrHwShaderNode::glBind(const VDagPath&) {
    setupGL();
    return VStatus::kSuccess;
}

VStatus kxrHwShaderNode::glUnbind(const VDagPath&) { return VStatus::kSuccess; }

// Paths are the key, so two instances of one shape get separate records and programs. The returned
// reference stays valid when other records are added, because map nodes do not move.
kxrHwShaderNode::ProgramRecord& kxrHwShaderNode::recordFor(const VDagPath& shapePath) {
    auto [it, inserted] = records.try_emplace(shapePath.fullPathName().str());
    if (inserted) it->second.id = recordCounter++;
    return it->second;
}

VStatus kxrHwShaderNode::geometry(const VDrawRequest& request, V3dView& view, int primitive, unsigned,
                                  int indexCount, const unsigned* indexArray, int vertexCount,
                                  const int* vertexIds, const float* vertexArray, int normalCount,
                                  const float** normalArrays, int, const float**, int texCoordCount,
                                  const float** texCoordArrays) {
    // Tested before beginGL, so this early return has no endGL to pair.
    if (primitive != GL_TRIANGLES && primitive != GL_TRIANGLE_STRIP) return VStatus::kFailure;
    // Without a GL context nothing is drawn, yet the host is told success.
    if (!view.beginGL()) return VStatus::kSuccess;
    bool useLights = false;
    if (glSupported) {
        unsigned visible = 0;
        V3dView::LightingMode mode = V3dView::kLightAll;
        if (!view.getLightCount(visible, true)) visible = 0;
        if (!view.getLightingMode(mode)) mode = V3dView::kLightAll;
        // Default lighting counts as lit even when the view reports no visible lights. A failed
        // query falls back to no lights or to kLightAll, which together give the black light of
        // gatherLights.
        useLights = visible > 0 || mode == V3dView::kLightDefault;
    }
    draw(request.multiPath(), true, useLights, primitive, indexCount, indexArray, vertexCount, vertexIds,
         vertexArray, normalCount, normalArrays, texCoordCount, texCoordArrays);
    (void)view.endGL();
    return VStatus::kSuccess;
}

VStatus kxrHwShaderNode::glGeometry(const VDagPath& shapePath, int primitive, unsigned, int indexCount,
                                    const unsigned* indexArray, int vertexCount, const int* vertexIds,
                                    const float* vertexArray, int normalCount, const float** normalArrays, int,
                                    const float**, int texCoordCount, const float** texCoordArrays) {
    if (primitive != GL_TRIANGLES && primitive != GL_TRIANGLE_STRIP) return VStatus::kFailure;
    // These pushes also cover the red fallback, which changes colour, lighting and array state and
    // restores none of it.
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
    draw(shapePath, false, false, primitive, indexCount, indexArray, vertexCount, vertexIds, vertexArray,
         normalCount, normalArrays, texCoordCount, texCoordArrays);
    glPopClientAttrib();
    glPopAttrib();
    return VStatus::kSuccess;
}

void kxrHwShaderNode::draw(const VDagPath& shapePath, bool viewLights, bool useViewLights, int primitive,
                           int indexCount, const unsigned* indexArray, int vertexCount, const int* vertexIds,
                           const float* vertexArray, int normalCount, const float** normalArrays,
                           int texCoordCount, const float** texCoordArrays) {
    if (!glSupported) {
        drawUnshaded(primitive, indexCount, indexArray, vertexArray);
        return;
    }
    ProgramRecord& record = recordFor(shapePath);
    float positions[kMaxLights][4] = {};
    float colors[kMaxLights][4] = {};
    int lights = 1;
    if (viewLights) {
        lights = gatherLights(useViewLights, positions, colors);
    } else {
        // The gl* draws light the shape with one fixed white light.
        const float p[4] = {0.57735f, 0.57735f, 0.57735f, 1.0f}, c[4] = {1, 1, 1, 1};
        std::copy(p, p + 4, positions[0]);
        std::copy(c, c + 4, colors[0]);
    }
    // Must come before the compile, which reads uvSetArguments and the fragmentUpToDate flag that
    // this step may clear.
    updateUVSets(record, shapePath);
    // The fragment result can be dropped because bindPrograms checks both handles itself. If the
    // vertex program fails, no fragment compile is tried.
    if (createVertexProgram(record)) (void)createFragmentProgram(record, lights);
    if (!bindPrograms(record)) {
        drawUnshaded(primitive, indexCount, indexArray, vertexArray);
        return;
    }
    setLightUniforms(record, lights, positions, colors);
    setMatrixUniforms(record, shapePath);
    setAttributeUniforms(record, shapePath);
    setVertexStreams(record, shapePath, vertexCount, vertexIds, vertexArray, normalCount, normalArrays,
                     texCoordCount, texCoordArrays);
    glDrawElements(GLenum(primitive), indexCount, GL_UNSIGNED_INT, indexArray);
    // Both profiles are switched off again so that later fixed-function drawing in this context is
    // not run through these programs.
    cgGLDisableProfile(vertexProfile);
    cgGLDisableProfile(fragmentProfile);
}

// Counts enabled lights from GL_LIGHT0 up to the first disabled one: with lights 0, 1 and 3 on,
// the result is 2 and light 3 is ignored. GL returns the positions in eye space. The result is at
// least 1 and at most lightLimit, and it becomes N_LIGHTS in the fragment program.
int kxrHwShaderNode::gatherLights(bool useLights, float positions[][4], float colors[][4]) {
    if (useLights && lightLimit > 0) {
        int count = 0;
        while (count < lightLimit && glIsEnabled(GLenum(GL_LIGHT0 + count))) ++count;
        if (count > 0) {
            for (int i = 0; i < count; ++i) {
                glGetLightfv(GLenum(GL_LIGHT0 + i), GL_POSITION, positions[i]);
                glGetLightfv(GLenum(GL_LIGHT0 + i), GL_DIFFUSE, colors[i]);
            }
            return count;
        }
    }
    // No light to use: one black light keeps the program's loop defined.
    const float p[4] = {0, 0, 1, 0}, c[4] = {0, 0, 0, 1};
    std::copy(p, p + 4, positions[0]);
    std::copy(c, c + 4, colors[0]);
    return 1;
}

void kxrHwShaderNode::setLightUniforms(ProgramRecord& record, int count, const float positions[][4],
                                       const float colors[][4]) {
    CGparameter position = parameter(record.fragmentProgram, "ufLightPosition");
    CGparameter color = parameter(record.fragmentProgram, "ufLightColor");
    if (!position || !color) return;
    // The count is the one the program was compiled for, so the upload matches its array size.
    cgGLSetParameterArray4f(position, 0, count, positions[0]);
    cgGLSetParameterArray4f(color, 0, count, colors[0]);
}

bool kxrHwShaderNode::createVertexProgram(ProgramRecord& record) {
    if (!glSupported || !cgContext || vertexSource.empty()) return false;
    // The vertex program takes no options, so defines, lights and UV sets never force it to be
    // rebuilt.
    if (validProgram(record.vertexProgram) && record.vertexUpToDate) return true;
    destroyProgram(record.vertexProgram);
    const char* noArgs[] = {nullptr};
    record.vertexProgram =
        cgCreateProgram(cgContext, CG_SOURCE, vertexSource.c_str(), vertexProfile, "main", noArgs);
    if (!validProgram(record.vertexProgram)) {
        logCgError("kxrHwShaderNode: Failed to create vertex program");
        return false;
    }
    record.vertexUpToDate = true;
    return true;
}

// Rebuilds when the program is missing, marked out of date, or built for other defines or another
// light count. A true result can also mean that nothing was tried, so callers rely on bindPrograms
// for validity.
bool kxrHwShaderNode::createFragmentProgram(ProgramRecord& record, int lightCount) {
    if (!glSupported || !cgContext || fragmentSource.empty()) return false;
    bool rebuild = (!validProgram(record.fragmentProgram) && !record.fragmentFailed) || !record.fragmentUpToDate;
    // One changed define per call: the scan stops there and later entries
    // are read again at the next draw.
    for (auto& [name, entry] : defines) {
        // With two switches on at the start, the first draw compiles with the first in name order
        // and the next draw adds the second.
        const bool value = VPlug(thisVObject(), entry.attribute).asBool();
        if (value == entry.value) continue;
        entry.value = value;
        // Defines belong to the node but programs to shape paths, so one change makes the programs
        // of all paths stale.
        for (auto& [path, r] : records) r.fragmentUpToDate = false;
        rebuild = true;
        break;
    }
    // Only one program is kept per path. Drawing with 3 lights and then with 2 compiles twice, and
    // going back to 3 compiles again.
    if (lightCount != record.lightCount) {
        record.lightCount = lightCount;
        rebuild = true;
    }
    if (!rebuild) return true;
    destroyProgram(record.fragmentProgram);
    record.fragmentFailed = false;

    std::vector<std::string> options;
    options.push_back("-DN_LIGHTS=" + std::to_string(lightCount));
    for (const auto& [name, entry] : defines)
        if (entry.value) options.push_back(entry.text);
    options.insert(options.end(), uvSetArguments.begin(), uvSetArguments.end());
    // The pointers refer into options, which must not change or go out of scope before
    // cgCreateProgram returns. The extra slot holds the null that ends the list.
    std::vector<const char*> args;
    args.reserve(options.size() + 1);
    for (const std::string& o : options) args.push_back(o.c_str());
    args.push_back(nullptr);

    record.fragmentProgram =
        cgCreateProgram(cgContext, CG_SOURCE, fragmentSource.c_str(), fragmentProfile, "main", args.data());
    if (validProgram(record.fragmentProgram)) {
        record.fragmentUpToDate = true;
        return true;
    }
    logCgError("kxrHwShaderNode: Failed to create fragment program");
    record.fragmentFailed = true;
    return false;
}

// Checks both programs before touching GL, so a false result leaves no profile enabled for the red
// fallback.
bool kxrHwShaderNode::bindPrograms(ProgramRecord& record) {
    if (!validProgram(record.vertexProgram) || !validProgram(record.fragmentProgram)) return false;
    cgGLLoadProgram(record.vertexProgram);
    cgGLEnableProfile(vertexProfile);
    cgGLBindProgram(record.vertexProgram);
    cgGLLoadProgram(record.fragmentProgram);
    cgGLEnableProfile(fragmentProfile);
    cgGLBindProgram(record.fragmentProgram);
    return true;
}

// Must run at every draw, since the GL matrices are read at the moment of the call. Names the
// program lacks are skipped.
void kxrHwShaderNode::setMatrixUniforms(ProgramRecord& record, const VDagPath& shapePath) {
    auto set = [&](CGprogram program, const std::map<std::string, int>& matrices) {
        for (const auto& [name, kind] : matrices) {
            CGparameter p = parameter(program, name.c_str());
            if (!p) continue;
            if (kind == kModelView) {
                cgGLSetStateMatrixParameter(p, CG_GL_MODELVIEW_MATRIX, CG_GL_MATRIX_IDENTITY);
            } else if (kind == kModelViewProjection) {
                cgGLSetStateMatrixParameter(p, CG_GL_MODELVIEW_PROJECTION_MATRIX, CG_GL_MATRIX_IDENTITY);
            } else if (kind == kObjectToWorld) {
                const VMatrix world = shapePath.inclusiveMatrix();
                // The dr form takes doubles in row order, so the matrix goes over without
                // conversion.
                cgGLSetMatrixParameterdr(p, &world.m[0][0]);
            }
        }
    };
    set(record.vertexProgram, vertexMatrices);
    set(record.fragmentProgram, fragmentMatrices);
}

void kxrHwShaderNode::setVertexStreams(ProgramRecord& record, const VDagPath& shapePath, int vertexCount,
                                       const int* vertexIds, const float* vertexArray, int normalCount,
                                       const float** normalArrays, int texCoordCount,
                                       const float** texCoordArrays) {
    // A UV slot beyond the draw's arrays (a shape with more UV sets than
    // the host hands over) falls back to set 0; with no array the input is
    // left unset.
    auto texCoords = [&](int slot) -> const float* {
        if (!texCoordArrays || texCoordCount <= 0) return nullptr;
        return texCoordArrays[slot >= 0 && slot < texCoordCount ? slot : 0];
    };
    // Arrays come in groups of three per UV slot, with the normal first and the tangent second.
    // Slot 2 with which = 1 asks for array 7; if only 3 arrays are given, it falls back to array
    // 1, the tangent of slot 0.
    auto normals = [&](int slot, int which) -> const float* {
        if (!normalArrays) return nullptr;
        const int index = 3 * slot + which;
        if (slot >= 0 && index < normalCount) return normalArrays[index];
        return which < normalCount ? normalArrays[which] : nullptr;
    };
    const struct {
        const char* name;
        int components;
        const float* data;
    } streams[] = {
        {"inPosition", 3, vertexArray},
        {"inTexCoord0", 2, texCoords(record.uvSlot[0])},
        {"inTexCoord1", 2, texCoords(record.uvSlot[1])},
        {"inTexCoord2", 2, texCoords(record.uvSlot[2])},
        {"inNormal", 3, normals(record.uvSlot[0], 0)},
        {"inTangent0", 3, normals(record.uvSlot[0], 1)},
        {"inTangent1", 3, normals(record.uvSlot[1], 1)},
        {"inTangent2", 3, normals(record.uvSlot[2], 1)},
    };
    // Stride 0 means tightly packed floats. The arrays stay enabled after the draw and are reset
    // by the client-state pop in unbind or glGeometry.
    auto point = [&](const char* name, int components, const float* data) {
        CGparameter p = parameter(record.vertexProgram, name);
        if (!p || !data) return;
        cgGLEnableClientState(p);
        cgGLSetParameterPointer(p, components, GL_FLOAT, 0, data);
    };
    for (const auto& s : streams) point(s.name, s.components, s.data);
    if (hasVertexLight())
        point("inVtxLight", 3, vertexLightArray(shapePath, vertexCount, vertexIds));
}

void kxrHwShaderNode::drawUnshaded(int primitive, int indexCount, const unsigned* indexArray,
                                   const float* vertexArray) {
    // With lighting on, GL would ignore the plain colour set below.
    glDisable(GL_LIGHTING);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, vertexArray);
    glColor4f(1, 0, 0, 1);
    glDrawElements(GLenum(primitive), indexCount, GL_UNSIGNED_INT, indexArray);
}

void kxrHwShaderNode::releaseGLResources() {
    VStatus status;
    V3dView view = V3dView::active3dView(&status);
    // beginGL is tried only when there is an active view, and current then decides whether endGL
    // is owed.
    const bool current = status && view.beginGL();
    // Every program the runtime still knows goes, compiled with the current
    // settings or not; the records' texture slots go even without a view,
    // their textures at the next purge in a context.
    for (auto& [path, record] : records) {
        destroyProgram(record.vertexProgram);
        destroyProgram(record.fragmentProgram);
        kxrHwTextureCache::forgetOwner(uint32_t(record.id), current);
    }
    if (current) (void)view.endGL();
}

// Programs still held by nodes die with the context, and validProgram then rejects their handles.
// A second call finds null and does nothing.
void kxrHwShaderNode::releaseCgContext() {
    if (cgContext && cgIsContext(cgContext)) cgDestroyContext(cgContext);
    cgContext = nullptr;
}

} // namespace kx
