// Shared helpers of the host tests: a fresh scene per test and VEL runs.
#pragma once

#include "vexa/VSelection.h"
#include "vexahost/Session.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace hosttest {

// Empties the scene, the records and any pending failure injection.
class HostTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Runs VEL that must succeed; returns the result as text.
    std::string vel(const std::string& text);
    // Runs VEL that must fail; returns the last error message.
    std::string velError(const std::string& text);
};

// A fixture with the test plug-in loaded.
class PluginTest : public HostTest {
protected:
    void SetUp() override;
    void TearDown() override;
    vexahost::LoadedPlugin plugin;
};

// The node, DAG path or plug a name selects; the test fails when it selects none.
VObject nodeNamed(const std::string& name);
VDagPath pathNamed(const std::string& name);
VPlug plugNamed(const std::string& name);

void expectVectorNear(const VVector& v, double x, double y, double z, double tolerance);

// vexa-host run as its own process with the test's own fixed arguments.
struct HostRun {
    int exitCode = -1;
    std::string output;
    // The most resident memory the run had at once (runHost(arguments) and
    // runHostWatched only).
    long peakResidentKiB = 0;
};
HostRun runHost(const std::string& arguments);
// The same, calling `watch` with the process id of vexa-host about every
// millisecond (from another thread) while it runs.
HostRun runHostWatched(const std::string& arguments, const std::function<void(int)>& watch);
// The same with every file vexa-host writes limited to `fileSizeLimit`
// bytes, SIGXFSZ at its default action as a shell's `ulimit -f` leaves it.
HostRun runHost(const std::string& arguments, unsigned long fileSizeLimit);
// The same run with its two streams apart: `output` holds standard output
// alone, `errors` standard error.
struct HostStreams {
    int exitCode = -1;
    std::string output;
    std::string errors;
};
HostStreams runHostStreams(const std::string& arguments);

// The start of a batch-render script: `folder` opened as the workspace and
// the options node set to write OpenEXR on `threads` threads at one sample
// per pixel.
std::string batchRenderOptions(const std::string& folder, int threads);
// One frame of width x height square pixels seen from the room's `camera`
// (a camera shape) alone.
std::string cameraFrame(int width, int height, const std::string& camera);
// One frame seen from the room's topCam alone, `size` pixels square.
std::string topCameraFrame(int size);
// Writes `script` as `folder`/render.vel and sources it in vexa-host run in
// batch with `plugin` on `scene`.
HostRun runBatchScript(const std::string& plugin, const std::string& scene, const std::string& folder,
                       const std::string& script);

} // namespace hosttest
