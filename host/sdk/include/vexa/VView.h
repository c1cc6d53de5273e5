// The interactive 3D view plug-ins draw into: its GL context (the headless
// stand-in's), camera and light settings. Under --batch there is no view.
#pragma once

#include "vexa/VDag.h"

class V3dView {
public:
    // What the view lights the scene with.
    enum LightingMode { kLightAll = 0, kLightActive = 1, kLightSelected = 2, kLightDefault = 3 };
    // How a shape is drawn.
    enum DisplayStyle { kBoundingBox = 0, kFlatShaded = 1, kGouraudShaded = 2, kWireFrame = 3, kPoints = 4 };
    // What a drawn path is to the user.
    enum DisplayStatus {
        kActive = 0, kLive = 1, kDormant = 2, kInvisible = 3, kHilite = 4, kTemplate = 5, kActiveTemplate = 6,
        kActiveComponent = 7, kLead = 8, kIntermediateObject = 9, kActiveAffected = 10, kNoStatus = 11
    };
    // The palettes a draw request's colour index points into.
    enum ColorTable { kActiveColors = 0, kDormantColors = 1, kTemplateColor = 2, kBackgroundColor = 3 };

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
    // Makes colour `index` of a palette GL's current colour (inside
    // beginGL/endGL). Indices run 0 to 31; others fail.
    VStatus setDrawColor(short index, ColorTable table = kActiveColors);
    VColor colorAtIndex(short index, ColorTable table = kActiveColors, VStatus* status = nullptr) const;
    // Asks for a redraw; counted.
    VStatus refresh(bool all = false, bool force = false);
    int portWidth(VStatus* status = nullptr) const;
    int portHeight(VStatus* status = nullptr) const;

private:
    bool m_valid = false;
};
