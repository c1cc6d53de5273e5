#include "plugin/commands/UVLayoutCommands.h"

#include "core/Log.h"
#include "plugin/ArgFlags.h"
#include "plugin/commands/UVLayout.h"
#include "vexa/VexaHelpers.h"

#include <vexa/VGlobal.h>
#include <vexa/VMesh.h>
#include <vexa/VSelection.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <vector>

namespace kx {

namespace {

VStatus giveUp(const char* text) {
    printMessage(WARNING, kChannelGeneral, "%s", text);
    VPxCommand::displayWarning(text);
    return VStatus::kFailure;
}

// As a standard stream prints a float by default: six significant digits,
// trailing zeros dropped.
std::string floatText(float value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

// The members of the bake layer `name` (not flattened); a failing step is
// reported with its call's name.
VStatus layerMembers(const std::string& name, VSelectionList& members) {
    VStatus status;
    const VFnSet set(findNodeByName(name), &status);
    if (!status) {
        status.perror("VFnSet");
        return status;
    }
    status = set.getMembers(members, false);
    if (!status) status.perror("VFnSet::getMembers");
    return status;
}

// Sent with display off and undo as asked; its status is returned.
VStatus runVel(const std::string& text, bool undo) { return VGlobal::executeCommand(VString(text), false, undo); }

// The smallest and largest value; 0 and 0 for none.
void rangeOf(const VFloatArray& values, float& low, float& high) {
    low = high = values.length() > 0 ? values[0] : 0.0f;
    for (unsigned i = 1; i < values.length(); ++i) {
        low = std::min(low, values[i]);
        high = std::max(high, values[i]);
    }
}

} // namespace

int nextPowerOfTwo(int value) {
    int power = 1;
    while (power < value && power <= (1 << 29)) power <<= 1;
    return power;
}

// ---- kxrCreateSharedUVCmd ----

void* kxrCreateSharedUVCmd::creator() { return new kxrCreateSharedUVCmd; }

VSyntax kxrCreateSharedUVCmd::newSyntax() {
    VSyntax syntax;
    syntax.addFlag("-bl", "-bakelayer", VSyntax::kString);
    syntax.addFlag("-p", "-padding", VSyntax::kDouble);
    syntax.enableQuery(false);
    syntax.enableEdit(false);
    return syntax;
}

VStatus kxrCreateSharedUVCmd::doIt(const VArgList& args) {
    std::string layer;
    if (!getArgFlagString(args, "-bl", "-bakelayer", layer)) return giveUp("No layer given, giving up");
    double paddingFlag = 0.0;
    (void)getArgFlagDouble(args, "-p", "-padding", paddingFlag);
    const auto padding = static_cast<float>(paddingFlag);

    VSelectionList members;
    VStatus status = layerMembers(layer, members);
    if (!status) return status;

    std::vector<UVLayoutRect> rects;
    float largestScale = 0.0f;
    for (VItSelectionList it(members); !it.isDone(); it.next()) {
        VDagPath path;
        status = it.getDagPath(path);
        if (!status) {
            status.perror("VFnDagNode");
            return status;
        }
        const std::string name = path.fullPathName().str();
        const float scale = getFloatPlugValue(VFnDependencyNode(path.node()), "kxrBakeScale", 1.0f);
        const VFnMesh mesh(path, &status);
        if (!status) {
            status.perror("VFnMesh");
            return status;
        }
        VFloatArray u, v;
        status = mesh.getUVs(u, v);
        if (!status) {
            status.perror("VFnMesh::getUVs");
            return status;
        }
        Entry entry;
        rangeOf(u, entry.uMin, entry.uMax);
        rangeOf(v, entry.vMin, entry.vMax);
        const float du = entry.uMax - entry.uMin;
        const float dv = entry.vMax - entry.vMin;
        // A box without width or height has no aspect ratio to keep and no
        // scale to move by; a scale that is not positive has no size.
        if (!(du > 0.0f) || !(dv > 0.0f) || !std::isfinite(du) || !std::isfinite(dv)) {
            const std::string text = name + " has no UVs spanning an area, skipping it";
            (void)giveUp(text.c_str());
            continue;
        }
        if (!(scale > 0.0f) || !std::isfinite(scale)) {
            const std::string text = name + " has no positive kxrBakeScale, skipping it";
            (void)giveUp(text.c_str());
            continue;
        }
        // The path goes into VEL unquoted.
        if (!checkVelName(name)) continue;
        rects.push_back(du > dv ? UVLayoutRect{name, scale, dv * scale / du} : UVLayoutRect{name, du * scale / dv, scale});
        largestScale = std::max(largestScale, scale);
        entry.uvCount = static_cast<float>(u.length());
        entries[name] = entry;
    }

    for (const UVLayoutCell& cell : layoutUVRects(std::move(rects), largestScale, padding)) {
        Entry& entry = entries[cell.name];
        entry.u = cell.u;
        entry.v = cell.v;
        entry.width = cell.width;
        entry.height = cell.height;
    }

    status = redoIt();
    if (!status) {
        status.perror("redoIt");
        return status;
    }
    return VStatus::kSuccess;
}

VStatus kxrCreateSharedUVCmd::redoIt() {
    for (const auto& [name, e] : entries) {
        const std::string text = "polyMoveUV -t " + floatText(e.u - e.uMin) + " " + floatText(e.v - e.vMin) + " -s " +
                                 floatText(e.width / (e.uMax - e.uMin)) + " " + floatText(e.height / (e.vMax - e.vMin)) +
                                 " -pvt " + floatText(e.uMin) + " " + floatText(e.vMin) + " " + name + ".map[0:" +
                                 std::to_string(static_cast<int>(e.uvCount) - 1) + "];";
        // The host's undo keeps each move.
        const VStatus status = runVel(text, true);
        if (!status) {
            status.perror("executeCommand");
            return status;
        }
    }
    return VStatus::kSuccess;
}

// ---- kxrUVSACmd ----

void* kxrUVSACmd::creator() { return new kxrUVSACmd; }

VSyntax kxrUVSACmd::newSyntax() {
    VSyntax syntax;
    // Every flag takes one string-typed value, the two switches too.
    syntax.addFlag("-bl", "-bakelayer", VSyntax::kString);
    syntax.addFlag("-minx", "-minresx", VSyntax::kString);
    syntax.addFlag("-miny", "-minresy", VSyntax::kString);
    syntax.addFlag("-maxx", "-maxresx", VSyntax::kString);
    syntax.addFlag("-maxy", "-maxresy", VSyntax::kString);
    syntax.addFlag("-q", "-quadratic", VSyntax::kString);
    syntax.addFlag("-p2", "-powerof2", VSyntax::kString);
    syntax.enableQuery(false);
    syntax.enableEdit(false);
    return syntax;
}

VStatus kxrUVSACmd::doIt(const VArgList& args) {
    std::string layer;
    if (!getArgFlagString(args, "-bl", "-bakelayer", layer)) return giveUp("No layer given, giving up");
    // An optional flag given a value that does not read is named, as a
    // missing maximum is: its default in silence would size every member
    // other than asked.
    bool unread = false;
    const auto check = [&](bool read, const char* shortName, const char* longName, const char* kind) {
        if (read || !hasArgFlag(args, shortName, longName)) return;
        const std::string text = std::string("Invalid value for ") + shortName + ", " + kind + " expected, giving up";
        (void)giveUp(text.c_str());
        unread = true;
    };
    int32_t minX = 0, minY = 0, maxX = 0, maxY = 0;
    check(getArgFlagInt(args, "-minx", "-minresx", minX), "-minx", "-minresx", "an integer");
    check(getArgFlagInt(args, "-miny", "-minresy", minY), "-miny", "-minresy", "an integer");
    if (!getArgFlagInt(args, "-maxx", "-maxresx", maxX)) return giveUp("No max X resolution given given, giving up");
    if (!getArgFlagInt(args, "-maxy", "-maxresy", maxY)) return giveUp("No max Y resolution given given, giving up");
    bool quadratic = false, powerOfTwo = false;
    check(getArgFlagBool(args, "-q", "-quadratic", quadratic), "-q", "-quadratic", "0 or 1");
    check(getArgFlagBool(args, "-p2", "-powerof2", powerOfTwo), "-p2", "-powerof2", "0 or 1");
    if (unread) return VStatus::kFailure;

    // A name that gives no set gives no members.
    VSelectionList members;
    {
        VStatus status;
        const VFnSet set(findNodeByName(layer), &status);
        if (status) (void)set.getMembers(members, false);
    }

    std::map<std::string, float> areas;
    float largest = 0.0f;
    for (VItSelectionList it(members); !it.isDone(); it.next()) {
        VDagPath path;
        (void)it.getDagPath(path);
        VStatus status;
        VItMeshPolygon polygon(path, VObject::kNullObj, &status);
        if (!status) {
            (void)giveUp("Only polygon objects processed, skipping");
            continue;
        }
        float area = 0.0f;
        for (; !polygon.isDone(); polygon.next()) {
            double face = 0.0;
            (void)polygon.getArea(face, VSpace::kWorld);
            area = static_cast<float>(static_cast<double>(area) + face);
        }
        const std::string name = path.fullPathName().str();
        areas[name] = area;
        largest = std::max(largest, area);
    }

    // With no area anywhere there is no share to scale by: every member
    // gets the minimums and scale 0.
    const float inverseRoot = largest > 0.0f ? 1.0f / std::sqrt(largest) : 0.0f;
    VStatus failed = VStatus::kSuccess;
    for (const auto& [name, area] : areas) {
        // The path goes into VEL unquoted.
        if (!checkVelName(name)) continue;
        const float f = std::sqrt(area) * inverseRoot;
        int w = std::max(static_cast<int>(static_cast<float>(maxX) * f), minX);
        int h = std::max(static_cast<int>(static_cast<float>(maxY) * f), minY);
        if (powerOfTwo) {
            w = nextPowerOfTwo(w);
            h = nextPowerOfTwo(h);
        }
        if (quadratic) {
            if (w > h) h = w;
            else w = h;
        }
        // Every value is tried; one the host refuses (a member without the
        // attribute) is reported and fails the command after the others.
        for (const auto& [attribute, value] : {std::pair{".kxrBakeResX ", std::to_string(w)},
                                               std::pair{".kxrBakeResY ", std::to_string(h)},
                                               std::pair{".kxrBakeScale ", floatText(f)}}) {
            const VStatus status = runVel("setAttr " + name + attribute + value + ";", false);
            if (!status) {
                status.perror(("setAttr " + name + attribute).c_str());
                failed = status;
            }
        }
    }
    return failed;
}

} // namespace kx
