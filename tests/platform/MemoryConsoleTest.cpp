/*
 * Drives a console, a clock, random sources and an environment that live in memory, so that
 * programs using them can be run and inspected without a real machine. The console is a grid of 80
 * by 25 cells counted from 1; rows pushed off the top are kept, and the transcript joins them with
 * what is still on the screen. Keys are queued in advance and taken out one by one by the reads.
 * The clock moves when it is told to, when something sleeps on it or, if so set, when it is read.
 */
#include "platform/MemoryConsole.h"

#include <gtest/gtest.h>

#include "platform/FixedClock.h"
#include "platform/MapEnvironment.h"
#include "platform/SeededRandom.h"

namespace vellox::platform {
namespace {

TEST(MemoryConsole, WritesCellsInTheCurrentAttribute) {
    MemoryConsole c;
    c.setForeground(colour::yellow);
    c.setBackground(colour::blue);
    c.write("Hi");
    // Changes the attribute for later writes; the cells of "Hi" keep theirs, as the checks below
    // show.
    c.normalAttribute();
    c.write("\x01\x1b");  // control bytes are glyphs, not actions
    // The unwritten rest of the row is not part of the text, although the row has 80 cells.
    EXPECT_EQ(c.rowText(1), "Hi\x01\x1b");
    // The background is in the high four bits and the foreground in the low four: blue 1 and
    // yellow 14 give 1 * 16 + 14 = 0x1E.
    EXPECT_EQ(c.attributeAt(1, 1), 0x1E);
    EXPECT_EQ(c.foregroundAt(2, 1), colour::yellow);
    EXPECT_EQ(c.backgroundAt(2, 1), colour::blue);
    EXPECT_EQ(c.attributeAt(3, 1), 0x07);
    EXPECT_EQ(c.whereX(), 5);
    EXPECT_EQ(c.whereY(), 1);
}

TEST(MemoryConsole, WrapsAfterColumn80AndOverwritesAtGotoXY) {
    MemoryConsole c;
    c.write(std::string(80, 'a'));
    EXPECT_EQ(c.whereX(), 1) << "the cursor leaves the full row at once";
    EXPECT_EQ(c.whereY(), 2);
    c.write("bc");
    c.newLine();
    EXPECT_EQ(c.rowText(2), "bc");
    c.write("ABCDEFGH");
    c.newLine();
    // The cursor is on row 4 after the line end, so this goes back to the start of row 3, where
    // ABCDEFGH stands.
    c.gotoXY(1, c.whereY() - 1);
    c.write("xyz");
    c.newLine();
    EXPECT_EQ(c.rowText(3), "xyzDEFGH") << "only the written cells change";
    c.gotoXY(81, 1);  // ignored
    c.gotoXY(0, 5);   // ignored
    // Both calls out of range left the cursor where the last newLine had put it, at column 1 of
    // row 4.
    EXPECT_EQ(c.whereX(), 1);
    EXPECT_EQ(c.whereY(), 4);
    EXPECT_EQ(c.screenText(), std::string(80, 'a') + "\nbc\nxyzDEFGH\n");
}

TEST(MemoryConsole, ScrollsAtRow25AndKeepsATranscript) {
    MemoryConsole c;
    for (int i = 1; i <= 30; ++i) {
        c.write("line " + std::to_string(i));
        c.newLine();
    }
    EXPECT_EQ(c.whereY(), 25);
    ASSERT_EQ(c.scrolledOff().size(), 6u);
    EXPECT_EQ(c.scrolledOff().front(), "line 1");
    EXPECT_EQ(c.scrolledOff().back(), "line 6");
    EXPECT_EQ(c.rowText(1), "line 7");
    EXPECT_EQ(c.rowText(24), "line 30");
    EXPECT_EQ(c.rowText(25), "");
    // Six rows scrolled off and 24 still on the screen make 30; the empty row of the cursor is not
    // counted.
    std::vector<std::string> lines = c.lines();
    ASSERT_EQ(lines.size(), 30u);
    EXPECT_EQ(lines[29], "line 30");
    // Writing the 80th cell of the last row scrolls as well.
    c.gotoXY(1, 25);
    c.write(std::string(80, 'z'));
    EXPECT_EQ(c.rowText(24), std::string(80, 'z'));
    EXPECT_EQ(c.scrolledOff().back(), "line 7");
}

TEST(MemoryConsole, ClearScreenUsesTheBackgroundAndHomesTheCursor) {
    MemoryConsole c;
    c.write("old");
    c.setBackground(colour::blue);
    c.clearScreen();
    EXPECT_EQ(c.rowText(1), "");
    // The far corner was never written to, so its colour can come from the clearing alone.
    EXPECT_EQ(c.backgroundAt(80, 25), colour::blue);
    EXPECT_EQ(c.whereX(), 1);
    EXPECT_EQ(c.whereY(), 1);
    EXPECT_EQ(c.clearCount(), 1u);
    // Clearing discards the old text instead of moving it to the transcript, and cleared rows do
    // not count as written.
    EXPECT_EQ(c.transcript(), "");
}

TEST(MemoryConsole, TranscriptEndsWithTheLastWrittenRow) {
    MemoryConsole a;
    a.write("x");
    EXPECT_EQ(a.transcript(), "x\n") << "a begun line counts";
    MemoryConsole b;
    b.write("x");
    b.newLine();
    b.newLine();
    EXPECT_EQ(b.transcript(), "x\n\n") << "an ended empty line counts, the cursor's own row not";
}

TEST(MemoryConsole, CursorShapeIsRecorded) {
    MemoryConsole c;
    EXPECT_TRUE(c.cursorVisible());
    c.hideCursor();
    EXPECT_FALSE(c.cursorVisible());
    // Setting a shape also makes a hidden cursor visible again.
    c.setCursorShape(12, 13);
    EXPECT_TRUE(c.cursorVisible());
    EXPECT_EQ(c.cursorFirstLine(), 12);
    EXPECT_EQ(c.cursorLastLine(), 13);
    EXPECT_FALSE(c.isMonochrome());
    c.setMonochrome(true);
    EXPECT_TRUE(c.isMonochrome());
}

TEST(MemoryConsole, ScriptedKeysAndAnEmptyQueueThatNeverBlocks) {
    MemoryConsole c;
    EXPECT_FALSE(c.keyPressed());
    c.pushKeys("Yn");
    c.pushExtended(scan::f1);
    c.pushKey(key::ctrlC, 2);  // visible on the third poll
    EXPECT_TRUE(c.keyPressed());
    EXPECT_EQ(c.readKey(), 'Y');
    EXPECT_EQ(c.readKey(), 'n');
    EXPECT_EQ(c.readKey(), 0);
    EXPECT_EQ(c.readKey(), scan::f1);
    // The delay of Ctrl-C counts from when it is next in the queue: the poll before "Y" did not
    // use it up, so two polls fail here and the third succeeds.
    EXPECT_FALSE(c.keyPressed());
    EXPECT_FALSE(c.keyPressed());
    EXPECT_TRUE(c.keyPressed());
    EXPECT_EQ(c.readKey(), key::ctrlC);
    EXPECT_EQ(c.unansweredReads(), 0u);
    EXPECT_TRUE(c.hasKeyboard());
    EXPECT_EQ(c.readKey(), key::ctrlC) << "default answer of an empty queue";
    EXPECT_FALSE(c.hasKeyboard()) << "the end of input is a hang-up";
    c.setFallbackKey(key::escape);
    EXPECT_EQ(c.readKey(), key::escape);
    // The two reads from the empty queue are counted, the one answered with Ctrl-C and the one
    // answered with Escape; the scripted keys are not.
    EXPECT_EQ(c.unansweredReads(), 2u);
}

TEST(FixedClock, SleepingMovesTimeAcrossMidnightAndMonthEnds) {
    FixedClock clock(2024, 2, 28, 23, 59, 59, 50);
    EXPECT_EQ(clock.date().dayOfWeek, 3) << "28 February 2024 was a Wednesday";
    // 23:59:59 is 86,399 seconds, and 50 hundredths add 500 ms.
    EXPECT_EQ(clock.millisecondsSinceMidnight(), 86'399'500u);
    // 86,399,500 + 2000 is 1500 ms past midnight, hence 0:00:01.50 on the next day.
    clock.sleepMilliseconds(2000);
    DosTime t = clock.time();
    EXPECT_EQ(t.hour, 0);
    EXPECT_EQ(t.second, 1);
    EXPECT_EQ(t.hundredths, 50);
    DosDate d = clock.date();
    EXPECT_EQ(d.month, 2);
    EXPECT_EQ(d.day, 29) << "leap year";
    EXPECT_EQ(d.dayOfWeek, 4);
    clock.advance(86'400'000ull);
    EXPECT_EQ(clock.date().month, 3);
    EXPECT_EQ(clock.date().day, 1);
    clock.setDate(2023, 12, 31);
    clock.advance(86'400'000ull);
    EXPECT_EQ(clock.date().year, 2024);
    EXPECT_EQ(clock.date().month, 1);
    EXPECT_EQ(clock.date().day, 1);
    // Days of the week count from Sunday as 0, so this Monday is 1.
    EXPECT_EQ(clock.date().dayOfWeek, 1);
    // A century year is a leap year only when 400 divides it: 2000 is one, 1900 is not.
    EXPECT_EQ(FixedClock::daysInMonth(1900, 2), 28);
    EXPECT_EQ(FixedClock::daysInMonth(2000, 2), 29);
    // Time moved by advance is not counted as slept.
    EXPECT_EQ(clock.totalSleptMilliseconds(), 2000u);
    EXPECT_EQ(clock.sleepCalls(), 1u);
}

TEST(FixedClock, AdvancePerReadLetsAWatchingLoopEnd) {
    FixedClock clock(2024, 1, 1, 10, 0, 0);
    clock.setAdvancePerTimeRead(500);
    DosTime start = clock.time();
    int reads = 1;
    while (clock.time().minute == start.minute) ++reads;
    // The step is added after the time is taken, so read k shows (k - 1) * 500 ms. Read 121 is the
    // first to show 10:01 and ends the loop uncounted, which leaves 120.
    EXPECT_EQ(reads, 120);
}

TEST(RandomSources, SeededIsReproducibleAndScriptedFollowsTheScript) {
    SeededRandom a(7), b(7);
    for (int i = 0; i < 100; ++i) {
        uint32_t v = a.random(200);
        EXPECT_LT(v, 200u);
        // Both sources must be drawn from equally often, or their sequences would no longer line
        // up.
        EXPECT_EQ(v, b.random(200));
    }
    EXPECT_EQ(a.random(0), 0u);
    ScriptedRandom s({5, 250});
    EXPECT_EQ(s.random(200), 5u);
    // The scripted 250 is out of range for 200 and comes back as its remainder, 50.
    EXPECT_EQ(s.random(200), 50u);
    EXPECT_EQ(s.random(200), 50u) << "repeats the last value";
    EXPECT_EQ(s.calls(), 3u);
}

TEST(MapEnvironment, VariablesAndArguments) {
    MapEnvironment env({"SETUP", "5"});
    EXPECT_FALSE(env.get("WCHOME").has_value());
    env.set("WCHOME", "C:\\WC");
    EXPECT_EQ(env.get("WCHOME").value(), "C:\\WC");
    // Names are compared with their case, unlike the file names of the memory file system.
    EXPECT_FALSE(env.get("wchome").has_value());
    env.unset("WCHOME");
    EXPECT_FALSE(env.get("WCHOME").has_value());
    EXPECT_EQ(env.arguments(), (std::vector<std::string>{"SETUP", "5"}));
}

}  // namespace
}  // namespace vellox::platform
