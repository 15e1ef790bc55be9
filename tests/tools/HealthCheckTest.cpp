// End-to-end runs of `vellox CHECK` on the standard sample installation,
// built in process on a temporary drive C:: its report of every base, its
// exit code, and that it leaves every file of the installation as it was
// (only the log grows).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bbs/Calendar.h"
#include "isam/Delete.h"
#include "isam/Fileblocks.h"
#include "isam/Insert.h"
#include "isam/Pages.h"
#include "isam/KeyEncodings.h"
#include "isam/Keys.h"
#include "isam/Records.h"
#include "isam/Status.h"
#include "isam/VarRecords.h"
#include "platform/FixedClock.h"
#include "platform/PosixFileSystem.h"
#include "platform/SystemClock.h"
#include "msgbase/MessageBase.h"
#include "sample/StandardSample.h"
#include "tests/tools/BaseChecks.h"
#include "tests/tools/RunOutput.h"
#include "tests/tools/ToolProcess.h"

namespace vellox {
namespace {

namespace fs = std::filesystem;

const std::string vellox = e2e::toolPath("vellox");
const std::string logName = "WC/VELLOX.LOG";

// Pads on the left with spaces: 7 at width 7 becomes six spaces and the digit. A value already as
// wide as the column is returned whole, so a long number widens the line and loses no digits.
std::string rightAligned(long value, size_t width) {
    std::string s = std::to_string(value);
    return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

// Spacing counts here, since the results are compared with the report as whole lines. Conference 7
// gives "Conference", the number in seven columns, two spaces, two dashes, two spaces, then the
// name and the verdict.
std::string conferenceLine(const sample::Conference& c, const std::string& verdict) {
    return "Conference" + rightAligned(c.number, 7) + "  --  " + c.name + ": " + verdict;
}

// Every file under dir with its bytes, the log and the run lock's left out.
std::map<std::string, std::string> filesUnder(const fs::path& dir) {
    // A before-and-after comparison over these bytes would fail on the log alone, because each
    // CHECK adds its report there.
    return e2e::filesUnder(dir, {"VELLOX.LOG", "VELLOX.RUN"});
}

// Gives each test a freshly written installation and keeps the sample it came from in memory.
// Tests plant faults on the drive with change() or by editing files, run check(), and compare its
// output with lines that report() derives from the untouched sample.
class HealthCheck : public ::testing::Test {
protected:
    fs::path drive;
    // Stays as generated while faults are planted on the drive, so message counts, user counts and
    // expected warnings taken from it describe the installation before the damage.
    sample::Sample s;

    void SetUp() override {
        drive = e2e::makeTempDirectory("vellox-check");
        ASSERT_FALSE(drive.empty());
        sample::Options options;
        // The same day as the clock below that writes the files, so the sample's dates and the
        // installation's agree.
        options.today = bbs::dayNumber(2024, 3, 20);
        options.messages = 300;
        s = sample::standardSample(options);
        platform::PosixFileSystem files(e2e::driveMapOf(drive));
        platform::FixedClock clock(2024, 3, 20, 4);
        ASSERT_EQ(sample::writeInstallation(files, clock, "C:\\WC", s.installation), "");
    }
    void TearDown() override {
        // The overload taking an error code does not throw when the removal fails, so a leftover
        // directory cannot turn a passed test into a failed one.
        std::error_code ignored;
        fs::remove_all(drive, ignored);
    }

    // WCHOME is given as a path on C:, which the environment from driveEnvironment ties to the
    // temporary drive. Unlike the DRYRUN tests this runs at the real time, which is harmless as
    // the expected lines hold no date.
    e2e::ToolResult check() {
        std::map<std::string, std::string> env = e2e::driveEnvironment(drive);
        env["WCHOME"] = "C:\\WC";
        return e2e::runTool(vellox, {"CHECK"}, drive / "WC", env);
    }

    // Opens a message base for update with an engine of its own, lets work
    // change it, and closes it.
    void change(uint16_t conference, const std::function<void(isam::Engine&, isam::FileblockPtr)>& work) {
        platform::PosixFileSystem files(e2e::driveMapOf(drive));
        platform::SystemClock clock;
        isam::Engine e(files, clock);
        isam::initIsam(e, 0, isam::minimumBuffersRequest + 2000, 0);
        ASSERT_TRUE(e.isamOk) << e.isamError;
        // Variable-length records are prepared after the engine is started and before the base is
        // opened. The end of the function undoes the three steps in reverse order.
        ASSERT_TRUE(isam::prepareVariableRecords(e, 512));
        isam::FileblockPtr fb = nullptr;
        isam::openFileblock(e, fb, "C:\\WC\\MSGS\\" + *msgbase::conferenceFileName(conference));
        ASSERT_TRUE(e.isamOk) << e.isamError;
        // An ASSERT that fails inside work leaves only that lambda, so the base is still closed
        // below. The caller of change() also carries on after a fatal failure and has to notice it
        // by itself, for instance by a number still 0 or a line still empty.
        work(e, fb);
        EXPECT_TRUE(e.isamOk) << e.isamError;
        // The base has to be closed before change() returns: the tests go on to read the files
        // directly or to start vellox on them in another process.
        isam::closeFileblock(e, fb);
        isam::releaseVariableRecords(e);
        isam::exitIsam(e);
    }

    // The reference points into s and holds as long as its conferences are not altered. An unknown
    // number throws, which gtest reports as a failure of the test.
    const sample::Conference& conference(uint16_t number) const {
        for (const sample::Conference& c : s.installation.conferences) {
            if (c.number == number) return c;
        }
        throw std::out_of_range("no conference " + std::to_string(number));
    }

    static size_t messagesOf(const sample::Conference& c) {
        size_t n = 0;
        // Adds 1 for a message still in the base and 0 for one marked gone: three messages with
        // one gone count as 2.
        for (const sample::Message& m : c.messages) n += !m.gone;
        return n;
    }

    // The attached files the sample left out on purpose, as CHECK warns of
    // them.
    std::vector<std::string> missingAttachments(uint16_t number) const {
        std::vector<std::string> out;
        for (const sample::Fact& f : s.facts) {
            const std::string suffix = " missing";
            // The length is tested before the subtraction, which would wrap round for a note
            // shorter than the suffix. The suffix has 8 characters, so "A.ZIP missing", with 13,
            // is compared from position 5 and leaves "A.ZIP" as the file name. Warnings come out
            // in the order of the facts, and that order matters to the line-by-line comparison.
            if (f.conference != number || f.kind != "attachment" || f.note.size() < suffix.size() ||
                f.note.compare(f.note.size() - suffix.size(), suffix.size(), suffix) != 0) {
                continue;
            }
            out.push_back("  Warning: " + *msgbase::conferenceFileName(number) + ": message " +
                          std::to_string(f.number) + ": no file " + f.note.substr(0, f.note.size() - suffix.size()) +
                          " in C:\\WC\\FILES\\");
        }
        return out;
    }

    // The report's lines, from the first conference's to the closing line:
    // every base sound but those in `faulty`, which list these problems.
    std::vector<std::string> report(const std::map<uint16_t, std::vector<std::string>>& faulty,
                                    const std::string& closing) const {
        std::vector<std::string> lines;
        for (const sample::Conference& c : s.installation.conferences) {
            // A conference without a name or without a database gets no line at all in the
            // expected report.
            if (c.name.empty() || !c.hasDatabase) continue;
            const auto fault = faulty.find(c.number);
            if (fault == faulty.end()) {
                lines.push_back(conferenceLine(c, "sound, " + std::to_string(messagesOf(c)) + " messages"));
            } else {
                // A faulty base shows its verdict without a message count, then its problems. The
                // warnings about attached files follow in either case, as they do not depend on
                // the verdict.
                lines.push_back(conferenceLine(c, "needs repair"));
                lines.insert(lines.end(), fault->second.begin(), fault->second.end());
            }
            const std::vector<std::string> warnings = missingAttachments(c.number);
            lines.insert(lines.end(), warnings.begin(), warnings.end());
            // Under the warnings, the attachment folder on the host.
            if (!warnings.empty()) {
                // One note for the conference, however many warnings it has, giving the host's
                // path of the folder that the warnings name as a path on C:.
                lines.push_back("  Note: " + *msgbase::conferenceFileName(c.number) +
                                ": the attachment folder C:\\WC\\FILES\\ is " + (drive / "WC" / "FILES").string());
            }
        }
        lines.push_back("ALLUSERS: sound, " + std::to_string(s.installation.localUsers.size()) + " users");
        lines.push_back("TCNETUSR: sound, " + std::to_string(s.installation.networkUsers.size()) + " users");
        lines.push_back("");
        lines.push_back(closing);
        return lines;
    }

    // The last lines of the log, as many as expected has.
    std::vector<std::string> logTail(const std::vector<std::string>& expected) const {
        const std::vector<std::string> log = e2e::linesOf(e2e::readFile(drive / logName));
        // A log shorter than the expected report is returned whole: counting back from the end
        // would pass its beginning, and the failed comparison then shows all that was logged.
        if (log.size() < expected.size()) return log;
        return {log.end() - static_cast<std::ptrdiff_t>(expected.size()), log.end()};
    }
};

TEST_F(HealthCheck, SoundInstallationIsSoundEverywhereAndUnchanged) {
    const std::map<std::string, std::string> before = filesUnder(drive);
    const e2e::ToolResult r = check();
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(filesUnder(drive), before) << "CHECK changed a file";

    // Guards the case itself: with at least one warning in the report, the exit code 0 and the
    // closing line show that a missing attached file does not make a base unsound.
    size_t warned = 0;
    for (const sample::Conference& c : s.installation.conferences) warned += missingAttachments(c.number).size();
    EXPECT_GT(warned, 0u) << "the sample leaves attached files out";
    // The log has the report as printed, its lines unbroken.
    const std::vector<std::string> expected = report({}, "Every base is sound.");
    EXPECT_EQ(logTail(expected), expected);
    // On the screen just the first and the closing line are looked for, in that order; the
    // comparison with the log covers the full text.
    EXPECT_TRUE(e2e::inOrder(e2e::linesOf(r.out), {expected.front(), "Every base is sound."})) << r.out;
}

TEST_F(HealthCheck, FaultsInTwoConferencesAreNamedAndBothAreToBeRepaired) {
    // Conference 1: a key-2 entry gone; conference 7: a wrong count of
    // active messages.
    int32_t record = 0;
    // Filled in by the lambda together with record, for the expected line below. It stays 0 if the
    // base could not be opened, and the ASSERT_GT after both changes stops the test then.
    uint16_t number = 0;
    change(1, [&](isam::Engine& e, isam::FileblockPtr fb) {
        std::string key;
        isam::searchKey(e, fb, 1, record, key);
        number = isam::keyToWord(key);
        std::vector<uint8_t> bytes(isam::maxVariableRecord);
        uint16_t length = 0;
        isam::getVariableRec(e, fb, record, bytes, length);
        const msgbase::MessageHeader h = *msgbase::MessageHeader::decode(bytes);
        // Deleting an entry takes the key's text as well as the record number, so the text is
        // rebuilt from the message's header. The record and its other keys stay, which leaves key
        // 2 as the one thing to report.
        isam::deleteKey(e, fb, 2, record, msgbase::buildKeys(h, true).key(2));
    });
    uint16_t active = 0;
    change(7, [&](isam::Engine& e, isam::FileblockPtr fb) {
        std::vector<uint8_t> bytes(msgbase::ConferenceHeader::size);
        isam::getRec(e, fb, 1, bytes);
        msgbase::ConferenceHeader c = *msgbase::ConferenceHeader::decode(bytes);
        // The true count is kept from before the change, because the expected line names both the
        // wrong count and the right one.
        active = c.activeMessages;
        c.activeMessages = static_cast<uint16_t>(active + 3);
        isam::putRec(e, fb, 1, c.encode());
    });
    ASSERT_GT(number, 0);
    // Taken after the faults are planted, so a difference can come only from CHECK.
    const std::map<std::string, std::string> before = filesUnder(drive);
    const e2e::ToolResult r = check();
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_EQ(filesUnder(drive), before) << "CHECK changed a file";

    // Key 6 is expected to hold the messages that are not active. With 45 messages of which 40 are
    // active, the counter is set to 43 and the line reads 43 active, key 1 holding 45, key 6
    // holding 5, which leaves 40.
    const size_t seven = messagesOf(conference(7));
    const std::vector<std::string> expected = report(
        {{1, {"  MSG001: key 2 lacks the entry of message " + std::to_string(number) + " (record " +
              std::to_string(record) + ")"}},
         {7, {"  MSG007: the counter record says " + std::to_string(active + 3) + " active messages; key 1 holds " +
              std::to_string(seven) + ", key 6 " + std::to_string(seven - active) + ", which leaves " +
              std::to_string(active)}}},
        "Run vellox REPAIR or WCREPAIR on conferences 1, 7.");
    EXPECT_EQ(logTail(expected), expected);
    EXPECT_TRUE(e2e::inOrder(e2e::linesOf(r.out), {conferenceLine(conference(1), "needs repair"),
                                                   conferenceLine(conference(7), "needs repair"),
                                                   "Run vellox REPAIR or WCREPAIR on conferences 1, 7."}))
        << r.out;
}

// The first message of a base (by number) whose keys lack key 5, with its
// record number.
std::pair<int32_t, msgbase::MessageHeader> unmailedMessage(isam::Engine& e, isam::FileblockPtr fb) {
    int32_t record = 0;
    std::string key;
    std::vector<uint8_t> bytes(isam::maxVariableRecord);
    // Walks key 1 from its first entry, rebuilding each message's keys from its header, until one
    // has no key 5. The loop also ends when the engine reports no success, be it at the last key
    // or on an error.
    for (isam::searchKey(e, fb, 1, record, key); e.isamOk; isam::nextKey(e, fb, 1, record, key)) {
        uint16_t length = 0;
        isam::getVariableRec(e, fb, record, bytes, length);
        const msgbase::MessageHeader h = *msgbase::MessageHeader::decode(bytes);
        if (!msgbase::buildKeys(h, true).hasKey5) return {record, h};
    }
    // Record 0 stands for "none found"; callers assert a record above 0 before they use the
    // header.
    return {0, {}};
}

// Declared ahead because the two types need each other: a case's function takes the fixture, and
// the fixture is parameterized by the case.
class PlantedFaults;

// One row of the table below. The text in what names the test once its spaces are dropped, and
// conference is used only where the exit code is not 0.
struct PlantedCase {
    const char* what;
    uint16_t conference;
    // Plants the fault; returns the line of the report that must name it.
    std::function<std::string(PlantedFaults&)> plant;
    // Also selects the closing line expected: 0 the one for sound bases, anything else the call to
    // repair the conference.
    int exitCode;
};

// The functions in the table are not members of the fixture, so the inherited protected members
// they need are made public here; home() serves them in place of drive.
class PlantedFaults : public HealthCheck, public ::testing::WithParamInterface<PlantedCase> {
public:
    using HealthCheck::change;
    using HealthCheck::conference;
    using HealthCheck::s;
    fs::path home() const { return drive / "WC"; }
};

// gtest finds this overload through the namespace of PlantedCase and prints the case's text in its
// messages.
void PrintTo(const PlantedCase& c, std::ostream* os) { *os << c.what; }

const PlantedCase plantedCases[] = {
    {"extra key 5 entry", 4,
     [](PlantedFaults& t) {
         std::string line;
         t.change(4, [&](isam::Engine& e, isam::FileblockPtr fb) {
             const auto [record, h] = unmailedMessage(e, fb);
             ASSERT_GT(record, 0);
             // The message's own header gives it no key 5, so the added entry belongs to none of
             // its keys although the record it names exists.
             isam::addKey(e, fb, 5, record, msgbase::buildKeys(h, true).key(5));
             line = "  MSG004: key 5 holds an entry for message " + std::to_string(h.number) + " (record " +
                    std::to_string(record) + "), not one of its keys";
         });
         return line;
     },
     1},
    {"page with a bad item count", 6,
     [](PlantedFaults& t) {
         int64_t offset = 0;
         // The open base is used only to learn where the root page of key 1 lies in the index
         // file. The bytes are changed after change() has closed it.
         t.change(6, [&](isam::Engine&, isam::FileblockPtr fb) {
             offset = isam::pageOffset(*fb, 1, fb->subfiles[1].rootPage);
         });
         const fs::path ix = t.home() / "MSGS" / "MSG006.IX";
         std::string bytes = e2e::readFile(ix);
         // The item count is the two bytes at the start of the page, low byte first, so these two
         // lines set it to 63. What is returned is the conference's verdict line, not the wording
         // of the problem.
         bytes[static_cast<size_t>(offset)] = 63;
         bytes[static_cast<size_t>(offset) + 1] = 0;
         e2e::writeFile(ix, bytes);
         return conferenceLine(t.conference(6), "needs repair");
     },
     1},
    {"free record still indexed", 5,
     [](PlantedFaults& t) {
         std::string line;
         t.change(5, [&](isam::Engine& e, isam::FileblockPtr fb) {
             const auto [record, h] = unmailedMessage(e, fb);
             ASSERT_GT(record, 0);
             // Frees the record without touching the keys, so key 1 goes on naming it.
             isam::deleteVariableRec(e, fb, record);
             line = "  MSG005: key 1 names record " + std::to_string(record) + " for message " +
                    std::to_string(h.number) + ", a free record";
         });
         return line;
     },
     1},
    {"missing attachment", 0,
     [](PlantedFaults& t) {
         for (const sample::Conference& c : t.s.installation.conferences) {
             for (const sample::Message& m : c.messages) {
                 const fs::path file = t.home() / "FILES" / m.attachment;
                 // Skips attachments the sample already left out, as removing nothing would plant
                 // no new fault. The first file found may belong to any conference, so the line
                 // takes its number from c and not from the table.
                 if (m.gone || m.attachment.empty() || !fs::is_regular_file(file)) continue;
                 fs::remove(file);
                 return "  Warning: " + *msgbase::conferenceFileName(c.number) + ": message " + std::to_string(m.number) +
                        ": no file " + m.attachment + " in C:\\WC\\FILES\\";
             }
         }
         // FAIL() cannot be used in a function that returns a value. The empty string returned
         // next stops the test at its first assertion.
         ADD_FAILURE() << "the sample has no attached file";
         return std::string();
     },
     0},
};

// Each planted fault is named under its conference; a problem asks for
// WCREPAIR on that conference alone and ends with 1, a missing attached
// file is a warning only; no file changes.
TEST_P(PlantedFaults, AreNamedWithTheirConference) {
    const PlantedCase& c = GetParam();
    const std::string named = c.plant(*this);
    ASSERT_FALSE(named.empty());
    const std::map<std::string, std::string> before = filesUnder(drive);
    const e2e::ToolResult r = check();
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    EXPECT_EQ(filesUnder(drive), before) << "CHECK changed a file";
    // Trailing blank lines are dropped below so that the last element is the closing line.
    std::vector<std::string> lines = e2e::linesOf(r.out);
    while (!lines.empty() && lines.back().find_first_not_of(' ') == std::string::npos) lines.pop_back();
    EXPECT_NE(std::find(lines.begin(), lines.end(), named), lines.end()) << named << "\n" << r.out;
    // One conference is named in the singular, unlike "conferences 1, 7" in the test with two
    // faults.
    const std::string closing = c.exitCode == 0 ? "Every base is sound."
                                                : "Run vellox REPAIR or WCREPAIR on conference " + std::to_string(c.conference) + ".";
    EXPECT_EQ(lines.empty() ? "" : lines.back(), closing) << r.out;
    if (c.exitCode != 0) {
        EXPECT_TRUE(e2e::inOrder(lines, {conferenceLine(conference(c.conference), "needs repair"), closing})) << r.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PlantedFaults, ::testing::ValuesIn(plantedCases),
                         [](const ::testing::TestParamInfo<PlantedCase>& info) {
                             // gtest does not accept spaces in a test name, so "extra key 5 entry"
                             // becomes "extrakey5entry". Two cases must therefore differ in more
                             // than spaces and punctuation. The cast is needed because isalnum is
                             // undefined for negative values.
                             std::string name;
                             for (const char* p = info.param.what; *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                             return name;
                         });

}  // namespace
}  // namespace vellox
