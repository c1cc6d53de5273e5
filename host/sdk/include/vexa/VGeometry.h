// Surfaces the host turns into polygon meshes for rendering: NURBS surfaces
// (through the nurbsToPoly command) and subdivision surfaces.
#pragma once

#include "vexa/VMesh.h"

class VFnNurbsSurface : public VFnDagNode {
public:
    VFnNurbsSurface() = default;
    // Fails unless the object or the path's end node is a NURBS surface.
    explicit VFnNurbsSurface(const VObject& surface, VStatus* status = nullptr);
    explicit VFnNurbsSurface(const VDagPath& path, VStatus* status = nullptr);
    VStatus setObject(const VObject& surface);
    VStatus setObject(const VDagPath& path);
    int numCVsInU(VStatus* status = nullptr) const;
    int numCVsInV(VStatus* status = nullptr) const;
    int degreeU(VStatus* status = nullptr) const;
    int degreeV(VStatus* status = nullptr) const;
};

class VFnSubd : public VFnDagNode {
public:
    VFnSubd() = default;
    // Fails unless the object or the path's end node is a subdivision surface.
    explicit VFnSubd(const VObject& subd, VStatus* status = nullptr);
    explicit VFnSubd(const VDagPath& path, VStatus* status = nullptr);
    VStatus setObject(const VObject& subd);
    VStatus setObject(const VDagPath& path);
    // A new mesh: the cage refined `depth` times (every level splits each
    // face into quads; `uniform` and `samples` give the same refinement
    // here). Under `parent` the new mesh shape is returned; a null parent
    // gets a new transform, which is returned.
    VObject tesselate(bool uniform, int depth, int samples, const VObject& parent = VObject::kNullObj,
                      VStatus* status = nullptr);
    VStatus getConnectedSetsAndMembers(unsigned instance, VObjectArray& sets, VObjectArray& components,
                                       bool renderableSetsOnly) const;
    int vertexBaseMeshCount(VStatus* status = nullptr) const;
    int polygonBaseMeshCount(VStatus* status = nullptr) const;
};
