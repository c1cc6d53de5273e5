// After a render or a bake: the GI cache files the run wrote go to the VEL
// procedure kxrVisualizePointCloud, which shows them in the viewports.
#pragma once

#include <string>
#include <vector>

namespace kx {

class GISettingsBase;

// The kxrVisualizePointCloud calls the settings ask for, in order.
std::vector<std::string> giPointCloudDisplayCalls(const GISettingsBase& gi);
// Runs those calls without echo; their results are ignored.
void visualizeGIPointClouds(const GISettingsBase& gi);

} // namespace kx
