// Animation queries; the time controls (VAnimControl) come with the
// global services.
#pragma once

#include "vexa/VGlobal.h"

// A plug is animated when an animation curve node drives it. With
// checkParent, the transforms above a DAG path count too.
class VAnimUtil {
public:
    static bool isAnimated(const VObject& node, bool checkParent = false, VStatus* status = nullptr);
    static bool isAnimated(const VDagPath& path, bool checkParent = false, VStatus* status = nullptr);
    static bool isAnimated(const VPlug& plug, bool checkParent = false, VStatus* status = nullptr);
    // True when any item of the list is animated.
    static bool isAnimated(const VSelectionList& list, bool checkParent = false, VStatus* status = nullptr);
};
