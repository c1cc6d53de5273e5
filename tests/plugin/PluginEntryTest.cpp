// The entry's pieces that need no host: version texts, the plug-in root,
// the start-up call, the type ids and the tables' removal orders.
#include "plugin/NodeTypeIds.h"
#include "plugin/PluginEntry.h"
#include "plugin/PluginVersion.h"
#include "plugin/Registration.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(PluginVersion, FoldsTheVersionTextIntoOneNumber) {
    EXPECT_STREQ(kx::getVersionString(), "5.4.0.2");
    EXPECT_STREQ(kx::getBuildDate(), "2012-04-25");
    EXPECT_EQ(kx::getVersionFloat(), 5.402f);
    struct Case {
        const char* text;
        float value;
    };
    const Case cases[] = {{"5.4.0.2", 5.402f}, {"6.0", 6.0f}, {"1.2.3.4.5", 1.2345f}, {"12.05", 12.05f}};
    for (const Case& c : cases) EXPECT_EQ(kx::versionFloatOf(c.text), c.value) << c.text;
    // Only the first 71 characters count.
    EXPECT_EQ(kx::versionFloatOf("1." + std::string(69, '0') + "9"), 1.0f);
}

TEST(PluginEntry, RootIsTheFolderAboveThePluginsOwn) {
    struct Case {
        const char* loadPath;
        const char* root;
    };
    const Case cases[] = {
        {"C:/apps/nimbal/plug-ins", "C:/apps/nimbal"},
        {"/opt/nimbal/plug-ins", "/opt/nimbal"},
        {"/plug-ins", ""},
        {"plug-ins", "plug-ins"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(kx::pluginRoot(c.loadPath), c.root) << c.loadPath;
}

TEST(PluginEntry, StartupCallQuotesNameAndRoot) {
    EXPECT_EQ(kx::startupCall("libnimbal", "C:/apps/nimbal"), "kxrStartup( \"libnimbal\" , \"C:/apps/nimbal\" )");
    // A quote in the install path stays inside the string.
    EXPECT_EQ(kx::startupCall("libnimbal", "/opt/a\" ); delete x; (\""),
              "kxrStartup( \"libnimbal\" , \"/opt/a\\\" ); delete x; (\\\"\" )");
}

TEST(NodeTypeIds, TwentyFourDistinctIdsInTheirRangeWithColorBalanceUnregistered) {
    std::set<unsigned> ids;
    std::set<std::string> names;
    for (const auto& entry : kx::nodetypes::kAllTypeIds) {
        EXPECT_GE(entry.id->id(), 0x107D80u) << entry.name;
        EXPECT_LE(entry.id->id(), 0x107DABu) << entry.name;
        ids.insert(entry.id->id());
        names.insert(entry.name);
    }
    EXPECT_EQ(ids.size(), 24u);
    EXPECT_EQ(kx::nodetypes::kxrOptionsNode.id(), 0x107D80u);
    EXPECT_EQ(kx::nodetypes::kxrPointCloudShape.id(), 0x107DABu);
    EXPECT_EQ(kx::nodetypes::kxrColorBalance.id(), 0x107D9Fu);
    for (const VObject& handle : kx::nodetypes::kxrColorBalanceHandles) EXPECT_TRUE(handle.isNull());

    // Every other type has exactly one row, under its own name and id.
    const kx::RegistrationTables& tables = kx::pluginRegistrations();
    std::set<std::string> rows;
    for (const auto& row : tables.nodes) EXPECT_TRUE(rows.insert(row.name).second) << row.name;
    for (const auto& row : tables.shapes) EXPECT_TRUE(rows.insert(row.name).second) << row.name;
    EXPECT_EQ(rows.count("kxrColorBalance"), 0u);
    rows.insert("kxrColorBalance");
    EXPECT_EQ(rows, names);
    for (const auto& entry : kx::nodetypes::kAllTypeIds)
        for (const auto& row : tables.nodes)
            if (entry.name == std::string(row.name)) {
                EXPECT_EQ(row.id, entry.id) << row.name;
            }
}

// Removal names each row once: a row missing from an order would stay
// registered after unloading, a doubled one would fail the unload.
TEST(Registration, RemovalOrdersNameEveryRowOnce) {
    const kx::RegistrationTables& tables = kx::pluginRegistrations();
    std::multiset<std::string> commands(tables.commandRemoval.begin(), tables.commandRemoval.end());
    std::multiset<std::string> registered;
    for (const auto& row : tables.commands) registered.insert(row.name);
    EXPECT_EQ(commands, registered);
    std::multiset<unsigned> types, typeRows;
    for (const VTypeId* id : tables.typeRemoval) types.insert(id->id());
    for (const auto& row : tables.nodes) typeRows.insert(row.id->id());
    for (const auto& row : tables.shapes) typeRows.insert(row.id->id());
    EXPECT_EQ(types, typeRows);
}

TEST(PluginEntry, NoHostThreadRecordBeforeInitialize) { EXPECT_EQ(kx::hostThreadData(), nullptr); }

} // namespace
