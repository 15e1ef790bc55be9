// End-to-end runs of `vellox REPAIR` on the standard sample installation,
// built in process on a temporary drive C:: a table of planted damage, each
// followed by REPAIR, the real isamtool check on every base, CHECK (exit 0)
// and a normal run; a sound installation that REPAIR leaves byte for byte;
// and a REPAIR beside bbs-node processes on a networked installation.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bbs/Calendar.h"
#include "isam/Delete.h"
#include "isam/Fileblocks.h"
#include "isam/Insert.h"
#include "isam/KeyEncodings.h"
#include "isam/Keys.h"
#include "isam/Records.h"
#include "isam/Status.h"
#include "isam/VarRecords.h"
#include "msgbase/MessageBase.h"
#include "platform/FixedClock.h"
#include "platform/PosixFileSystem.h"
#include "platform/SystemClock.h"
#include "sample/StandardSample.h"
#include "tests/tools/BaseChecks.h"
#include "tests/tools/BaseDamage.h"
#include "tests/tools/RunOutput.h"
#include "tests/tools/ToolProcess.h"

namespace vellox {
namespace {

namespace fs = std::filesystem;

const std::string vellox = e2e::toolPath("vellox");

using e2e::fakeTimeLibrary;

std::string baseName(uint16_t conference) { return "C:\\WC\\MSGS\\" + *msgbase::conferenceFileName(conference); }

// Every file under dir with its bytes, the log and the run lock's left out.
std::map<std::string, std::string> filesUnder(const fs::path& dir) {
    return e2e::filesUnder(dir, {"VELLOX.LOG", "VELLOX.RUN"});
}

std::vector<std::string> trimmedLines(const std::string& out) {
    std::vector<std::string> lines = e2e::linesOf(out);
    while (!lines.empty() && lines.back().find_first_not_of(' ') == std::string::npos) lines.pop_back();
    return lines;
}

// The lines of the log from the last REPAIR's heading on.
std::vector<std::string> lastReport(const std::string& log) {
    std::vector<std::string> lines = trimmedLines(log);
    for (size_t i = lines.size(); i-- > 0;) {
        if (lines[i].rfind("Vellox v2.61 Repair on ", 0) == 0) return {lines.begin() + static_cast<std::ptrdiff_t>(i), lines.end()};
    }
    return {};
}

class RepairTest : public ::testing::Test {
protected:
    fs::path drive, pristine;
    sample::Sample s;

    void SetUp() override { makeInstallation(0); }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(drive, ignored);
        fs::remove_all(pristine, ignored);
    }

    void makeInstallation(uint8_t net) {
        TearDown();
        drive = e2e::makeTempDirectory("vellox-repair");
        pristine = e2e::makeTempDirectory("vellox-repair-pristine");
        ASSERT_FALSE(drive.empty());
        sample::Options options;
        options.today = bbs::dayNumber(2024, 3, 20);
        options.messages = 400;
        options.net = net;
        s = sample::standardSample(options);
        sample::countNodeInfo(s.installation);
        platform::PosixFileSystem files(e2e::driveMapOf(drive));
        platform::FixedClock clock(2024, 3, 20, 4);
        ASSERT_EQ(sample::writeInstallation(files, clock, "C:\\WC", s.installation), "");
        fs::remove_all(pristine);
        fs::copy(drive, pristine, fs::copy_options::recursive);
    }

    std::map<std::string, std::string> environment(const fs::path& on) const {
        std::map<std::string, std::string> env = e2e::driveEnvironment(on);
        env["WCHOME"] = "C:\\WC";
        env["WCNODEID"] = "9";
        const std::string fakeTime = fakeTimeLibrary();
        if (fakeTime.empty()) ADD_FAILURE() << "libfaketime is missing: install the Debian package faketime";
        env["LD_PRELOAD"] = fakeTime;
        env["FAKETIME"] = "@2024-03-20 04:00:00";
        return env;
    }
    e2e::ToolResult vellox(const std::vector<std::string>& args, const fs::path& on) const {
        return e2e::runTool(::vellox::vellox, args, on / "WC", environment(on));
    }
    e2e::ToolResult vellox(const std::vector<std::string>& args) const { return vellox(args, drive); }

    fs::path dataFile(uint16_t conference) const {
        return drive / "WC" / "MSGS" / (*msgbase::conferenceFileName(conference) + ".DAT");
    }
    fs::path indexFile(uint16_t conference) const {
        return drive / "WC" / "MSGS" / (*msgbase::conferenceFileName(conference) + ".IX");
    }

    // Opens a message base for update with an engine of its own, lets work
    // change it, and closes it.
    void change(uint16_t conference, const std::function<void(isam::Engine&, isam::FileblockPtr)>& work) {
        platform::PosixFileSystem files(e2e::driveMapOf(drive));
        platform::SystemClock clock;
        isam::Engine e(files, clock);
        isam::initIsam(e, 0, isam::minimumBuffersRequest + 2000, 0);
        ASSERT_TRUE(isam::prepareVariableRecords(e, 512));
        isam::FileblockPtr fb = nullptr;
        isam::openFileblock(e, fb, baseName(conference));
        ASSERT_TRUE(e.isamOk) << e.isamError;
        work(e, fb);
        EXPECT_TRUE(e.isamOk) << e.isamError;
        isam::closeFileblock(e, fb);
        isam::releaseVariableRecords(e);
        isam::exitIsam(e);
    }

    // The pristine base's messages, as checked.
    e2e::BaseContents original(uint16_t conference) const {
        return e2e::checkMessageBase(pristine, baseName(conference));
    }
    // A message of the pristine base of three sections or more.
    e2e::StoredMessage longMessageOf(uint16_t conference) const {
        for (const auto& [number, m] : original(conference).messages) {
            if (m.text.size() + msgbase::MessageHeader::size > 506 + 505) return m;
        }
        ADD_FAILURE() << "no message of three sections in conference " << conference;
        return {};
    }
    // A message of the pristine base whose text fits its head (single) or
    // needs continuations.
    e2e::StoredMessage messageOf(uint16_t conference, bool single) const {
        for (const auto& [number, m] : original(conference).messages) {
            if ((m.text.size() + msgbase::MessageHeader::size <= 506) == single) return m;
        }
        ADD_FAILURE() << "no such message in conference " << conference;
        return {};
    }
};

// What a case planted, for its own checks afterwards.
struct Planted {
    uint16_t number = 0;  // the message it concerns, if any
    int32_t record = 0;
    std::string text;     // the text REPAIR must leave that message
    bool gone = false;    // that message is left out (its text is then that of its saved record)
};

class PlantedDamage;

struct DamageCase {
    const char* what;
    uint16_t conference;
    std::function<Planted(PlantedDamage&)> plant;
    // Only the index or the header was damaged: every message record stays
    // byte for byte, the index entries are the original's and a run
    // removes what it removes on the original.
    bool indexOrHeaderOnly;
    int repairExit;
    std::string reportLine;  // a line REPAIR must print ("" for none)
};

class PlantedDamage : public RepairTest, public ::testing::WithParamInterface<DamageCase> {
public:
    using RepairTest::change;
    using RepairTest::dataFile;
    using RepairTest::indexFile;
    using RepairTest::messageOf;
    using RepairTest::longMessageOf;
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.what; }

int32_t indexRecordLength(const fs::path& ix) {
    const std::string bytes = e2e::readFile(ix);
    int32_t length = 0;
    for (int k = 0; k < 6; ++k) length += getI32(reinterpret_cast<const uint8_t*>(bytes.data()) + length + 12);
    return length;
}

const DamageCase damageCases[] = {
    {"index file deleted", 6, [](PlantedDamage& t) { fs::remove(t.indexFile(6)); return Planted{}; }, true, 0, ""},
    {"index file truncated", 6,
     [](PlantedDamage& t) {
         fs::resize_file(t.indexFile(6), fs::file_size(t.indexFile(6)) / 2);
         return Planted{};
     },
     true, 0, ""},
    {"index page zeroed", 6,
     [](PlantedDamage& t) {
         const int32_t length = indexRecordLength(t.indexFile(6));
         std::string bytes = e2e::readFile(t.indexFile(6));
         std::fill(bytes.begin() + length, bytes.begin() + 2 * length, '\0');
         e2e::writeFile(t.indexFile(6), bytes);
         return Planted{};
     },
     true, 0, ""},
    {"entry missing from key 2", 1,
     [](PlantedDamage& t) {
         const e2e::StoredMessage m = t.messageOf(1, true);
         t.change(1, [&](isam::Engine& e, isam::FileblockPtr fb) {
             isam::deleteKey(e, fb, 2, m.record, msgbase::buildKeys(m.header, true).key(2));
         });
         return Planted{};
     },
     true, 0, ""},
    {"extra entry in key 5", 6,
     [](PlantedDamage& t) {
         const e2e::StoredMessage m = t.messageOf(6, true);
         t.change(6, [&](isam::Engine& e, isam::FileblockPtr fb) {
             isam::addKey(e, fb, 5, m.record, isam::packName("NOBODY AT ALL", 19) + isam::wordKey(m.header.number));
         });
         return Planted{};
     },
     true, 0, ""},
    {"key 6 holding more entries than key 1", 7,
     [](PlantedDamage& t) {
         const e2e::StoredMessage m = t.messageOf(7, true);
         t.change(7, [&](isam::Engine& e, isam::FileblockPtr fb) {
             const int32_t entries = isam::usedKeys(e, fb, 1);
             for (int32_t i = 0; i <= entries; ++i)
                 isam::addKey(e, fb, 6, m.record, isam::wordKey(static_cast<uint16_t>(60000 + i)));
         });
         return Planted{};
     },
     true, 0, ""},
    {"entry naming a free record", 1,
     [](PlantedDamage& t) {
         const int32_t free = e2e::RawDataFile(t.dataFile(1)).firstFree();
         EXPECT_GT(free, 1) << "the sample's base has free records";
         t.change(1, [&](isam::Engine& e, isam::FileblockPtr fb) {
             isam::addKey(e, fb, 3, free, isam::packName("GHOST", 19) + isam::wordKey(9999));
         });
         return Planted{};
     },
     true, 0, ""},
    {"wrong counter record", 5,
     [](PlantedDamage& t) {
         t.change(5, [&](isam::Engine& e, isam::FileblockPtr fb) {
             std::vector<uint8_t> bytes(512);
             isam::getRec(e, fb, 1, bytes);
             msgbase::ConferenceHeader c = *msgbase::ConferenceHeader::decode(bytes);
             c.activeMessages = static_cast<uint16_t>(c.activeMessages + 3);
             c.lowMessageNumber = static_cast<uint16_t>(c.lowMessageNumber + 1);
             isam::putRec(e, fb, 1, c.encode());
         });
         return Planted{};
     },
     true, 0, ""},
    {"openForUpdate left at 1", 0,
     [](PlantedDamage& t) {
         std::string bytes = e2e::readFile(t.dataFile(0));
         bytes[20] = 1;
         e2e::writeFile(t.dataFile(0), bytes);
         return Planted{};
     },
     true, 0, ""},
    {"free list with a cycle", 1,
     [](PlantedDamage& t) {
         e2e::RawDataFile dat(t.dataFile(1));
         const std::vector<int32_t> list = dat.freeList();
         EXPECT_FALSE(list.empty());
         if (!list.empty()) dat.setLink(list.back(), list.front());
         dat.save();
         return Planted{};
     },
     true, 0, ""},
    // The head's link into the free list: the message's own continuation
    // is then held by no message and carries exactly the rest of its text,
    // and the head is linked to it again.
    {"chain link into the free list", 1,
     [](PlantedDamage& t) {
         const e2e::StoredMessage m = t.messageOf(1, false);
         e2e::RawDataFile dat(t.dataFile(1));
         const int32_t free = dat.firstFree();
         dat.setNext(m.record, free);
         dat.save();
         return Planted{m.header.number, m.record, m.text};
     },
     false, 0, "mended: its head was linked again to the rest of its text"},
    // A later link past the end: the chain is cut after the sections it
    // still reaches.
    {"chain link past the end of the file", 6,
     [](PlantedDamage& t) {
         const e2e::StoredMessage m = t.longMessageOf(6);
         e2e::RawDataFile dat(t.dataFile(6));
         const std::vector<int32_t> chain = dat.chain(m.record);
         dat.setNext(chain[chain.size() - 2], dat.allocated() + 40);
         dat.save();
         std::string kept;
         for (size_t i = 0; i + 1 < chain.size(); ++i) kept.append(static_cast<size_t>(dat.used(chain[i])), 'x');
         return Planted{m.header.number, m.record,
                        m.text.substr(0, kept.size() - msgbase::MessageHeader::size)};
     },
     false, 0, "its chain leaves the data file"},
    {"two heads with one number", 7,
     [](PlantedDamage& t) {
         const e2e::StoredMessage m = t.messageOf(7, true);
         e2e::RawDataFile dat(t.dataFile(7));
         const int32_t copy = dat.append(dat.record(m.record));
         dat.save();
         return Planted{m.header.number, copy, m.text};
     },
     false, 1, "left out: a second message"},
    // Its number lost: no key can name it, and it is left out by its record.
    {"a message numbered 0", 7,
     [](PlantedDamage& t) {
         const e2e::StoredMessage m = t.messageOf(7, true);
         e2e::RawDataFile dat(t.dataFile(7));
         std::vector<uint8_t> head = dat.record(m.record);
         putU16(head.data() + 4, 0);
         dat.setRecord(m.record, head);
         dat.save();
         return Planted{m.header.number, m.record, m.text, true};
     },
     false, 1, "left out: it has no message number (0)"},
    {"orphan continuation", 7,
     [](PlantedDamage& t) {
         e2e::RawDataFile dat(t.dataFile(7));
         std::vector<uint8_t> section(512, 'z');
         section[0] = 1;
         putU16(section.data() + 506, 100);
         putI32(section.data() + 508, 0);
         const int32_t orphan = dat.append(section);
         dat.save();
         return Planted{0, orphan, ""};
     },
     false, 0, "1 section freed"},
};

// The sections of every message of the base, raw, by record number.
std::map<int32_t, std::vector<uint8_t>> messageSections(const fs::path& dat, const e2e::BaseContents& base) {
    const e2e::RawDataFile raw(dat);
    std::map<int32_t, std::vector<uint8_t>> out;
    for (const auto& [number, m] : base.messages) {
        for (int32_t n : raw.chain(m.record)) out[n] = raw.record(n);
    }
    return out;
}

TEST_P(PlantedDamage, IsRepairedAndTheBaseThenChecksAndRunsClean) {
    const DamageCase& c = GetParam();
    const std::string name = baseName(c.conference);
    const Planted planted = c.plant(*this);
    ASSERT_FALSE(HasFailure());

    const e2e::ToolResult before = vellox({"CHECK"});
    ASSERT_EQ(before.exitCode, 1) << "CHECK does not see the damage:\n" << before.out;

    const e2e::ToolResult repair = vellox({"REPAIR"});
    EXPECT_EQ(repair.exitCode, c.repairExit) << repair.out << repair.err;
    // The screen wraps at 80 columns; the log has the lines whole.
    const std::vector<std::string> lines = lastReport(e2e::readFile(drive / "WC" / "VELLOX.LOG"));
    const std::string label = "  " + *msgbase::conferenceFileName(c.conference) + ": ";
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&](const std::string& l) { return l.rfind(label + "now: sound, ", 0) == 0; }))
        << repair.out;
    if (!c.reportLine.empty()) {
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                [&](const std::string& l) { return l.find(c.reportLine) != std::string::npos; }))
            << c.reportLine << "\n" << repair.out;
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("Repaired conference " + std::to_string(c.conference) + "; every base is sound", 0), 0u)
        << repair.out;

    // Every base passes isamtool check and the walk of every message.
    std::map<uint16_t, e2e::BaseContents> bases;
    for (const sample::Conference& conference : s.installation.conferences) {
        if (conference.name.empty() || !conference.hasDatabase) continue;
        bases[conference.number] = e2e::checkMessageBase(drive, baseName(conference.number));
    }
    const e2e::ToolResult check = vellox({"CHECK"});
    EXPECT_EQ(check.exitCode, 0) << check.out;

    const e2e::BaseContents was = original(c.conference);
    const e2e::BaseContents& now = bases[c.conference];
    if (c.indexOrHeaderOnly) {
        EXPECT_EQ(messageSections(dataFile(c.conference), now),
                  messageSections(pristine / "WC" / "MSGS" / (*msgbase::conferenceFileName(c.conference) + ".DAT"), was))
            << "a message record changed";
        e2e::OpenBase repaired(drive, name), untouched(pristine, name);
        ASSERT_TRUE(repaired.ok() && untouched.ok());
        for (int k = 1; k <= 6; ++k) EXPECT_EQ(repaired.entries(k), untouched.entries(k)) << "key " << k;
        EXPECT_EQ(now.counter.raw, was.counter.raw);
    } else {
        // One message changed or went; every other is as it was.
        for (const auto& [number, m] : was.messages) {
            if (number == planted.number) continue;
            ASSERT_TRUE(now.messages.count(number)) << "message " << number << " is lost";
            EXPECT_EQ(now.messages.at(number).text, m.text) << "message " << number;
        }
        if (planted.gone) {
            EXPECT_FALSE(now.messages.count(planted.number));
            // Named by its record alone: it has no number.
            const std::string named = label + "record " + std::to_string(planted.record) + " left out: ";
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                    [&](const std::string& l) { return l.rfind(named, 0) == 0; }))
                << named << "\n" << repair.out;
        } else if (planted.number != 0) {
            ASSERT_TRUE(now.messages.count(planted.number));
            EXPECT_EQ(now.messages.at(planted.number).text, planted.text);
        }
    }
    if (c.repairExit == 1) {
        // The message left out is kept whole in the backup folder.
        bool saved = false;
        for (const auto& entry : fs::recursive_directory_iterator(drive / "WC" / "MSGS")) {
            if (entry.path().filename() == "R" + std::string(7 - std::to_string(planted.record).size(), '0') +
                                               std::to_string(planted.record) + ".MSG") {
                const std::string bytes = e2e::readFile(entry.path());
                saved = bytes.size() == msgbase::MessageHeader::size + planted.text.size() &&
                        bytes.substr(msgbase::MessageHeader::size) == planted.text;
            }
        }
        EXPECT_TRUE(saved) << "no record file of the message left out";
        if (!planted.gone) {
            EXPECT_EQ(now.messages.at(planted.number).record, messageOf(c.conference, true).record)
                << "the message that key 1 named is kept";
        }
    }

    // A normal run; on index or header damage it removes exactly what it
    // removes on the undamaged original.
    const e2e::ToolResult run = vellox({});
    EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 1) << run.out;
    if (c.indexOrHeaderOnly) {
        const e2e::ToolResult reference = vellox({}, pristine);
        EXPECT_EQ(run.exitCode, reference.exitCode);
        for (const auto& [number, contents] : bases) {
            std::map<uint16_t, std::string> left, expected;
            for (const auto& [n, m] : e2e::checkMessageBase(drive, baseName(number)).messages) left[n] = m.text;
            for (const auto& [n, m] : e2e::checkMessageBase(pristine, baseName(number)).messages) expected[n] = m.text;
            EXPECT_EQ(left, expected) << "conference " << number;
        }
    } else {
        for (const auto& [number, contents] : bases) e2e::checkMessageBase(drive, baseName(number));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PlantedDamage, ::testing::ValuesIn(damageCases),
                         [](const ::testing::TestParamInfo<DamageCase>& info) {
                             std::string name;
                             for (const char* p = info.param.what; *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                             return name;
                         });

// When each file was last written, the log and the run lock's left out.
std::map<std::string, fs::file_time_type> writeTimesUnder(const fs::path& dir) {
    std::map<std::string, fs::file_time_type> out;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && name != "VELLOX.LOG" && name != "VELLOX.RUN")
            out[fs::relative(entry.path(), dir).string()] = entry.last_write_time();
    }
    return out;
}

TEST_F(RepairTest, SoundInstallationIsLeftByteForByte) {
    const std::map<std::string, std::string> before = filesUnder(drive);
    const auto written = writeTimesUnder(drive);
    const e2e::ToolResult r = vellox({"REPAIR"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(filesUnder(drive), before) << "REPAIR changed a sound installation";
    EXPECT_EQ(writeTimesUnder(drive), written) << "REPAIR wrote to a sound installation";
    const std::vector<std::string> lines = trimmedLines(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Every base is sound.");
    // The same lines are in the log.
    const std::vector<std::string> log = trimmedLines(e2e::readFile(drive / "WC" / "VELLOX.LOG"));
    EXPECT_TRUE(e2e::inOrder(log, {"Every base is sound."}));
}

// A networked installation whose bases no program has opened yet: REPAIR
// sets up their dialog files as a run's open does (the only files it
// makes) and reads the bases, writing nothing else; a second REPAIR writes
// nothing at all.
TEST_F(RepairTest, SoundNetworkedInstallationGetsItsDialogsAndNothingElse) {
    makeInstallation(2);
    const std::map<std::string, std::string> before = filesUnder(drive);
    const auto written = writeTimesUnder(drive);
    const e2e::ToolResult first = vellox({"REPAIR"});
    EXPECT_EQ(first.exitCode, 0) << first.out << first.err;
    std::map<std::string, std::string> after = filesUnder(drive);
    auto times = writeTimesUnder(drive);
    for (auto it = after.begin(); it != after.end();) {
        if (it->first.size() > 4 && it->first.substr(it->first.size() - 4) == ".DIA") {
            times.erase(it->first);
            it = after.erase(it);
        } else {
            ++it;
        }
    }
    EXPECT_EQ(after, before);
    EXPECT_EQ(times, written);
    EXPECT_EQ(trimmedLines(first.out).back(), "Every base is sound.") << first.out;

    const std::map<std::string, std::string> set = filesUnder(drive);
    const auto setTimes = writeTimesUnder(drive);
    const e2e::ToolResult second = vellox({"REPAIR"});
    EXPECT_EQ(second.exitCode, 0) << second.out << second.err;
    EXPECT_EQ(filesUnder(drive), set);
    EXPECT_EQ(writeTimesUnder(drive), setTimes);
}

// The numbers a bbs-node reports under `verb` ("posted").
std::set<uint16_t> reported(const std::string& output, const std::string& verb) {
    std::set<uint16_t> out;
    std::istringstream in(output);
    std::string word;
    long number = 0;
    while (in >> word) {
        if (word == verb && in >> number) out.insert(static_cast<uint16_t>(number));
    }
    return out;
}

// A bbs-node process at work on a base, its standard output in a file.
struct Node {
    pid_t pid = -1;
    fs::path output;
};

std::map<std::string, std::string> nodeEnvironment(const fs::path& drive) {
    return {{"VELLOX_DRIVES", "C=" + drive.string()}};
}

// One node's open makes the base's dialog file first: two nodes that make
// it at the same moment could each end up with a file of its own.
void setUpDialog(const fs::path& drive, uint16_t conference) {
    const e2e::ToolResult first = e2e::runTool(
        e2e::toolPath("bbs-node"), {"--workstation", "19", "--operations", "1", baseName(conference)}, drive,
        nodeEnvironment(drive));
    ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
}

Node startNode(const fs::path& drive, int workstation, uint16_t conference, int seconds, int pause) {
    Node node;
    node.output = drive / ("node" + std::to_string(workstation) + ".txt");
    node.pid = e2e::startProcess(e2e::toolPath("bbs-node"),
                                 {"--workstation", std::to_string(workstation), "--seconds", std::to_string(seconds),
                                  "--operations", "1000000", "--pause", std::to_string(pause), baseName(conference)},
                                 nodeEnvironment(drive), node.output);
    EXPECT_GT(node.pid, 0);
    return node;
}

// A damaged base of a networked BBS, repaired while two nodes post, read
// and mark on it: the nodes wait for REPAIR's write lock and go on, every
// message they posted is there at the end, and the base is sound.
TEST_F(RepairTest, NetworkedBaseIsRepairedWhileNodesWork) {
    makeInstallation(2);
    const e2e::StoredMessage m = messageOf(0, true);
    change(0, [&](isam::Engine& e, isam::FileblockPtr fb) {
        isam::deleteKey(e, fb, 3, m.record, msgbase::buildKeys(m.header, true).key(3));
    });
    setUpDialog(drive, 0);
    ASSERT_FALSE(HasFailure());
    std::vector<Node> nodes;
    for (int workstation : {20, 21}) nodes.push_back(startNode(drive, workstation, 0, 4, 10));
    ASSERT_FALSE(HasFailure());
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const e2e::ToolResult repair = vellox({"REPAIR"});
    std::set<uint16_t> posted;
    for (const Node& node : nodes) {
        int status = 0;
        waitpid(node.pid, &status, 0);
        const std::string output = e2e::readFile(node.output);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output << "\nREPAIR:\n" << repair.out;
        EXPECT_NE(output.find("done "), std::string::npos) << output;
        const std::set<uint16_t> numbers = reported(output, "posted");
        posted.insert(numbers.begin(), numbers.end());
    }
    EXPECT_EQ(repair.exitCode, 0) << repair.out << repair.err;
    const std::vector<std::string> lines = lastReport(e2e::readFile(drive / "WC" / "VELLOX.LOG"));
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("  MSG000: now: sound, ", 0) == 0; }))
        << repair.out;
    const e2e::BaseContents after = e2e::checkMessageBase(drive, baseName(0), true, true);
    EXPECT_GT(posted.size(), 0u);
    for (uint16_t number : posted) EXPECT_TRUE(after.messages.count(number)) << "message " << number << " is lost";
}

// A sound networked base while three nodes post, read and mark on it as
// fast as they can: CHECK and REPAIR look at its files while a node may be
// in the middle of writing a change (its pages, then its headers), and must
// take what they see there for that change, not for damage. Each finds the
// base sound, and REPAIR leaves it alone: no backup folder, no rebuild.
TEST_F(RepairTest, SoundNetworkedBaseBesideBusyNodesIsFoundSoundAndLeftAlone) {
    makeInstallation(2);
    setUpDialog(drive, 6);
    ASSERT_FALSE(HasFailure());
    std::vector<Node> nodes;
    for (int workstation : {20, 21, 22}) nodes.push_back(startNode(drive, workstation, 6, 8, 1));
    ASSERT_FALSE(HasFailure());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const e2e::ToolResult check = vellox({"CHECK"});
        EXPECT_EQ(check.exitCode, 0) << check.out;
        const e2e::ToolResult repair = vellox({"REPAIR"});
        EXPECT_EQ(repair.exitCode, 0) << repair.out;
        EXPECT_EQ(repair.out.find("backed up in"), std::string::npos) << repair.out;
    }
    for (const Node& node : nodes) {
        int status = 0;
        waitpid(node.pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << e2e::readFile(node.output);
    }
    for (const auto& entry : fs::directory_iterator(drive / "WC" / "MSGS"))
        EXPECT_NE(entry.path().filename().string().rfind("REPAIR-", 0), 0u) << entry.path();
    e2e::checkMessageBase(drive, baseName(6), true, true);
}

// REPAIR as root (a sysop's sudo) on a networked installation of the BBS's
// account, uid 12345, whose message folder only root may write in: the
// index file and the dialog file it has to make take the owner, group and
// mode of the base's data file, so that the BBS's nodes open the base as
// before; a node of that account then posts on it and CHECK, run as that
// account, finds every base sound.
TEST_F(RepairTest, FilesARootRepairMakesBelongWithTheirDataFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving files to another account needs root";
    constexpr uid_t bbsUser = 12345;
    constexpr gid_t bbsGroup = 12345;
    makeInstallation(2);
    setUpDialog(drive, 6);
    ASSERT_FALSE(HasFailure());
    const fs::path msgs = drive / "WC" / "MSGS";
    for (const auto& entry : fs::recursive_directory_iterator(drive)) {
        ASSERT_EQ(::lchown(entry.path().c_str(), bbsUser, bbsGroup), 0) << entry.path();
        fs::permissions(entry.path(), static_cast<fs::perms>(entry.is_directory() ? 0775 : 0660));
    }
    ASSERT_EQ(::chown(drive.c_str(), bbsUser, bbsGroup), 0);
    ASSERT_EQ(::chown(msgs.c_str(), 0, 0), 0);
    fs::permissions(msgs, static_cast<fs::perms>(0755));
    // MSG006 loses its index; MSG001, which no node has opened, has neither
    // index nor dialog file.
    fs::remove(msgs / "MSG006.IX");
    fs::remove(msgs / "MSG001.IX");
    ASSERT_FALSE(fs::exists(msgs / "MSG001.DIA"));

    std::map<std::string, std::string> env = e2e::driveEnvironment(drive);
    env["WCHOME"] = "C:\\WC";
    env["WCNODEID"] = "9";
    const e2e::ToolResult repair = e2e::runTool(::vellox::vellox, {"REPAIR"}, drive / "WC", env);
    EXPECT_EQ(repair.exitCode, 0) << repair.out << repair.err;
    for (const char* file : {"MSG006.IX", "MSG001.IX", "MSG001.DIA"}) {
        SCOPED_TRACE(file);
        struct stat st = {};
        ASSERT_EQ(::stat((msgs / file).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, bbsUser);
        EXPECT_EQ(st.st_gid, bbsGroup);
        EXPECT_EQ(st.st_mode & 07777, 0660u) << std::oct << (st.st_mode & 07777);
    }

    const std::vector<std::string> asBbs = {"--reuid=12345", "--regid=12345", "--clear-groups"};
    std::vector<std::string> node = asBbs;
    for (const std::string& a : {std::string(e2e::toolPath("bbs-node")), std::string("--workstation"), std::string("20"),
                                 std::string("--operations"), std::string("20"), baseName(1)})
        node.push_back(a);
    const e2e::ToolResult posted = e2e::runTool("/usr/bin/setpriv", node, drive, nodeEnvironment(drive));
    EXPECT_EQ(posted.exitCode, 0) << posted.out << posted.err;
    std::vector<std::string> check = asBbs;
    check.push_back(::vellox::vellox);
    check.push_back("CHECK");
    const e2e::ToolResult checked = e2e::runTool("/usr/bin/setpriv", check, drive / "WC", env);
    EXPECT_EQ(checked.exitCode, 0) << checked.out << checked.err;
}

}  // namespace
}  // namespace vellox
