// Shared pieces of the frame tests: a thread-safe recording observer, output
// capture, tagged pixels and a private directory for mapped stores.
#pragma once

#include "core/FileSystemUtilities.h"
#include "frame/Layer.h"
#include "frame/LayerObserver.h"
#include "frame/RegionOps.h"
#include "../core/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace kxtest {

// One observed call. `slot` names the operation ("attach", "notifyColor",
// ..., "synchronizeBool").
struct ObservedCall {
    const kx::LayerObserver* observer = nullptr;
    std::string slot;
    std::string layerName;
    kx::Region region;
    const void* data = nullptr;
    int stride = 0;
    int numChannels = 0;
};

// Calls of several observers in the order they happened.
class CallLog {
public:
    void add(const ObservedCall& call) {
        std::lock_guard<std::mutex> guard(mutex);
        calls.push_back(call);
    }
    [[nodiscard]] std::vector<ObservedCall> all() const {
        std::lock_guard<std::mutex> guard(mutex);
        return calls;
    }
    [[nodiscard]] std::vector<std::string> slots() const {
        std::vector<std::string> names;
        for (const ObservedCall& c : all()) names.push_back(c.slot);
        return names;
    }

private:
    mutable std::mutex mutex;
    std::vector<ObservedCall> calls;
};

class RecordingObserver : public kx::LayerObserver {
public:
    explicit RecordingObserver(CallLog& log) : log(log) {}

    void attach(kx::Layer& layer) override { record("attach", layer.getName(), {}, nullptr, 0, 0); }
    void notifyColor(const kx::Region& r, const kx::Color* d, int s, const std::string& n) override {
        record("notifyColor", n, r, d, s, 0);
    }
    void notifyFloat(const kx::Region& r, const float* d, int s, const std::string& n) override {
        record("notifyFloat", n, r, d, s, 0);
    }
    void notifyBool(const kx::Region& r, const bool* d, int s, const std::string& n) override {
        record("notifyBool", n, r, d, s, 0);
    }
    void notifyCustomFloat(const kx::Region& r, const float* d, int c, int s,
                           const std::string& n) override {
        record("notifyCustomFloat", n, r, d, s, c);
    }
    void synchronizeColor(kx::LayerT<kx::Color>& l) override { record("synchronizeColor", l.getName(), {}, nullptr, 0, 0); }
    void synchronizeFloat(kx::LayerT<float>& l) override { record("synchronizeFloat", l.getName(), {}, nullptr, 0, 0); }
    void synchronizeBool(kx::LayerT<bool>& l) override { record("synchronizeBool", l.getName(), {}, nullptr, 0, 0); }

private:
    void record(const char* slot, const std::string& name, const kx::Region& r, const void* d, int s,
                int c) {
        log.add(ObservedCall{this, slot, name, r, d, s, c});
    }

    CallLog& log;
};

// Standard output written while `body` runs.
inline std::string captureStdout(const std::function<void()>& body) {
    testing::internal::CaptureStdout();
    body();
    return testing::internal::GetCapturedStdout();
}

// A colour that encodes its pixel (and a round number), so that every
// misplaced copy shows.
inline kx::Color tag(int x, int y, float round = 0) { return kx::Color(float(x), float(y), round, 1); }

inline bool sameColor(const kx::Color& a, const kx::Color& b) {
    return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

// The pixels of `region` tagged with their coordinates, row after row.
inline std::vector<kx::Color> tagged(const kx::Region& region, float round = 0) {
    std::vector<kx::Color> pixels;
    for (int y = region.y0; y < region.y1; ++y)
        for (int x = region.x0; x < region.x1; ++x) pixels.push_back(tag(x, y, round));
    return pixels;
}

// The whole layer; pixels the layer does not fill read (-9, -9, -9, -9).
inline std::vector<kx::Color> readAll(kx::LayerT<kx::Color>& layer) {
    const kx::Vec2<int> r = layer.getResolution();
    std::vector<kx::Color> pixels(size_t(r.x) * r.y, kx::Color(-9, -9, -9, -9));
    layer.readRegion(kx::makeRegion(0, 0, r.x, r.y), pixels.data(), -1);
    return pixels;
}

// Points the temporary directory of stores at a private directory for its
// lifetime, so that a test sees exactly the files of its own stores.
class MappedFileDirectory {
public:
    [[nodiscard]] bool ok() const { return !dir.str().empty(); }
    [[nodiscard]] const std::string& path() const { return dir.str(); }
    [[nodiscard]] std::vector<std::string> tempFiles() const {
        return kx::FileSystemUtilities::instance()->listFiles(dir.str() + "/KXR*");
    }

private:
    ScratchDirectory dir;
    ScopedTempDirectory tmp{dir.str()};
};

// The corners and flag of a region, for comparisons.
inline std::tuple<int, int, int, int, bool> corners(const kx::Region& r) {
    return {r.x0, r.y0, r.x1, r.y1, r.valid};
}

} // namespace kxtest
