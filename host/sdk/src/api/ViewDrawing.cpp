// The 3D view's draw loop: plug-in shapes through their UI objects, meshes
// through their hardware shaders with the arrays those are promised.
#include "api/ViewDrawing.h"

#include "api/HostSession.h"
#include "api/NodeValues.h"
#include "model/MeshSets.h"
#include "vexa/VGlobal.h"
#include "vexa/VMesh.h"
#include "vexa/VPxHwShaderNode.h"
#include "vexa/VSelection.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string_view>

namespace vexahost {

// Asks for the sets of this one instance, since instances of a shape can be shaded differently. A
// set whose surfaceShader is missing or unconnected is passed over for the next one.
VObject surfaceShaderOf(const VDagPath& path) {
    Node* shape = asNode(path.node());
    VObjectArray sets, components;
    if (!shape || !connectedSets(shape, int(path.instanceNumber()), true, sets, components)) return VObject();
    for (unsigned i = 0; i < sets.length(); ++i) {
        VPlugArray sources;
        VPlug plug = VFnDependencyNode(sets[i]).findPlug("surfaceShader", false);
        if (!plug.isNull() && plug.connectedTo(sources, true, false) > 0) return sources[0].node();
    }
    return VObject();
}

namespace {

// ---- the arrays of one hardware-shaded mesh

struct Vec3 {
    float x = 0, y = 0, z = 0;
};
Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 operator*(Vec3 a, float k) { return {a.x * k, a.y * k, a.z * k}; }
float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
// A zero vector is returned unchanged, which avoids a division by zero.
Vec3 normalized(Vec3 a) {
    float l = std::sqrt(dot(a, a));
    return l > 0 ? a * (1 / l) : a;
}
Vec3 at(const std::vector<float>& v, unsigned i) { return {v[3 * i], v[3 * i + 1], v[3 * i + 2]}; }
void put(std::vector<float>& v, unsigned i, Vec3 a) { v[3 * i] = a.x, v[3 * i + 1] = a.y, v[3 * i + 2] = a.z; }

// Corners are not shared between polygons, because normals and UVs may differ on each side of an
// edge. All arrays but indices run parallel, one entry per corner: a cube has 24 vertices and 36
// indices.
struct MeshArrays {
    std::vector<float> vertices;
    std::vector<unsigned> indices;
    // The mesh's own vertex number for each draw vertex; several corners can carry the same one.
    std::vector<int> vertexIds;
    std::vector<float> normal;                 // 3 per vertex
    std::vector<std::vector<float>> uvs;       // per UV set, 2 per vertex
    std::vector<std::vector<float>> colors;    // per colour set, 4 per vertex
    std::vector<std::vector<float>> normals;   // the normal arrays handed over
};

// Tangent and binormal per vertex for one UV set, from each triangle's UV
// gradients, made orthogonal to the normal (any perpendicular where the
// UVs give none); the binormal's sign follows the UV's v direction.
void tangentFrame(const MeshArrays& a, const std::vector<float>& uv, std::vector<float>& tangent,
                  std::vector<float>& binormal) {
    size_t n = a.vertices.size() / 3;
    std::vector<float> t(3 * n, 0.0f), b(3 * n, 0.0f);
    // Each triangle adds its gradients to its three corners. As corners belong to one polygon, the
    // sums smooth across that polygon's fan but not over to its neighbours.
    for (size_t k = 0; k + 2 < a.indices.size(); k += 3) {
        unsigned i0 = a.indices[k], i1 = a.indices[k + 1], i2 = a.indices[k + 2];
        Vec3 e1 = at(a.vertices, i1) - at(a.vertices, i0), e2 = at(a.vertices, i2) - at(a.vertices, i0);
        float du1 = uv[2 * i1] - uv[2 * i0], dv1 = uv[2 * i1 + 1] - uv[2 * i0 + 1];
        float du2 = uv[2 * i2] - uv[2 * i0], dv2 = uv[2 * i2 + 1] - uv[2 * i0 + 1];
        float det = du1 * dv2 - du2 * dv1;
        // The triangle covers no area in UV space, so it has no gradient, and the division below
        // would be by zero.
        if (det == 0) continue;
        // Solves e1 = du1*T + dv1*B and e2 = du2*T + dv2*B for T and B. With UV steps (1, 0) and
        // (0, 1), det is 1, T is e1 and B is e2.
        Vec3 tt = (e1 * dv2 - e2 * dv1) * (1 / det), bb = (e2 * du1 - e1 * du2) * (1 / det);
        for (unsigned i : {i0, i1, i2}) put(t, i, at(t, i) + tt), put(b, i, at(b, i) + bb);
    }
    tangent.assign(3 * n, 0.0f);
    binormal.assign(3 * n, 0.0f);
    for (unsigned i = 0; i < n; ++i) {
        Vec3 nn = normalized(at(a.normal, i));
        // Removes the part along the normal, leaving the tangent in the surface plane.
        Vec3 tt = at(t, i) - nn * dot(nn, at(t, i));
        if (dot(tt, tt) < 1e-12f) {
            // The axis must not be close to parallel with the normal, or almost nothing would
            // remain after the projection. A normal of (1, 0, 0) therefore takes the y axis.
            Vec3 axis = std::fabs(nn.x) < 0.9f ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
            tt = axis - nn * dot(nn, axis);
        }
        tt = normalized(tt);
        Vec3 bb = cross(nn, tt);
        // Mirrored UVs turn the summed binormal against the cross product, and the sign is flipped
        // to follow them. With no gradient the sum is zero and the cross product stays.
        if (dot(bb, at(b, i)) < 0) bb = bb * -1;
        put(tangent, i, tt);
        put(binormal, i, bb);
    }
}

// One draw vertex per polygon corner, triangles fanned from corner 0.
bool meshArrays(const VDagPath& path, VPxHwShaderNode& shader, MeshArrays& a) {
    VStatus s;
    VFnMesh mesh(path, &s);
    VPointArray points;
    if (!s || !mesh.getPoints(points, VSpace::kObject)) return false;
    VStringArray uvSets, colorSets;
    (void)mesh.getUVSetNames(uvSets);
    (void)mesh.getColorSetNames(colorSets);
    a.uvs.assign(uvSets.length(), {});
    VIntArray vertices;
    VFloatVectorArray normals;
    for (int f = 0, count = mesh.numPolygons(); f < count; ++f) {
        if (!mesh.getPolygonVertices(f, vertices) || !mesh.getFaceVertexNormals(f, normals, VSpace::kObject)) return false;
        // Draw index of this polygon's corner 0, taken before its corners are appended.
        unsigned base = unsigned(a.vertexIds.size());
        for (unsigned c = 0; c < vertices.length(); ++c) {
            const VPoint& p = points[unsigned(vertices[c])];
            a.vertices.insert(a.vertices.end(), {float(p.x), float(p.y), float(p.z)});
            a.vertexIds.push_back(vertices[c]);
            const VVector n = c < normals.length() ? normals[c] : VVector(0, 0, 1);
            a.normal.insert(a.normal.end(), {float(n.x), float(n.y), float(n.z)});
            for (unsigned set = 0; set < uvSets.length(); ++set) {
                float u = 0, v = 0;
                // A polygon not mapped in this set still adds (0, 0) for each corner; skipping it
                // would shift the UVs of all later corners.
                if (!mesh.getPolygonUV(f, int(c), u, v, &uvSets[set])) u = v = 0;
                a.uvs[set].insert(a.uvs[set].end(), {u, v});
            }
        }
        // A quad with base 8 gives 8, 9, 10 and 8, 10, 11. A polygon with fewer than three corners
        // adds no triangle.
        for (unsigned c = 1; c + 1 < vertices.length(); ++c) a.indices.insert(a.indices.end(), {base, base + c, base + c + 1});
    }
    size_t n = a.vertexIds.size();
    // The shader may ask for more colour sets than the mesh has; the count is cut to those
    // present, and a negative answer to 0.
    int wantColors = std::clamp(shader.colorsPerVertex(), 0, int(colorSets.length()));
    for (int set = 0; set < wantColors; ++set) {
        VColorArray colors;
        std::vector<float> rgba(4 * n, 0.0f);
        // Colours are taken only when there is one per corner. Otherwise the array stays all zero
        // but is still added, so later sets keep their positions.
        if (mesh.getFaceVertexColors(colors, &colorSets[unsigned(set)]) && colors.length() == n) {
            for (unsigned i = 0; i < n; ++i) {
                const VColor& c = colors[i];
                rgba[4 * i] = c.r, rgba[4 * i + 1] = c.g, rgba[4 * i + 2] = c.b, rgba[4 * i + 3] = c.a;
            }
        }
        a.colors.push_back(std::move(rgba));
    }
    // Arrays wanted per UV set: 1 is the normal, 2 adds the tangent, 3 the binormal. A lone normal
    // is handed over once, however many UV sets there are.
    int perSet = std::clamp(shader.normalsPerVertex(), 0, 3);
    if (perSet == 1) a.normals.push_back(a.normal);
    if (perSet >= 2) {
        // Without UV sets the one frame has a tangent of no set in particular.
        std::vector<float> noUVs(2 * n, 0.0f);
        // The order is normal, tangent, binormal for each set in turn, so two UV sets at 3 per set
        // give six arrays. A mesh without UVs still gets one frame, built from the fallback axis
        // in tangentFrame.
        for (size_t set = 0; set < std::max<size_t>(1, a.uvs.size()); ++set) {
            std::vector<float> tangent, binormal;
            tangentFrame(a, a.uvs.empty() ? noUVs : a.uvs[set], tangent, binormal);
            a.normals.push_back(a.normal);
            a.normals.push_back(std::move(tangent));
            if (perSet == 3) a.normals.push_back(std::move(binormal));
        }
    }
    return true;
}

// The seed enters through shifted copies as well, so the result depends on the order in which
// values are mixed in.
size_t mix(size_t seed, size_t value) { return seed ^ (value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2)); }

// Hashes the raw bytes, so T must be a type without padding. Values that compare equal but differ
// in bits, such as 0.0f and -0.0f, give different stamps.
template <class T>
size_t stamp(const std::vector<T>& v, size_t seed) {
    return mix(seed, std::hash<std::string_view>()(
                         std::string_view(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T))));
}

// Starts from the number of arrays, so that the count itself feeds into the stamp.
size_t stamp(const std::vector<std::vector<float>>& arrays) {
    size_t seed = arrays.size();
    for (const auto& v : arrays) seed = stamp(v, seed);
    return seed;
}

// The pointers are borrowed: the arrays must outlive them and must not be resized meanwhile.
std::vector<const float*> pointers(const std::vector<std::vector<float>>& arrays) {
    std::vector<const float*> p;
    for (const auto& v : arrays) p.push_back(v.data());
    return p;
}

void drawGrey(const MeshArrays& a) {
    glBegin(GL_TRIANGLES);
    for (unsigned i : a.indices) {
        glNormal3fv(&a.normal[3 * i]);
        glVertex3fv(&a.vertices[3 * i]);
    }
    glEnd();
}

// bind, geometry, unbind (or the gl* three); a shader answering neither
// leaves the mesh drawn in the current colour.
void drawHwShaded(V3dView& view, const VDagPath& path, VPxHwShaderNode& shader, VDrawRequest& request,
                  const ViewDrawSettings& settings) {
    MeshArrays a;
    if (!meshArrays(path, shader, a)) return;
    int texCount = std::clamp(shader.texCoordsPerVertex(), 0, int(a.uvs.size()));
    std::vector<std::vector<float>> texCoords(a.uvs.begin(), a.uvs.begin() + texCount);
    // Runs before any bind. The stamps come from the contents, not the addresses, so arrays
    // rebuilt with the same data give the same four values on each draw. The first one covers
    // positions and indices together.
    shader.prepareDraw(path.fullPathName().str(),
                       {stamp(a.vertices, stamp(a.indices, 0)), stamp(a.normals), stamp(a.colors), stamp(texCoords)});
    std::vector<const float*> normals = pointers(a.normals), colors = pointers(a.colors), uvs = pointers(texCoords);
    const int* ids = shader.provideVertexIDs() ? a.vertexIds.data() : nullptr;
    int vertexCount = int(a.vertexIds.size()), indexCount = int(a.indices.size());
    // Starting as not implemented sends the hwShaderGlCalls setting straight to the glBind branch
    // below.
    VStatus bound(VStatus::kNotImplemented);
    if (!settings.hwShaderGlCalls) {
        bound = shader.bind(request, view);
        // geometry and unbind follow only a bind that succeeded.
        if (bound) {
            (void)shader.geometry(request, view, GL_TRIANGLES, 0, indexCount, a.indices.data(), vertexCount, ids,
                                  a.vertices.data(), int(normals.size()), normals.data(), int(colors.size()),
                                  colors.data(), texCount, uvs.data());
            (void)shader.unbind(request, view);
        }
    }
    // Only a bind that is not implemented leads on to the gl* calls. One that fails for another
    // reason ends the draw, with no grey mesh in its place.
    if (bound.statusCode() == VStatus::kNotImplemented) {
        bound = shader.glBind(path);
        if (bound) {
            (void)shader.glGeometry(path, GL_TRIANGLES, 0, indexCount, a.indices.data(), vertexCount, ids,
                                    a.vertices.data(), int(normals.size()), normals.data(), int(colors.size()),
                                    colors.data(), texCount, uvs.data());
            (void)shader.glUnbind(path);
        }
    }
    if (bound.statusCode() == VStatus::kNotImplemented) drawGrey(a);
}

// ---- the loop

V3dView::DisplayStatus displayStatusOf(const VDagPath& path, const VSelectionList& active) {
    VObject shape = path.node(), transform = path.transform();
    const auto& items = active.items();
    // Walks from the end because the last item is the lead: of three items, index 2 gives kLead, 0
    // and 1 give kActive. Nodes are compared, not paths, so selecting the shape or its transform
    // marks each instance that shares the node.
    for (size_t i = items.size(); i-- > 0;) {
        if (items[i].node == shape || items[i].node == transform)
            return i + 1 == items.size() ? V3dView::kLead : V3dView::kActive;
    }
    VStatus s;
    // Reached only by unselected shapes, so selection wins over the template state. A shape
    // without the attribute counts as dormant.
    if (attrBool(shape, "template", &s) && s) return V3dView::kTemplate;
    return V3dView::kDormant;
}

// A mesh without a hardware shader, in world space.
void drawMesh(const VDagPath& path) {
    VFnMesh mesh(path);
    VPointArray points;
    // The points are already in world space, so no object matrix is pushed; returning is fine here
    // because glBegin has not been called yet.
    if (!mesh.getPoints(points, VSpace::kWorld)) return;
    VIntArray vertices;
    VFloatVectorArray normals;
    glBegin(GL_TRIANGLES);
    for (int f = 0, n = mesh.numPolygons(); f < n; ++f) {
        // Between glBegin and glEnd an unreadable polygon is skipped and not returned on, so that
        // glEnd is still reached.
        if (!mesh.getPolygonVertices(f, vertices) || !mesh.getFaceVertexNormals(f, normals, VSpace::kWorld)) continue;
        if (vertices.length() < 3 || normals.length() != vertices.length()) continue;
        auto corner = [&](unsigned i) {
            glNormal3d(normals[i].x, normals[i].y, normals[i].z);
            const VPoint& p = points[unsigned(vertices[i])];
            glVertex3d(p.x, p.y, p.z);
        };
        for (unsigned i = 1; i + 1 < vertices.length(); ++i) {
            corner(0);
            corner(i);
            corner(i + 1);
        }
    }
    glEnd();
}

// One request or one hardware-shaded mesh in its path's object space, GL's
// state kept from whatever it does.
void inObjectSpace(const VDagPath& path, const std::function<void()>& draw) {
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glPushMatrix();
    VMatrix m = path.inclusiveMatrix();
    // Multiplied onto the current matrix, so the camera's modelview stays in effect. The pops
    // below run in the reverse order of the pushes.
    glMultMatrixd(&m.m[0][0]);
    draw();
    glPopMatrix();
    glPopAttrib();
}

} // namespace

// Opaque work is drawn at once, while transparent work is stored as closures and run after the
// last shape. A shape with a UI object goes through its requests and skips the mesh branches, even
// if it also answers as a mesh.
void drawShapes(V3dView& view, const std::vector<VDagPath>& shapes, const ViewDrawSettings& settings) {
    VSelectionList active;
    (void)VGlobal::getActiveSelectionList(active);
    std::vector<std::function<void()>> transparent;
    for (const VDagPath& path : shapes) {
        Node* node = asNode(path.node());
        if (!node) continue;
        V3dView::DisplayStatus status = displayStatusOf(path, active);
        if (node->ui) {
            VPxSurfaceShapeUI* ui = node->ui.get();
            VDrawInfo info(view, path, settings.style, status);
            VDrawRequestQueue queue;
            ui->getDrawRequests(info, false, queue);
            for (const VDrawRequest& request : queue.requests()) {
                // The request is captured by copy because the queue is gone before the stored
                // draws run. ui is a plain pointer, so its node must stay alive until this
                // function returns.
                auto draw = [ui, request, &view] { inObjectSpace(request.multiPath(), [&] { ui->draw(request, view); }); };
                if (request.isTransparent()) transparent.push_back(draw);
                else draw();
            }
            continue;
        }
        if (!path.hasFn(VFn::kMesh)) continue;
        Node* shaderNode = asNode(surfaceShaderOf(path));
        // Null for a shader that is not a plug-in hardware shader as well as for no shader; both
        // fall back to drawMesh.
        auto* shader = shaderNode ? dynamic_cast<VPxHwShaderNode*>(shaderNode->user.get()) : nullptr;
        if (!shader) {
            drawMesh(path);
            continue;
        }
        VDrawRequest request;
        request.setMultiPath(path);
        request.setDisplayStyle(settings.style);
        request.setDisplayStatus(status);
        // mutable because drawHwShaded takes the request by non-const reference, and a captured
        // copy is const otherwise.
        auto draw = [&view, path, shader, request, &settings]() mutable {
            inObjectSpace(path, [&] { drawHwShaded(view, path, *shader, request, settings); });
        };
        if (shader->hasTransparency()) transparent.push_back(draw);
        else draw();
    }
    if (transparent.empty()) return;
    // These two groups hold the blend state and the depth mask, so the pop undoes the three
    // settings below.
    glPushAttrib(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // Transparent surfaces leave the depth buffer alone, so one drawn early does not hide another
    // behind it. They are drawn in the order collected, not sorted by distance.
    glDepthMask(GL_FALSE);
    for (const auto& draw : transparent) draw();
    glPopAttrib();
}

} // namespace vexahost
