// End-to-end runs of the real vellox as a sysop meets it on a Linux host:
// host paths in its messages, drive maps that do not fit the installation,
// a typo on the command line, long lines in redirected output and in the
// log, the summary's last lines, and the files a run as root leaves in an
// installation that belongs to the BBS's account. Each case starts from a
// fresh sample installation (vellox-sample) on a temporary drive C:, and is
// checked for its exit code, its lines and the files it left behind.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "bbs/Installation.h"
#include "msgbase/MessageBase.h"
#include "platform/Coding.h"
#include "setup/ConfigFile.h"
#include "tests/tools/BaseChecks.h"
#include "tests/tools/DriveFixture.h"
#include "tests/tools/RunOutput.h"
#include "tests/tools/ToolProcess.h"

namespace vellox {
namespace {

namespace fs = std::filesystem;
using e2e::inOrder;
using e2e::linesOf;
using e2e::readFile;
using e2e::writeFile;

const std::string vellox = e2e::toolPath("vellox");
const std::string velloxSample = e2e::toolPath("vellox-sample");
const std::string unset = "<unset>";  // an environment value: the variable is left out

// Every regular file under dir with its bytes, by path relative to dir;
// logs left out when asked.
std::map<std::string, std::string> filesUnder(const fs::path& dir, bool withLogs) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        if (!withLogs && entry.path().filename() == "VELLOX.LOG") continue;
        // The run lock's file holds only the start time of the last run.
        if (entry.path().filename() == "VELLOX.RUN") continue;
        out[fs::relative(entry.path(), dir).string()] = readFile(entry.path());
    }
    return out;
}

int32_t nodeCounter(const fs::path& home) {
    const std::string bytes = readFile(home / "NODEINFO.DAT");
    if (bytes.size() != bbs::nodeInfoRecordSize) return -1;
    return getI32(reinterpret_cast<const uint8_t*>(bytes.data()) + 51);
}

// Changes CONFDESC.DAT's record of one conference.
void changeConference(const fs::path& home, uint16_t record,
                      const std::function<void(msgbase::ConferenceDescription&)>& change) {
    std::string bytes = readFile(home / "CONFDESC.DAT");
    const size_t at = record * msgbase::ConferenceDescription::size;
    ASSERT_LE(at + msgbase::ConferenceDescription::size, bytes.size());
    auto c = msgbase::ConferenceDescription::decode(
        {reinterpret_cast<const uint8_t*>(bytes.data()) + at, msgbase::ConferenceDescription::size});
    ASSERT_TRUE(c);
    change(*c);
    const auto encoded = c->encode();
    std::copy(encoded.begin(), encoded.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    writeFile(home / "CONFDESC.DAT", bytes);
}

class LinuxHost : public e2e::DriveTest {
public:
    LinuxHost() : DriveTest("vellox-host") {}
    // The cases' preparations change the installation.
    using DriveTest::drive;
    using DriveTest::home;

    void sample(const std::vector<std::string>& args = {"C:\\WC"}) {
        const e2e::ToolResult r = e2e::runTool(velloxSample, args, drive, e2e::driveEnvironment(drive));
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    }

    // "{drive}" in a text becomes the drive's host directory.
    std::string withDrive(std::string text) const {
        for (size_t at; (at = text.find("{drive}")) != std::string::npos;) text.replace(at, 7, drive.string());
        return text;
    }

    // The environment of a run: the drive map, PATH, a UTF-8 locale and
    // WCHOME=C:\WC, with the case's own values over them.
    std::map<std::string, std::string> environment(const std::map<std::string, std::string>& own) const {
        std::map<std::string, std::string> env = e2e::driveEnvironment(drive);
        env["WCHOME"] = "C:\\WC";
        for (const auto& [name, value] : own) {
            if (value == unset) {
                env.erase(name);
            } else {
                env[name] = withDrive(value);
            }
        }
        return env;
    }
};

// What a case must leave behind.
enum class Left {
    unchanged,  // every file as it was, and no log
    logOnly,    // every file as it was but the log, which holds the lines
    configOnly, // every file as it was but VELLOX.CFG, and no log
    work,       // the run's work: every base sound, NODEINFO.DAT lowered by the summary's total
};

// Whose installation it is, and who runs vellox on it.
enum class Account {
    root,           // root's installation, root's run
    nobodyReading,  // root's installation, which others may only read; the run of the user nobody (65534)
    nobodyOwning,   // the installation of the user nobody, and its run; prepare may then give files to root
};

struct HostCase {
    const char* what;
    std::function<void(LinuxHost&)> prepare;  // changes to the fresh sample; may be empty
    std::vector<std::string> args;
    std::string cwd;                           // relative to the drive
    std::map<std::string, std::string> env;    // over the usual one; unset removes
    int exitCode;
    std::vector<std::string> lines;   // on the screen, in this order ({drive} as above)
    std::vector<std::string> absent;  // texts that no line of the screen holds
    Left left;
    Account account = Account::root;  // another account than root's needs root
    bool networked = false;           // a sample of MAKEWILD.DAT's network type 2 (MS-Net)
};

// The usage screen's first and last lines.
const std::vector<std::string> usageLines = {"Vellox Command Line Parameters:",
                                             "Followed by an optional config file number.  (1-99)"};
const std::string failedConference = "Error      3:  A failure left a conference undone; see its report above.";
const std::string longHome = "C:\\A_FOLDER_WITH_A_RATHER_LONG_NAME\\AND_ANOTHER_FOLDER_WITH_A_LONG_NAME";

const HostCase hostCases[] = {
    {"a run without a drive map", nullptr, {}, "WC", {{"VELLOX_DRIVES", unset}, {"WCHOME", unset}}, 3,
     {"       Host path:  {drive}/WC/VELLOX.LOG", "Conference      0  --  Main Board",
      "  Message folder C:\\WC\\MSGS\\ not found (host folder /WC/MSGS).", "Total removed:                         0",
      failedConference},
     {"Deleting"}, Left::logOnly},
    {"a run whose C: is the BBS folder", nullptr, {}, "WC", {{"VELLOX_DRIVES", "C={drive}/WC"}, {"WCHOME", unset}}, 3,
     {"Conference      0  --  Main Board",
      "  Message folder C:\\WC\\MSGS\\ not found (host folder {drive}/WC/WC/MSGS).",
      "Conference      7  --  Petites Annonces", failedConference},
     {"Deleting"}, Left::logOnly},
    {"CHECK whose C: is the BBS folder", nullptr, {"CHECK"}, "WC",
     {{"VELLOX_DRIVES", "C={drive}/WC"}, {"WCHOME", unset}}, 1,
     {"Conference      0  --  Main Board: not found",
      "  Message folder C:\\WC\\MSGS\\ not found (host folder {drive}/WC/WC/MSGS).", "ALLUSERS: not found",
      "  ALLUSERS: there is no C:\\WC\\USERS\\ALLUSERS.DAT",
      "  ALLUSERS: Host path: {drive}/WC/WC/USERS/ALLUSERS.DAT",
      "Missing: the message folders of conferences 0, 1, 3, 4, 5, 6, 7; ALLUSERS.DAT and TCNETUSR.DAT."},
     {"No problem found", "sound"}, Left::logOnly},
    {"REPAIR whose C: is the BBS folder", nullptr, {"REPAIR"}, "WC",
     {{"VELLOX_DRIVES", "C={drive}/WC"}, {"WCHOME", unset}}, 1,
     {"Conference      0  --  Main Board: not found",
      "  Message folder C:\\WC\\MSGS\\ not found (host folder {drive}/WC/WC/MSGS).", "TCNETUSR: not found",
      "Missing: the message folders of conferences 0, 1, 3, 4, 5, 6, 7; ALLUSERS.DAT and TCNETUSR.DAT."},
     {"sound", "WCREPAIR"}, Left::logOnly},
    {"HIGH whose C: is the BBS folder", nullptr, {"HIGH"}, "WC", {{"VELLOX_DRIVES", "C={drive}/WC"}, {"WCHOME", unset}},
     3,
     {"Conference     0  --  Main Board", "  Message folder C:\\WC\\MSGS\\ not found (host folder {drive}/WC/WC/MSGS).",
      "Conference     7  --  Petites Annonces",
      "Error      3:  A conference's message folder was not found; its number was left as it was."},
     {}, Left::unchanged},
    {"CHECK without ALLUSERS",
     [](LinuxHost& t) {
         fs::remove(t.home() / "USERS" / "ALLUSERS.DAT");
         fs::remove(t.home() / "USERS" / "ALLUSERS.IX");
     },
     {"CHECK"}, "WC", {}, 1,
     {"Conference      0  --  Main Board: sound, 163 messages", "ALLUSERS: not found",
      "  ALLUSERS: there is no C:\\WC\\USERS\\ALLUSERS.DAT", "  ALLUSERS: Host path: {drive}/WC/USERS/ALLUSERS.DAT",
      "TCNETUSR: sound, 5 users", "Missing: ALLUSERS.DAT."},
     {"Every base is sound."}, Left::logOnly},
    {"a conference whose folder is not there",
     [](LinuxHost& t) { changeConference(t.home(), 1, [](auto& c) { c.messagePath = "C:\\WC\\GONE\\"; }); },
     {}, "WC", {}, 3,
     {"Conference      1  --  Local Chatter",
      "  Message folder C:\\WC\\GONE\\ not found (host folder {drive}/WC/GONE).", failedConference},
     {}, Left::work},
    // File Announcements (3) has no base yet, in a folder that is there.
    {"a complete run", nullptr, {}, "WC", {}, 1,
     {"       Logging to  C:\\WC\\VELLOX.LOG", "       Host path:  {drive}/WC/VELLOX.LOG",
      "Duplicates:                           18"},
     {"Message folder", "Error", "File Announcements"}, Left::work},
    {"a typo in the command word", nullptr, {"DRYUN"}, "WC", {}, 2, usageLines, {"Activity"}, Left::unchanged},
    {"a configuration number out of range", nullptr, {"100"}, "WC", {}, 2, usageLines, {}, Left::unchanged},
    {"HELP", nullptr, {"HELP"}, "WC", {}, 0,
     {"   Vellox will delete duplicate messages from WildCat! 3.x databases."}, {}, Left::unchanged},
    {"no VELLOX.CFG", [](LinuxHost& t) { fs::remove(t.home() / "VELLOX.CFG"); }, {}, "WC",
     {{"PATH", "{drive}/BIN:/usr/bin:/bin"}}, 255,
     {"Error      0:  Config File VELLOX.CFG not found.",
      "               Folders searched: {drive}/WC, {drive}/BIN"},
     {}, Left::logOnly},
    {"no MAKEWILD.DAT", [](LinuxHost& t) { fs::create_directories(t.drive / "EMPTY"); }, {}, "EMPTY",
     {{"PATH", "{drive}/BIN:/usr/bin:/bin"}, {"WCHOME", unset}}, 2,
     {"Error      2:  MAKEWILD.DAT file not found.",
      "               Folders searched: {drive}/EMPTY, {drive}/BIN"},
     {}, Left::logOnly},
    {"WCHOME as a host path", nullptr, {}, "WC", {{"WCHOME", "{drive}/WC"}}, 1,
     {"       Logging to  C:\\WC\\VELLOX.LOG", "Duplicates:                           18"}, {"Error"}, Left::work},
    {"WCHOME as a host path on no drive", nullptr, {}, "WC", {{"WCHOME", "/nowhere/WC"}}, 3,
     {"Error      3:  WCHOME /nowhere/WC lies under no drive of VELLOX_DRIVES."}, {}, Left::logOnly},
    {"a file not found", [](LinuxHost& t) { fs::remove(t.home() / "CONFDESC.DAT"); }, {}, "WC", {}, 2,
     {"Error      2:  File not found: C:\\WC\\CONFDESC.DAT.", "               Host path: {drive}/WC/CONFDESC.DAT"},
     {}, Left::logOnly},
    // Lines longer than the screen: one line each on the screen and in the log.
    {"a fatal line longer than 80 columns",
     [](LinuxHost& t) {
         fs::create_directories(t.drive / "A_FOLDER_WITH_A_RATHER_LONG_NAME" / "AND_ANOTHER_FOLDER_WITH_A_LONG_NAME");
     },
     {}, "WC", {{"WCHOME", longHome}}, 2,
     {"Error      2:  File not found: " + longHome + "\\MAKEWILD.DAT.",
      "               Host path: {drive}/A_FOLDER_WITH_A_RATHER_LONG_NAME/AND_ANOTHER_FOLDER_WITH_A_LONG_NAME/"
      "MAKEWILD.DAT"},
     {}, Left::logOnly},
    // The last progress line is shorter than the one it was written over.
    {"HIGH after a longer progress line",
     [](LinuxHost& t) { changeConference(t.home(), 7, [](auto& c) { c.name = "Node"; }); }, {"HIGH"}, "WC", {}, 0,
     {"Conference     7  --  Node", "Message numbers set high in config file VELLOX.CFG",
      "Host path: {drive}/WC/VELLOX.CFG"},
     {"Programming"}, Left::configOnly},
    // A tree the BBS's account keeps for itself: the host file, and why. The
    // first file the run needs to write is the run lock's.
    {"a refused access", nullptr, {}, "WC", {}, 5,
     {"Error      5:  Access denied -- accessing C:\\WC\\VELLOX.RUN.",
      "               Host path: {drive}/WC/VELLOX.RUN: permission denied"},
     {}, Left::unchanged, Account::nobodyReading},
    // A dialog file that root once made for itself, on the BBS's next run.
    {"a base whose dialog file the account may not open",
     [](LinuxHost& t) {
         const fs::path dialog = t.home() / "MSGS" / "MSG000.DIA";
         writeFile(dialog, std::string(1, '\0'));
         fs::permissions(dialog, fs::perms::owner_read | fs::perms::owner_write);
     },
     {}, "WC", {{"WCNODEID", "9"}}, 10140 & 0xFF,
     {"Conference      0  --  Main Board", "  Error  10140 opening C:\\WC\\MSGS\\MSG000",
      "  Access not possible, undefined error.", "  Host path: {drive}/WC/MSGS/MSG000.DIA: permission denied",
      "Conference      1  --  Local Chatter", "Error  10140:  A failure left a conference undone; see its report above."},
     {}, Left::work, Account::nobodyOwning, true},
};

TEST_F(LinuxHost, MessagesExitCodesAndFilesLeft) {
    for (const HostCase& c : hostCases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        if (c.account != Account::root && ::geteuid() != 0) {
            std::cout << "[ SKIPPED  ] " << c.what << ": running as another user needs root\n";
            continue;
        }
        if (c.env.count("VELLOX_DRIVES") && c.env.at("VELLOX_DRIVES") == unset && fs::exists("/WC")) {
            std::cout << "[ SKIPPED  ] " << c.what << ": this host has a /WC of its own\n";
            continue;
        }
        ASSERT_NO_FATAL_FAILURE(c.networked ? sample({"--net", "2", "C:\\WC"}) : sample());
        if (c.account != Account::root) {
            // Root's installation, which others may read but not change, or
            // nobody's.
            fs::permissions(drive, static_cast<fs::perms>(0755));
            for (const auto& entry : fs::recursive_directory_iterator(drive)) {
                fs::permissions(entry.path(), static_cast<fs::perms>(entry.is_directory() ? 0755 : 0644));
                if (c.account == Account::nobodyOwning) {
                    ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0);
                }
            }
        }
        if (c.prepare) {
            ASSERT_NO_FATAL_FAILURE(c.prepare(*this));
        }
        const std::map<std::string, std::string> before = filesUnder(drive, true);
        const std::string configBefore = readFile(home() / "VELLOX.CFG");
        const int32_t counterBefore = nodeCounter(home());

        const std::map<std::string, std::string> env = environment(c.env);
        const e2e::ToolResult r =
            c.account != Account::root
                ? e2e::runTool("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", vellox},
                               drive / c.cwd, env)
                : e2e::runTool(vellox, c.args, drive / c.cwd, env);

        EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
        EXPECT_TRUE(e2e::plainText(r.out));
        const std::vector<std::string> lines = linesOf(r.out);
        std::vector<std::string> expected;
        for (const std::string& line : c.lines) expected.push_back(withDrive(line));
        EXPECT_TRUE(inOrder(lines, expected)) << r.out;
        for (const std::string& text : c.absent) EXPECT_EQ(r.out.find(text), std::string::npos) << text << "\n" << r.out;

        const fs::path log = drive / c.cwd / "VELLOX.LOG";
        switch (c.left) {
            case Left::unchanged:
                EXPECT_EQ(filesUnder(drive, true), before) << "a file was changed or made";
                break;
            case Left::logOnly: {
                std::map<std::string, std::string> withoutLog = before;
                for (auto it = withoutLog.begin(); it != withoutLog.end();)
                    it = fs::path(it->first).filename() == "VELLOX.LOG" ? withoutLog.erase(it) : std::next(it);
                EXPECT_EQ(filesUnder(drive, false), withoutLog) << "a file was changed or made";
                // The log has the lines the screen has, as long as they are.
                EXPECT_TRUE(inOrder(linesOf(readFile(log)), expected)) << readFile(log);
                break;
            }
            case Left::configOnly: {
                std::map<std::string, std::string> now = filesUnder(drive, true);
                EXPECT_NE(now["WC/VELLOX.CFG"], before.at("WC/VELLOX.CFG"));
                now["WC/VELLOX.CFG"] = before.at("WC/VELLOX.CFG");
                EXPECT_EQ(now, before) << "another file was changed or made";
                break;
            }
            case Left::work: {
                for (const char* base : {"MSG000", "MSG001", "MSG004", "MSG005", "MSG006", "MSG007"})
                    e2e::expectSoundFileblock(drive, std::string("C:\\WC\\MSGS\\") + base);
                // The summary's total is what left the bases: NODEINFO.DAT's
                // counter is lowered by it. The elapsed time closes the
                // summary (its value depends on the machine).
                const auto total = std::find_if(lines.begin(), lines.end(),
                                                [](const std::string& l) { return l.rfind("Total removed:", 0) == 0; });
                ASSERT_NE(total, lines.end()) << r.out;
                EXPECT_EQ(total->size(), 40u);
                EXPECT_EQ(counterBefore - nodeCounter(home()), std::stoi(total->substr(14))) << *total;
                ASSERT_NE(total + 1, lines.end());
                EXPECT_TRUE(std::regex_match(total[1], std::regex("Elapsed time: +[0-9]+:[0-5][0-9]:[0-5][0-9]")))
                    << total[1];
                EXPECT_EQ(total[1].size(), 40u);
                // The log ends its summary the same way.
                const std::vector<std::string> logged = linesOf(readFile(log));
                EXPECT_NE(std::find(logged.begin(), logged.end(), *total), logged.end());
                break;
            }
        }
        // A conference that was not worked on keeps its settings record.
        if (std::string(c.what) == "a conference whose folder is not there") {
            const std::vector<setup::ConferenceSettings> was = e2e::conferenceSettingsOf(configBefore);
            const std::vector<setup::ConferenceSettings> now = e2e::conferenceSettingsOf(readFile(home() / "VELLOX.CFG"));
            ASSERT_EQ(was.size(), now.size());
            EXPECT_EQ(now[1], was[1]);
            EXPECT_NE(now[0], was[0]) << "the other conferences were worked on";
            EXPECT_TRUE(inOrder(linesOf(readFile(log)),
                                {"Conference      1  --  Local Chatter",
                                 withDrive("  Message folder C:\\WC\\GONE\\ not found (host folder {drive}/WC/GONE).")}));
        }
        if (c.account == Account::nobodyReading) {
            EXPECT_EQ(r.err, withDrive("vellox: the log C:\\WC\\VELLOX.LOG ({drive}/WC/VELLOX.LOG) cannot be written: "
                                       "error 5, permission denied\n"));
        }
    }
}

// The owner and mode of a file, and of the folder it is in.
struct Ownership {
    uid_t uid;
    gid_t gid;
    mode_t mode;
};

Ownership ownershipOf(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return {static_cast<uid_t>(-1), static_cast<gid_t>(-1), 0};
    return {st.st_uid, st.st_gid, st.st_mode & 07777};
}

// A version 3 configuration of the same settings as a version 4 one: 15-byte
// records, the old header's levels and modes, the conference records without
// their blocked switch.
std::string asVersion3(const std::string& current) {
    setup::ConfigRecord r{};
    std::copy_n(current.begin(), setup::configRecordSize, r.begin());
    const setup::ConfigHeader h = setup::ConfigHeader::decode(r);
    std::string out(15, '\0');
    auto* b = reinterpret_cast<uint8_t*>(out.data());
    putU16(b, 3);
    b[6] = h.markedLogLevel;
    b[7] = h.oldLogLevel;
    b[8] = h.duplicateLogLevel;
    b[9] = h.oldDeleteMode == 1;
    b[10] = h.duplicateDeleteMode == 1;
    b[11] = h.ignoreDate;
    b[12] = h.ignoreSubject;
    for (const setup::ConferenceSettings& s : e2e::conferenceSettingsOf(current)) {
        std::string record(15, '\0');
        auto* c = reinterpret_cast<uint8_t*>(record.data());
        putU16(c, s.conferenceNumber);
        putU16(c + 2, s.daysToKeep);
        putU16(c + 4, s.lastNumberChecked);
        putU16(c + 6, s.oldCheckYear);
        putU16(c + 8, s.oldCheckMonth);
        putU16(c + 10, s.oldCheckDay);
        c[12] = s.purgeMarked;
        c[13] = s.deleteDuplicates;
        c[14] = s.deleteOld;
        out += record;
    }
    return out;
}

// A run as root (a system cron job) on an installation that belongs to the
// BBS's account, uid 12345: every file it creates (the bases' dialog files,
// VELLOX.LOG, AUTONODE.DAT, the converted VELLOX.CFG, VELLOX.RUN, and
// REPAIR's backup folder and copies) belongs to that account, a dialog file
// with its data file's mode, a folder with its parent's, the others with
// their folder's mode without execute bits, the converted configuration
// with the mode of the file it replaced; every file that was there keeps
// its owner and mode; and the BBS's account can run again on what the runs
// left.
TEST_F(LinuxHost, FilesCreatedAsRootBelongToTheBbsAccount) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving files to another account needs root";
    constexpr uid_t bbsUser = 12345;
    constexpr gid_t bbsGroup = 12345;
    ASSERT_NO_FATAL_FAILURE(sample({"--net", "2", "--autonode", "C:\\WC"}));
    fs::remove(home() / "AUTONODE.DAT");
    writeFile(home() / "VELLOX.CFG", asVersion3(readFile(home() / "VELLOX.CFG")));
    const fs::path msgs = home() / "MSGS";
    for (const auto& entry : fs::recursive_directory_iterator(drive)) {
        ASSERT_EQ(::lchown(entry.path().c_str(), bbsUser, bbsGroup), 0) << entry.path();
        const bool folder = entry.is_directory();
        const bool data = entry.path().extension() == ".DAT" && entry.path().parent_path() == msgs;
        fs::permissions(entry.path(), static_cast<fs::perms>(folder ? 02775 : data ? 0660 : 0664));
    }
    ASSERT_EQ(::chown(drive.c_str(), bbsUser, bbsGroup), 0);
    fs::permissions(drive, static_cast<fs::perms>(0755));
    fs::permissions(home() / "VELLOX.CFG", static_cast<fs::perms>(0640));
    // The owner and mode of everything under the drive, by relative path.
    auto ownerships = [&] {
        std::map<std::string, Ownership> out;
        for (const auto& entry : fs::recursive_directory_iterator(drive))
            out[fs::relative(entry.path(), drive).string()] = ownershipOf(entry.path());
        return out;
    };
    // Everything under the drive belongs to the BBS's account; what was
    // there keeps its mode, and what is new has the mode that modeOf gives
    // it (none: it should not be there). Returns the new entries.
    auto expectOwned = [&](const std::map<std::string, Ownership>& was,
                           const std::function<std::optional<mode_t>(const std::string&, bool)>& modeOf) {
        std::set<std::string> made;
        for (const auto& entry : fs::recursive_directory_iterator(drive)) {
            const std::string name = fs::relative(entry.path(), drive).string();
            const Ownership now = ownershipOf(entry.path());
            SCOPED_TRACE(name);
            EXPECT_EQ(now.uid, bbsUser);
            EXPECT_EQ(now.gid, bbsGroup);
            if (const auto old = was.find(name); old != was.end()) {
                EXPECT_EQ(now.mode, old->second.mode) << std::oct << now.mode;
                continue;
            }
            made.insert(name);
            if (const std::optional<mode_t> want = modeOf(name, entry.is_directory())) {
                EXPECT_EQ(now.mode, *want) << std::oct << now.mode;
            } else {
                ADD_FAILURE() << "a file the run should not have left";
            }
        }
        return made;
    };
    std::map<std::string, Ownership> before = ownerships();
    before.erase("WC/VELLOX.CFG");  // replaced by the converted one

    std::map<std::string, std::string> env = e2e::driveEnvironment(drive);
    env["WCHOME"] = "C:\\WC";
    const e2e::ToolResult r = e2e::runTool(vellox, {}, home(), env);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_TRUE(inOrder(linesOf(r.out), {"Config File converted to new version 2.0 format."})) << r.out;

    // What the run made, and what each must be.
    std::map<std::string, mode_t> expected = {
        {"WC/VELLOX.LOG", 0664}, {"WC/AUTONODE.DAT", 0664}, {"WC/VELLOX.CFG", 0640}, {"WC/VELLOX.RUN", 0664},
        {"WC/USERS/ALLUSERS.DIA", 0664}, {"WC/USERS/TCNETUSR.DIA", 0664},
    };
    for (const char* base : {"MSG000", "MSG001", "MSG004", "MSG005", "MSG006", "MSG007"})
        expected[std::string("WC/MSGS/") + base + ".DIA"] = 0660;
    const std::set<std::string> created = expectOwned(before, [&](const std::string& name, bool) {
        const auto want = expected.find(name);
        return want == expected.end() ? std::nullopt : std::optional<mode_t>(want->second);
    });
    std::set<std::string> wanted;
    for (const auto& [name, mode] : expected) wanted.insert(name);
    // The user bases are opened only for the origin report of a message.
    EXPECT_TRUE(std::includes(wanted.begin(), wanted.end(), created.begin(), created.end()));
    for (const char* name : {"WC/VELLOX.LOG", "WC/AUTONODE.DAT", "WC/VELLOX.CFG", "WC/VELLOX.RUN", "WC/MSGS/MSG000.DIA"})
        EXPECT_TRUE(created.count(name)) << name;
    for (const char* base : {"MSG000", "MSG001", "MSG004", "MSG005", "MSG006", "MSG007"})
        e2e::expectSoundFileblock(drive, std::string("C:\\WC\\MSGS\\") + base);

    // REPAIR as root on a base whose index lost a page: its backup folder
    // has the mode of the folder it is in, the copies in it that mode
    // without execute bits; the base's files keep theirs.
    {
        const fs::path index = msgs / "MSG006.IX";
        std::string bytes = readFile(index);
        const int32_t page = getI32(reinterpret_cast<const uint8_t*>(bytes.data()) + 12);
        ASSERT_GT(bytes.size(), static_cast<size_t>(2 * page));
        std::fill(bytes.begin() + page, bytes.begin() + 2 * page, '\0');
        writeFile(index, bytes);
    }
    const std::map<std::string, Ownership> beforeRepair = ownerships();
    const e2e::ToolResult repair = e2e::runTool(vellox, {"REPAIR"}, home(), env);
    EXPECT_EQ(repair.exitCode, 0) << repair.out << repair.err;
    const std::set<std::string> backups = expectOwned(beforeRepair, [](const std::string& name, bool folder) {
        if (name.rfind("WC/MSGS/REPAIR-", 0) != 0) return std::optional<mode_t>();
        return std::optional<mode_t>(folder ? 02775 : 0664);
    });
    EXPECT_GE(backups.size(), 2u) << "the backup folder and a copy in it";

    // The BBS's own account runs on what the root runs left, taking its node
    // from the AUTONODE.DAT that the root run made.
    const e2e::ToolResult again = e2e::runTool(
        "/usr/bin/setpriv", {"--reuid=12345", "--regid=12345", "--clear-groups", vellox, "CHECK"}, home(), env);
    EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
    EXPECT_EQ(again.err, "");
    const e2e::ToolResult run = e2e::runTool(
        "/usr/bin/setpriv", {"--reuid=12345", "--regid=12345", "--clear-groups", vellox}, home(), env);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 1) << run.exitCode << "\n" << run.out;
}

}  // namespace
}  // namespace vellox
