// End-to-end runs of the real vellox and vellox-sample binaries on
// installations built in temporary directories. Each test maps drive C: to
// its own directory through VELLOX_DRIVES, redirects standard output to a
// file (as cron does) and checks the screen text, the log, the exit code and
// the files left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bbs/Installation.h"
#include "platform/Coding.h"
#include "msgbase/MessageBase.h"
#include "setup/ConfigFile.h"
#include "tests/tools/RunOutput.h"
#include "tests/tools/ToolProcess.h"

namespace vellox {
namespace {

namespace fs = std::filesystem;

const std::string vellox = e2e::toolPath("vellox");
const std::string velloxSample = e2e::toolPath("vellox-sample");

using e2e::readFile;
using e2e::writeFile;
using Result = e2e::ToolResult;

class EndToEnd : public ::testing::Test {
protected:
    fs::path drive;  // mapped as C:

    void SetUp() override {
        drive = e2e::makeTempDirectory("vellox-e2e");
        ASSERT_FALSE(drive.empty());
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(drive, ignored);
    }

    // Runs a program in cwd with only the given variables besides
    // VELLOX_DRIVES, a host PATH outside the mapped drive and a UTF-8 locale;
    // standard input is empty and standard output goes to a file.
    // Runs a program in cwd with only the given variables besides the
    // drive map, a host PATH outside the mapped drive and a UTF-8 locale.
    Result run(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd,
               std::map<std::string, std::string> env = {}) {
        for (auto& [name, value] : e2e::driveEnvironment(drive)) env.emplace(name, value);
        return e2e::runTool(program, args, cwd, env);
    }

    Result sample(const std::vector<std::string>& args = {"C:\\WC"}) { return run(velloxSample, args, drive); }
    Result velloxIn(const fs::path& cwd, std::map<std::string, std::string> env = {}) {
        return run(vellox, {}, cwd, std::move(env));
    }
    Result velloxInHome() { return velloxIn(drive / "WC", {{"WCHOME", "C:\\WC"}}); }

    static std::string configOf(const setup::ConfigHeader& header,
                                const std::vector<setup::ConferenceSettings>& conferences = {}) {
        setup::ConfigRecord record{};
        header.encode(record);
        std::string out(record.begin(), record.end());
        for (const auto& c : conferences) {
            c.encode(record);
            out.append(record.begin(), record.end());
        }
        return out;
    }
};

using e2e::inOrder;
using e2e::linesOf;
using e2e::plainText;

const std::vector<std::string> zeroSummary = {
    "Marked Messages:                       0", "Old Messages:                          0",
    "Over the Makewild Limit:               0", "Blocked User Names:                    0",
    "Duplicates:                            0",
};

TEST_F(EndToEnd, SampleToolWritesTheInstallation) {
    ASSERT_EQ(sample({"--seed", "5", "--net", "2", "C:\\WC"}).exitCode, 0);
    const fs::path home = drive / "WC";
    for (const char* dir : {"USERS", "FILES", "MSGS"}) EXPECT_TRUE(fs::is_directory(home / dir)) << dir;

    const std::string makewild = readFile(home / "MAKEWILD.DAT");
    ASSERT_EQ(makewild.size(), bbs::makewildRecordSize);
    std::array<uint8_t, bbs::makewildRecordSize> record{};
    std::copy(makewild.begin(), makewild.end(), record.begin());
    const bbs::MakewildRecord m = bbs::MakewildRecord::decode(record);
    EXPECT_EQ(m.version, "3.50");
    EXPECT_EQ(m.netType, 2);
    EXPECT_EQ(m.userDir, "C:\\WC\\USERS\\");
    EXPECT_EQ(m.attachmentDir, "C:\\WC\\FILES\\");
    EXPECT_EQ(m.flags & bbs::autoNodeFlag, 0u);

    const std::string confDesc = readFile(home / "CONFDESC.DAT");
    ASSERT_EQ(confDesc.size() % msgbase::ConferenceDescription::size, 0u);
    const size_t count = confDesc.size() / msgbase::ConferenceDescription::size;
    EXPECT_EQ(count, 8u);
    for (size_t k = 0; k < count; ++k) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(confDesc.data()) + k * msgbase::ConferenceDescription::size;
        const auto c = msgbase::ConferenceDescription::decode({bytes, msgbase::ConferenceDescription::size});
        ASSERT_TRUE(c);
        EXPECT_EQ(c->number, k);
        EXPECT_EQ(c->messagePath, "C:\\WC\\MSGS\\");
        EXPECT_EQ(c->name.empty(), k == 2) << k;
    }

    const std::string nodeInfo = readFile(home / "NODEINFO.DAT");
    ASSERT_EQ(nodeInfo.size(), bbs::nodeInfoRecordSize);
    const int32_t counter = getI32(reinterpret_cast<const uint8_t*>(nodeInfo.data()) + 51);
    EXPECT_GE(counter, 1000);

    const std::string config = readFile(home / "VELLOX.CFG");
    // The header and one settings record per conference.
    ASSERT_EQ(config.size(), setup::configRecordSize * (count + 1));
    setup::ConfigRecord header{};
    std::copy_n(config.begin(), setup::configRecordSize, header.begin());
    setup::ConfigHeader expected = setup::newConfigHeader();
    expected.blockedLogLevel = expected.markedLogLevel = expected.oldLogLevel = expected.duplicateLogLevel =
        setup::logLevel::complete;
    expected.minimumMessagesKept = 10;
    EXPECT_EQ(setup::ConfigHeader::decode(header), expected);

    // The same seed gives the same installation (in another home directory).
    ASSERT_EQ(sample({"--seed", "5", "--net", "2", "C:\\AGAIN"}).exitCode, 0);
    EXPECT_EQ(readFile(drive / "AGAIN" / "NODEINFO.DAT"), nodeInfo);
    const std::string otherDesc = readFile(drive / "AGAIN" / "CONFDESC.DAT");
    ASSERT_EQ(otherDesc.size(), confDesc.size());
    for (size_t k = 0; k < count; ++k) {
        const size_t at = k * msgbase::ConferenceDescription::size;
        const auto a = msgbase::ConferenceDescription::decode(
            {reinterpret_cast<const uint8_t*>(confDesc.data()) + at, msgbase::ConferenceDescription::size});
        const auto b = msgbase::ConferenceDescription::decode(
            {reinterpret_cast<const uint8_t*>(otherDesc.data()) + at, msgbase::ConferenceDescription::size});
        EXPECT_EQ(a->name, b->name);
        EXPECT_EQ(a->maxMessages, b->maxMessages);
    }

    // An existing installation is never overwritten.
    writeFile(home / "VELLOX.CFG", "mine");
    EXPECT_EQ(sample({"C:\\WC"}).exitCode, 1);
    EXPECT_EQ(readFile(home / "VELLOX.CFG"), "mine");
    EXPECT_EQ(readFile(home / "MAKEWILD.DAT"), makewild);
    EXPECT_EQ(sample({"--net", "x", "C:\\NEW"}).exitCode, 2);
    const Result usage = sample({});
    EXPECT_EQ(usage.exitCode, 2);
    EXPECT_EQ(usage.err.rfind("usage: vellox-sample", 0), 0u);
    EXPECT_FALSE(fs::exists(drive / "NEW"));
}

TEST_F(EndToEnd, FreshSampleInstallation) {
    ASSERT_EQ(sample().exitCode, 0);
    const Result r = velloxInHome();
    // The sample's planted duplicates are found: exit code 1.
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(plainText(r.out));
    const std::vector<std::string> lines = linesOf(r.out);
    std::vector<std::string> expected = {
        "            ┌─────────────────────────────────────────────────────┐",
        "            │   VELLOX v2.61 -- Message Utility for Wildcat 3+    │",
        "            └─────────────────────────────────────────────────────┘",
    };
    EXPECT_TRUE(inOrder(lines, expected));
    // Each conference line at most once: a line the terminal overwrote is
    // not left in redirected output.
    for (const std::string& line : lines) {
        if (line.rfind("Conference", 0) == 0) {
            EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << line;
        }
    }
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[3].rfind("Vellox v2.61 Activity on ", 0), 0u) << lines[3];
    EXPECT_EQ(lines[4], "       Logging to  C:\\WC\\VELLOX.LOG");
    EXPECT_TRUE(inOrder(lines, {"Marked Messages:                       6"}));
    const auto start = std::find_if(lines.begin(), lines.end(), [](auto& l) { return l.rfind("Start Time: ", 0) == 0; });
    ASSERT_NE(start, lines.end());
    ASSERT_NE(start + 1, lines.end());
    EXPECT_EQ((start + 1)->rfind("End   Time: ", 0), 0u);
    EXPECT_EQ(start->size(), std::string("Start Time: 12:34:56").size());

    // The log holds the same lines (but not the banner), in CP437 with CR LF.
    const std::string log = readFile(drive / "WC" / "VELLOX.LOG");
    EXPECT_EQ(log.substr(0, 2), "\r\n");
    EXPECT_NE(log.find("\r\n       Logging to  C:\\WC\\VELLOX.LOG\r\n"), std::string::npos);
    EXPECT_NE(log.find("\r\nDuplicates:                           18\r\n"), std::string::npos);
    EXPECT_EQ(log.find("VELLOX v2.61 --"), std::string::npos);
    EXPECT_EQ(log.find('\n', 0), log.find("\r\n", 0) + 1);

    // A second run appends and purges the duplicates the first one marked;
    // a third finds nothing left to do.
    const Result again = velloxInHome();
    ASSERT_EQ(again.exitCode, 0);
    std::vector<std::string> markedSummary = zeroSummary;
    markedSummary[0] = "Marked Messages:                      18";
    EXPECT_TRUE(inOrder(linesOf(again.out), markedSummary)) << again.out;
    const std::string twice = readFile(drive / "WC" / "VELLOX.LOG");
    EXPECT_EQ(twice.substr(0, log.size()), log);
    EXPECT_GT(twice.size(), log.size());
    const Result third = velloxInHome();
    ASSERT_EQ(third.exitCode, 0);
    EXPECT_TRUE(inOrder(linesOf(third.out), zeroSummary)) << third.out;
}

// Standard output that cannot be written (a full disk): one line on
// standard error says so, and the run does not end as complete.
TEST_F(EndToEnd, ScreenThatCannotBeWritten) {
    ASSERT_EQ(sample().exitCode, 0);
    const Result r = run("/bin/sh", {"-c", "exec \"$0\" > /dev/full", vellox}, drive / "WC", {{"WCHOME", "C:\\WC"}});
    EXPECT_EQ(r.exitCode, 101);
    EXPECT_EQ(r.err, "vellox: standard output could not be written: No space left on device\n");
    // The work was done and logged all the same.
    EXPECT_NE(readFile(drive / "WC" / "VELLOX.LOG").find("Duplicates:                           18"), std::string::npos);
}

// A log on a disk that fills during the run: the line on standard error,
// the whole report and summary on the screen, and exit code 101. Needs a
// small file system of its own, which only a privileged test can mount.
TEST_F(EndToEnd, LogOnAFullDisk) {
    const fs::path small = drive / "small";
    fs::create_directories(small);
    const std::string mount = "mount -t tmpfs -o size=16k tmpfs '" + small.string() + "' 2>/dev/null";
    if (std::system(mount.c_str()) != 0) GTEST_SKIP() << "cannot mount a small file system here (not privileged)";
    struct Unmount {
        fs::path at;
        ~Unmount() { (void)!std::system(("umount '" + at.string() + "'").c_str()); }
    } unmount{small};
    // The log is found along PATH (host directories, as the shell has it),
    // on drive D:, which is the small disk filled to 200 bytes short of its
    // end.
    writeFile(small / "VELLOX.LOG", "");
    {
        std::ofstream fill(small / "FILL.BIN", std::ios::binary);
        const std::string block(1024, 'x');
        for (int k = 0; k < 64 && fill; ++k) fill << block << std::flush;
    }
    fs::resize_file(small / "FILL.BIN", fs::file_size(small / "FILL.BIN") - 200);
    ASSERT_EQ(sample().exitCode, 0);
    std::map<std::string, std::string> env = {{"WCHOME", "C:\\WC"},
                                              {"VELLOX_DRIVES", "C=" + drive.string() + ";D=" + small.string()},
                                              {"PATH", small.string() + ":/usr/bin:/bin"}};
    env.emplace("LC_ALL", "C.UTF-8");
    const Result r = e2e::runTool(vellox, {}, drive / "WC", env);
    EXPECT_EQ(r.exitCode, 101) << r.out;
    EXPECT_EQ(r.err, "vellox: the log D:\\VELLOX.LOG (" + (small / "VELLOX.LOG").string() +
                         ") cannot be written: error 101, disk write error (is the disk full?)\n");
    EXPECT_TRUE(inOrder(linesOf(r.out), {"       Logging to  D:\\VELLOX.LOG", "Duplicates:                           18"}))
        << r.out;
}

TEST_F(EndToEnd, NoMakewild) {
    const Result r = velloxIn(drive);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(plainText(r.out));
    EXPECT_TRUE(inOrder(linesOf(r.out), {"Error      2:  MAKEWILD.DAT file not found."})) << r.out;
    // The folders searched: the current directory (PATH's folders lie on
    // no mapped drive here).
    EXPECT_EQ(readFile(drive / "VELLOX.LOG"), " \r\nError      2:  MAKEWILD.DAT file not found.\r\n"
                                              "               Folders searched: " + drive.string() + "\r\n");
}

TEST_F(EndToEnd, WchomeWithoutMakewild) {
    fs::create_directories(drive / "EMPTY");
    const Result r = velloxIn(drive, {{"WCHOME", "C:\\EMPTY"}});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(inOrder(linesOf(r.out), {"Error      2:  File not found: C:\\EMPTY\\MAKEWILD.DAT."})) << r.out;
    EXPECT_EQ(readFile(drive / "VELLOX.LOG"), " \r\nError      2:  File not found: C:\\EMPTY\\MAKEWILD.DAT.\r\n"
                                              "               Host path: " + (drive / "EMPTY" / "MAKEWILD.DAT").string() +
                                              "\r\n");
}

TEST_F(EndToEnd, UnsupportedVersion) {
    ASSERT_EQ(sample({"--version", "3.1", "C:\\WC"}).exitCode, 0);
    const Result r = velloxInHome();
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_TRUE(inOrder(linesOf(r.out), {"Error    255:  WildCat version 3.1 is not supported at this time."}))
        << r.out;
}

TEST_F(EndToEnd, NoLogLevels) {
    ASSERT_EQ(sample().exitCode, 0);
    setup::ConfigHeader header = setup::newConfigHeader();
    header.blockedLogLevel = header.markedLogLevel = header.oldLogLevel = header.duplicateLogLevel = 0;
    writeFile(drive / "WC" / "VELLOX.CFG", configOf(header));
    Result r = velloxInHome();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(inOrder(linesOf(r.out), zeroSummary));
    EXPECT_FALSE(fs::exists(drive / "WC" / "VELLOX.LOG"));

    // A fatal error writes the log all the same.
    fs::remove(drive / "WC" / "CONFDESC.DAT");
    r = velloxInHome();
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(readFile(drive / "WC" / "VELLOX.LOG"), " \r\nError      2:  File not found: C:\\WC\\CONFDESC.DAT.\r\n"
                                                     "               Host path: " +
                                                         (drive / "WC" / "CONFDESC.DAT").string() + "\r\n");
}

TEST_F(EndToEnd, InvalidConfigurationVersions) {
    ASSERT_EQ(sample().exitCode, 0);
    for (uint16_t version : {0, 1, 5}) {
        setup::ConfigHeader header = setup::newConfigHeader();
        header.formatVersion = version;
        const std::string bytes = configOf(header);
        writeFile(drive / "WC" / "VELLOX.CFG", bytes);
        const Result r = velloxInHome();
        // The code is the engine's isamError, which is 0 before the engine
        // starts; the run ends with 255, not with the 0 of a complete run.
        EXPECT_EQ(r.exitCode, 255) << version;
        EXPECT_TRUE(inOrder(linesOf(r.out), {"Error      0:  Configuration file is invalid."})) << r.out;
        EXPECT_EQ(readFile(drive / "WC" / "VELLOX.CFG"), bytes);
    }
}

TEST_F(EndToEnd, ConfigurationNotFound) {
    ASSERT_EQ(sample().exitCode, 0);
    fs::remove(drive / "WC" / "VELLOX.CFG");
    const Result r = velloxInHome();
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_TRUE(inOrder(linesOf(r.out), {"Error      0:  Config File VELLOX.CFG not found."})) << r.out;
}

// A version 2 and a version 3 file with the same bytes: the duplicate mode
// byte has opposite senses in the two formats.
TEST_F(EndToEnd, OldConfigurationsAreConvertedInPlace) {
    ASSERT_EQ(sample().exitCode, 0);
    for (uint16_t version : {2, 3}) {
        std::string old(15 * 3, '\0');
        auto* bytes = reinterpret_cast<uint8_t*>(old.data());
        putU16(bytes, version);
        // Header bytes 6..14.
        const uint8_t tail[] = {1, 2, 1, 1, 0, 1, 1, 0, 1};
        std::copy(std::begin(tail), std::end(tail), bytes + 6);
        for (int k = 1; k <= 2; ++k) {
            uint8_t* c = bytes + 15 * k;
            putU16(c, static_cast<uint16_t>(k - 1));
            putU16(c + 2, 60);
            putU16(c + 4, 500);
            c[12] = static_cast<uint8_t>(k == 1);
            c[13] = 1;
            c[14] = static_cast<uint8_t>(k == 2);
        }
        writeFile(drive / "WC" / "VELLOX.CFG", old);
        // Without message bases (their folder is there) the run leaves the
        // converted records as they are.
        fs::remove_all(drive / "WC" / "MSGS");
        fs::create_directories(drive / "WC" / "MSGS");
        writeFile(drive / "WC" / "QRZTMPFL.CFG", "left over");
        const Result r = velloxInHome();
        EXPECT_EQ(r.exitCode, 0) << r.out;
        EXPECT_TRUE(inOrder(linesOf(r.out), {"Config File converted to new version 2.0 format."}));

        const std::string converted = readFile(drive / "WC" / "VELLOX.CFG");
        ASSERT_EQ(converted.size(), 16u * 3) << version;
        setup::ConfigRecord record{};
        std::copy_n(converted.begin(), 16, record.begin());
        const setup::ConfigHeader h = setup::ConfigHeader::decode(record);
        EXPECT_EQ(h.formatVersion, 4);
        EXPECT_EQ(h.minimumMessagesKept, 10);
        EXPECT_EQ(h.markedDeleteMode, 1);
        EXPECT_EQ(h.blockedDeleteMode, 1);
        if (version == 2) {
            // byte 11 = 1: old deleted; 12 = 1: complete log; 13 = 0: duplicates
            // deleted; 14 = 1: complete duplicate log.
            EXPECT_EQ(h.oldDeleteMode, 1);
            EXPECT_EQ(h.duplicateDeleteMode, 1);
            EXPECT_EQ(h.markedLogLevel, 2);
            EXPECT_EQ(h.duplicateLogLevel, 2);
            EXPECT_EQ(h.ignoreDate, 0);
        } else {
            // byte 6 = 1, 7 = 2, 8 = 1: levels; 9 = 1: old deleted; 10 = 0:
            // duplicates only marked; 11 = 1, 12 = 1: ignore date and subject.
            EXPECT_EQ(h.markedLogLevel, 1);
            EXPECT_EQ(h.oldLogLevel, 2);
            EXPECT_EQ(h.blockedLogLevel, 2);
            EXPECT_EQ(h.duplicateLogLevel, 1);
            EXPECT_EQ(h.oldDeleteMode, 1);
            EXPECT_EQ(h.duplicateDeleteMode, 0);
            EXPECT_EQ(h.ignoreDate, 1);
            EXPECT_EQ(h.ignoreSubject, 1);
        }
        for (int k = 1; k <= 2; ++k) {
            std::copy_n(converted.begin() + 16 * k, 16, record.begin());
            const setup::ConferenceSettings s = setup::ConferenceSettings::decode(record);
            EXPECT_EQ(s.conferenceNumber, k - 1);
            EXPECT_EQ(s.daysToKeep, 60);
            EXPECT_EQ(s.lastNumberChecked, 500);
            EXPECT_EQ(s.purgeMarked, k == 1);
            EXPECT_EQ(s.deleteBlocked, s.purgeMarked);
            EXPECT_EQ(s.deleteDuplicates, 1);
            EXPECT_EQ(s.deleteOld, k == 2);
        }
        EXPECT_FALSE(fs::exists(drive / "WC" / "QRZTMPFL.CFG"));
    }
}

TEST_F(EndToEnd, CurrentDirectoryOutsideTheDrives) {
    ASSERT_EQ(sample().exitCode, 0);
    const fs::path outside = drive.parent_path();
    const Result r = run(vellox, {}, outside, {{"WCHOME", "C:\\WC"}});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_NE(r.out.find("VELLOX_DRIVES"), std::string::npos) << r.out;
}

// What a sysop is told when the drive map does not fit the installation:
// each message once, naming what is wrong and what to do.
TEST_F(EndToEnd, DriveMapMessages) {
    struct Case {
        const char* what;
        std::string drives;  // VELLOX_DRIVES
        std::string home;    // WCHOME
        int exitCode;
        std::vector<std::string> lines;  // in order on the screen
    };
    const std::string c = "C=" + drive.string();
    const Case cases[] = {
        {"malformed entry", c + ";nonsense", "C:\\WC", 3,
         {"Error      3:  VELLOX_DRIVES entry \"nonsense\" is not of the form letter=directory."}},
        {"folder that does not exist", c + ";D=" + drive.string() + "/nowhere", "C:\\WC", 3,
         {"Error      3:  VELLOX_DRIVES maps drive D: to " + drive.string() + "/nowhere, which is not an existing "
          "directory."}},
        {"home on an unmapped drive", c, "E:\\WC", 3,
         {"Error      3:  Path not found for E:\\WC\\MAKEWILD.DAT.",
          "               Drive E: is not mapped to a host directory; add it to VELLOX_DRIVES, for example "
          "VELLOX_DRIVES='" + c + ";E=/host/directory/of/drive/E'."}},
    };
    ASSERT_EQ(sample().exitCode, 0);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        fs::remove(drive / "WC" / "VELLOX.LOG");
        const Result r = run(vellox, {}, drive / "WC", {{"WCHOME", k.home}, {"VELLOX_DRIVES", k.drives}});
        EXPECT_EQ(r.exitCode, k.exitCode);
        // A line longer than the screen stays one line in redirected output.
        EXPECT_TRUE(inOrder(linesOf(r.out), k.lines)) << r.out;
        EXPECT_EQ(r.out.find("VELLOX_DRIVES: VELLOX_DRIVES"), std::string::npos);
        EXPECT_EQ(r.err, "") << "the message is told once, on the screen";
        // The well-formed entries still map the current directory, where the log goes.
        EXPECT_NE(readFile(drive / "WC" / "VELLOX.LOG").find(k.lines[0]), std::string::npos);
    }
}

// The BBS's user directory on a drive that is not mapped: the origin report
// cannot open the user bases, and the fatal error says which drive to map.
TEST_F(EndToEnd, UserDirectoryOnAnUnmappedDrive) {
    ASSERT_EQ(sample().exitCode, 0);
    const std::string bytes = readFile(drive / "WC" / "MAKEWILD.DAT");
    std::array<uint8_t, bbs::makewildRecordSize> record{};
    std::copy_n(bytes.begin(), record.size(), record.begin());
    bbs::MakewildRecord m = bbs::MakewildRecord::decode(record);
    m.userDir = "G:\\USERS\\";
    m.encode(record);
    writeFile(drive / "WC" / "MAKEWILD.DAT", std::string(record.begin(), record.end()) + bytes.substr(record.size()));
    const Result r = velloxInHome();
    std::string screen;
    for (const std::string& line : linesOf(r.out)) screen += line + "\n";
    // The network users are looked up first.
    EXPECT_NE(screen.find("Error   9903:  TCNETUSR: BTree Isam Error\n               Drive G: is not mapped to a host "
                          "directory; add it to VELLOX_DRIVES"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.exitCode, 1);
}

// A conference whose message base lies on a drive that is not mapped is
// not simply missing: its lines say which drive to map, the run goes on
// with the other conferences, and it does not end as complete.
TEST_F(EndToEnd, ConferenceOnAnUnmappedDrive) {
    ASSERT_EQ(sample().exitCode, 0);
    // Conference 0's message path becomes F:\MSGS\.
    std::string confDesc = readFile(drive / "WC" / "CONFDESC.DAT");
    const std::string path = "F:\\MSGS\\";
    confDesc[519] = static_cast<char>(path.size());
    std::copy(path.begin(), path.end(), confDesc.begin() + 520);
    writeFile(drive / "WC" / "CONFDESC.DAT", confDesc);
    const Result r = velloxInHome();
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_TRUE(inOrder(linesOf(r.out),
                        {"Conference      0  --  Main Board",
                         "  Message folder F:\\MSGS\\ not found (its drive has no host folder).",
                         "  Drive F: is not mapped to a host directory; add it to VELLOX_DRIVES, for example "
                         "VELLOX_DRIVES='C=" + drive.string() + ";F=/host/directory/of/drive/F'.",
                         "Conference      1  --  Local Chatter",
                         "Error      3:  A failure left a conference undone; see its report above."}))
        << r.out;
}

}  // namespace
}  // namespace vellox
