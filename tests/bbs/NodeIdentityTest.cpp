#include "bbs/NodeIdentity.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "app/RunContext.h"
#include "isam/Status.h"
#include "tests/app/MemoryRun.h"

namespace vellox::bbs {
namespace {

using testing::MemoryRun;
using testing::terminationCode;

// Without a network the run is node 1 and the engine is started with the 8
// page buffers and the work buffer for message records.
TEST(NodeIdentityTest, LocalBbsIsNodeOne) {
    MemoryRun run;
    run.environment.set("WCNODEID", "7");
    app::RunContext ctx(run.platform);
    identifyNode(ctx);
    EXPECT_EQ(ctx.nodeNumber, 1);
    EXPECT_EQ(ctx.engine.workstationNumber, 1);
    EXPECT_TRUE(ctx.engine.engineInitialised);
    EXPECT_EQ(ctx.engine.pageBufferCount, 8);
    EXPECT_NE(ctx.engine.workBuffer, nullptr);
}

TEST(NodeIdentityTest, WcnodeidIsADecimalNumber) {
    const struct {
        std::optional<std::string_view> value;
        uint32_t number;
    } cases[] = {{std::nullopt, 0}, {"", 0}, {"7", 7}, {" 7", 7}, {"  250", 250}, {"7A", 0}, {"-7", 0},
                 {"7 ", 0},         {"251", 251}, {"99999999", 65536}};
    for (const auto& c : cases) {
        EXPECT_EQ(nodeNumberOf(c.value), c.number) << (c.value ? std::string(*c.value) : "(unset)");
    }
}

// A networked BBS whose node cannot be chosen: the run ends with code 1
// (exit code 255), naming what to set.
TEST(NodeIdentityTest, NetworkNodeMustBeKnownAndInRange) {
    const struct {
        const char* wcnodeid;
        std::string line;
    } cases[] = {
        {nullptr, "Error      1:  WCNODEID is not defined, use the SET command."},
        {"7A", "Error      1:  WCNODEID is not defined, use the SET command."},
        {"251", "Error      1:  WCNODEID 251 is not a node number: use a node from 1 to 250."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wcnodeid ? c.wcnodeid : "(unset)");
        MemoryRun run;
        if (c.wcnodeid) run.environment.set("WCNODEID", c.wcnodeid);
        app::RunContext ctx(run.platform);
        ctx.bbs.bbsNetType = 2;
        ctx.bbs.bbsHome = "C:\\WC";
        ctx.bbs.autoNodeEnabled = false;
        EXPECT_EQ(terminationCode([&] { identifyNode(ctx); }), 255);
        EXPECT_FALSE(ctx.engine.engineInitialised);
        ASSERT_FALSE(run.screen().empty());
        EXPECT_EQ(run.screen().back(), c.line);
    }
}

// NetWare has no shell on this host: the engine's 10310, and a line that
// says why.
TEST(NodeIdentityTest, NetWareCannotBeShared) {
    MemoryRun run;
    run.environment.set("WCNODEID", "9");
    app::RunContext ctx(run.platform);
    ctx.bbs.bbsNetType = 1;
    EXPECT_EQ(terminationCode([&] { identifyNode(ctx); }), isam::code::networkInitError);
    const auto lines = run.screen();
    ASSERT_GE(lines.size(), 3u);
    // The note stands under the message's text, and wraps on the screen.
    EXPECT_EQ(lines[lines.size() - 3], "Error  10310:  Network initialization error");
    EXPECT_EQ(lines[lines.size() - 2] + lines.back(),
              "               This host has no NetWare shell: it cannot share a NetWare installation's locks.");
}

class AutoNodeTest : public ::testing::Test {
protected:
    MemoryRun run;
    app::RunContext ctx{run.platform};
    const std::string table = "C:\\WC\\AUTONODE.DAT";

    AutoNodeTest() {
        run.files.makeDirectory("C:\\WC");
        ctx.bbs.bbsHome = "C:\\WC";
    }
    std::string bytes() { return run.file(table); }
};

// With automatic selection and a new table, node 1 is taken (first byte 3,
// the others 1) and given back at the end (first byte 1 again).
TEST_F(AutoNodeTest, SelectTakesTheLowestFreeNodeAndReleaseGivesItBack) {
    useAutoNode(ctx, AutoNodeMode::select);
    EXPECT_EQ(ctx.nodeNumber, 1);
    EXPECT_TRUE(ctx.nodeTaken);
    std::string expected(250, '\1');
    expected[0] = 3;
    EXPECT_EQ(bytes(), expected);
    // A second node finds node 1 taken; a node outside the pool is skipped.
    std::string other = expected;
    other[1] = 0;
    run.files.writeFile(table, other);
    app::RunContext second(run.platform);
    second.bbs.bbsHome = "C:\\WC";
    useAutoNode(second, AutoNodeMode::select);
    EXPECT_EQ(second.nodeNumber, 3);
    releaseNode(second);
    EXPECT_FALSE(second.nodeTaken);
    EXPECT_EQ(bytes(), other);
    releaseNode(ctx);
    other[0] = 1;
    EXPECT_EQ(bytes(), other);
}

// Bits beyond the two the program knows are cleared when a node is given
// back; an empty or short table reads as a new one.
TEST_F(AutoNodeTest, ReleaseKeepsOnlyThePoolBitAndShortTablesAreNew) {
    std::string t(250, '\1');
    t[4] = static_cast<char>(0xF3);
    run.files.writeFile(table, t);
    ctx.nodeNumber = 5;
    useAutoNode(ctx, AutoNodeMode::release);
    EXPECT_EQ(static_cast<uint8_t>(bytes()[4]), 1);
    for (const std::string& shortTable : {std::string(), std::string(100, '\3')}) {
        run.files.writeFile(table, shortTable);
        app::RunContext fresh(run.platform);
        fresh.bbs.bbsHome = "C:\\WC";
        useAutoNode(fresh, AutoNodeMode::select);
        EXPECT_EQ(fresh.nodeNumber, 1);
        EXPECT_EQ(bytes().size(), 250u);
    }
}

// WCNODEID names a node of the pool: the run stops before anything is
// written, so a missing table is not created (a 0-byte file would be left
// for every later run to trip over). A full pool has no node to give.
TEST_F(AutoNodeTest, ConflictsAndAFullPoolEndTheRun) {
    ctx.nodeNumber = 5;
    EXPECT_EQ(terminationCode([&] { useAutoNode(ctx, AutoNodeMode::check); }), 255);
    EXPECT_EQ(run.screen().back(), "Error    255:  Cannot use selected Node ID due to an autonode conflict.");
    EXPECT_FALSE(run.files.exists(table));

    run.files.writeFile(table, std::string(250, '\3'));
    app::RunContext full(run.platform);
    full.bbs.bbsHome = "C:\\WC";
    EXPECT_EQ(terminationCode([&] { useAutoNode(full, AutoNodeMode::select); }), 255);
    EXPECT_EQ(run.screen().back(), "Error    255:  Unable to select an automatic Node ID.");
    EXPECT_FALSE(full.nodeTaken);

    // A node outside the pool is what WCNODEID must name.
    std::string t(250, '\1');
    t[8] = 0;
    run.files.writeFile(table, t);
    app::RunContext outside(run.platform);
    outside.bbs.bbsHome = "C:\\WC";
    outside.nodeNumber = 9;
    useAutoNode(outside, AutoNodeMode::check);
    EXPECT_EQ(bytes(), t);
}

// The engine's heap allows fewer than eight buffers: the start fails with
// its code.
TEST(NodeIdentityTest, EngineStartFailureEndsTheRun) {
    MemoryRun run;
    app::RunContext ctx(run.platform);
    ctx.engine.heapBytes = 1000;
    EXPECT_EQ(terminationCode([&] { identifyNode(ctx); }), isam::code::insufficientMemory);
}

}  // namespace
}  // namespace vellox::bbs
