// The one way host-facing code reads and writes the host scene: attributes
// by name with defaults, plugs, connections in both directions, the scene
// queries (look-up, visibility, animation, render flags, shading groups,
// project paths, frame rate, render scripts) and the subdivision driver.
//
// Shared rules: a missing attribute is never an error (the default comes
// back unchanged and the miss is logged at DEBUG on channel 3); a failed host
// status is logged in one form (`checkStatus`) and becomes a neutral result;
// connections count in either direction, and on an array attribute only its
// element with logical index 0 unless an index is given. Nothing here keeps
// state, throws or aborts. Everything runs on the host's main thread.
#pragma once

#include "core/Color.h"
#include "core/Log.h"
#include "core/Matrix.h"
#include "core/Vec.h"
#include "raytrace/base/Ray.h"

#include "vexa/VDag.h"
#include "vexa/VNodes.h"
#include "vexa/VSelection.h"

#include <cstdint>
#include <string>
#include <string_view>

class VFnMesh;
class VFnSubd;
struct SubdivFace;

namespace kx {

// ---- Failure reports ----

// Success: true. Otherwise ERROR `operation` and DEBUG with the status's
// text, both on `channel`, and false.
bool checkStatus(const VStatus& status, const char* operation, int channel = kChannelGeneral);

// True when `name` may be spliced into a VEL command: not empty and only
// letters, digits and the characters _|:[]. (plain node, DAG path and plug
// names). Anything else could end the command and start another.
[[nodiscard]] bool isPlainVelName(std::string_view name);
// isPlainVelName, with an ERROR on channel 6 naming `name` when it fails.
[[nodiscard]] bool checkVelName(std::string_view name);
// `text` as a VEL string literal, quotes included: backslash, double quote
// and newline are escaped, so the literal reads back as `text` and cannot
// end early. Texts without those characters come out only quoted.
[[nodiscard]] std::string quoteVelString(std::string_view text);

// ---- Getters by attribute name ----
// Each returns the attribute's value, or the default unchanged with DEBUG
// "%s has no attribute %s!" (channel 3) when the node has no such attribute.

int getIntPlugValue(const VFnDependencyNode& node, const VString& name, int defaultValue);
bool getBoolPlugValue(const VFnDependencyNode& node, const VString& name, bool defaultValue);
float getFloatPlugValue(const VFnDependencyNode& node, const VString& name, float defaultValue);
double getDoublePlugValue(const VFnDependencyNode& node, const VString& name, double defaultValue);
VString getStringPlugValue(const VFnDependencyNode& node, const VString& name, const VString& defaultValue);
// Colours are found through name + "R"; r, g, b come from name + "R", "G",
// "B" and alpha is the host colour's default. A missing "G" or "B" keeps the
// default's component.
VColor getColorPlugValue(const VFnDependencyNode& node, const VString& name, const VColor& defaultValue);
// The same three floats as a vector, or as a colour keeping the default's
// alpha.
Vec3<float> getRGBPlugValue(const VFnDependencyNode& node, const VString& name, const Vec3<float>& defaultValue);
Color getRGBPlugValue(const VFnDependencyNode& node, const VString& name, const Color& defaultValue);
// Children 0, 1 (and 2) of a compound attribute; a child that cannot be
// read counts as a missing attribute.
Vec2<float> getVec2ChildPlugValue(const VFnDependencyNode& node, const VString& name, const Vec2<float>& defaultValue);
Vec3<float> getVec3ChildPlugValue(const VFnDependencyNode& node, const VString& name, const Vec3<float>& defaultValue);
// Whether the node has the attribute; nothing is logged.
bool hasPlug(const VFnDependencyNode& node, const VString& name);

// ---- Getters on a plug the caller holds ----

int getPlugIntValue(const VPlug& plug);
bool getPlugBoolValue(const VPlug& plug);
float getPlugFloatValue(const VPlug& plug);
std::string getPlugStringValue(const VPlug& plug);
// Children 0 and 1; either failing logs DEBUG (channel 3) and gives the
// default whole.
Vec2<float> getVec2PlugValue(const VPlug& plug, const Vec2<float>& defaultValue);
// Children 0, 1 and 2 the same way; the colour form keeps the default's alpha.
Vec3<float> getPlugColorValue(const VPlug& plug, const Vec3<float>& defaultValue);
Color getPlugColorValue(const VPlug& plug, const Color& defaultValue);
// A plug with exactly three children gives them as r, g, b with alpha 0;
// any other plug logs DEBUG (channel 3) and gives the default, alpha included.
Color getPlugColorChildren(const VPlug& plug, const Color& defaultValue);
Vec3<float> getPlugVec3Children(const VPlug& plug, const Vec3<float>& defaultValue);
// The matrix a matrix-data value holds; anything else logs ERROR "Plug is not
// a matrix (%s), using identity" (channel 3) and gives the default.
Mtx4<float> getPlugMatrixValue(const VPlug& plug, const Mtx4<float>& defaultValue);
// The host's row-vector matrix as floats in the host's element order: its
// rows become columns of the column-major Mtx4, so the translation lands in
// elements 12 to 14 and the transform means the same.
Mtx4<float> toMtx4(const VMatrix& matrix);
Vec3<float> toVec3(const VPoint& point);
Vec3<float> toVec3(const VVector& vector);

// ---- Setters by attribute name ----
// A missing attribute logs as the getters do and changes nothing; a failed
// write of an int or bool logs DEBUG (channel 3).

void setIntPlugValue(const VFnDependencyNode& node, const VString& name, int value);
void setBoolPlugValue(const VFnDependencyNode& node, const VString& name, bool value);
void setStringPlugValue(const VFnDependencyNode& node, const VString& name, const std::string& value);

// ---- Attributes through VEL ----
// "setAttr node.attr true|false;" and "getAttr node.attr;". A failed command
// writes the API error report to stderr. A name that is not plain runs no
// command. getBoolAttrByCommand gives false whenever the host gave no answer.

void setBoolAttrByCommand(const VFnDependencyNode& node, const VString& attribute, bool value);
bool getBoolAttrByCommand(const VFnDependencyNode& node, const VString& attribute);

// ---- Connections ----

// The node of the first connection of element 0 (or of the plain
// attribute); null when the attribute is missing or nothing is connected.
VObject getConnectedNode(const VFnDependencyNode& node, const VString& name);
// The same at a given logical index of an array attribute; null when the
// array is empty.
VObject getConnectedNodeAt(const VFnDependencyNode& node, const VString& name, unsigned index);
// Appends the first connection of each element (logical indices 0 to n-1)
// of an array, or every connection of a plain attribute; true when `plugs`
// is not empty afterwards, false when the attribute is missing.
bool getConnectedPlugs(const VFnDependencyNode& node, const VString& name, VPlugArray& plugs);
// "node.attr" of the first connection of element 0; empty with found false
// when the attribute is missing or nothing is connected.
VString getConnectedPlugName(const VFnDependencyNode& node, const VString& name, bool& found);
// The same without the node name, with long attribute names.
VString getConnectedAttrPartialName(const VFnDependencyNode& node, const VString& name, bool& found);
VString getConnectedPartialName(const VPlug& plug, bool& found);
// Whether the node of the plug's first connection has the function-set type.
bool isConnectedToType(const VPlug& plug, int type);
// The first node connected to the plug (either direction) whose type is
// exactly `type`; none: ERROR "Node not found" (channel 6) and null.
VObject findConnectedNodeOfType(const VPlug& plug, int type);

// ---- Arrays and compounds ----

// Every child plug, of every element with a logical index, whose name ends
// in "." + suffix.
void collectChildPlugsBySuffix(const VFnDependencyNode& node, const VString& name, const VString& suffix,
                               VPlugArray& plugs);
// Element `position` of a compound array: child 0 as text (false when
// empty), child 1 as a flag, children 2 and 3 as floats. False when the
// attribute is missing or the position is past the elements.
bool getCompoundArrayEntry(const VFnDependencyNode& node, const VString& name, unsigned position, std::string& text,
                           bool& flag, float& first, float& second);

// ---- Render flags ----

// The render-flag word of a shape from its render attributes, starting from
// RenderStats::kDefault; the motion-blur bit always ends clear.
RenderStats readRenderStats(const VFnDependencyNode& shape);

// ---- Node and path look-up ----

// The node of that name (or of "node.attr"). When none is found or the name
// is not unique, an ERROR (channel 3) and a second try with "*" after the
// name's last colon; may still be null.
VObject findNodeByName(const std::string& name);
// The node's full DAG path; with instances, the first path whose name
// contains `name`. False with a reason in `error` when given.
bool findFullPathName(const std::string& name, std::string& fullPath, std::string* error = nullptr);
// True with the node when the render-options node "NimbalRenderOptions"
// exists and has the options node's type id; another type gives false
// silently.
bool findOptionsNode(VObject& node);
inline constexpr unsigned kOptionsNodeTypeId = 0x107D80;
// Backslashes become '/', and a '/' is appended when asked and missing.
std::string normalizePath(const std::string& path, bool appendSlash);
// A path starting with "//" or two backslashes (and longer than that) is
// taken relative to the project folder from "kxrGetProjectDir" (kept as it
// is, with an ERROR, when that fails); then normalizePath.
std::string resolveProjectPath(const std::string& path, bool appendSlash);

// ---- Time and machine ----

void setViewFrame(float frame);
// Time units per second of the host's current time unit; 24 for unknown
// units.
float getFramesPerSecond();
// The host's processor count ("hardware -npr"); 0 when it gives no number.
int getProcessorCount();

// ---- Visibility and animation ----

// "visibility" and "lodVisibility" on, "template" off.
bool isNodeVisible(const VFnDependencyNode& node);
// Every node from the path's end to its top visible, and none in a display
// layer that is hidden or shown as a template.
bool isPathVisible(const VDagPath& path);
bool isSelectionAnimated(const VSelectionList& list, bool checkParents);
bool isAttributeAnimated(const VFnDependencyNode& node, const VString& name);
// Animated by the host, or a transform, mesh, NURBS or subdivision surface
// that inherits its parent's transform, is a rigid body or has a tweak.
bool isPathAnimated(const VDagPath& path, bool checkParents);
bool isObjectAnimated(const VObject& node, bool checkParents);
// Whether the visibility (or "shatter") of the path's parent is keyed in
// [start, end] or driven by a connection.
bool isVisibilityAnimated(const VDagPath& path, float start, float end);

// ---- Shading groups ----

// The first renderable set of the mesh instance that is a shading engine;
// null when none is; ERROR (channel 3) and null when it has no set at all.
VObject findMeshShadingGroup(const VFnMesh& mesh, unsigned instance);
VObject findSubdivShadingGroup(const VFnSubd& subd, unsigned instance);
// The shading engine "instObjGroups[instance]" connects to; ERROR (channel
// 3) and null when the node has no such elements.
VObject findInstanceShadingGroup(const VFnDependencyNode& node, unsigned instance);
// Appends the shading engines of instance 0 of a mesh, or the node
// "instObjGroups" connects to for other shapes.
void getConnectedShaders(const VDagPath& path, VObjectArray& shaders);

// ---- Render scripts and layers ----
// Each runs one script of the common render settings when it is not empty;
// a failing script logs an ERROR (channel 6) and the caller goes on.

void runPreRenderFrameCommand();
void runPostRenderFrameCommand();
void runPreRenderLayerCommand();
void runPostRenderLayerCommand();
// The render layers connected to the render-layer manager.
void listRenderLayers(VStringArray& layers);

// ---- Render-time subdivision ----

// Refines `count` linked base faces `depth` levels (1 to 5; more acts as 5),
// each level's positions then its UVs, linear with `linearUV`.
void refineSubdivisionPatches(SubdivFace* faces, int32_t count, int32_t depth, bool cornerRule, bool linearUV);

} // namespace kx
