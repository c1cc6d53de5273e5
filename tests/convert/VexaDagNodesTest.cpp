// DAG, transform and camera blocks: matrices and bounds published as
// constants, the transformation's parts, the camera's matrix.
#include "ConvertTest.h"

#include "raytrace/ShaderContext.h"

namespace {

using converttest::ConvertTest;
using M = kx::Mtx4<float>;

// Compares element by element within an absolute 1e-5 and carries on after a mismatch, so one run
// reports each element that differs.
void expectMatrixNear(const M& actual, const M& expected, const char* what) {
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(actual.m[i], expected.m[i], 1e-5f) << what << " element " << i;
}

// The node must be a matrix constant; the cast of a missing output is null too, so both cases fail
// here. The expectation is non-fatal because the function returns a value: a missing output yields
// the identity, and the recorded failure still fails the test even if a later comparison with M()
// holds.
M output(const kx::ShaderBlock& block, const char* name) {
    const kx::ShaderNode* node = block.getOutputNode(name);
    EXPECT_NE(dynamic_cast<const kx::MatrixConstantNode*>(node), nullptr) << name;
    return node ? node->evalMatrix(converttest::zeroContext()) : M();
}

// Accepts a node of any class and checks only its value; a missing output is recorded as a failure
// and read as a default vector.
kx::Vec3<float> vec(const kx::ShaderBlock& block, const char* name) {
    const kx::ShaderNode* node = block.getOutputNode(name);
    EXPECT_NE(node, nullptr) << name;
    return node ? node->evalVec3(converttest::zeroContext()) : kx::Vec3<float>();
}

TEST_F(ConvertTest, UnderTheWorldTheMatrixIsTheWorldMatrix) {
    vel("createNode transform -n t; setAttr t.translate 1 2 3; setAttr t.rotate 30 0 45; setAttr t.scale 2 1 1");
    const kx::ShaderBlock& t = block("t");
    expectMatrixNear(output(t, "matrix"), output(t, "worldMatrix"), "matrix");
    expectMatrixNear(output(t, "inverseMatrix"), output(t, "worldInverseMatrix"), "inverseMatrix");
    expectMatrixNear(output(t, "parentMatrix"), M(), "parentMatrix");
    EXPECT_EQ(t.getTypeCode(), kx::kVexaTransformNodeCode);
}

TEST_F(ConvertTest, UnderAParentTheMatrixIsWorldTimesParentInverse) {
    vel("createNode transform -n parent; setAttr parent.rotate 0 0 90; setAttr parent.translate 5 0 0;"
        "createNode transform -n child -p parent; setAttr child.translate 1 0 0; setAttr child.rotate 90 0 0");
    const kx::ShaderBlock& child = block("child");
    const M world = output(child, "worldMatrix");
    const M parentInverse = output(child, "parentInverseMatrix");
    const M matrix = output(child, "matrix");
    // The world matrix is matrix · parentMatrix, so the parent's inverse has to stand on the right
    // to cancel it.
    expectMatrixNear(matrix, mtx4Mul(world, parentInverse), "matrix");
    // The other order would be a different matrix here.
    const M swapped = mtx4Mul(parentInverse, world);
    // Shows that this scene can tell the two orders apart. If the matrices commuted, the check
    // above would pass for either order.
    float difference = 0.0f;
    for (int i = 0; i < 16; ++i) difference += std::abs(swapped.m[i] - matrix.m[i]);
    EXPECT_GT(difference, 0.5f);
    expectMatrixNear(mtx4Mul(output(child, "parentMatrix"), parentInverse), M(), "parent · parentInverse");
    // The child's point (0, 0, 0) lands at its translation under the parent.
    const kx::Vec3<float> origin = mtx4TransformPoint(world, kx::Vec3<float>(0, 0, 0));
    // The parent's 90 degrees about z turn (1, 0, 0) into (0, 1, 0), and its translation then
    // gives (5, 1, 0). The child's own rotation leaves its origin in place.
    EXPECT_NEAR(origin.x, 5.0f, 1e-5f);
    EXPECT_NEAR(origin.y, 1.0f, 1e-5f);
    EXPECT_NEAR(origin.z, 0.0f, 1e-5f);
}

TEST_F(ConvertTest, ASingularMatrixIsItsOwnInverse) {
    // A scale of 0 along x makes the determinant 0, so no true inverse exists and the block
    // publishes the matrix itself in its place.
    vel("createNode transform -n flat; setAttr flat.scale 0 1 1; setAttr flat.translate 1 2 3");
    const kx::ShaderBlock& flat = block("flat");
    expectMatrixNear(output(flat, "inverseMatrix"), output(flat, "matrix"), "inverseMatrix");
}

TEST_F(ConvertTest, TransformBlocksPublishTheirPartsAndBounds) {
    vel("createNode transform -n t; setAttr t.translate 1 2 3; setAttr t.rotate 0 90 0; setAttr t.scale 2 3 4;"
        "setAttr t.rotateOrder 2; polyCube -n box; createNode place3dTexture -n place");
    const kx::ShaderBlock& t = block("t");
    EXPECT_NEAR(vec(t, "translate").z, 3.0f, 1e-6f);
    // The attribute was set to 90 degrees; the output holds pi / 2.
    EXPECT_NEAR(vec(t, "rotate").y, 1.5707964f, 1e-6f) << "radians";
    EXPECT_NEAR(vec(t, "scale").z, 4.0f, 1e-6f);
    const kx::ShaderNode* order = t.getOutputNode("rotateOrder");
    ASSERT_NE(dynamic_cast<const kx::IntConstantNode*>(order), nullptr);
    // Only presence and class are checked for these, since the scene leaves them at their
    // defaults.
    for (const char* name : {"rotatePivot", "rotatePivotTranslate", "rotateAxis", "scalePivot", "scalePivotTranslate"})
        EXPECT_NE(dynamic_cast<const kx::Vec3ConstantNode*>(t.getOutputNode(name)), nullptr) << name;

    const kx::ShaderBlock& box = block("box");
    // The default cube has side 1 and is centred on the origin, so it runs from -0.5 to 0.5 on
    // each axis.
    EXPECT_NEAR(vec(box, "boundingBoxMin").x, -0.5f, 1e-6f);
    EXPECT_NEAR(vec(box, "boundingBoxMax").y, 0.5f, 1e-6f);
    EXPECT_NEAR(vec(box, "boundingBoxSize").z, 1.0f, 1e-6f);
    EXPECT_NEAR(vec(box, "center").x, 0.0f, 1e-6f);
    // Components of the published bounds resolve once linked.
    kx::ShaderBlock& linkedBox = linked("box");
    const kx::ShaderNode* maxX = linkedBox.getOutputNode("boundingBoxMaxX");
    ASSERT_NE(maxX, nullptr);
    EXPECT_NEAR(maxX->calcFloat(converttest::zeroContext()), 0.5f, 1e-6f);
    EXPECT_EQ(block("place").getTypeCode(), kx::kVexaTransformNodeCode);
}

TEST_F(ConvertTest, CameraBlocksKeepTheCameraMatrixOrTheIdentity) {
    vel("createNode transform -n rig; setAttr rig.translate 0 0 10; createNode camera -n lens -p rig");
    // Casting to a reference throws when the block is of another class, so the test stops here
    // instead of reading a wrong object.
    const auto& lens = dynamic_cast<const kx::VexaCameraNode&>(block("lens"));
    EXPECT_EQ(lens.getTypeCode(), kx::kVexaCameraNodeCode);
    // Element 14 is the z translation. The lens has no placement of its own, so the 10 comes from
    // its parent rig.
    EXPECT_NEAR(lens.getCameraMatrix().m[14], 10.0f, 1e-6f);
    const auto& corners = lens.getFrustumCorners();
    // Corners 0 and 2 differ in both x and y, as diagonal opposites do, so the frustum has width
    // and height.
    EXPECT_NE(corners[0].x, corners[2].x);
    EXPECT_NE(corners[0].y, corners[2].y);

    // A node the camera function set refuses.
    std::string log = logOf([] {
        // The block is built directly on the transform. Since rig sits at z = 10, an identity here
        // also shows that its placement did not reach the camera matrix.
        const kx::VexaCameraNode refused(VFnDependencyNode(hosttest::nodeNamed("rig")), 1.0f);
        expectMatrixNear(refused.getCameraMatrix(), M(), "cameraMatrix");
        EXPECT_TRUE(refused.hasOutput("worldMatrix")) << "the DAG outputs are kept";
    });
    // The message is matched letter for letter, so this literal must change together with the
    // logged text.
    EXPECT_NE(log.find("VFnCamera failed to contruct in VexaCameraNode"), std::string::npos) << log;
}

} // namespace
