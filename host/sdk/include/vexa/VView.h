// The interactive 3D view plug-ins draw into: its GL context (the headless
// stand-in's), camera and light settings. Under --batch there is no view.
#pragma once

#include "vexa/VDag.h"

class V3dView {
public:
    // What the view lights the scene with.
    enum LightingMode { kLightAll = 0, kLightActive = 1, kLightSelected = 2, kLightDefault = 3 };

    V3dView() = default;
    // The view the user works in; fails under --batch.
    static V3dView active3dView(VStatus* status = nullptr);
    // Makes the view's GL context current; endGL releases it.
    VStatus beginGL();
    VStatus endGL();
    // The lights the view shows (visibleOnly: those not hidden).
    VStatus getLightCount(unsigned& count, bool visibleOnly = true);
    VStatus getLightingMode(LightingMode& mode);
    // The camera shape the view looks through.
    VStatus getCamera(VDagPath& camera);
    // Asks for a redraw; counted.
    VStatus refresh(bool all = false, bool force = false);
    int portWidth(VStatus* status = nullptr) const;
    int portHeight(VStatus* status = nullptr) const;

private:
    bool m_valid = false;
};
