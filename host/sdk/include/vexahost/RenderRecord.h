// What the plug-in did to the render view and sent as render progress, for
// vexa-host and the tests. Plug-ins never include this header.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vexahost {

// The render view's image: RGBA8, row 0 at the bottom.
struct RenderViewImage {
    unsigned width = 0, height = 0;
    std::vector<unsigned char> rgba;
    bool started = false, ended = false;
    // Writable corners, inclusive.
    unsigned left = 0, right = 0, bottom = 0, top = 0;
};

class RenderRecord {
public:
    static const RenderViewImage& image();
    // One line per render-view call, as "updatePixels 0 15 0 7" or
    // "updatePixels 0 15 0 7 failed: ...".
    static const std::vector<std::string>& viewCalls();
    // Every (text, percent) sent with sendRenderProgressInfo.
    static const std::vector<std::pair<std::string, int>>& progress();
    // The sample count of each sampleShadingNetwork call, in order.
    static const std::vector<int>& samplerBatches();
    // The region a user marked in the view; getRenderRegion answers it.
    static void markRegion(unsigned left, unsigned right, unsigned bottom, unsigned top);
    // Writes the image as an 8-bit RGBA PNG, top row first.
    static bool savePng(const std::string& path, std::string& error);
    // Writes RGBA8 rows given from the bottom up as a PNG: into a file
    // beside `path` ("<path>.vexa-" and 6 characters) renamed over it when
    // complete, so a failed or killed write leaves the old file whole.
    static bool writePng(const std::string& path, unsigned width, unsigned height,
                         const std::vector<unsigned char>& rgba, std::string& error);
    // Empties the image, the marked region and the records.
    static void clear();
};

} // namespace vexahost
