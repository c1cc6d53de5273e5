// The process-wide list of depth maps whose files are written when a frame
// has been rendered.
#pragma once

namespace kx {

class DepthMapShadows;

// A depth map joins the list when it is made (after prepare) and leaves it
// before it is destroyed; the list does not own it. Called on the host or
// command thread while no render thread runs.
void registerDepthMapShadows(DepthMapShadows* map);
void unregisterDepthMapShadows(DepthMapShadows* map);

// Called by the frame render command after each render: every listed map
// writes its file when its file mode asks for it.
void finishDepthMapShadows();

} // namespace kx
