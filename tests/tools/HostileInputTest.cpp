// End-to-end runs of vellox on installations whose data was written by
// someone else: names and subjects holding terminal controls, attachment
// entries that are links or directories, message records whose lengths lie,
// and installation files that are short or inconsistent. Installations are
// built in process with the sample library on a temporary drive C:, and the
// real vellox runs on them at a fixed date with standard output redirected.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "isam/Fileblocks.h"
#include "isam/KeyEncodings.h"
#include "isam/Keys.h"
#include "isam/Status.h"
#include "isam/VarRecords.h"
#include "platform/Coding.h"
#include "platform/Cp437.h"
#include "platform/FixedClock.h"
#include "platform/PosixFileSystem.h"
#include "msgbase/MessageBase.h"
#include "sample/Installation.h"
#include "setup/ConfigFile.h"
#include "tests/tools/BaseChecks.h"
#include "tests/tools/DriveFixture.h"
#include "tests/tools/RunOutput.h"
#include "tests/tools/ToolProcess.h"

namespace vellox {
namespace {

namespace fs = std::filesystem;
namespace flag = msgbase::messageFlags;
using e2e::linesOf;
using e2e::readFile;
using e2e::writeFile;

const std::string vellox = e2e::toolPath("vellox");
constexpr const char* runMoment = "2024-03-20 04:30:00";
const bbs::DayNumber today = bbs::dayNumber(2024, 3, 20);

std::string onScreen(const std::string& cp437) {
    std::string out;
    for (unsigned char c : cp437) out.append(platform::cp437Utf8(c).bytes, platform::cp437Utf8(c).length);
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::string forLog(std::string text) {
    std::replace_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n' || c == '\x1A'; }, '?');
    return text;
}

std::string padded(std::string text, size_t width) {
    text.resize(width, ' ');
    return text;
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

sample::Message message(uint16_t number, std::string from, uint16_t flags = 0) {
    sample::Message m = sample::newMessage(number, std::move(from), static_cast<bbs::DayNumber>(today - 1), flags);
    m.text = "Message number " + std::to_string(number) + " says something of its own.\r";
    return m;
}

std::string baseName(uint16_t conference) { return "C:\\WC\\MSGS\\" + *msgbase::conferenceFileName(conference); }

struct RunResult {
    int exitCode = -1;
    std::string screen;
    std::string err;
    std::vector<std::string> log;  // the lines this run added to VELLOX.LOG
};

class HostileInput : public e2e::DriveTest {
protected:
    HostileInput() : DriveTest("vellox-hostile") {}

    // Conference 0 with messages 1 to 4, of which 2 is marked deleted; the
    // marked purge reports at the Brief level.
    void installOneMarked() {
        sample::Installation inst = sample::newInstallation(today);
        inst.config.markedLogLevel = setup::logLevel::brief;
        inst.blockList.reset();
        sample::Conference main = sample::newConference(0, "Main Board");
        main.settings.deleteBlocked = false;
        for (uint16_t n = 1; n <= 4; ++n) main.messages.push_back(message(n, "MARY JOHNSON", n == 2 ? flag::deleted : 0));
        inst.conferences = {main};
        install(inst);
    }

    RunResult runVellox() {
        const fs::path logPath = home() / "VELLOX.LOG";
        const size_t logBefore = fs::exists(logPath) ? fs::file_size(logPath) : 0;
        std::map<std::string, std::string> env = e2e::driveEnvironment(drive);
        env["WCHOME"] = "C:\\WC";
        const e2e::ToolResult r = e2e::runTool("/usr/bin/faketime", {runMoment, vellox}, home(), env);
        RunResult run{r.exitCode, r.out, r.err, {}};
        EXPECT_TRUE(e2e::plainText(r.out));
        if (fs::exists(logPath)) run.log = linesOf(readFile(logPath).substr(logBefore));
        return run;
    }

    // Calls patch with the engine, the open base of `conference` and the
    // record of message `number`.
    void patchMessage(uint16_t conference, uint16_t number,
                      const std::function<void(isam::Engine&, isam::FileblockPtr, int32_t)>& patch) {
        platform::PosixFileSystem fs(e2e::driveMapOf(drive));
        platform::FixedClock clock(2024, 3, 20, 4);
        isam::Engine e(fs, clock);
        ASSERT_NE(isam::initIsam(e, 0, isam::minimumBuffersRequest + 2000, 0), 0);
        ASSERT_TRUE(isam::prepareVariableRecords(e, 512));
        isam::FileblockPtr fb = nullptr;
        isam::openFileblock(e, fb, baseName(conference));
        ASSERT_TRUE(e.isamOk) << e.isamError;
        int32_t record = 0;
        isam::findKey(e, fb, 1, record, isam::wordKey(number));
        ASSERT_TRUE(e.isamOk) << e.isamError;
        patch(e, fb, record);
        isam::closeFileblock(e, fb);
        ASSERT_TRUE(e.isamOk) << e.isamError;
        isam::releaseVariableRecords(e);
        isam::exitIsam(e);
    }
};

// ------------------------------------------------------- hostile fields

// Names, subjects and attachment names with terminal controls, other
// control bytes and CP437 text, reported at the Complete level: the
// redirected screen holds none of the bytes raw, each is its glyph in UTF-8;
// the log keeps the stored bytes but CR, LF and ^Z, which become '?'.
TEST_F(HostileInput, ControlBytesInFieldsNeverReachTheScreen) {
    struct Case {
        std::string from, to, subject, attachment;
    };
    const std::vector<Case> cases = {
        {"CLEAR\x1b[2JSCREEN", "ALL", "red \x1b[31m text", "ESC\x1b[2J.TXT"},
        {"TITLE \x1b]0;owned\x07", "BELL\x07", "osc \x1b]0;title\x07 end", ""},
        {"BACK\x08\x08SPACE", "CR\rHERE", "line\nfeed", "BS\x08.TXT"},
        {"EOF\x1a NAME", std::string("NUL\0BYTE", 8), "end\x1a of text", ""},
        {"CAF\x82 OWNER", "\xDA\xC4\xC4\xBF BOX", "caf\x82 \xB3 box \xC4\xC4", ""},
    };
    sample::Installation inst = sample::newInstallation(today);
    inst.config.markedLogLevel = setup::logLevel::complete;
    inst.blockList.reset();
    const std::string hostileName = "Evil\x1b[2J\x07 Board";
    sample::Conference main = sample::newConference(0, hostileName);
    main.settings.deleteBlocked = false;
    uint16_t number = 0;
    for (const Case& c : cases) {
        sample::Message m = message(++number, c.from, flag::deleted);
        m.to = c.to;
        m.subject = c.subject;
        m.attachment = c.attachment;
        main.messages.push_back(m);
    }
    inst.conferences = {main};
    install(inst);
    for (const Case& c : cases)
        if (!c.attachment.empty()) writeFile(files() / c.attachment, "attached\r\n");

    const RunResult r = runVellox();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> screen = linesOf(r.screen);
    const std::string heading = "Conference      0  --  " + hostileName;
    EXPECT_TRUE(contains(r.log, forLog(heading)));
    EXPECT_TRUE(contains(screen, onScreen(padded(heading, 48))));
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.from));
        const std::string fields = "  F:" + padded(c.from.substr(0, 23), 23) + " T:" + padded(c.to.substr(0, 23), 23) +
                                   " S:" + c.subject.substr(0, 23);
        EXPECT_TRUE(contains(r.log, forLog(fields)));
        EXPECT_TRUE(contains(screen, onScreen(fields)));
        if (c.attachment.empty()) continue;
        // A name with a control byte is never a plain file name: the file
        // stays, and the line shows the name with '?' for the byte.
        std::string shown = c.attachment;
        std::replace_if(shown.begin(), shown.end(), [](char ch) { return static_cast<unsigned char>(ch) < 32; }, '?');
        EXPECT_TRUE(contains(r.log, "Unable to delete message attachment " + shown));
        EXPECT_TRUE(contains(screen, "Unable to delete message attachment " + shown));
        EXPECT_TRUE(fs::exists(files() / c.attachment));
    }
    // The log holds no line end of the data: each record is a line.
    for (const std::string& line : r.log) EXPECT_EQ(line.find_first_of("\r\n\x1a"), std::string::npos);
}

// ------------------------------------------------- attachment entries

// An attachment entry that is a link or a directory: a deleted message's
// link is removed itself, never what it points at; a link to a directory,
// a dangling link and a directory are left, with the line that says so.
TEST_F(HostileInput, AttachmentLinksAndDirectories) {
    enum class Entry { linkToFile, linkToDirectory, danglingLink, directory };
    struct Case {
        const char* name;
        Entry entry;
        bool removed;
    };
    const std::vector<Case> cases = {
        {"TOFILE.TXT", Entry::linkToFile, true},
        {"TODIR.TXT", Entry::linkToDirectory, false},
        {"DANGLE.TXT", Entry::danglingLink, false},
        {"ADIR.TXT", Entry::directory, false},
    };
    sample::Installation inst = sample::newInstallation(today);
    inst.config.markedLogLevel = setup::logLevel::brief;
    inst.blockList.reset();
    sample::Conference main = sample::newConference(0, "Main Board");
    main.settings.deleteBlocked = false;
    uint16_t number = 0;
    for (const Case& c : cases) {
        main.messages.push_back(message(++number, "MARY JOHNSON", flag::deleted));
        main.messages.back().attachment = c.name;
    }
    inst.conferences = {main};
    install(inst);
    const fs::path outside = drive / "OUTSIDE";
    writeFile(outside / "TARGET.TXT", "must stay\r\n");
    writeFile(outside / "DIR" / "INNER.TXT", "must stay\r\n");
    for (const Case& c : cases) {
        const fs::path at = files() / c.name;
        switch (c.entry) {
            case Entry::linkToFile: fs::create_symlink(outside / "TARGET.TXT", at); break;
            case Entry::linkToDirectory: fs::create_directory_symlink(outside / "DIR", at); break;
            case Entry::danglingLink: fs::create_symlink(outside / "NONE.TXT", at); break;
            case Entry::directory: writeFile(at / "INNER.TXT", "must stay\r\n"); break;
        }
    }

    const RunResult r = runVellox();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fs::exists(fs::symlink_status(files() / c.name)), !c.removed);
        const std::string line =
            c.removed ? "  The message's attached file has been deleted."
                      : std::string("Unable to delete message attachment ") + c.name;
        EXPECT_TRUE(contains(r.log, line));
    }
    EXPECT_EQ(readFile(outside / "TARGET.TXT"), "must stay\r\n");
    EXPECT_EQ(readFile(outside / "DIR" / "INNER.TXT"), "must stay\r\n");
    EXPECT_EQ(readFile(files() / "ADIR.TXT" / "INNER.TXT"), "must stay\r\n");
    EXPECT_TRUE(e2e::checkMessageBase(drive, baseName(0)).messages.empty());
}

// ------------------------------------------------- lying lengths

// A marked message whose textLength does not match what is stored: the
// marked purge removes the record whole, whatever its length says, and
// leaves a base that is sound with the other messages in it.
TEST_F(HostileInput, RecordsWhoseLengthsLie) {
    using Patch = std::function<void(isam::Engine&, isam::FileblockPtr, int32_t)>;
    // The record rewritten with its textLength set to `length` and `text`
    // text bytes.
    auto rewritten = [](uint16_t length, size_t text) -> Patch {
        return [length, text](isam::Engine& e, isam::FileblockPtr fb, int32_t record) {
            std::vector<uint8_t> bytes(isam::maxVariableRecord);
            uint16_t got = 0;
            isam::getVariableRec(e, fb, record, bytes, got);
            ASSERT_TRUE(e.isamOk) << e.isamError;
            bytes.resize(msgbase::MessageHeader::size + text, 'x');
            putU16(bytes.data() + 193, length);
            isam::putVariableRec(e, fb, record, bytes);
            ASSERT_TRUE(e.isamOk) << e.isamError;
        };
    };
    struct Case {
        const char* what;
        Patch patch;
    };
    const std::vector<Case> cases = {
        {"textLength 0 with text stored", rewritten(0, 40)},
        {"textLength 12000 over 40 bytes", rewritten(12000, 40)},
        {"textLength 65535 over 40 bytes", rewritten(65535, 40)},
        {"a record shorter than its textLength", rewritten(600, 500)},
        {"a record of 12001 text bytes and more", rewritten(13000, 13000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        ASSERT_NO_FATAL_FAILURE(installOneMarked());
        patchMessage(0, 2, c.patch);

        const RunResult r = runVellox();
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 1) << r.exitCode;
        // The marked message is removed whole, whatever its length says.
        EXPECT_TRUE(contains(r.log, "  Deleting      2  Purging deleted message.")) << ::testing::PrintToString(r.log);
        EXPECT_EQ(e2e::checkMessageBase(drive, baseName(0)).messages.size(), 3u);
        e2e::expectSoundFileblock(drive, baseName(0));
    }
}

// A chain whose link leaves the file, or comes back to its own head: the
// freeing of the marked message's record fails and is reported; nothing of
// the chain is freed.
TEST_F(HostileInput, ChainsThatLeaveTheFileOrLoop) {
    struct Case {
        const char* what;
        int32_t link;  // 0: the head's own record number
    };
    const std::vector<Case> cases = {{"a link past the end of the file", 100000}, {"a link to its own head", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        ASSERT_NO_FATAL_FAILURE(installOneMarked());
        int32_t head = 0;
        patchMessage(0, 2, [&](isam::Engine&, isam::FileblockPtr, int32_t record) { head = record; });
        {
            const fs::path data = home() / "MSGS" / "MSG000.DAT";
            std::string bytes = readFile(data);
            ASSERT_GE(bytes.size(), static_cast<size_t>(head + 1) * 512);
            putI32(reinterpret_cast<uint8_t*>(bytes.data()) + head * 512 + 508, c.link == 0 ? head : c.link);
            writeFile(data, bytes);
        }

        const RunResult r = runVellox();
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.exitCode, -1);
        ASSERT_FALSE(r.log.empty());
        std::string all;
        for (const std::string& l : r.log) all += l + "\n";
        EXPECT_NE(all.find("Error deleting message record."), std::string::npos) << all;
    }
}

// ------------------------------------------- malformed installation files

std::map<std::string, std::string> hashes(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file() || entry.path().filename() == "VELLOX.LOG") continue;
        out[fs::relative(entry.path(), root).string()] = readFile(entry.path());
    }
    return out;
}

// A file the run needs and cannot read stops it at once with the file named,
// an exit code that is not 0 and nothing changed.
TEST_F(HostileInput, UnreadableInstallationFilesStopTheRun) {
    struct Case {
        const char* what;
        const char* file;
        size_t size;
        int exitCode;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"MAKEWILD.DAT truncated", "MAKEWILD.DAT", 100, 100, "Error    100:  I/O Error accessing C:\\WC\\MAKEWILD.DAT."},
        {"MAKEWILD.DAT empty", "MAKEWILD.DAT", 0, 100, "Error    100:  I/O Error accessing C:\\WC\\MAKEWILD.DAT."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        sample::Installation inst = sample::newInstallation(today);
        sample::Conference main = sample::newConference(0, "Main Board");
        for (uint16_t n = 1; n <= 4; ++n) main.messages.push_back(message(n, "MARY JOHNSON", flag::deleted));
        inst.conferences = {main};
        install(inst);
        fs::resize_file(home() / c.file, c.size);
        const auto before = hashes(drive);

        const RunResult r = runVellox();
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_TRUE(contains(linesOf(r.screen), c.line)) << r.screen;
        EXPECT_TRUE(hashes(drive) == before);
    }
}

// Files the run gets past: a partial last record of CONFDESC.DAT or
// VELLOX.CFG is no conference (the conferences before it are done), an empty
// NODEINFO.DAT leaves the counter unwritten with a line in the log and ends
// the run with the read error's code (the counter no longer agrees), a short
// AUTONODE.DAT is a new node table, a base that is missing is passed over
// and a conference listed twice is done twice (the second time finding
// nothing). The file itself is never cut or padded, except AUTONODE.DAT.
TEST_F(HostileInput, DamagedInstallationFilesTheRunGetsPast) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& home)> damage;
        std::string unchanged;  // a file left exactly as damaged; empty: none
        std::string logLine;    // a line the log must hold; empty: none
        std::set<uint16_t> emptied;  // the conferences whose marked messages went
        int exitCode = 0;
    };
    auto cut = [](const char* file, size_t size) {
        return [file, size](const fs::path& h) { fs::resize_file(h / file, size); };
    };
    const std::vector<Case> cases = {
        {"CONFDESC.DAT with a partial record", cut("CONFDESC.DAT", 600 + 300), "CONFDESC.DAT", "", {0}},
        // The settings record is written whole again after the run.
        {"VELLOX.CFG with a partial record", cut("VELLOX.CFG", 3 * setup::configRecordSize - 8), "", "", {0}},
        {"NODEINFO.DAT empty", cut("NODEINFO.DAT", 0), "NODEINFO.DAT",
         "  Error 100: Unable to update the message counter in NODEINFO.DAT", {0, 1}, 100},
        {"a missing base", [](const fs::path& h) { fs::remove(h / "MSGS" / "MSG000.DAT"); fs::remove(h / "MSGS" / "MSG000.IX"); },
         "", "", {1}},
        {"a conference listed twice",
         [](const fs::path& h) {
             std::string bytes = readFile(h / "CONFDESC.DAT");
             bytes.replace(600, 600, bytes.substr(0, 600));
             writeFile(h / "CONFDESC.DAT", bytes);
         },
         "CONFDESC.DAT", "", {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        sample::Installation inst = sample::newInstallation(today);
        inst.config.markedLogLevel = setup::logLevel::brief;
        inst.blockList.reset();
        for (uint16_t k = 0; k < 2; ++k) {
            sample::Conference conf = sample::newConference(k, k == 0 ? "Main Board" : "Second Board");
            conf.settings.deleteBlocked = false;
            for (uint16_t n = 1; n <= 3; ++n) conf.messages.push_back(message(n, "MARY JOHNSON", flag::deleted));
            inst.conferences.push_back(conf);
        }
        install(inst);
        c.damage(home());
        const std::string damaged = c.unchanged.empty() ? "" : readFile(home() / c.unchanged);

        const RunResult r = runVellox();
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.err, "");
        if (!c.unchanged.empty()) {
            EXPECT_EQ(readFile(home() / c.unchanged), damaged);
        }
        if (!c.logLine.empty()) {
            EXPECT_TRUE(contains(r.log, c.logLine)) << ::testing::PrintToString(r.log);
        }
        for (uint16_t k = 0; k < 2; ++k) {
            if (!fs::exists(home() / "MSGS" / (*msgbase::conferenceFileName(k) + ".DAT"))) continue;
            const size_t left = e2e::checkMessageBase(drive, baseName(k)).messages.size();
            EXPECT_EQ(left, c.emptied.count(k) ? 0u : 3u) << "conference " << k;
        }
    }
}

// A networked installation whose AUTONODE.DAT is short takes it as a new
// node table and runs; its node is taken and given back.
TEST_F(HostileInput, ShortAutonodeTableIsANewTable) {
    sample::Installation inst = sample::newInstallation(today);
    inst.netType = 2;
    inst.autonode = true;
    inst.config.markedLogLevel = setup::logLevel::brief;
    inst.blockList.reset();
    sample::Conference main = sample::newConference(0, "Main Board");
    main.settings.deleteBlocked = false;
    for (uint16_t n = 1; n <= 3; ++n) main.messages.push_back(message(n, "MARY JOHNSON", flag::deleted));
    inst.conferences = {main};
    install(inst);
    fs::resize_file(home() / "AUTONODE.DAT", 100);

    const RunResult r = runVellox();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(contains(r.log, "  Deleting      3  Purging deleted message.")) << ::testing::PrintToString(r.log);
    EXPECT_EQ(fs::file_size(home() / "AUTONODE.DAT"), 250u);
}

}  // namespace
}  // namespace vellox
