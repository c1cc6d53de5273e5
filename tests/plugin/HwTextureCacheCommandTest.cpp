// kxrHwTextureCacheCmd against the host in process: which operation wins,
// the missing-argument errors, layer names as part of the key, and the
// command without a view.
#include "plugin/commands/HwTextureCacheCommand.h"

#include "HostTestSupport.h"
#include "hwshading/HwTextureCache.h"
#include "hwshading/HwTextureTestFiles.h"
#include "support/CapturedOutput.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using hwtest::ViewGL;
using kx::kxrHwTextureCache;
using kx::kxrHwTextureCacheCmd;
using vexahost::HostMessage;
using vexahost::Session;

struct Ran {
    VStatus status;
    std::string output;
};

// Makes the command through its creator and calls doIt directly, so the arguments reach it without
// a script line being parsed. The status is assigned inside the capture, and the unique_ptr
// deletes the command on return.
Ran runCommand(const std::vector<std::string>& args) {
    std::unique_ptr<kxrHwTextureCacheCmd> command(static_cast<kxrHwTextureCacheCmd*>(kxrHwTextureCacheCmd::creator()));
    Ran ran;
    ran.output = testsupport::captureOutput([&] { ran.status = command->doIt(VArgList(args)); });
    return ran;
}

// The date is set after the write, because writing the file would itself change it. Explicit dates
// make two writes in quick succession differ.
void writeDated(const std::string& path, std::vector<uint8_t> rgba, time_t time) {
    hwtest::writeSolidTga(path, 2, 2, rgba);
    hwtest::setModificationTime(path, time);
}

class HwTextureCacheCommandTest : public hosttest::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        prepare();
    }
    // A fresh cache holding a.tga and b.tga (with a red layer name), both
    // files changed since: a reload shows as red turning 0.
    void prepare() {
        // Destroying the old cache first lets the next instance() call build a new one, so entry
        // counts start at zero however the previous case ended.
        kxrHwTextureCache::destroyInstance();
        a = folder.file("a.tga");
        b = folder.file("b.tga");
        writeDated(a, {255, 0, 0, 255}, 3000000);
        writeDated(b, {255, 0, 0, 255}, 3000000);
        textureA = acquire(1, "ufColor", a, "");
        textureB = acquire(1, "ufBump", b, "diffuse");
        // The cached textures still hold red (255 in the first channel). The files now hold blue
        // and are 100 seconds newer, so a reload is visible both in the date and in the texels.
        writeDated(a, {0, 0, 255, 255}, 3000100);
        writeDated(b, {0, 0, 255, 255}, 3000100);
    }
    void TearDown() override {
        // Batch mode is static state of the session, so it is switched off here even when a test
        // stopped before doing so itself.
        Session::setBatch(false);
        kxrHwTextureCache::destroyInstance();
        HostTest::TearDown();
    }
    // Acquires under a view that lasts for this call and returns the texture name, or the initial
    // 0 if none was set. EXPECT_TRUE is needed because an ASSERT cannot be used in a function that
    // returns a value. Scale and bias are dropped.
    static unsigned acquire(uint32_t owner, const std::string& slot, const std::string& path,
                            const std::string& rLayer) {
        ViewGL gl;
        unsigned texture = 0;
        kxrHwTextureCache::Float4 scale{}, bias{};
        EXPECT_TRUE(kxrHwTextureCache::instance().acquireTexture(owner, slot, path, rLayer, "", "", "", texture,
                                                                 scale, bias));
        return texture;
    }
    // Reads the first channel of the first texel: 1 while the red file is loaded, exactly 0 once
    // the blue one is. The name must still belong to a live texture, so this is not for use after
    // a clear.
    static bool reloaded(unsigned texture) {
        ViewGL gl;
        return hwtest::readTexture(texture).texels.at(0) == 0.0f;
    }
    static size_t entries() { return kxrHwTextureCache::instance().entryCount(); }

    hwtest::Folder folder;
    std::string a, b;
    unsigned textureA = 0, textureB = 0;
};

TEST_F(HwTextureCacheCommandTest, ClearWinsOverUpdateWhichWinsOverUpdateAll) {
    struct Case {
        // "A" and "B" stand for the two file paths, which exist only at run time.
        std::vector<std::string> args;
        bool cleared, reloadsA, reloadsB;
    };
    const std::vector<Case> cases = {
        {{"-clear", "-update", "-updateall"}, true, false, false},
        {{"-ua", "-c"}, true, false, false},
        {{"-update", "-updateall", "-texture", "A"}, false, true, false},
        {{"-u", "-t", "A"}, false, true, false},
        {{"-updateall"}, false, true, true},
        {{"-u", "-t", "B"}, false, false, false}, // acquired with a red layer name
        {{"-u", "-t", "B", "-rl", "diffuse"}, false, false, true},
        {{"-update", "-texture", "B", "-rlayer", "diffuse", "-glayer", "x"}, false, false, false},
    };
    for (const Case& c : cases) {
        std::string line;
        std::vector<std::string> args;
        for (const std::string& arg : c.args) {
            // These copies of the paths are taken before prepare() assigns a and b again. They
            // stay right because the same folder and file names are used each time.
            args.push_back(arg == "A" ? a : arg == "B" ? b : arg);
            line += arg + " ";
        }
        SCOPED_TRACE(line);
        // Each case needs its own stale cache: an earlier clear or reload would otherwise decide
        // the result of the next one.
        prepare();
        const int refreshes = Session::viewRefreshes();
        EXPECT_TRUE(runCommand(args).status);
        EXPECT_EQ(entries(), c.cleared ? 0u : 2u);
        // The count is taken after prepare(), so the difference belongs to the command alone. An
        // update refreshes the view once even when its key matches no entry, while a clear does
        // not refresh.
        EXPECT_EQ(Session::viewRefreshes(), refreshes + (c.cleared ? 0 : 1));
        if (!c.cleared) {
            EXPECT_EQ(reloaded(textureA), c.reloadsA);
            EXPECT_EQ(reloaded(textureB), c.reloadsB);
        }
    }
}

// The operation is checked before the path: a texture without an operation gets the operation
// message. A trailing -t without a value is reported like a missing path. The fixture is not
// rebuilt between cases because a refused command must leave the cache alone.
TEST_F(HwTextureCacheCommandTest, MissingOperationOrPathIsAnError) {
    const std::string noOperation = "No operation given, use -update, -updateall or -clear";
    const std::string noPath = "No texture path given, use -texture <path>";
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, noOperation},
        {{"-texture", "x.tga"}, noOperation},
        {{"-update"}, noPath},
        {{"-u", "-rl", "diffuse"}, noPath},
        {{"-u", "-t"}, noPath},
    };
    for (const auto& [args, message] : cases) {
        SCOPED_TRACE(message + " " + std::to_string(args.size()));
        // Old messages are dropped so that back() below can come from this run alone. The ASSERT
        // before it keeps back() from being called on an empty list.
        Session::clearRecords();
        const Ran ran = runCommand(args);
        EXPECT_FALSE(ran.status);
        EXPECT_NE(ran.output.find(message), std::string::npos) << ran.output;
        ASSERT_FALSE(Session::messages().empty());
        EXPECT_EQ(Session::messages().back().kind, HostMessage::kError);
        EXPECT_NE(Session::messages().back().text.find(message), std::string::npos);
        EXPECT_EQ(entries(), 2u);
        EXPECT_FALSE(reloaded(textureA));
    }
}

TEST_F(HwTextureCacheCommandTest, WithoutAViewSucceedsAndChangesNothing) {
    Session::setBatch(true);
    const int refreshes = Session::viewRefreshes();
    // All three operations report success here, and even -clear must leave both entries in place.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"-u", "-t", a}, {"-updateall"}, {"-clear"}}) {
        SCOPED_TRACE(args[0]);
        EXPECT_TRUE(runCommand(args).status);
    }
    EXPECT_EQ(Session::viewRefreshes(), refreshes);
    EXPECT_EQ(entries(), 2u);
    // The view is brought back before the textures are read, since reloaded() opens one.
    Session::setBatch(false);
    EXPECT_FALSE(reloaded(textureA));
    EXPECT_FALSE(reloaded(textureB));
}

TEST_F(HwTextureCacheCommandTest, RunBeforeAnyDrawingMakesAnEmptyCache) {
    // Removes the cache that SetUp filled. The command then has to cope with no instance, and a
    // count of 0 shows that it loaded nothing.
    kxrHwTextureCache::destroyInstance();
    EXPECT_TRUE(runCommand({"-updateall"}).status);
    EXPECT_EQ(entries(), 0u);
}

} // namespace
