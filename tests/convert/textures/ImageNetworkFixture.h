// Host networks around file textures as the converter builds them: the
// library's block classes (no stand-ins) over a texture factory to which a
// test adds readers for made-up extensions.
#pragma once

#include "convert/BlockClassRegistry.h"
#include "convert/ConvertTest.h"
#include "convert/VexaShaderConverter.h"
#include "convert/materials/UtilityBlocks.h"
#include "convert/materials/VexaBasicMaterials.h"
#include "convert/textures/TextureBlocks.h"
#include "convert/textures/VexaFileTexture.h"
#include "texture/TextureFactory.h"

#include "HostTestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

namespace imagetest {

class ImageNetworkTest : public converttest::ConvertTest {
protected:
    void SetUp() override {
        ConvertTest::SetUp();
        kx::registerConvertBlocks(registry);
        kx::registerUtilityBlocks(registry);
        kx::registerMaterialBlocks(registry);
        kx::registerTextureBlocks(registry);
    }
    // The file texture block of the host node `name` alone, not linked.
    std::unique_ptr<kx::VexaFileTexture> make(const std::string& name) {
        return std::make_unique<kx::VexaFileTexture>(VFnDependencyNode(hosttest::nodeNamed(name)), 1.0f, &factory);
    }
    // The linked block of `name` with its upstream network, from a converter
    // made afresh; the test fails when it does not link.
    kx::ShaderBlock* network(const std::string& name) {
        converter = std::make_unique<kx::VexaShaderConverter>(registry, &factory, 1.0f);
        kx::ShaderBlock* block = converter->getBlock(name);
        EXPECT_NE(block, nullptr) << name;
        if (block && !block->link()) {
            ADD_FAILURE() << name << " does not link";
            return nullptr;
        }
        return block;
    }
    // An empty file of that name in the scratch folder, quoted for VEL: the
    // host resolves only names of existing files.
    static std::string existing(const std::string& name) {
        const std::string path =
            testing::TempDir() + "/fileTexture-" + std::to_string(getpid()) + "-" + name;
        std::ofstream(path).put('\n');
        return "\"" + path + "\"";
    }

    kx::TextureFactory factory{nullptr};
    kx::BlockClassRegistry registry;
    std::unique_ptr<kx::VexaShaderConverter> converter;
};

} // namespace imagetest
