#include "bbs/NodeIdentity.h"

#include <gtest/gtest.h>

#include "app/RunContext.h"
#include "isam/Status.h"
#include "tests/app/MemoryRun.h"

namespace vellox::bbs {
namespace {

using testing::MemoryRun;
using testing::terminationCode;

// Without a network the run is node 1 and the engine is started with 64
// page buffers and the work buffer for message records.
TEST(NodeIdentityTest, LocalBbsIsNodeOne) {
    MemoryRun run;
    run.environment.set("WCNODEID", "7");
    app::RunContext ctx(run.platform);
    identifyNode(ctx);
    EXPECT_EQ(ctx.nodeNumber, 1);
    EXPECT_EQ(ctx.engine.workstationNumber, 1);
    EXPECT_TRUE(ctx.engine.engineInitialised);
    EXPECT_EQ(ctx.engine.pageBufferCount, 64);
    EXPECT_NE(ctx.engine.workBuffer, nullptr);
}

// A networked BBS needs the network layer, which this engine does not
// start: the run ends with the engine's code and text.
TEST(NodeIdentityTest, NetworkKindEndsTheRun) {
    MemoryRun run;
    app::RunContext ctx(run.platform);
    ctx.bbs.bbsNetType = 2;
    EXPECT_EQ(terminationCode([&] { identifyNode(ctx); }), isam::code::networkInitError);
    EXPECT_FALSE(ctx.engine.engineInitialised);
    const auto lines = run.screen();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Error  10310:  Network initialization error");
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
