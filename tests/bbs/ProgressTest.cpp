#include "bbs/Progress.h"

#include <gtest/gtest.h>

#include "platform/MemoryConsole.h"

namespace vellox::bbs {
namespace {

TEST(AdvanceProgress, CountsBeforeEachWrite) {
    platform::MemoryConsole console;
    console.gotoXY(1, 4);
    ProgressMark mark;
    std::string written;  // what stood at column 1 after each call
    for (int call = 1; call <= 26; ++call) {
        advanceProgress(mark, console, 5);
        written += static_cast<char>(console.characterAt(1, 4) == ' ' ? '.' : console.characterAt(1, 4));
        EXPECT_EQ(console.whereX(), 1);
        EXPECT_EQ(console.whereY(), 4);
    }
    // Calls 1-5 write nothing; then one character every 5 calls, cycling
    // through the four phases and back to the first.
    EXPECT_EQ(written, std::string(".....") + "/////" + "\xC4\xC4\xC4\xC4\xC4" + "\\\\\\\\\\" +
                           "\xB3\xB3\xB3\xB3\xB3" + "/");
}

TEST(AdvanceProgress, ResetStartsOver) {
    platform::MemoryConsole console;
    ProgressMark mark;
    for (int i = 0; i < 7; ++i) advanceProgress(mark, console, 2);
    mark.reset();
    EXPECT_EQ(mark.calls, 0);
    EXPECT_EQ(mark.phase, 1);
}

TEST(DetectMonochrome, AsksTheConsole) {
    platform::MemoryConsole console;
    EXPECT_FALSE(detectMonochrome(console));
    console.setMonochrome(true);
    EXPECT_TRUE(detectMonochrome(console));
}

}  // namespace
}  // namespace vellox::bbs
