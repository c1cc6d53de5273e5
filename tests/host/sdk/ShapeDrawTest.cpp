// Plug-in shapes in the 3D view: registration with their UI objects, bounds,
// the host's change record, and the draw loop over their draw requests.
#include "HostTestSupport.h"
#include "plugin/HostDrawRecord.h"

#include "vexa/VPxSurfaceShape.h"
#include "vexahost/Session.h"

#include <dlfcn.h>

namespace {

using hosttest::HostTest;
using vexahost::Session;

// The draw plug-in loaded, and its record.
class DrawPluginTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        std::string error;
        ASSERT_TRUE(plugin.load(HOST_DRAW_PLUGIN, error)) << error;
        // The library is loaded: this only finds it.
        void* handle = dlopen(HOST_DRAW_PLUGIN, RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(handle, nullptr);
        auto get = reinterpret_cast<hostdraw::Record* (*)()>(dlsym(handle, "hostDrawRecord"));
        dlclose(handle);
        ASSERT_NE(get, nullptr);
        record = get();
        record->clear();
    }
    void TearDown() override {
        Session::resetScene();
        std::string error;
        EXPECT_TRUE(plugin.unload(error)) << error;
        HostTest::TearDown();
    }
    VPxSurfaceShape* shapeNamed(const std::string& name) {
        return dynamic_cast<VPxSurfaceShape*>(VFnDependencyNode(hosttest::nodeNamed(name)).userNode());
    }
    vexahost::LoadedPlugin plugin;
    hostdraw::Record* record = nullptr;
};

TEST_F(DrawPluginTest, ShapeComesWithItsUIAndAnswersItsBounds) {
    const vexahost::RegistryCall& call = Session::registryCalls().back();
    EXPECT_EQ(call.call, "registerShape");
    EXPECT_EQ(call.kind, VPxNode::kSurfaceShape);
    EXPECT_TRUE(call.status);

    vel("createNode transform -n dt; createNode hostDrawShape -n ds -p dt; setAttr ds.size 0.5");
    VPxSurfaceShape* shape = shapeNamed("ds");
    ASSERT_NE(shape, nullptr);
    EXPECT_EQ(shape->type(), VPxNode::kSurfaceShape);
    EXPECT_FALSE(shape->isRenderable()); // its postConstructor says so
    EXPECT_EQ(record->uiObjects, 1);
    EXPECT_TRUE(hosttest::nodeNamed("ds").hasFn(VFn::kPluginShape));

    VBoundingBox box = VFnDagNode(hosttest::pathNamed("ds")).boundingBox();
    EXPECT_EQ(box.min().x, -0.5);
    EXPECT_EQ(box.max().y, 0.5);
    vel("setAttr ds.size 2");
    box = VFnDagNode(hosttest::nodeNamed("dt")).boundingBox();
    EXPECT_EQ(box.min().x, -2.0);
    EXPECT_EQ(box.max().y, 2.0);

    shape->childChanged(VPxSurfaceShape::kBoundingBoxChanged);
    shape->childChanged();
    EXPECT_EQ(shape->childChangedCalls(), (std::vector<int>{1, 0}));

    // A shape without a parent gets a transform; deleting a shape deletes its UI.
    vel("createNode hostDrawShape -n loose");
    EXPECT_EQ(record->uiObjects, 2);
    EXPECT_EQ(vel("listRelatives -p loose"), "transform1");
    vel("delete ds");
    EXPECT_EQ(record->uiObjects, 1);
    Session::resetScene();
    EXPECT_EQ(record->uiObjects, 0);
}

} // namespace
