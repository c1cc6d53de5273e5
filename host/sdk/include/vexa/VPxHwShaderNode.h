// Hardware shaders of plug-ins: shader nodes the 3D view draws meshes with,
// handing them the meshes' arrays.
//
// The arrays of one draw, all indexed by the draw's vertex numbers:
// - vertices: 3 floats per vertex, object space;
// - indices: unsigned 32-bit, three per triangle;
// - vertex ids (when provideVertexIDs): the mesh vertex of each draw vertex;
// - normal arrays, 3 floats per vertex: with normalsPerVertex n of 2 or 3,
//   arrays n*i, n*i + 1 (and n*i + 2) are the normal, tangent (and
//   binormal) for UV set i; with n = 1 the one array is the normals;
// - colour arrays, 4 floats per vertex: colour set i of getColorSetNames;
// - texture-coordinate arrays, 2 floats per vertex: array i is UV set i of
//   VFnMesh::getUVSetNames.
#pragma once

#include "vexa/VPxSurfaceShape.h"

#include <array>
#include <map>
#include <string>

class VPxHwShaderNode : public VPxNode {
public:
    // dirtyMask bits: what changed in a shape's arrays since this node last
    // drew it; a shape's first draw with the node has every bit.
    enum DirtyMask {
        kDirtyNone = 0,
        kDirtyVertexArray = 1,
        kDirtyNormalArray = 2,
        kDirtyColorArrays = 4,
        kDirtyTexCoordArrays = 8,
        kDirtyAll = 15
    };

    Type type() const override { return kHwShaderNode; }

    // The view's draw: bind and unbind bracket geometry; each opens the
    // view's GL itself (beginGL/endGL). A node whose bind answers
    // kNotImplemented (not overridden) is drawn through the gl* calls.
    virtual VStatus bind(const VDrawRequest& request, V3dView& view);
    virtual VStatus unbind(const VDrawRequest& request, V3dView& view);
    virtual VStatus geometry(const VDrawRequest& request, V3dView& view, int primitive, unsigned writable,
                             int indexCount, const unsigned* indexArray, int vertexCount, const int* vertexIds,
                             const float* vertexArray, int normalCount, const float** normalArrays, int colorCount,
                             const float** colorArrays, int texCoordCount, const float** texCoordArrays);
    // The same without a request, inside the current GL context.
    virtual VStatus glBind(const VDagPath& shapePath);
    virtual VStatus glUnbind(const VDagPath& shapePath);
    virtual VStatus glGeometry(const VDagPath& shapePath, int primitive, unsigned writeMask, int indexCount,
                               const unsigned* indexArray, int vertexCount, const int* vertexIds,
                               const float* vertexArray, int normalCount, const float** normalArrays,
                               int colorCount, const float** colorArrays, int texCoordCount,
                               const float** texCoordArrays);

    // What the node wants of the arrays.
    virtual bool supportsBatching() const { return false; }
    virtual bool invertTexCoords() const { return false; }
    // Normal arrays per UV set: 1 normals only, 2 with tangents, 3 with binormals.
    virtual int normalsPerVertex() { return 1; }
    virtual int colorsPerVertex() { return 0; }
    // Names of the colour sets the node wants (0: the mesh's, in order).
    virtual int getColorSetNames(VStringArray& names);
    // The most texture-coordinate arrays the node takes.
    virtual int texCoordsPerVertex() { return 1; }
    virtual int getTexCoordSetNames(VStringArray& names);
    virtual bool hasTransparency() { return false; }
    virtual bool provideVertexIDs() { return false; }

    // During a draw: what changed since the node last drew this shape.
    unsigned dirtyMask() const { return m_dirtyMask; }

    // The colour output every hardware shader node has (children
    // outColorR/G/B), and its transparency.
    static VObject outColor;
    static VObject outTransparency;

    // Host side: the mask for the coming draw of `shapePath`, from stamps
    // of its vertex, normal, colour and texture-coordinate arrays.
    void prepareDraw(const std::string& shapePath, const std::array<size_t, 4>& stamps);

private:
    unsigned m_dirtyMask = kDirtyNone;
    std::map<std::string, std::array<size_t, 4>> m_drawn;
};
