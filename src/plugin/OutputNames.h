// Names on disk and in the host shared by the render and bake commands.
#pragma once

#include <string>

namespace kx {

class FrameSettingsBase;
class RenderSettingsBase;

// The text after the last "/" or "\" and before the last ".vb" (else the
// last ".va"; else the end). "untitled", with a WARNING, when the path has
// no separator before that extension.
std::string getSceneName(const std::string& scenePath);
// The interactive render's image path by the host's own naming rules, for
// the current frame, the scene file, the frame settings' camera and image
// format and the render settings' layer; its folders are made.
std::string getOutputImageName(const FrameSettingsBase& frame, const RenderSettingsBase& render);
// The object's full DAG path; on a failed look-up an ERROR and the name stays.
void toFullPathName(std::string& name);
// " / : < > ? \ | each become "_".
void sanitizeFileNamePart(std::string& text);
void backslashesToSlashes(std::string& text);

} // namespace kx
