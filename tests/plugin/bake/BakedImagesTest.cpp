// The visualisation commands of a multi-layer bake file: one per group of
// four channels of each layer, the missing names of a short layer empty.
#include "plugin/bake/BakedImages.h"

#include "support/TriangleShape.h"

#include "config/SurfaceTransferSettings.h"
#include "config/TextureBakeSettings.h"
#include "core/Matrix.h"
#include "scene/Instance.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

std::vector<std::string> channels(const std::string& layer, int count) {
    std::vector<std::string> names;
    for (int c = 0; c < count; ++c) names.push_back(layer + std::to_string(c));
    return names;
}

TEST(BakedTextureVisualizationCommands, MultiLayerFilesShowEachLayerByGroupsOfFourChannels) {
    const std::unique_ptr<kx::Shape> shape = testsupport::makeTriangleShape("shape");
    const kx::Instance target("|t|shape", kx::Mtx4<float>(), shape.get(), nullptr, kx::RenderStats());
    kx::TextureBakeSettings bake;
    bake.imageFormat.set(7);
    const kx::SurfaceTransferSettings transfer;
    // The material (none), the file and the target, the UV set, then the
    // pass numbers, the unit square and the four channel names.
    const std::string head = "kxrVisualizeBakedTexture \"\" \"bake.exr\" {\"|t|shape\"} \"\" ";
    const std::map<std::string, std::vector<std::string>> layers = {
        {"depth", {}},
        {"tpDiffuse", {"tpDiffuse.R", "tpDiffuse.G", "tpDiffuse.B"}},
        {"tpPtm", channels("tpPtm", 6)},
        {"tpRnm", channels("tpRnm", 9)},
    };
    const std::vector<std::string> expected = {
        head + "3 -1 0 0 1 1 \"tpDiffuse.R\" \"tpDiffuse.G\" \"tpDiffuse.B\" \"\"",
        head + "15 -1 0 0 1 1 \"tpPtm0\" \"tpPtm1\" \"tpPtm2\" \"tpPtm3\"",
        head + "21 -1 0 0 1 1 \"tpRnm0\" \"tpRnm1\" \"tpRnm2\" \"tpRnm3\"",
        head + "22 -1 0 0 1 1 \"tpRnm4\" \"tpRnm5\" \"tpRnm6\" \"tpRnm7\"",
    };
    EXPECT_EQ(kx::bakedTextureVisualizationCommands("bake.exr", layers, {&target}, -1, bake, transfer, nullptr),
              expected);
}

} // namespace
