// The node-type table and the shader converter: which class a host type
// gets, the block cache, cycles, vanished nodes and the UV-chooser list.
#include "ConvertTest.h"

#include "convert/NodeTypeTable.h"
#include "convert/UVChooserInterface.h"
#include "convert/VexaDagNodes.h"
#include "convert/VexaShaderConverter.h"

#include <set>
#include <typeinfo>

namespace {

using converttest::ConvertTest;

TEST(NodeTypeTable, HoldsEveryNameUnderItsCodeAndAnswersThePlainCodeForOthers) {
    const kx::NodeTypeTable& table = kx::getNodeTypeTable();
    // There are more names than codes because some names share one: psdFileTex and file both
    // answer 13.
    EXPECT_EQ(table.size(), 121u);
    std::set<int> codes;
    for (const auto& [name, code] : table.entries()) {
        codes.insert(code);
        EXPECT_GE(code, 1) << name;
        EXPECT_LE(code, 110) << name;
    }
    // Codes lie between 1 and 110, and 75 and 91 are unused: 110 - 2 = 108.
    EXPECT_EQ(codes.size(), 108u);
    // 75 is what lookup answers for a name it does not hold. An entry with that code could not be
    // told from an unknown type.
    EXPECT_EQ(codes.count(75), 0u);
    EXPECT_EQ(codes.count(91), 0u);

    const struct {
        const char* type;
        int code;
    } cases[] = {{"psdFileTex", 13}, {"file", 13},           {"place3dTexture", 18},       {"renderCone", 77},
                 {"transform", 78},  {"animCurveUU", 74},    {"kxrHwBakeVisualizer", 107}, {"follicle", 110},
                 {"uvChooser", 102}, {"Lambert", 75},        {"", 75},                     {"kxrUtility", 75},
                 {"timeToUnitConversion", 52}, {"FurDescription", 109}};
    // Names are matched with case, so "Lambert" is unknown and gives 75 while "lambert" gives 12.
    // The empty name is treated as any other unknown one.
    for (const auto& c : cases) EXPECT_EQ(table.lookup(c.type), c.code) << c.type;

    // Freed, the table is built again on the next request.
    kx::freeNodeTypeTable();
    // The reference taken at the top of the test no longer refers to a live table, so the request
    // has to go through getNodeTypeTable() again.
    EXPECT_EQ(kx::getNodeTypeTable().lookup("lambert"), 12);
}

// typeid compares the exact class. A dynamic_cast would also accept the classes derived from the
// plain block, which are what the tests need to tell apart from it.
bool isPlainBlock(const kx::ShaderBlock& block) { return typeid(block) == typeid(kx::VexaShaderBlock); }

TEST_F(ConvertTest, EachTypeGetsItsClassAndThePlainBlockComesWithItsOwnMessage) {
    // The log is a single shared instance, so the setting is put back at the end of the test and
    // does not reach later ones.
    kx::MessageLog::instance().setTypeEnabled(kx::VERBOSE, true);
    vel("createNode psdFileTex -n psd; createNode place3dTexture -n place; createNode renderCone -n cone;"
        "createNode hairSystem -n hair; createNode kxrUtility -n util; createNode animCurveTU -n curve;"
        "createNode lambert -n mat");
    const struct {
        const char* node;
        const char* expectedLine;   // in the log, or null for none of the three
        int typeCode;               // of the made block
        bool plain;
    } cases[] = {
        {"psd", nullptr, kx::kVexaShaderBlockCode, false}, // the stand-in texture, as for "file"
        {"place", nullptr, 78, false},
        {"cone", nullptr, 77, false},
        {"hair", "Unknown node: hairSystem", kx::kVexaShaderBlockCode, true},
        {"util", "Unknown node: kxrUtility", kx::kVexaShaderBlockCode, true},
        {"curve", "Anim curve node found (curve), this may cause problems", kx::kVexaShaderBlockCode, true},
        {"mat", "No block class registered for node type lambert (code 12)", kx::kVexaShaderBlockCode, true},
    };
    for (const auto& c : cases) {
        kx::ShaderBlock* made = nullptr;
        // The request has to sit inside logOf, because the lines are written while the block is
        // made and a later request is answered from the cache.
        const std::string log = logOf([&] { made = table->getBlock(c.node); });
        ASSERT_NE(made, nullptr) << c.node;
        // The block's own code can differ from the code its type name has in the table:
        // place3dTexture looks up as 18, yet its block answers 78, the code of a transform.
        EXPECT_EQ(made->getTypeCode(), c.typeCode) << c.node;
        EXPECT_EQ(isPlainBlock(*made), c.plain) << c.node;
        if (c.expectedLine) {
            EXPECT_NE(log.find(c.expectedLine), std::string::npos) << c.node << ": " << log;
        }
        // "Unknown node" must appear for hair and util and must be absent for the other five,
        // including the curve and the material, which end as plain blocks with a different
        // message.
        const bool unknownExpected = c.expectedLine && std::string(c.expectedLine).starts_with("Unknown");
        EXPECT_EQ(log.find("Unknown node") != std::string::npos, unknownExpected) << c.node << ": " << log;
    }
    // The type code cannot show this class, since the texture block answers the same code as a
    // plain block. These requests return the blocks made in the loop.
    EXPECT_NE(dynamic_cast<converttest::TestTextureBlock*>(table->getBlock("psd")), nullptr);
    EXPECT_NE(dynamic_cast<kx::VexaTransformNode*>(table->getBlock("place")), nullptr);
    kx::MessageLog::instance().setTypeEnabled(kx::VERBOSE, false);
}

TEST_F(ConvertTest, TheRenderersBakeVisualizerBecomesAPlainBlockSilently) {
    // The type is the renderer's own; the query plug-in registers it.
    vexahost::LoadedPlugin plugin;
    std::string error;
    // The node type exists in the host after this call and not before, so createNode has to follow
    // it.
    ASSERT_TRUE(plugin.load(VEXA_QUERY_PLUGIN, error)) << error;
    vel("createNode kxrHwBakeVisualizer -n viz");
    kx::MessageLog::instance().setTypeEnabled(kx::VERBOSE, true);
    kx::ShaderBlock* made = nullptr;
    // Verbose messages are on, so an empty log means that not even a low-level line is written for
    // this type.
    EXPECT_EQ(logOf([&] { made = table->getBlock("viz"); }), "");
    kx::MessageLog::instance().setTypeEnabled(kx::VERBOSE, false);
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(isPlainBlock(*made));
    // The scene is emptied first so that no node of the plug-in's type is left when the plug-in is
    // unloaded.
    vexahost::Session::resetScene();
    EXPECT_TRUE(plugin.unload(error)) << error;
}

TEST_F(ConvertTest, TheCacheEndsCyclesSharesSubnetworksAndRefusesVanishedNodes) {
    // a and b feed each other; both read the shared node sharedSource.
    vel("createNode kxrUtility -n a; createNode kxrUtility -n b; createNode kxrUtility -n sharedSource;"
        "addAttr -ln fromB -at float a; addAttr -ln fromS -at float a;"
        "addAttr -ln fromA -at float b; addAttr -ln fromS -at float b;"
        "addAttr -ln outA -at float a; addAttr -ln outB -at float b; addAttr -ln shared -at float sharedSource;"
        "connectAttr b.outB a.fromB; connectAttr a.outA b.fromA;"
        "connectAttr sharedSource.shared a.fromS; connectAttr sharedSource.shared b.fromS");
    // With no class registered, the nodes all become plain blocks, and the "Unknown node" lines
    // can serve as a count of conversions.
    const kx::BlockClassRegistry noClasses;
    kx::VexaShaderConverter converter(noClasses, nullptr, 1.0f);
    kx::ShaderBlock* a = nullptr;
    // Asking for a alone brings in the other two through its references. On the way b asks for a
    // again, and this inner request has to be answered with the block already under way, or the
    // recursion would not end.
    std::string log = logOf([&] { a = converter.getBlock("a"); });
    ASSERT_NE(a, nullptr);
    // Each node converted once: one "Unknown node" line per node.
    std::size_t lines = 0;
    // The search resumes one character after the last match, so it moves on each time and ends at
    // npos.
    for (std::size_t at = log.find("Unknown node"); at != std::string::npos; at = log.find("Unknown node", at + 1))
        ++lines;
    EXPECT_EQ(lines, 3u) << log;
    kx::ShaderBlock* b = converter.findBlock("b");
    kx::ShaderBlock* s = converter.findBlock("sharedSource");
    ASSERT_NE(b, nullptr);
    ASSERT_NE(s, nullptr);
    const auto* bToA = dynamic_cast<const kx::ReferenceChannel*>(b->getChannel("fromA"));
    const auto* aToB = dynamic_cast<const kx::ReferenceChannel*>(a->getChannel("fromB"));
    ASSERT_NE(bToA, nullptr);
    ASSERT_NE(aToB, nullptr);
    // Both directions of the cycle are checked by address, so neither end may point to a second
    // copy.
    EXPECT_EQ(bToA->getBlock(), a);
    EXPECT_EQ(aToB->getBlock(), b);
    EXPECT_EQ(dynamic_cast<const kx::ReferenceChannel*>(a->getChannel("fromS"))->getBlock(), s);
    EXPECT_EQ(dynamic_cast<const kx::ReferenceChannel*>(b->getChannel("fromS"))->getBlock(), s);

    // Asked again: the same block, nothing logged.
    log = logOf([&] { EXPECT_EQ(converter.getBlock("a"), a); });
    EXPECT_EQ(log, "");

    // A node that has gone is refused although its block is still cached
    // (and freed with the converter).
    vel("delete sharedSource");
    // getBlock asks the host for the node before it answers, so a cached block does not hide a
    // deletion. findBlock looks at the cache alone and still returns the block.
    log = logOf([&] { EXPECT_EQ(converter.getBlock("sharedSource"), nullptr); });
    EXPECT_NE(log.find("Failed to lookup vexa node sharedSource"), std::string::npos) << log;
    EXPECT_EQ(converter.findBlock("sharedSource"), s);
    EXPECT_EQ(converter.findBlock("nothing"), nullptr);

    // A removed entry belongs to the caller.
    ASSERT_TRUE(converter.removeBlock(VFnDependencyNode(hosttest::nodeNamed("b"))));
    // removeBlock gives up the block without deleting it. The assertion above must pass first,
    // otherwise this pointer and the converter would both free b.
    const std::unique_ptr<kx::ShaderBlock> owned(b);
    EXPECT_EQ(converter.findBlock("b"), nullptr);
    // The node is still in the scene, so the refusal is due to the missing cache entry and not to
    // the node.
    EXPECT_FALSE(converter.removeBlock(VFnDependencyNode(hosttest::nodeNamed("b"))));
}

// A chooser stand-in under the chooser's code.
class TestChooser : public kx::VexaShaderBlock, public kx::UVChooserInterface {
public:
    using VexaShaderBlock::VexaShaderBlock;
    // Left empty because the test looks at the order and number of choosers and resolves nothing.
    void resolveUVSets(const kx::Scene&) override {}
};

TEST_F(ConvertTest, UVChoosersAreListedOnceEachInTheOrderFirstRequested) {
    vel("createNode uvChooser -n first; createNode uvChooser -n second; createNode kxrUtility -n user;"
        "addAttr -ln fromFirst -at message user; connectAttr first.message user.fromFirst");
    kx::BlockClassRegistry registry;
    // "user" has no class here and becomes a plain block, which keeps it out of the list.
    registry.add(kx::kUVChooserBlockCode, converttest::make<TestChooser>);
    kx::VexaShaderConverter converter(registry, nullptr, 1.0f);
    // "second" asked for first; "first" reached through "user"'s reference.
    for (const char* name : {"second", "user", "first", "second"}) ASSERT_NE(converter.getBlock(name), nullptr);
    // The four requests must give two entries: second, then first, which is listed when the
    // conversion of user reaches it. The casts go to TestChooser and convert from there to the
    // interface, whose address may differ from the block's under multiple inheritance.
    const std::vector<kx::UVChooserInterface*> expected = {
        dynamic_cast<TestChooser*>(converter.findBlock("second")),
        dynamic_cast<TestChooser*>(converter.findBlock("first"))};
    EXPECT_EQ(converter.uvChoosers(), expected);
    // Rules out that the comparison above matched null pointers from failed casts.
    EXPECT_NE(expected[0], nullptr);
    EXPECT_NE(expected[1], nullptr);
}

} // namespace
