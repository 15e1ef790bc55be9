// The checker on the bases of an installation written by the sample library:
// damage that the engine refuses or that leaves an index naming records that
// do not hold data.
#include <gtest/gtest.h>

#include <climits>

#include "bbs/Calendar.h"
#include "isam/Check.h"
#include "isam/Fileblocks.h"
#include "isam/Status.h"
#include "platform/Coding.h"
#include "platform/FixedClock.h"
#include "platform/MemoryFileSystem.h"
#include "sample/Installation.h"

namespace vellox::msgbase {
namespace {

const std::string home = "C:\\WC";
const std::string base = "C:\\WC\\MSGS\\MSG001";

// SetUp writes one sound installation to the memory file system and keeps the bytes of its data
// and index files in dat and ix. A test damages those copies, and check puts them back on the file
// system before the checker reads them.
struct BaseFiles : ::testing::Test {
    platform::MemoryFileSystem fs;
    platform::FixedClock clock{2024, 3, 20, 4, 30, 0};

    void SetUp() override {
        const bbs::DayNumber today = bbs::dayNumber(2024, 3, 20);
        sample::Installation inst = sample::newInstallation(today);
        inst.conferences.push_back(sample::newConference(0, "Sysop", 0, false));
        inst.conferences.push_back(sample::newConference(1, "Main"));
        for (uint16_t n = 1; n <= 5; ++n)
            inst.conferences[1].messages.push_back(
                sample::newMessage(n, "JOHN SMITH", static_cast<bbs::DayNumber>(today - 1), 0));
        // The writer returns an empty text on success. The assertion has to be fatal, as the two
        // reads below dereference their results without a test.
        ASSERT_EQ(sample::writeInstallation(fs, clock, home, inst), "");
        dat = *fs.readFile(base + ".DAT");
        ix = *fs.readFile(base + ".IX");
    }
    // Both files are written on each call, so the checker sees the present state of dat and ix,
    // whatever an earlier call left there.
    std::vector<std::string> check(isam::References references) {
        fs.writeFile(base + ".DAT", dat);
        fs.writeFile(base + ".IX", ix);
        return isam::checkFileblock(fs, base, references);
    }
    // Looks for part of a problem's text, so that a test need not know the counts and names around
    // it.
    static bool has(const std::vector<std::string>& problems, const std::string& text) {
        for (const std::string& p : problems)
            if (p.find(text) != std::string::npos) return true;
        return false;
    }
    std::vector<uint8_t> dat, ix;
};

TEST_F(BaseFiles, SoundBaseHasNoProblemEitherWay) {
    EXPECT_EQ(check(isam::References::unchecked), std::vector<std::string>{});
    EXPECT_EQ(check(isam::References::live), std::vector<std::string>{});
}

TEST_F(BaseFiles, IndexFileShorterThanItsPagesIsReported) {
    // The last page keeps its items but loses the rest of its slot: the
    // engine reads whole pages and fails on it.
    ix.resize(ix.size() - 100);
    EXPECT_TRUE(has(check(isam::References::unchecked), "bytes, the index file holds"));
}

TEST_F(BaseFiles, EntriesNamingNoStoredRecordAreReportedWhenAsked) {
    struct Case {
        const char* what;
        void (*damage)(std::vector<uint8_t>& dat);
        const char* problem;
    };
    const Case cases[] = {
        {"data file's allocatedCount below the records named",
         [](std::vector<uint8_t>& d) { putI32(d.data() + 8, 1); }, "entries name records outside 1..1"},
        {"a named record on the free list",
         [](std::vector<uint8_t>& d) {
             const int32_t length = getI32(d.data() + 12);
             const int32_t record = getI32(d.data() + 8);  // the last record, a message section
             // The old head of the free list becomes this record's link. This has to come before
             // the next line, which overwrites that head in the header.
             putI32(d.data() + static_cast<int64_t>(record) * length, getI32(d.data()));
             putI32(d.data(), record);
             putI32(d.data() + 4, getI32(d.data() + 4) + 1);
         },
         "entries name free records"},
    };
    // Each case starts from this copy; otherwise the lowered allocatedCount of the first would
    // still be there in the second.
    const std::vector<uint8_t> sound = dat;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dat = sound;
        c.damage(dat);
        // The same damage must bring no complaint about entries when references are not asked for;
        // other problems would not fail this line.
        EXPECT_FALSE(has(check(isam::References::unchecked), "entries name"));
        EXPECT_TRUE(has(check(isam::References::live), c.problem));
    }
}

TEST_F(BaseFiles, PageLengthOfTheLowestNumberIsRefusedOnOpen) {
    // INT32_MIN has no positive counterpart in 32 bits, so it is the extreme case for a range
    // check on the length.
    putI32(ix.data() + 12, INT32_MIN);  // key 1's pageLength
    fs.writeFile(base + ".IX", ix);
    isam::Engine e(fs, clock);
    // initIsam gives 0 on failure, and the engine must be set up before a fileblock is opened on
    // it.
    ASSERT_NE(isam::initIsam(e, 0, isam::minimumBuffersRequest + 2000, 0), 0);
    isam::FileblockPtr fb = nullptr;
    isam::openFileblock(e, fb, base, true);
    EXPECT_EQ(e.isamError, isam::code::maxKeyLenTooSmall);
    isam::exitIsam(e);
}

}  // namespace
}  // namespace vellox::msgbase
