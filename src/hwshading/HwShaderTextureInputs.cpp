// The hardware shader node's texture inputs: attribute values, file
// textures found upstream of them (through per-object switches), their UV
// placement and channel, and which texture-coordinate stream each reads.
#include "hwshading/HwShaderNode.h"

#include "hwshading/HwTextureCache.h"
#include "vexa/VexaHelpers.h"

#include "vexa/VAttributes.h"
#include "vexa/VDag.h"
#include "vexa/VMesh.h"
#include "vexa/VRender.h"

#include "Cg/cgGL.h"

#include <algorithm>

namespace kx {

namespace {

// Decides how an input is fed: Plain inputs are set as one float, Scalar and Colour inputs can
// also take a texture, and Other inputs are skipped.
enum class InputKind { Scalar, Colour, Plain, Other };

InputKind inputKind(const VObject& attribute) {
    if (attribute.hasFn(VFn::kEnumAttribute)) return InputKind::Plain;
    if (!attribute.hasFn(VFn::kNumericAttribute)) return InputKind::Other;
    switch (VFnNumericAttribute(attribute).unitType()) {
    case VFnNumericData::k3Float:
    case VFnNumericData::k3Double: return InputKind::Colour;
    case VFnNumericData::kBoolean:
    case VFnNumericData::kShort:
    case VFnNumericData::kInt:
    case VFnNumericData::kFloat:
    case VFnNumericData::kDouble: return InputKind::Scalar;
    default: return InputKind::Other;
    }
}

// Null for a missing program or an unknown name, so callers can probe optional uniforms such as
// name + "Scale" and skip those the program lacks.
CGparameter parameter(CGprogram program, const std::string& name) {
    if (!program) return nullptr;
    CGparameter p = cgGetNamedParameter(program, name.c_str());
    return p && cgIsParameter(p) ? p : nullptr;
}

// The first plug connected into `plug` (the plug as destination), or null.
VPlug sourceOf(const VPlug& plug) {
    VPlugArray sources;
    if (plug.isNull() || plug.connectedTo(sources, true, false) == 0) return VPlug();
    return sources[0];
}

bool isFileTexture(const VObject& node) { return node.hasFn(VFn::kFileTexture); }
bool isShadingSwitch(const VObject& node) {
    return node.hasFn(VFn::kSingleShadingSwitch) || node.hasFn(VFn::kTripleShadingSwitch);
}

// Gives a null object when the path holds no mesh; both callers test for that before comparing
// nodes with it.
VObject meshObject(const VDagPath& shapePath) {
    VStatus status;
    VFnMesh mesh(shapePath, &status);
    return status ? mesh.object() : VObject();
}

// Declared ahead because it and findFileTextureInSwitch call each other: a switch may feed a
// switch, and each level is resolved for the same shapePath.
VPlug findFileTexture(const VPlug& plug, const VDagPath& shapePath);

// The switch element whose shape link comes from the drawn mesh, else the
// switch's default.
VPlug findFileTextureInSwitch(const VObject& switchNode, const VDagPath& shapePath) {
    const VFnDependencyNode fn(switchNode);
    const VObject input = fn.attribute("input"), fallback = fn.attribute("default");
    if (input.isNull() || fallback.isNull()) return VPlug();
    const VPlug inputs(switchNode, input);
    const VObject mesh = meshObject(shapePath);
    const unsigned count = inputs.numElements();
    // Physical indices run without gaps from 0 to count - 1, however sparse the logical ones are.
    // Child 1 of an element is its shape link, child 0 its texture input. The first element linked
    // from the mesh decides: if its child 0 leads to no file texture the result is null, and the
    // default is not tried.
    for (unsigned i = 0; i < count; ++i) {
        const VPlug element = inputs.elementByPhysicalIndex(i);
        const VPlug shape = sourceOf(element.child(1));
        if (!shape.isNull() && !mesh.isNull() && shape.node() == mesh)
            return findFileTexture(element.child(0), shapePath);
    }
    return findFileTexture(VPlug(switchNode, fallback), shapePath);
}

// Returns the file texture's output plug, not just its node, because textureChannelFilter reads
// from it which channel was connected. A null plug means no connection, or a source that is
// neither a switch nor a file texture; other nodes are not searched through.
VPlug findFileTexture(const VPlug& plug, const VDagPath& shapePath) {
    const VPlug source = sourceOf(plug);
    if (source.isNull()) return VPlug();
    const VObject node = source.node();
    if (isShadingSwitch(node)) return findFileTextureInSwitch(node, shapePath);
    if (isFileTexture(node)) return source;
    return VPlug();
}

struct TextureSource {
    std::string file, layers[4];
};

// A null or unrelated source leaves the strings empty, and an empty file makes acquireTexture
// return false, which leads the caller to the default texture.
TextureSource fileTextureSource(const VPlug& source) {
    TextureSource out;
    if (source.isNull() || !isFileTexture(source.node())) return out;
    const VObject node = source.node();
    VString path;
    if (VRenderUtil::exactFileTextureName(node, path)) out.file = path.str();
    const VFnDependencyNode fn(node);
    const char* const names[4] = {"kxrLayerR", "kxrLayerG", "kxrLayerB", "kxrLayerA"};
    for (int i = 0; i < 4; ++i)
        if (fn.hasAttribute(names[i])) out.layers[i] = fn.findPlug(names[i]).asString().str();
    return out;
}

// Two scales followed by two offsets. Coverage 0.5 x 0.25 with translateFrame (0.1, 0.2) gives {2,
// 4, -0.1, -0.2}; a null source gives scale 1 and offset 0. A coverage of 0 is raised to 0.001,
// for a scale near 1000 instead of a division by zero.
kxrHwTextureCache::Float4 textureUVRange(const VPlug& source) {
    Vec2<float> coverage(1.0f, 1.0f), translate(0.0f, 0.0f);
    if (!source.isNull()) {
        const VFnDependencyNode fn(source.node());
        coverage = getVec2PlugValue(fn.findPlug("coverage"), coverage);
        translate = getVec2PlugValue(fn.findPlug("translateFrame"), translate);
    }
    // The floor is applied in single precision, the division in double.
    const double u = std::max(coverage.x, 0.001f), v = std::max(coverage.y, 0.001f);
    return {float(1.0 / u), float(1.0 / v), -translate.x, -translate.y};
}

// The weights pick one component: a plug short-named "ocg" gives {0, 1, 0, 0}. Any other plug, or
// no file texture, selects the fourth component.
kxrHwTextureCache::Float4 textureChannelFilter(const VPlug& source) {
    if (source.isNull() || !isFileTexture(source.node())) return {0, 0, 0, 1};
    const std::string name = VFnAttribute(source.attribute()).shortName().str();
    if (name == "ocr") return {1, 0, 0, 0};
    if (name == "ocg") return {0, 1, 0, 0};
    if (name == "ocb") return {0, 0, 1, 0};
    return {0, 0, 0, 1};
}

VPlugArray uvCoordSources(const VPlug& plug) {
    VPlugArray out;
    if (plug.isNull()) return out;
    const VFnDependencyNode fn(plug.node());
    if (!fn.hasAttribute("uvCoord")) return out;
    (void)fn.findPlug("uvCoord").connectedTo(out, true, false);
    return out;
}

VPlug uvSetsPlug(const VPlug& plug) {
    const VFnDependencyNode fn(plug.node());
    return fn.hasAttribute("uvSets") ? fn.findPlug("uvSets") : VPlug();
}

// The position in `names` of the UV set a chooser upstream of the file
// texture's placement links from the drawn mesh, or -1.
int textureUVSetIndex(const VPlug& source, const VDagPath& shapePath, const VStringArray& names) {
    const VObject mesh = meshObject(shapePath);
    if (mesh.isNull() || source.isNull()) return -1;
    // Two uvCoord links are climbed: from the file texture to its placement, following the first
    // source alone, and from there to the choosers, which are tried in turn. A file texture wired
    // without a chooser ends with -1.
    const VPlugArray first = uvCoordSources(source);
    if (first.length() == 0) return -1;
    const VPlugArray second = uvCoordSources(first[0]);
    for (unsigned k = 0; k < second.length(); ++k) {
        const VPlug sets = uvSetsPlug(second[k]);
        if (sets.isNull()) continue;
        const unsigned count = sets.evaluateNumElements();
        for (unsigned j = 0; j < count; ++j) {
            const VPlug element = sets.elementByLogicalIndex(j);
            const VPlug from = sourceOf(element);
            if (from.isNull() || !(from.node() == mesh)) continue;
            const VString text = element.asString();
            for (unsigned p = 0; p < names.length(); ++p)
                if (names[p] == text) return int(p);
        }
    }
    return -1;
}

} // namespace

// A connected input sends value 0 and lets the texture carry the result; an unconnected one sends
// its own value with the all-zero texture. Must run in the drawing's GL context, since the cache
// may create and upload textures here.
void kxrHwShaderNode::setAttributeUniforms(ProgramRecord& record, const VDagPath& shapePath) {
    const VObject node = thisVObject();
    auto feed = [&](CGprogram program, const std::map<std::string, UniformEntry>& uniforms) {
        for (const auto& [name, entry] : uniforms) {
            const InputKind kind = inputKind(entry.attribute);
            if (kind == InputKind::Other) continue;
            const VPlug plug(node, entry.attribute);
            CGparameter value = parameter(program, name);
            if (kind == InputKind::Plain) {
                if (value) cgGLSetParameter1f(value, plug.asFloat());
                continue;
            }
            const bool colour = kind == InputKind::Colour;
            float v[3] = {0, 0, 0};
            kxrHwTextureCache::Float4 scale{1, 1, 1, 1}, bias{0, 0, 0, 0};
            CGparameter scaleP = parameter(program, name + "Scale"), biasP = parameter(program, name + "Bias");
            CGparameter sampler = parameter(program, name + "Sampler");
            kxrHwTextureCache& cache = kxrHwTextureCache::instance();
            unsigned texture = 0;
            if (plug.isConnected()) {
                const VPlug source = findFileTexture(plug, shapePath);
                const TextureSource file = fileTextureSource(source);
                // Owner and slot are the record and the input name, so a vertex and a fragment
                // uniform of the same name share one slot. On failure scale and bias keep their
                // identity values, which suit the default texture.
                if (!cache.acquireTexture(uint32_t(record.id), name, file.file, file.layers[0], file.layers[1],
                                          file.layers[2], file.layers[3], texture, scale, bias))
                    cache.defaultTexture(texture);
                if (CGparameter range = parameter(program, name + "UVRange")) {
                    const kxrHwTextureCache::Float4 r = textureUVRange(source);
                    cgGLSetParameter4f(range, r[0], r[1], r[2], r[3]);
                }
                if (CGparameter filter = parameter(program, name + "Filter")) {
                    const kxrHwTextureCache::Float4 f = textureChannelFilter(source);
                    cgGLSetParameter4f(filter, f[0], f[1], f[2], f[3]);
                }
            } else {
                // Unconnected scalars get the all-zero texture as colours
                // do: a sampler left bound from an earlier connection would
                // otherwise keep adding its texture.
                cache.defaultTexture(texture);
                if (colour) {
                    VObject data;
                    if (plug.getValue(data)) (void)VFnNumericData(data).getData(v[0], v[1], v[2]);
                } else {
                    v[0] = plug.asFloat();
                }
            }
            // Scale and bias form one decoding, (t - bias) * scale, so neither is set when the
            // program has just one of them.
            if (scaleP && biasP) {
                cgGLSetParameter4f(scaleP, scale[0], scale[1], scale[2], scale[3]);
                cgGLSetParameter4f(biasP, bias[0], bias[1], bias[2], bias[3]);
            }
            if (sampler) {
                // The texture must be set before it is enabled: enabling binds the texture last
                // set on the sampler.
                cgGLSetTextureParameter(sampler, texture);
                cgGLEnableTextureParameter(sampler);
            }
            if (!value) continue;
            if (colour)
                cgGLSetParameter3f(value, v[0], v[1], v[2]);
            else
                cgGLSetParameter1f(value, v[0]);
        }
    };
    feed(record.vertexProgram, vertexUniforms);
    feed(record.fragmentProgram, fragmentUniforms);
}

// Gives each connected texture input one of three coordinate streams and records which UV set each
// stream carries. Inputs are visited in name order, so the result does not depend on the order of
// connecting. If inputs a, b and c use sets 2, 0 and 2, uvSlot becomes {2, 0, -1}, the arguments
// give streams 0, 1 and 0, and the free slot ends as 0.
void kxrHwShaderNode::updateUVSets(ProgramRecord& record, const VDagPath& shapePath) {
    if (!(dirtyMask() & kDirtyTexCoordArrays)) return;
    uvSetArguments.clear();
    record.uvSlot = {-1, -1, -1};
    VStringArray names;
    {
        VStatus status;
        VFnMesh mesh(shapePath, &status);
        if (status) (void)mesh.getUVSetNames(names);
    }
    const VObject node = thisVObject();
    for (const auto& [name, entry] : fragmentUniforms) {
        const InputKind kind = inputKind(entry.attribute);
        if (kind != InputKind::Scalar && kind != InputKind::Colour) continue;
        int stream = 0;
        const VPlug plug(node, entry.attribute);
        if (plug.isConnected()) {
            const VPlug source = findFileTexture(plug, shapePath);
            const int position = std::max(textureUVSetIndex(source, shapePath, names), 0);
            // Slots fill from the front, so a set that already has a stream is met before any free
            // slot and shares it. When all three hold other sets, the stream stays 0.
            for (int k = 0; k < 3; ++k) {
                if (record.uvSlot[size_t(k)] == -1) record.uvSlot[size_t(k)] = position;
                if (record.uvSlot[size_t(k)] == position) {
                    stream = k;
                    break;
                }
            }
            // A known input whose set moved marks the fragment program stale, since the UVSet
            // defines may differ now. An input seen for the first time leaves the flag alone.
            const auto known = record.uvSetByInput.find(name);
            if (known != record.uvSetByInput.end() && known->second != uint8_t(position))
                record.fragmentUpToDate = false;
            record.uvSetByInput[name] = uint8_t(position);
        }
        uvSetArguments.push_back("-D" + name + "UVSet=" + std::to_string(stream));
    }
    // Only after the loop may -1 be replaced, since until then it marks a free stream.
    for (int& slot : record.uvSlot)
        if (slot == -1) slot = 0;
}

} // namespace kx
