// End-to-end runs of the conference pass: installations built in process
// with the sample library on a temporary drive C:, the real vellox run on
// them at a fixed date with standard output redirected (as under cron), and
// afterwards the screen text, the log, the exit code, the message bases, the
// attached files, VELLOX.CFG and NODEINFO.DAT examined. Every run is
// followed by the check of every message base of tests/tools/BaseChecks.h
// and by isamtool check of the user bases.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bbs/Calendar.h"
#include "bbs/Installation.h"
#include "isam/Fileblocks.h"
#include "isam/Insert.h"
#include "isam/KeyEncodings.h"
#include "isam/Status.h"
#include "isam/VarRecords.h"
#include "platform/Coding.h"
#include "platform/Cp437.h"
#include "platform/FixedClock.h"
#include "platform/PosixFileSystem.h"
#include "msgbase/MessageBase.h"
#include "sample/Installation.h"
#include "sample/StandardSample.h"
#include "setup/ConfigFile.h"
#include "tests/tools/BaseChecks.h"
#include "tests/tools/DriveFixture.h"
#include "tests/tools/RunOutput.h"
#include "tests/tools/ToolProcess.h"

namespace vellox {
namespace {

namespace fs = std::filesystem;
namespace flag = msgbase::messageFlags;
using e2e::BaseContents;
using e2e::linesOf;
using e2e::readFile;
using e2e::StoredMessage;
using e2e::writeFile;

const std::string vellox = e2e::toolPath("vellox");
const std::string faketime = "/usr/bin/faketime";

// Every run happens at this moment, and the installations are made as of
// that day.
constexpr const char* runMoment = "2024-03-20 04:30:00";
const bbs::DayNumber today = bbs::dayNumber(2024, 3, 20);
// The run date as the settings records keep it: year since 1900.
constexpr uint16_t runYear = 124, runMonth = 3, runDay = 20;

// ---------------------------------------------------------------- texts

std::string rightAligned(long value, size_t width) {
    std::string s = std::to_string(value);
    return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

std::string padded(std::string text, size_t width) {
    text.resize(width, ' ');
    return text;
}

// The screen shows CP437 as UTF-8 and drops trailing spaces.
std::string onScreen(const std::string& cp437) {
    std::string out;
    for (unsigned char c : cp437) {
        const platform::Utf8Glyph& g = platform::cp437Utf8(c);
        out.append(g.bytes, g.length);
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}
std::vector<std::string> onScreen(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& l : lines) out.push_back(onScreen(l));
    return out;
}

std::string purgedLine(uint16_t number) {
    return "  Deleting" + rightAligned(number, 7) + "  Purging deleted message.";
}
std::string blockedLine(uint16_t number, const std::string& name) {
    return "  Deleting" + rightAligned(number, 7) + "  Message From " + padded(name, 25);
}
std::string markingLine(uint16_t number, const std::string& name) {
    return "  Marking" + rightAligned(number, 8) + "  Message From " + padded(name, 25);
}
const std::string attachmentErased = "  The message's attached file has been deleted.";
std::string attachmentLeft(const std::string& name) { return "Unable to delete message attachment " + name; }
const std::string repairLine = "  Please run WCREPAIR on this conference to rebuild the message keys.";

// The conference's line on the screen, and its heading in the log.
std::string conferenceScreenLine(uint16_t number, const std::string& name) {
    return onScreen("Conference" + rightAligned(number, 7) + "  --  " + padded(name.substr(0, 25), 25));
}
std::string conferenceLogLine(uint16_t number, const std::string& name) {
    return "Conference" + rightAligned(number, 7) + "  --  " + name;
}

struct Totals {
    long marked = 0, old = 0, overLimit = 0, blocked = 0, duplicates = 0;
};
std::vector<std::string> summaryLines(const Totals& t) {
    return {"Marked Messages:                  " + rightAligned(t.marked, 6),
            "Old Messages:                     " + rightAligned(t.old, 6),
            "Over the Makewild Limit:          " + rightAligned(t.overLimit, 6),
            "Blocked User Names:               " + rightAligned(t.blocked, 6),
            "Duplicates:                       " + rightAligned(t.duplicates, 6)};
}

// The lines a run reports about its conferences: those after the empty line
// that follows the run header (and the "Logging to" line with the log's
// host path under it), up to the summary; the last is the " " line before
// the summary.
std::vector<std::string> conferenceReport(const std::vector<std::string>& lines) {
    auto header = std::find_if(lines.begin(), lines.end(),
                               [](const std::string& l) { return l.rfind("Vellox v2.61 Activity on ", 0) == 0; });
    auto summary =
        std::find_if(header, lines.end(), [](const std::string& l) { return l.rfind("Marked Messages:", 0) == 0; });
    if (header == lines.end() || summary == lines.end()) return {"(no run header or summary)"};
    auto from = header + 1;
    if (from != summary && from->rfind("       Logging to  ", 0) == 0) ++from;
    if (from != summary && from->rfind("       Host path:  ", 0) == 0) ++from;
    if (from != summary && from->empty()) ++from;
    return {from, summary};
}

std::vector<std::string> summaryOf(const std::vector<std::string>& lines) {
    auto summary = std::find_if(lines.begin(), lines.end(),
                                [](const std::string& l) { return l.rfind("Marked Messages:", 0) == 0; });
    if (lines.end() - summary < 5) return {};
    return {summary, summary + 5};
}

// ---------------------------------------------------------------- content

// A recent message with a text of its own, so that no two messages of a
// conference are copies of each other and none is old.
sample::Message message(uint16_t number, std::string from, uint16_t flags = 0, std::string to = "ALL",
                        std::string subject = "") {
    sample::Message m;
    m.number = number;
    m.from = std::move(from);
    m.to = std::move(to);
    m.subject = subject.empty() ? "Topic " + std::to_string(number) : std::move(subject);
    m.date = static_cast<bbs::DayNumber>(today - 1 - number % 5);
    m.time = 8 * 3600 + number * 37 % 40000;
    m.flags = flags;
    m.text = "Message number " + std::to_string(number) + " says something of its own.\r";
    return m;
}

// Messages first..last from local users in turn.
void addMessages(sample::Conference& c, uint16_t first, uint16_t last, uint16_t flags = 0) {
    static const char* const authors[] = {"MARY JOHNSON", "DAVID LEE", "SUSAN CLARK", "ROBERT BROWN"};
    for (uint32_t n = first; n <= last; ++n)
        c.messages.push_back(message(static_cast<uint16_t>(n), authors[n % 4], flags));
}

// A conference on which only the functions switched on here run.
sample::Conference conference(uint16_t number, std::string name, bool marked, bool blocked, uint16_t maxMessages = 0) {
    sample::Conference c = sample::newConference(number, std::move(name), maxMessages);
    c.settings.purgeMarked = marked;
    c.settings.deleteBlocked = blocked;
    return c;
}

// ---------------------------------------------------------------- files

std::vector<setup::ConferenceSettings> settingsRecords(const fs::path& home) {
    return e2e::conferenceSettingsOf(readFile(home / "VELLOX.CFG"));
}

int32_t nodeCounter(const fs::path& home) {
    const std::string bytes = readFile(home / "NODEINFO.DAT");
    if (bytes.size() != bbs::nodeInfoRecordSize) return -1;
    return getI32(reinterpret_cast<const uint8_t*>(bytes.data()) + 51);
}

std::string baseName(uint16_t conference) { return "C:\\WC\\MSGS\\" + *msgbase::conferenceFileName(conference); }

// ---------------------------------------------------------------- fixture

struct RunResult {
    int exitCode = -1;
    std::string screen;                      // standard output
    std::vector<std::string> log;            // the lines this run added to VELLOX.LOG
    std::map<uint16_t, BaseContents> bases;  // every message base afterwards, by conference
};

class ConferencePass : public e2e::DriveTest {
protected:
    ConferencePass() : DriveTest("vellox-pass") {}

    std::map<std::string, std::string> environment() const {
        std::map<std::string, std::string> env = e2e::driveEnvironment(drive);
        env["WCHOME"] = "C:\\WC";
        return env;
    }

    // One run of vellox in the BBS home at the fixed moment, then the check
    // of every base. The bases in `damaged` only get isamtool's check: their
    // indexes are not meant to agree with their messages.
    RunResult runVellox(const std::set<uint16_t>& damaged = {}) {
        const fs::path logPath = home() / "VELLOX.LOG";
        const size_t logBefore = fs::exists(logPath) ? fs::file_size(logPath) : 0;
        const e2e::ToolResult r = e2e::runTool(faketime, {runMoment, vellox}, home(), environment());
        RunResult run;
        run.exitCode = r.exitCode;
        run.screen = r.out;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(e2e::plainText(r.out));
        if (fs::exists(logPath)) run.log = linesOf(readFile(logPath).substr(logBefore));
        run.bases = checkInstallation(damaged);
        return run;
    }

    std::map<uint16_t, BaseContents> checkInstallation(const std::set<uint16_t>& damaged = {}) {
        std::map<uint16_t, BaseContents> bases;
        for (const auto& entry : fs::directory_iterator(home() / "MSGS")) {
            const std::string stem = entry.path().stem().string();
            if (entry.path().extension() != ".DAT" || stem.rfind("MSG", 0) != 0) continue;
            const auto number = static_cast<uint16_t>(std::stoi(stem.substr(3)));
            if (damaged.count(number)) {
                e2e::expectSoundFileblock(drive, baseName(number));
            } else {
                bases[number] = e2e::checkMessageBase(drive, baseName(number));
            }
        }
        for (const char* users : {"C:\\WC\\USERS\\ALLUSERS", "C:\\WC\\USERS\\TCNETUSR"})
            e2e::expectSoundFileblock(drive, users);
        return bases;
    }

    std::set<uint16_t> numbersIn(const RunResult& run, uint16_t conference) const {
        std::set<uint16_t> out;
        if (!run.bases.count(conference)) return out;
        for (const auto& [number, m] : run.bases.at(conference).messages) out.insert(number);
        return out;
    }
};

// The numbers first..last, with those of `also`.
std::set<uint16_t> numbers(uint16_t first, uint16_t last, std::set<uint16_t> also = {}) {
    for (uint32_t n = first; n <= last; ++n) also.insert(static_cast<uint16_t>(n));
    return also;
}

std::set<uint16_t> minus(std::set<uint16_t> a, const std::set<uint16_t>& b) {
    for (uint16_t n : b) a.erase(n);
    return a;
}

// ---------------------------------------------------------------- stopping

// A run started in the background, so that it can be sent a signal while
// it works. faketime's own program waits for its child in a process of its
// own, so the fixed moment comes from its library preloaded into vellox.
class BackgroundRun {
public:
    BackgroundRun(const fs::path& cwd, std::map<std::string, std::string> env, const fs::path& output) {
        env["LD_PRELOAD"] = "/usr/$LIB/faketime/libfaketime.so.1";
        env["FAKETIME"] = std::string("@") + runMoment;
        std::vector<std::string> envStrings;
        for (const auto& [name, value] : env) envStrings.push_back(name + "=" + value);
        pid_ = fork();
        if (pid_ == 0) {
            std::vector<char*> envp;
            for (std::string& s : envStrings) envp.push_back(s.data());
            envp.push_back(nullptr);
            std::string program = vellox;
            char* argv[] = {program.data(), nullptr};
            const int in = open("/dev/null", O_RDONLY);
            const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in < 0 || out < 0 || chdir(cwd.c_str()) != 0) _exit(120);
            dup2(in, 0);
            dup2(out, 1);
            dup2(out, 2);
            e2e::removeFakeTimeObjects(getpid());
            execve(program.c_str(), argv, envp.data());
            _exit(121);
        }
    }
    ~BackgroundRun() {
        if (pid_ > 0 && !waited_) {
            kill(pid_, SIGKILL);
            wait();
        }
    }
    bool started() const { return pid_ > 0; }
    // True when the run has ended (its exit code then in exitCode()).
    bool ended() {
        if (waited_) return true;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
        record(status);
        return true;
    }
    void signal(int number) { kill(pid_, number); }
    int wait() {
        if (!waited_) {
            int status = 0;
            if (waitpid(pid_, &status, 0) == pid_) record(status);
            waited_ = true;
        }
        return exitCode_;
    }
    int exitCode() const { return exitCode_; }

private:
    void record(int status) {
        waited_ = true;
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    pid_t pid_ = -1;
    bool waited_ = false;
    int exitCode_ = -1;
};

// The message limit: a conference with more active messages than its
// limit loses its lowest-numbered messages that lack No-Delete, marked ones
// among them, until its active messages are down to the limit; batches of
// 50 are deleted in turn; a walk that runs out of messages still deletes
// what it collected. Nothing is printed, attachments are left in place, and
// the summary and the BBS's counter count every message removed.
TEST_F(ConferencePass, ConferencesOverTheirLimit) {
    struct Case {
        const char* what;
        uint16_t limit, count;  // messages 1..count
        std::set<uint16_t> noDelete, marked, gone;
        std::set<uint16_t> deleted;
        uint16_t activeAfter;
    };
    const std::vector<Case> cases = {
        {"30 over the limit", 100, 130, {}, {}, {}, numbers(1, 30), 100},
        {"160 over: batches of 50, 50, 50 and 10", 100, 260, {}, {}, {}, numbers(1, 160), 100},
        {"numbers with gaps", 40, 60, {}, {}, numbers(10, 19), numbers(1, 9, {20}), 40},
        {"No-Delete passed over", 25, 40, numbers(10, 14, {1, 2}), {}, {}, numbers(3, 9, numbers(15, 22)), 25},
        // 126 active: 26 unmarked ones go, and the marked ones among them;
        // the marked message above them stays.
        {"marked messages in the range", 100, 130, {}, {5, 6, 7, 40}, {}, numbers(1, 29), 100},
        {"only No-Delete messages left", 5, 20, numbers(4, 20), {}, {}, numbers(1, 3), 17},
        {"at the limit", 50, 50, {}, {}, {}, {}, 50},
        {"over the limit only with its marked messages", 10, 15, {}, numbers(11, 15), {}, {}, 10},
    };
    sample::Installation inst = sample::newInstallation(today);
    inst.blockList.reset();
    long removed = 0;
    for (size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        sample::Conference conf = conference(static_cast<uint16_t>(k), c.what, false, false, c.limit);
        for (uint32_t n = 1; n <= c.count; ++n) {
            const auto number = static_cast<uint16_t>(n);
            uint16_t flags = 0;
            if (c.noDelete.count(number)) flags |= flag::noDelete;
            if (c.marked.count(number)) flags |= flag::deleted;
            conf.messages.push_back(message(number, n % 2 ? "JOHN SMITH" : "LINDA MARTINEZ", flags));
            conf.messages.back().gone = c.gone.count(number) > 0;
        }
        removed += static_cast<long>(c.deleted.size());
        inst.conferences.push_back(std::move(conf));
    }
    // Messages that the limit removes with every kind of entry: a name of
    // more than 25 characters, waiting mail, marked with a long name.
    inst.conferences[0].messages[0].from = "CHARLES FREDERICK WORTHINGTON III";
    inst.conferences[0].messages[1].flags = flag::mailWaiting;
    inst.conferences[4].messages[4].from = "CHARLES FREDERICK WORTHINGTON III";
    // An attached file of a message the limit removes stays.
    inst.conferences[5].messages[0].attachment = "KEEP.TXT";
    inst.files.push_back({"KEEP.TXT", "kept\r\n"});
    install(std::move(inst));
    const int32_t counterBefore = nodeCounter(home());

    const RunResult r = runVellox();
    EXPECT_EQ(r.exitCode, 0);
    for (size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.what);
        const auto number = static_cast<uint16_t>(k);
        ASSERT_EQ(r.bases.count(number), 1u);
        const std::set<uint16_t> written = minus(numbers(1, c.count), c.gone);
        EXPECT_EQ(numbersIn(r, number), minus(written, c.deleted));
        const BaseContents& base = r.bases.at(number);
        EXPECT_EQ(base.marked, static_cast<int32_t>(minus(c.marked, c.deleted).size()));
        EXPECT_EQ(base.counter.activeMessages, c.activeAfter);
        EXPECT_EQ(base.counter.highMessageNumber, c.count);
    }
    EXPECT_TRUE(fs::exists(files() / "KEEP.TXT"));
    // Nothing reported: each conference's line gave way to the next one's,
    // and the log names none of them.
    EXPECT_EQ(conferenceReport(linesOf(r.screen)),
              (std::vector<std::string>{conferenceScreenLine(7, cases[7].what), ""}));
    EXPECT_EQ(conferenceReport(r.log), (std::vector<std::string>{" "}));
    EXPECT_EQ(summaryOf(linesOf(r.screen)), summaryLines({.overLimit = removed}));
    EXPECT_EQ(summaryOf(r.log), summaryLines({.overLimit = removed}));
    EXPECT_EQ(nodeCounter(home()), counterBefore - removed);
}

// The block list, in Delete, Mark Only and Off mode: each listed name (its
// first 25 characters, in any letter case, once however often it is listed)
// takes every message of an author whose first 25 characters are the name,
// long names and names with letters the keys cannot hold included; blank
// lines are passed over and messages already marked are left as they are.
// Deleting removes every index entry and the attached file; marking sets
// the flag, moves waiting mail from key 5 to key 6 and keeps the rest, and
// refuses a message whose text is longer than a message buffer holds.
TEST_F(ConferencePass, BlockedNames) {
    const std::string longName = "CHARLES FREDERICK WORTHINGTON III";  // 33 characters
    const std::string jorg = "J\x94rg M\x81ller";                      // CP437 o and u umlauts
    struct Author {
        uint16_t number;
        std::string from;
        uint16_t flags;
        const char* listed;  // the prepared name that takes it; none: kept
    };
    const std::vector<Author> authors = {
        {1, "JOHN SMITH", 0, "JOHN SMITH"},
        {2, "MARY JOHNSON", 0, nullptr},
        {3, "John Smith", 0, "JOHN SMITH"},
        {4, "JOHN SMITH", flag::deleted, nullptr},  // marked already: passed over
        {5, longName, 0, "CHARLES FREDERICK WORTHIN"},
        {6, "CHARLES FREDERICK WORTHINGTON", 0, "CHARLES FREDERICK WORTHIN"},
        {7, "CHARLES FREDERICK WORTHIN", 0, "CHARLES FREDERICK WORTHIN"},
        {8, "CHARLES FREDERICK WORTH", 0, nullptr},
        {9, jorg, 0, "J\x94RG M\x81LLER"},
        {10, "JOHN SMITHSON", 0, nullptr},
        {11, "JOHN SMITH", flag::mailWaiting | 0xA000, "JOHN SMITH"},  // waiting mail: in key 5
        {12, "JOHN SMITH", flag::mailWaiting | flag::received | 0x0010, "JOHN SMITH"},
        {13, "JOHN SMITH", 0, "JOHN SMITH"},  // with an attached file
        {14, "Jorg Muller", 0, nullptr},
        {15, "MARY JOHNSON", 0, nullptr},
        {16, "JOHN SMITH", 0, "JOHN SMITH"},  // 12002 bytes of text
    };
    const uint16_t longText = 16;
    // In the order of the list, each name's messages in key-2 order: the
    // 25-character name's key lies below the keys of the longer names.
    const std::vector<uint16_t> order = {1, 3, 11, 12, 13, 16, 7, 5, 6, 9};
    auto makeInstallation = [&](uint8_t mode) {
        sample::Installation inst = sample::newInstallation(today);
        inst.config.blockedLogLevel = setup::logLevel::brief;
        inst.config.blockedDeleteMode = mode;
        // A name listed twice in two letter cases around a blank line; a
        // line whose first 25 characters count; a name without messages.
        inst.blockList = std::vector<std::string>{"john smith",        "",
                                                  "JOHN SMITH",        "Charles Frederick Worthington of Oxford",
                                                  "J\x94rg M\x81ller", "NOBODY AT ALL",
                                                  ""};
        sample::Conference main = conference(0, "Main Board", false, true);
        for (const Author& a : authors) main.messages.push_back(message(a.number, a.from, a.flags, "MARY JOHNSON"));
        main.messages[12].attachment = "SMITH.TXT";
        inst.files.push_back({"SMITH.TXT", "attached\r\n"});
        main.messages[longText - 1u].text = std::string(12001, 'x') + "\r";
        // The block list is not used where the conference's switch is off.
        sample::Conference other = conference(1, "Other Board", false, false);
        other.messages.push_back(message(1, "JOHN SMITH"));
        sample::Conference quiet = conference(2, "Quiet Board", false, true);
        addMessages(quiet, 1, 5);
        inst.conferences = {main, other, quiet};
        return inst;
    };

    for (uint8_t mode : {setup::deleteMode::remove, setup::deleteMode::markOnly, setup::deleteMode::off}) {
        const bool marking = mode == setup::deleteMode::markOnly, off = mode == setup::deleteMode::off;
        SCOPED_TRACE(marking ? "Mark Only" : off ? "Off" : "Delete");
        std::error_code ignored;
        fs::remove_all(home(), ignored);
        const sample::Installation inst = makeInstallation(mode);
        install(inst);
        const int32_t counterBefore = nodeCounter(home());
        const BaseContents before = checkInstallation()[0];

        const RunResult r = runVellox();
        EXPECT_EQ(r.exitCode, 0);
        const BaseContents& after = r.bases.at(0);
        std::vector<std::string> report;
        for (uint16_t n : order) {
            if (off) break;
            const Author& a = authors[n - 1u];
            report.push_back(marking ? markingLine(n, a.listed) : blockedLine(n, a.listed));
            if (n == 13 && !marking) report.push_back(attachmentErased);
            if (n == longText && marking) {
                report.push_back("Probable message corruption, message 16");
                report.push_back("Error     0: Error marking    16 as deleted.");
            }
        }
        for (const Author& a : authors) {
            SCOPED_TRACE("message " + std::to_string(a.number) + " from " + a.from);
            const StoredMessage& was = before.messages.at(a.number);
            if (!a.listed || off || (marking && a.number == longText)) {
                ASSERT_EQ(after.messages.count(a.number), 1u);
                EXPECT_EQ(after.messages.at(a.number).header.raw, was.header.raw);
                EXPECT_EQ(after.messages.at(a.number).text, was.text);
            } else if (!marking) {
                EXPECT_EQ(after.messages.count(a.number), 0u);
            } else {
                ASSERT_EQ(after.messages.count(a.number), 1u);
                const StoredMessage& now = after.messages.at(a.number);
                // Only the flags change; the checks of the base show key 5
                // gone and key 6 there for it.
                msgbase::MessageHeader expected = was.header;
                expected.flags = static_cast<uint16_t>((was.header.flags | 0x0200) & 0x0FFD);
                EXPECT_EQ(now.header.raw, expected.encode());
                EXPECT_EQ(now.text, was.text);
                EXPECT_EQ(now.record, was.record);
            }
        }
        // Message 11's waiting-mail entry goes with the message or with its
        // marking.
        EXPECT_EQ(before.waiting, 1);
        EXPECT_EQ(after.waiting, off ? 1 : 0);
        EXPECT_EQ(after.marked, marking ? 10 : 1);
        EXPECT_EQ(fs::exists(files() / "SMITH.TXT"), marking || off);
        EXPECT_EQ(r.bases.at(1).messages.size(), 1u);
        EXPECT_EQ(r.bases.at(2).messages.size(), 5u);

        std::vector<std::string> screen, log;
        if (!off) {
            screen.push_back(conferenceScreenLine(0, "Main Board"));
            for (const std::string& l : onScreen(report)) screen.push_back(l);
            screen.push_back("");
            log.push_back(conferenceLogLine(0, "Main Board"));
            log.insert(log.end(), report.begin(), report.end());
            log.push_back(" ");
        }
        screen.insert(screen.end(), {conferenceScreenLine(2, "Quiet Board"), ""});
        log.push_back(" ");
        EXPECT_EQ(conferenceReport(linesOf(r.screen)), screen);
        EXPECT_EQ(conferenceReport(r.log), log);
        const long blocked = off ? 0 : static_cast<long>(order.size()) - (marking ? 1 : 0);
        EXPECT_EQ(summaryOf(r.log), summaryLines({.blocked = blocked}));
        // Marked messages are still there for the BBS.
        EXPECT_EQ(nodeCounter(home()), counterBefore - (marking ? 0 : blocked));
    }
}

// The marked purge: every message listed in key 6 goes with all its index
// entries (the waiting-mail entry of a marked message too), its record and
// its attached file, more than one queue of 50 of them; unmarked messages
// and conferences whose switch is off keep theirs.
TEST_F(ConferencePass, MarkedMessagesArePurged) {
    sample::Installation inst = sample::newInstallation(today);
    inst.config.markedLogLevel = setup::logLevel::brief;
    inst.blockList.reset();
    sample::Conference main = conference(0, "Main Board", true, false);
    std::set<uint16_t> marked;
    for (uint16_t n = 1; n <= 200; ++n) {
        const bool isMarked = n <= 150 && n % 5 != 0;  // 120 of them
        main.messages.push_back(
            message(n, n % 3 ? "SUSAN CLARK" : "JAMES WILSON", isMarked ? flag::deleted : 0, "MARY JOHNSON"));
        if (isMarked) marked.insert(n);
    }
    main.messages[1].attachment = "PRESENT.TXT";
    main.messages[2].attachment = "MISSING.TXT";
    main.messages[3].flags |= flag::mailWaiting;                  // marked by the BBS with its waiting-mail entry
    main.messages[4].attachment = "STAYS.TXT";                    // 5 is not marked
    main.messages[6].from = "CHARLES FREDERICK WORTHINGTON III";  // its key 2 holds part of the 26th letter
    inst.files.push_back({"PRESENT.TXT", "gone soon\r\n"});
    inst.files.push_back({"STAYS.TXT", "stays\r\n"});
    sample::Conference kept = conference(1, "Marked Kept", false, false);
    addMessages(kept, 1, 6);
    kept.messages[1].flags = kept.messages[3].flags = flag::deleted;
    inst.conferences = {main, kept};
    install(inst);
    const int32_t counterBefore = nodeCounter(home());
    const BaseContents before = checkInstallation()[0];
    ASSERT_EQ(before.waiting, 1);

    const RunResult r = runVellox();
    EXPECT_EQ(r.exitCode, 0);
    const BaseContents& after = r.bases.at(0);
    EXPECT_EQ(numbersIn(r, 0), minus(numbers(1, 200), marked));
    for (const auto& [number, m] : after.messages)
        EXPECT_EQ(m.header.raw, before.messages.at(number).header.raw) << number;
    EXPECT_EQ(after.marked, 0);
    EXPECT_EQ(after.waiting, 0);
    EXPECT_EQ(after.counter.highMessageNumber, 200);
    EXPECT_EQ(after.counter.activeMessages, 80);
    EXPECT_FALSE(fs::exists(files() / "PRESENT.TXT"));
    EXPECT_TRUE(fs::exists(files() / "STAYS.TXT"));
    EXPECT_EQ(r.bases.at(1).marked, 2);
    EXPECT_EQ(r.bases.at(1).messages.size(), 6u);

    std::vector<std::string> report;
    for (uint16_t n : marked) {
        report.push_back(purgedLine(n));
        if (n == 2) report.push_back(attachmentErased);
        if (n == 3) {
            report.push_back(attachmentLeft("MISSING.TXT"));
            report.push_back("  Host path: " + (files() / "MISSING.TXT").string());
        }
    }
    std::vector<std::string> log = {conferenceLogLine(0, "Main Board")};
    log.insert(log.end(), report.begin(), report.end());
    log.insert(log.end(), {" ", " "});
    EXPECT_EQ(conferenceReport(r.log), log);
    std::vector<std::string> screen = {conferenceScreenLine(0, "Main Board")};
    screen.insert(screen.end(), report.begin(), report.end());
    screen.insert(screen.end(), {"", conferenceScreenLine(1, "Marked Kept"), ""});
    EXPECT_EQ(conferenceReport(linesOf(r.screen)), screen);
    EXPECT_EQ(summaryOf(linesOf(r.screen)), summaryLines({.marked = 120}));
    EXPECT_EQ(nodeCounter(home()), counterBefore - 120);
}

// Attached files of deleted messages come from remote callers: only a plain
// file name is erased, and only from the attachment directory. Any other
// name, a name that is a directory and a missing file give the "Unable"
// line and erase nothing; the message itself is deleted all the same, by
// the marked purge and by the blocked purge alike.
TEST_F(ConferencePass, AttachmentsOfDeletedMessages) {
    struct Case {
        std::string name;  // as the message holds it
        fs::path file;     // a file or directory under the drive that the name could reach
        bool erased;
    };
    const std::vector<Case> cases = {
        {"PLAIN.TXT", "WC/FILES/PLAIN.TXT", true},
        {"..\\MAKEWILD.DAT", "WC/MAKEWILD.DAT", false},
        {"C:\\x", "x", false},
        {"\\WC\\FILES\\ROOTED.TXT", "WC/FILES/ROOTED.TXT", false},
        {"a/b", "WC/FILES/a/b", false},
        {"..", "WC", false},
        {".", "WC/FILES", false},
        {"SUBDIR", "WC/FILES/SUBDIR", false},
        {"NOWHERE.TXT", "", false},
    };
    sample::Installation inst = sample::newInstallation(today);
    inst.config.markedLogLevel = inst.config.blockedLogLevel = setup::logLevel::brief;
    inst.blockList = std::vector<std::string>{"SPAMMER JOE"};
    sample::Conference main = conference(0, "Main Board", true, true);
    std::vector<std::string> report;
    uint16_t number = 0;
    for (const Case& c : cases) {
        main.messages.push_back(message(++number, "MARY JOHNSON", flag::deleted));
        main.messages.back().attachment = c.name;
        report.push_back(purgedLine(number));
        report.push_back(c.erased ? attachmentErased : attachmentLeft(c.name));
        // A plain name in the attachment folder is named on the host too.
        if (!c.erased && (c.name == "SUBDIR" || c.name == "NOWHERE.TXT"))
            report.push_back("  Host path: " + (files() / c.name).string());
    }
    // A control byte in a name is not written out as it is.
    main.messages.push_back(message(++number, "MARY JOHNSON", flag::deleted));
    main.messages.back().attachment = "BEL\x07.TXT";
    const uint16_t controlNumber = number;
    // The blocked purge erases in the same way.
    main.messages.push_back(message(++number, "SPAMMER JOE"));
    main.messages.back().attachment = "..\\AUTONODE.DAT";
    const uint16_t blockedUnsafe = number;
    main.messages.push_back(message(++number, "SPAMMER JOE"));
    main.messages.back().attachment = "SPAM.TXT";
    main.messages.push_back(message(++number, "MARY JOHNSON"));
    main.messages.back().attachment = "OTHER.TXT";  // a message that stays keeps its file
    inst.conferences = {main};
    install(inst);
    for (const Case& c : cases) {
        if (c.file.empty() || fs::exists(drive / c.file)) continue;
        if (c.name == "SUBDIR") {
            fs::create_directories(drive / c.file);
        } else {
            writeFile(drive / c.file, "must stay\r\n");
        }
    }
    writeFile(files() / "BEL\x07.TXT", "attached\r\n");
    writeFile(files() / "SPAM.TXT", "attached\r\n");
    writeFile(files() / "OTHER.TXT", "attached\r\n");
    std::map<fs::path, std::string> reachable;
    for (const Case& c : cases)
        if (!c.file.empty() && fs::is_regular_file(drive / c.file)) reachable[c.file] = readFile(drive / c.file);
    const std::string autonode = readFile(home() / "AUTONODE.DAT");

    const RunResult r = runVellox();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(numbersIn(r, 0), std::set<uint16_t>{number});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.file.empty()) continue;
        EXPECT_EQ(fs::exists(drive / c.file), !c.erased);
        if (reachable.count(c.file) && !c.erased) {
            EXPECT_EQ(readFile(drive / c.file), reachable[c.file]);
        }
    }
    EXPECT_TRUE(fs::is_directory(files() / "SUBDIR"));
    EXPECT_TRUE(fs::exists(files() / "BEL\x07.TXT"));
    EXPECT_EQ(readFile(home() / "AUTONODE.DAT"), autonode);
    EXPECT_FALSE(fs::exists(files() / "SPAM.TXT"));
    EXPECT_TRUE(fs::exists(files() / "OTHER.TXT"));

    // The line of the name with a control byte: the name with the byte
    // replaced by something printable.
    const std::string prefix = attachmentLeft("BEL");
    auto controlLine = [&](const std::vector<std::string>& lines) -> std::string {
        const auto at = std::find(lines.begin(), lines.end(), purgedLine(controlNumber));
        return at == lines.end() || at + 1 == lines.end() ? "" : *(at + 1);
    };
    for (const std::string& line : {controlLine(r.log), controlLine(linesOf(r.screen))}) {
        ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
        const std::string shown = line.substr(prefix.size());
        ASSERT_GE(shown.size(), 5u);
        EXPECT_EQ(shown.substr(shown.size() - 4), ".TXT");
        for (unsigned char ch : shown) EXPECT_GE(ch, 32) << line;
    }
    std::vector<std::string> log = {conferenceLogLine(0, "Main Board")};
    log.insert(log.end(), report.begin(), report.end());
    log.insert(log.end(), {purgedLine(controlNumber), controlLine(r.log), blockedLine(blockedUnsafe, "SPAMMER JOE"),
                           attachmentLeft("..\\AUTONODE.DAT"), blockedLine(blockedUnsafe + 1, "SPAMMER JOE"),
                           attachmentErased, " ", " "});
    EXPECT_EQ(conferenceReport(r.log), log);
    EXPECT_EQ(summaryOf(r.log), summaryLines({.marked = static_cast<long>(cases.size()) + 1, .blocked = 2}));
}

// The three log levels, per function: No Log prints nothing for the
// function (and with every level at No Log there is no log file), Brief one
// line per message (and the attachment line), Complete adds the origin, the
// author, addressee and subject and an empty line. Whatever the levels, the
// same messages go, the summary and the BBS's counter count them, and each
// settings record is written back with what was checked, or left alone.
TEST_F(ConferencePass, LogLevelsCountersAndSettings) {
    struct Case {
        const char* what;
        uint8_t marked, blocked;  // log levels
    };
    const std::vector<Case> cases = {
        {"No Log", 0, 0}, {"Brief", 1, 1}, {"Complete", 2, 2}, {"Complete for marked messages only", 2, 0}};
    const std::string longName = "International Programming Discussion";  // 36 characters
    auto settings = [](sample::Conference& c, uint16_t lastChecked, uint16_t year, uint16_t month, uint16_t day) {
        c.settings.lastNumberChecked = lastChecked;
        c.settings.oldCheckYear = year;
        c.settings.oldCheckMonth = month;
        c.settings.oldCheckDay = day;
    };
    sample::Installation inst = sample::newInstallation(today);
    inst.blockList = std::vector<std::string>{"SPAMMER JOE"};
    // Marked messages 2 and 5 (with an attached file), blocked 4, 9 and 12,
    // the highest number.
    sample::Conference c0 = conference(0, longName, true, true);
    for (uint16_t n = 1; n <= 12; ++n) {
        const bool spam = n == 4 || n == 9 || n == 12;
        c0.messages.push_back(message(n,
                                      spam    ? "SPAMMER JOE"
                                      : n % 2 ? "MARY JOHNSON"
                                              : "DAVID LEE",
                                      n == 2 || n == 5 ? flag::deleted : 0, "ALL", "Item " + std::to_string(n)));
    }
    c0.messages[4].attachment = "NOTES.TXT";
    inst.files.push_back({"NOTES.TXT", "notes\r\n"});
    // Nothing to do; renumbered since its last duplicate check; old messages
    // not looked for.
    sample::Conference c1 = conference(1, "Quiet One", true, true);
    addMessages(c1, 1, 8);
    c1.settings.deleteOld = 0;
    settings(c1, 500, 123, 1, 1);
    sample::Conference c2 = sample::newConference(2, "No Database", 0, false);
    settings(c2, 3, 123, 2, 2);
    sample::Conference c3 = sample::newConference(3, "");
    sample::Conference c4 = sample::newConference(4, "Switched Off");
    c4.settings.purgeMarked = c4.settings.deleteBlocked = c4.settings.deleteDuplicates = c4.settings.deleteOld = 0;
    addMessages(c4, 1, 4);
    c4.messages[1].flags = flag::deleted;
    c4.messages[2].from = "SPAMMER JOE";
    // Checked today with nothing new since: only its marked message 3 goes.
    sample::Conference c5 = conference(5, "Checked Today", true, false);
    addMessages(c5, 1, 6);
    c5.messages[2].flags = flag::deleted;
    settings(c5, 6, runYear, runMonth, runDay);
    // Over its limit by 3, which goes without a word.
    sample::Conference c6 = conference(6, "Limited", false, false, 5);
    addMessages(c6, 1, 8);
    inst.conferences = {c0, c1, c2, c3, c4, c5, c6};

    std::vector<setup::ConferenceSettings> expectedSettings;
    for (const sample::Conference& c : inst.conferences) expectedSettings.push_back(c.settings);
    expectedSettings[0].lastNumberChecked = 12;  // the highest number given out, though 12 is gone
    expectedSettings[1].lastNumberChecked = 8;
    expectedSettings[6].lastNumberChecked = 8;
    for (size_t k : {0, 6}) {
        expectedSettings[k].oldCheckYear = runYear;
        expectedSettings[k].oldCheckMonth = runMonth;
        expectedSettings[k].oldCheckDay = runDay;
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ignored;
        fs::remove_all(home(), ignored);
        inst.config.markedLogLevel = c.marked;
        inst.config.blockedLogLevel = c.blocked;
        inst.config.oldLogLevel = inst.config.duplicateLogLevel = setup::logLevel::noLog;
        install(inst);
        const std::string nodeInfoBefore = readFile(home() / "NODEINFO.DAT");

        const RunResult r = runVellox();
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(numbersIn(r, 0), (std::set<uint16_t>{1, 3, 6, 7, 8, 10, 11}));
        EXPECT_EQ(numbersIn(r, 1), numbers(1, 8));
        EXPECT_EQ(numbersIn(r, 4), numbers(1, 4));
        EXPECT_EQ(numbersIn(r, 5), (std::set<uint16_t>{1, 2, 4, 5, 6}));
        EXPECT_EQ(numbersIn(r, 6), numbers(4, 8));
        EXPECT_EQ(r.bases.at(0).counter.highMessageNumber, 12);
        EXPECT_FALSE(fs::exists(files() / "NOTES.TXT"));
        EXPECT_EQ(settingsRecords(home()), expectedSettings);
        // The counter is lowered by the 9 messages removed; nothing else in
        // the record changes.
        std::string nodeInfo = readFile(home() / "NODEINFO.DAT");
        ASSERT_EQ(nodeInfo.size(), nodeInfoBefore.size());
        putI32(reinterpret_cast<uint8_t*>(nodeInfo.data()) + 51, nodeCounter(home()) + 9);
        EXPECT_EQ(nodeInfo, nodeInfoBefore);
        const std::vector<std::string> summary = summaryLines({.marked = 3, .overLimit = 3, .blocked = 3});
        EXPECT_EQ(summaryOf(linesOf(r.screen)), summary);

        // The lines of one message at a level.
        auto lines = [](uint8_t level, const std::string& first, const sample::Message& m, bool erased) {
            std::vector<std::string> out;
            if (level == 0) return out;
            out.push_back(first);
            if (level == 2) {
                out.push_back("  Local Message:  Entered by: " + m.from);
                out.push_back("  F:" + padded(m.from, 23) + " T:" + padded(m.to, 23) + " S:" + m.subject.substr(0, 23));
                out.push_back("");
            }
            if (erased) out.push_back(attachmentErased);
            return out;
        };
        std::vector<std::string> first, fifth;  // the lines about conferences 0 and 5
        for (uint16_t n : {2, 5}) {
            for (const std::string& l : lines(c.marked, purgedLine(n), c0.messages[n - 1u], n == 5)) first.push_back(l);
        }
        for (uint16_t n : {4, 9, 12}) {
            for (const std::string& l : lines(c.blocked, blockedLine(n, "SPAMMER JOE"), c0.messages[n - 1u], false))
                first.push_back(l);
        }
        fifth = lines(c.marked, purgedLine(3), c5.messages[2], false);

        std::vector<std::string> screen, log;
        auto add = [&](uint16_t number, const std::string& name, const std::vector<std::string>& about) {
            if (about.empty()) return;
            screen.push_back(conferenceScreenLine(number, name));
            for (const std::string& l : onScreen(about)) screen.push_back(l);
            screen.push_back("");
            log.push_back(conferenceLogLine(number, name));
            log.insert(log.end(), about.begin(), about.end());
            log.push_back(" ");
        };
        add(0, longName, first);
        add(5, "Checked Today", fifth);
        // Conferences 1 and 2 gave way to 5 or 6; 3 and 4 were not shown.
        screen.insert(screen.end(), {conferenceScreenLine(6, "Limited"), ""});
        log.push_back(" ");
        EXPECT_EQ(conferenceReport(linesOf(r.screen)), screen);
        if (c.marked == 0 && c.blocked == 0) {
            EXPECT_FALSE(fs::exists(home() / "VELLOX.LOG"));
        } else {
            EXPECT_EQ(conferenceReport(r.log), log);
            EXPECT_EQ(summaryOf(r.log), summary);
        }
    }
}

// At the Complete level each message removed is followed by where it came
// from, told by its network tag, its flags and the two user bases, and by
// its author, addressee and subject cut to 23 characters.
TEST_F(ConferencePass, OriginsAtTheCompleteLevel) {
    auto tagged = [](int32_t id) {
        std::array<uint8_t, 8> tag{};
        putI32(tag.data(), id);
        return tag;
    };
    const std::array<uint8_t, 8> uti = {'U', 'T', 'I', 0, 0, 0, 0, 0};
    struct Case {
        std::string from;
        uint16_t flags;
        std::array<uint8_t, 8> tag;
        std::string origin;
    };
    const std::vector<Case> cases = {
        {"MARY JOHNSON", 0, {}, "  Local Message:  Entered by: MARY JOHNSON"},
        {"Mary Johnson", 0, {}, "  Local Message:  Entered by: Mary Johnson"},
        // A local user known by the first 25 characters of the name.
        {"CHARLES FREDERICK WORTHINGTON III", 0, {}, "  Local Message:  Entered by: CHARLES FREDERICK WORTHINGTON III"},
        {"KEVIN GONE", 0, {}, "  Local Message:  Local author may have been deleted."},
        {"WILDCAT! MAIL ROOM", 0, {}, "  Local Message:  Created automatically by WildCat."},
        {"LOG TO MESSAGE", 0, {}, "  Local Message:  Created automatically by Quorin."},
        {"Log To Message", 0, {}, "  Local Message:  Local author may have been deleted."},
        {"ALICE REMOTE", flag::networkUser, tagged(1002),
         "  Network Msg:  Uploaded by: " + padded("*ALICE REMOTE", 25)},
        // The network id decides, and only among the entries named "*...".
        {"SOMEONE ELSE", flag::networkUser | flag::ftsMessage, tagged(1001),
         "  Network Msg:  Uploaded by: " + padded("*TOM NETWORK", 25)},
        {"STRANGER DANGER", flag::networkUser, tagged(4242), "  Network Msg:  May be a TNet message."},
        {"HUB CONTROL", flag::networkUser, tagged(9), "  Network Msg:  May be a TNet message."},
        {"Pete Walker", flag::ftsMessage, {}, "  Network Msg:  May be an FTS message."},
        {"MARY JOHNSON", flag::ftsMessage, {}, "  Network Msg:  May be an FTS message."},
        {"CARLOS NODE", flag::networkUser, uti, "  Enhanced UTI Msg:  Came from PC Relay/PostLink."},
        {"DAVID LEE", 0, uti, "  Enhanced UTI Msg:  Came from PC Relay/PostLink."},
    };
    sample::Installation inst = sample::newInstallation(today);
    inst.config.markedLogLevel = setup::logLevel::complete;
    inst.blockList.reset();
    sample::Conference main = conference(0, "Main Board", true, false);
    std::vector<std::string> report;
    for (size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        const auto number = static_cast<uint16_t>(k + 1);
        // Addressees and subjects of every length around 23.
        sample::Message m =
            message(number, c.from, c.flags | flag::deleted, k % 2 ? "ALL" : "ROBERT BROWN AND THE WHOLE GANG",
                    std::string(18 + k, 'a' + static_cast<char>(k)));
        m.networkTag = c.tag;
        report.insert(report.end(), {purgedLine(number), c.origin,
                                     "  F:" + padded(m.from.substr(0, 23), 23) +
                                         " T:" + padded(m.to.substr(0, 23), 23) + " S:" + m.subject.substr(0, 23),
                                     ""});
        main.messages.push_back(m);
    }
    inst.conferences = {main};
    install(inst);
    const std::string allUsers =
        readFile(home() / "USERS" / "ALLUSERS.DAT") + readFile(home() / "USERS" / "ALLUSERS.IX");
    const std::string netUsers =
        readFile(home() / "USERS" / "TCNETUSR.DAT") + readFile(home() / "USERS" / "TCNETUSR.IX");

    const RunResult r = runVellox();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(numbersIn(r, 0).empty());
    std::vector<std::string> log = {conferenceLogLine(0, "Main Board")};
    log.insert(log.end(), report.begin(), report.end());
    log.insert(log.end(), {" ", " "});
    EXPECT_EQ(conferenceReport(r.log), log);
    std::vector<std::string> screen = {conferenceScreenLine(0, "Main Board")};
    for (const std::string& l : onScreen(report)) screen.push_back(l);
    screen.insert(screen.end(), {"", ""});
    EXPECT_EQ(conferenceReport(linesOf(r.screen)), screen);
    // The user bases are only read.
    EXPECT_EQ(readFile(home() / "USERS" / "ALLUSERS.DAT") + readFile(home() / "USERS" / "ALLUSERS.IX"), allUsers);
    EXPECT_EQ(readFile(home() / "USERS" / "TCNETUSR.DAT") + readFile(home() / "USERS" / "TCNETUSR.IX"), netUsers);
}

// A base whose key 6 holds more entries than key 1 would give a wrapped
// count of active messages, and the limit purge would then take every
// message: such a base is reported for repair and left exactly as it is,
// with its settings record, while the next conference is done as usual.
TEST_F(ConferencePass, BaseWithMoreMarkedEntriesThanMessages) {
    sample::Installation inst = sample::newInstallation(today);
    inst.config.markedLogLevel = setup::logLevel::brief;
    inst.blockList = std::vector<std::string>{"DAVID LEE"};
    sample::Conference damaged = conference(0, "Damaged Board", true, true, 3);
    addMessages(damaged, 1, 6);
    damaged.messages[1].flags = flag::deleted;
    sample::Conference healthy = conference(1, "Healthy Board", true, false);
    addMessages(healthy, 1, 4);
    healthy.messages[2].flags = flag::deleted;
    inst.conferences = {damaged, healthy};
    install(inst);
    {
        // Eleven marked entries for numbers that have no message.
        const int32_t record = checkInstallation()[0].messages.at(1).record;
        platform::PosixFileSystem fs(e2e::driveMapOf(drive));
        platform::FixedClock clock(2024, 3, 20, 4);
        isam::Engine e(fs, clock);
        ASSERT_NE(isam::initIsam(e, 0, isam::minimumBuffersRequest + 2000, 0), 0);
        isam::FileblockPtr fb = nullptr;
        isam::openFileblock(e, fb, baseName(0));
        ASSERT_TRUE(e.isamOk) << e.isamError;
        for (uint16_t n = 100; n <= 110; ++n) {
            isam::addKey(e, fb, 6, record, isam::wordKey(n));
            ASSERT_TRUE(e.isamOk) << e.isamError;
        }
        isam::closeFileblock(e, fb);
        ASSERT_TRUE(e.isamOk) << e.isamError;
        isam::exitIsam(e);
    }
    const std::string dataBefore = readFile(home() / "MSGS" / "MSG000.DAT");
    const std::string indexBefore = readFile(home() / "MSGS" / "MSG000.IX");
    const std::vector<setup::ConferenceSettings> settingsBefore = settingsRecords(home());
    const int32_t counterBefore = nodeCounter(home());

    const RunResult r = runVellox({0});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(readFile(home() / "MSGS" / "MSG000.DAT"), dataBefore);
    EXPECT_EQ(readFile(home() / "MSGS" / "MSG000.IX"), indexBefore);
    const std::vector<setup::ConferenceSettings> settings = settingsRecords(home());
    ASSERT_EQ(settings.size(), 2u);
    EXPECT_EQ(settings[0], settingsBefore[0]);
    EXPECT_EQ(settings[1].lastNumberChecked, 4);
    EXPECT_EQ(numbersIn(r, 1), (std::set<uint16_t>{1, 2, 4}));
    EXPECT_EQ(nodeCounter(home()), counterBefore - 1);
    EXPECT_EQ(conferenceReport(r.log),
              (std::vector<std::string>{conferenceLogLine(0, "Damaged Board"), repairLine,
                                        conferenceLogLine(1, "Healthy Board"), purgedLine(3), " ", " "}));
    EXPECT_EQ(conferenceReport(linesOf(r.screen)),
              (std::vector<std::string>{conferenceScreenLine(0, "Damaged Board"), repairLine,
                                        conferenceScreenLine(1, "Healthy Board"), purgedLine(3), "", ""}));
    EXPECT_EQ(summaryOf(r.log), summaryLines({.marked = 1}));
}

// A run straight after another finds nothing more to do, except the
// messages that the first one only marked, which its marked purge now
// removes; a third run then changes not a byte. On the standard sample,
// with blocked names only marked.
TEST_F(ConferencePass, SecondRunFindsNothingMore) {
    sample::Options options;
    options.today = today;
    options.messages = 400;
    sample::Sample s = sample::standardSample(options);
    s.installation.config.blockedDeleteMode = setup::deleteMode::markOnly;
    install(s.installation);

    auto totals = [](const RunResult& r) {
        Totals t;
        const std::vector<std::string> summary = summaryOf(linesOf(r.screen));
        if (summary.size() != 5) return t;
        long* fields[] = {&t.marked, &t.old, &t.overLimit, &t.blocked, &t.duplicates};
        for (size_t k = 0; k < 5; ++k) *fields[k] = std::stol(summary[k].substr(34));
        return t;
    };
    auto markedIn = [](const RunResult& r) {
        long marked = 0;
        for (const auto& [number, base] : r.bases) marked += base.marked;
        return marked;
    };
    auto messagesIn = [](const std::map<uint16_t, BaseContents>& bases) {
        long count = 0;
        for (const auto& [number, base] : bases) count += static_cast<long>(base.messages.size());
        return count;
    };
    // The BBS's counter is lowered by every message that leaves a base.
    const long messagesBefore = messagesIn(checkInstallation());
    const int32_t counterBefore = nodeCounter(home());
    const RunResult first = runVellox();
    EXPECT_EQ(nodeCounter(home()), counterBefore - (messagesBefore - messagesIn(first.bases)));
    const Totals firstTotals = totals(first);
    EXPECT_EQ(first.exitCode, firstTotals.duplicates > 0 ? 1 : 0);
    EXPECT_GT(firstTotals.marked, 0);
    EXPECT_GT(firstTotals.blocked, 0);
    EXPECT_GT(firstTotals.overLimit, 0);
    const long markedByFirst = markedIn(first);
    EXPECT_GE(markedByFirst, firstTotals.blocked);

    const RunResult second = runVellox();
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_EQ(summaryOf(linesOf(second.screen)), summaryLines({.marked = markedByFirst}));
    EXPECT_EQ(markedIn(second), 0);
    for (const auto& [conference, base] : first.bases) {
        SCOPED_TRACE(conference);
        std::set<uint16_t> unmarked;
        for (const auto& [number, m] : base.messages)
            if (!(m.header.flags & flag::deleted)) unmarked.insert(number);
        EXPECT_EQ(numbersIn(second, conference), unmarked);
    }
    EXPECT_EQ(nodeCounter(home()), counterBefore - (messagesBefore - messagesIn(second.bases)));

    std::map<fs::path, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(home()))
        if (entry.is_regular_file() && entry.path().filename() != "VELLOX.LOG")
            files[entry.path()] = readFile(entry.path());
    const RunResult third = runVellox();
    EXPECT_EQ(third.exitCode, 0);
    EXPECT_EQ(summaryOf(linesOf(third.screen)), summaryLines({}));
    for (const std::string& line : linesOf(third.screen)) {
        EXPECT_NE(line.rfind("  Deleting", 0), 0u) << line;
        EXPECT_NE(line.rfind("  Marking", 0), 0u) << line;
    }
    for (const auto& [path, bytes] : files) EXPECT_EQ(readFile(path), bytes) << path;
}

std::string duplicateMarkingLine(uint16_t number, uint16_t kept) {
    return "  Marking" + rightAligned(number, 8) + "  Duplicate with" + rightAligned(kept, 6);
}
std::string oldLine(uint16_t number, bbs::DayNumber date) {
    uint16_t year = 0, month = 0, day = date;
    bbs::dateOfDayNumber(year, month, day);
    return "  Deleting" + rightAligned(number, 7) + "  Message is " + rightAligned(today - date, 2) +
           " days old.  Message date: " + std::to_string(month) + "/" + std::to_string(day) + "/" +
           std::to_string(1900 + year);
}

// The standard sample with more than 2000 messages of one author, at the
// Complete level: every planted duplicate is marked (the sample's mode) with
// its line and its origin lines, every near miss and every message the
// duplicate rules spare stays unmarked, old messages go unless they carry
// No-Delete, and the author's messages are compared in two batches.
TEST_F(ConferencePass, PlantedDuplicatesAndOldMessages) {
    sample::Options options;
    options.today = today;
    options.messages = 4100;
    const sample::Sample s = sample::standardSample(options);
    install(s.installation);
    const RunResult r = runVellox();
    EXPECT_EQ(r.exitCode, 1);

    std::map<std::pair<uint16_t, uint16_t>, std::set<std::string>> kinds;
    for (const sample::Fact& f : s.facts) kinds[{f.conference, f.number}].insert(f.kind);
    auto dateOf = [&](uint16_t conference, uint16_t number) -> bbs::DayNumber {
        for (const sample::Conference& c : s.installation.conferences)
            if (c.number == conference)
                for (const sample::Message& m : c.messages)
                    if (m.number == number && !m.gone) return m.date;
        ADD_FAILURE() << "no message " << number << " in conference " << conference;
        return 0;
    };
    const std::set<std::string> kept = {"duplicate-ignore-date", "duplicate-ignore-subject", "other-addressee",
                                        "near-miss", "batch-split", "no-delete", "mail-room-copy", "old-no-delete"};
    long duplicates = 0, old = 0;
    for (const sample::Fact& f : s.facts) {
        SCOPED_TRACE(std::to_string(f.conference) + "/" + std::to_string(f.number) + " " + f.kind + " " + f.note);
        ASSERT_TRUE(r.bases.count(f.conference));
        const auto& messages = r.bases.at(f.conference).messages;
        const auto found = messages.find(f.number);
        const bool present = found != messages.end();
        const bool marked = present && (found->second.header.flags & flag::deleted) != 0;
        const std::set<std::string>& all = kinds[{f.conference, f.number}];
        const bool removedEarlier = all.count("blocked") || all.count("marked");
        if (f.kind == "duplicate") {
            ++duplicates;
            EXPECT_TRUE(marked);
            const auto line = std::find(r.log.begin(), r.log.end(), duplicateMarkingLine(f.number, f.other));
            ASSERT_NE(line, r.log.end());
            ASSERT_GE(r.log.end() - line, 4);
            EXPECT_EQ(line[2].rfind("  F:", 0), 0u) << line[2];
            EXPECT_EQ(line[3], "");
            // The original stays as it was.
            ASSERT_TRUE(messages.count(f.other));
            EXPECT_EQ(messages.at(f.other).header.flags & flag::deleted, 0);
        } else if (kept.count(f.kind)) {
            EXPECT_TRUE(present && !marked);
        } else if (f.kind == "old") {
            EXPECT_FALSE(present);
            if (!removedEarlier) {
                ++old;
                const auto line =
                    std::find(r.log.begin(), r.log.end(), oldLine(f.number, dateOf(f.conference, f.number)));
                ASSERT_NE(line, r.log.end());
                ASSERT_GE(r.log.end() - line, 3);
                EXPECT_EQ(line[2].rfind("  F:", 0), 0u) << line[2];
            }
        }
    }
    EXPECT_GT(duplicates, 10);
    EXPECT_GT(old, 10);
    const std::vector<std::string> summary = summaryOf(linesOf(r.screen));
    ASSERT_EQ(summary.size(), 5u);
    EXPECT_EQ(summary[1], summaryLines({.old = old})[1]);
    EXPECT_EQ(summary[4], summaryLines({.duplicates = duplicates})[4]);
    EXPECT_TRUE(e2e::inOrder(r.log, {conferenceLogLine(6, "Programming"), " ",
                                     "Comparing the first 2000 messages from NEWS GATEWAY", " ",
                                     "Continuing comparison of messages from NEWS GATEWAY"}));
    // What was checked is recorded: the next run looks only at what is new.
    for (const setup::ConferenceSettings& settings : settingsRecords(home())) {
        if (!r.bases.count(settings.conferenceNumber)) continue;
        EXPECT_EQ(settings.lastNumberChecked, r.bases.at(settings.conferenceNumber).counter.highMessageNumber);
        EXPECT_EQ(settings.oldCheckDay, runDay);
    }
}

// An author whose name is longer than the author index keeps: the scan
// goes on past its messages, removing copies before and after it in index
// order.
TEST_F(ConferencePass, LongAuthorNameDoesNotStopTheScan) {
    sample::Installation inst = sample::newInstallation(today);
    inst.blockList.reset();
    inst.config.duplicateDeleteMode = setup::deleteMode::remove;
    inst.config.duplicateLogLevel = setup::logLevel::brief;
    sample::Conference main = conference(0, "Main Board", false, false);
    const std::vector<std::string> authors = {"AARON BARTHOLOMEW CUNNINGHAMSON", "MARY JOHNSON",
                                              "ZACHARY QUENTIN WORTHINGTON-SMYTHE"};
    uint16_t number = 1;
    std::vector<std::string> expected = {conferenceLogLine(0, "Main Board")};
    for (const std::string& author : authors) {
        const sample::Message original = message(number, author);
        sample::Message copy = original;
        copy.number = static_cast<uint16_t>(number + 1);
        main.messages.push_back(original);
        main.messages.push_back(copy);
        expected.push_back("  Deleting" + rightAligned(number + 1, 7) + "  Duplicate with" + rightAligned(number, 6));
        number = static_cast<uint16_t>(number + 2);
    }
    inst.conferences = {main};
    install(inst);
    const RunResult r = runVellox();
    EXPECT_EQ(r.exitCode, 1);
    expected.insert(expected.end(), {" ", " "});
    EXPECT_EQ(conferenceReport(r.log), expected);
    EXPECT_EQ(numbersIn(r, 0), (std::set<uint16_t>{1, 3, 5}));
}

// Old messages go while more than minimumMessagesKept remain, lowest in
// the author index first; No-Delete keeps a message however old; a second
// run the same day finds nothing more.
TEST_F(ConferencePass, OldMessagesDownToTheFloor) {
    sample::Installation inst = sample::newInstallation(today);
    inst.blockList.reset();
    inst.config.oldLogLevel = setup::logLevel::brief;
    sample::Conference main = conference(0, "Main Board", false, false);
    for (uint16_t n = 1; n <= 14; ++n) {
        sample::Message m = message(n, n % 2 ? "MARY JOHNSON" : "DAVID LEE", n == 2 ? flag::noDelete : 0);
        m.date = static_cast<bbs::DayNumber>(today - 100 - n);
        main.messages.push_back(m);
    }
    inst.conferences = {main};
    install(inst);
    const RunResult r = runVellox();
    EXPECT_EQ(r.exitCode, 0);
    // Fourteen messages, ten kept: DAVID LEE's come first in the author
    // index, and the No-Delete one (2) stays and counts among those that
    // remain.
    std::vector<std::string> expected = {conferenceLogLine(0, "Main Board")};
    for (uint16_t n : {4, 6, 8, 10}) expected.push_back(oldLine(n, static_cast<bbs::DayNumber>(today - 100 - n)));
    expected.insert(expected.end(), {" ", " "});
    EXPECT_EQ(conferenceReport(r.log), expected);
    EXPECT_EQ(numbersIn(r, 0), minus(numbers(1, 14), {4, 6, 8, 10}));
    EXPECT_EQ(summaryOf(linesOf(r.screen)), summaryLines({.old = 4}));
    const RunResult again = runVellox();
    EXPECT_EQ(summaryOf(linesOf(again.screen)), summaryLines({}));
    EXPECT_EQ(numbersIn(again, 0), numbersIn(r, 0));
}

// A conference of thousands of marked messages stopped while its marked
// purge runs,
// by SIGTERM (a stopped cron job) and by SIGINT (Ctrl-C at a terminal):
// the run ends through its own stop, its screen and its log ending with the
// stop line and the summary, every message it reported as deleted
// is gone and no other, the base is closed sound with its counters
// refreshed, the conference's settings record is not written (so the next
// run does the conference again), the BBS's counter is lowered by what was
// deleted, and a later run completes the work.
TEST_F(ConferencePass, StopInTheMiddleOfAConference) {
    const fs::path pristine = drive / "PRISTINE";
    bool hitTheMiddle = false;
    // Should a run finish before the signal reaches it, a bigger conference
    // is tried.
    for (uint16_t size : {3000, 20000}) {
        SCOPED_TRACE(std::to_string(size) + " messages");
        std::error_code ignored;
        fs::remove_all(home(), ignored);
        fs::remove_all(pristine, ignored);
        sample::Installation inst = sample::newInstallation(today);
        // At the Complete level a message takes long next to the deletion
        // of a batch of 50, so the stop nearly always comes with messages
        // reported and queued but not yet deleted.
        inst.config.markedLogLevel = setup::logLevel::complete;
        inst.blockList.reset();
        sample::Conference big = conference(0, "Big Board", true, false);
        std::set<uint16_t> bigMarked;
        for (uint32_t n = 1; n <= size; ++n) {
            // Every 100th message is not marked and stays.
            const bool marked = n % 100 != 0;
            big.messages.push_back(message(static_cast<uint16_t>(n), "DAVID LEE", marked ? flag::deleted : 0));
            if (marked) bigMarked.insert(static_cast<uint16_t>(n));
        }
        sample::Conference after = conference(1, "After It", true, false);
        addMessages(after, 1, 10);
        after.messages[2].flags = after.messages[6].flags = flag::deleted;
        inst.conferences.push_back(std::move(big));
        inst.conferences.push_back(std::move(after));
        install(std::move(inst));
        fs::copy(home(), pristine, fs::copy_options::recursive);

        bool finishedFirst = false;
        for (int signalNumber : {SIGTERM, SIGINT}) {
            SCOPED_TRACE(signalNumber == SIGTERM ? "SIGTERM" : "SIGINT");
            fs::remove_all(home(), ignored);
            fs::copy(pristine, home(), fs::copy_options::recursive);
            const std::string settingsBefore = readFile(home() / "VELLOX.CFG");
            const std::string afterItBefore = readFile(home() / "MSGS" / "MSG001.DAT");
            const int32_t counterBefore = nodeCounter(home());

            // The signal goes once the log shows that the purge is some way
            // into its second batch.
            const fs::path output = drive / "STOPPED.OUT", logPath = home() / "VELLOX.LOG";
            BackgroundRun run(home(), environment(), output);
            ASSERT_TRUE(run.started());
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            bool signalled = false;
            while (!run.ended() && std::chrono::steady_clock::now() < deadline) {
                std::error_code e;
                if (fs::file_size(logPath, e) >= 12288 && !e) {
                    run.signal(signalNumber);
                    signalled = true;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            ASSERT_TRUE(signalled || run.ended()) << "the run neither wrote its log nor ended";
            const int exitCode = run.wait();
            const std::string screen = readFile(output);
            std::map<uint16_t, BaseContents> bases = checkInstallation();
            std::set<uint16_t> gone;
            for (uint16_t n : bigMarked)
                if (!bases[0].messages.count(n)) gone.insert(n);
            if (exitCode == 0 || gone.size() == bigMarked.size()) {
                // The purge was over before the signal came: no middle to test.
                finishedFirst = true;
                break;
            }

            EXPECT_EQ(exitCode, 255) << screen;
            // The stop line names a signal from outside; SIGINT is a Ctrl-C.
            const std::string stopLine = signalNumber == SIGTERM ? "[SIGTERM] detected.  Program stopping gracefully."
                                                                 : "[CTRL-C] detected.  Program stopping gracefully.";
            std::vector<std::string> ending = {" ", stopLine, " "};
            for (const std::string& l : summaryLines({.marked = static_cast<long>(gone.size())})) ending.push_back(l);
            EXPECT_TRUE(e2e::inOrder(linesOf(screen), onScreen(ending)));
            // The log ends as the screen does: the stop line, the summary of
            // what was done, the total and the time it took, and the times.
            const std::vector<std::string> logLines = linesOf(readFile(logPath));
            ASSERT_GE(logLines.size(), ending.size() + 5);
            const auto tail = logLines.end() - static_cast<std::ptrdiff_t>(ending.size()) - 5;
            EXPECT_EQ(std::vector<std::string>(tail, tail + static_cast<std::ptrdiff_t>(ending.size())), ending);
            EXPECT_EQ(logLines[logLines.size() - 5], "Total removed:                    " + rightAligned(static_cast<long>(gone.size()), 6));
            EXPECT_EQ(logLines[logLines.size() - 4].rfind("Elapsed time:                    0:00:0", 0), 0u)
                << logLines[logLines.size() - 4];
            EXPECT_EQ(logLines[logLines.size() - 3], "");
            EXPECT_EQ(logLines[logLines.size() - 2].rfind("Start Time:  4:3", 0), 0u) << logLines[logLines.size() - 2];
            EXPECT_EQ(logLines.back().rfind("End   Time:  4:3", 0), 0u) << logLines.back();
            EXPECT_FALSE(gone.empty());
            // Every unmarked message stays, and every message reported as
            // deleted (on the screen and in the log) is gone, and no other.
            for (uint32_t n = 100; n <= size; n += 100)
                EXPECT_TRUE(bases[0].messages.count(static_cast<uint16_t>(n))) << n;
            auto reported = [](const std::vector<std::string>& lines) {
                std::set<uint16_t> out;
                for (const std::string& l : lines)
                    if (l.rfind("  Deleting", 0) == 0) out.insert(static_cast<uint16_t>(std::stoi(l.substr(10, 7))));
                return out;
            };
            EXPECT_EQ(reported(linesOf(screen)), gone);
            EXPECT_EQ(reported(linesOf(readFile(logPath))), gone);
            // The conference did not complete: its settings record is as it
            // was; the next conference was not reached.
            EXPECT_EQ(readFile(home() / "VELLOX.CFG"), settingsBefore);
            EXPECT_EQ(readFile(home() / "MSGS" / "MSG001.DAT"), afterItBefore);
            EXPECT_EQ(nodeCounter(home()), counterBefore - static_cast<int32_t>(gone.size()));

            const RunResult later = runVellox();
            EXPECT_EQ(later.exitCode, 0);
            const long left = static_cast<long>(bigMarked.size() - gone.size());
            EXPECT_EQ(summaryOf(linesOf(later.screen)), summaryLines({.marked = left + 2}));
            EXPECT_EQ(later.bases.at(0).marked, 0);
            EXPECT_EQ(later.bases.at(0).messages.size(), size / 100u);
            EXPECT_EQ(later.bases.at(1).marked, 0);
            EXPECT_EQ(later.bases.at(1).messages.size(), 8u);
            EXPECT_EQ(nodeCounter(home()), counterBefore - static_cast<int32_t>(bigMarked.size()) - 2);
            const std::vector<setup::ConferenceSettings> settings = settingsRecords(home());
            ASSERT_EQ(settings.size(), 2u);
            for (uint16_t k : {0, 1}) {
                EXPECT_EQ(settings[k].lastNumberChecked, later.bases.at(k).counter.highMessageNumber) << k;
                EXPECT_EQ(settings[k].oldCheckYear, runYear);
                EXPECT_EQ(settings[k].oldCheckMonth, runMonth);
                EXPECT_EQ(settings[k].oldCheckDay, runDay);
            }
            hitTheMiddle = true;
        }
        if (!finishedFirst) break;
    }
    if (!hitTheMiddle) GTEST_SKIP() << "every run finished before the signal reached it";
}

// A stop while a node keeps a networked base locked: the run waits for the
// base's dialog (its open is tried up to 1,000 times, 200 to 399 ms apart,
// five minutes in all), and SIGTERM ends it at once with its stop line and
// summary, the base untouched. The node holds the whole dialog file with a
// classic POSIX record lock, as Samba carries a DOS node's region locks.
TEST_F(ConferencePass, AStopWhileANodeHoldsTheBaseEndsTheWaitAtOnce) {
    sample::Installation inst = sample::newInstallation(today);
    inst.netType = 2;
    inst.blockList.reset();
    sample::Conference held = conference(0, "Held Board", true, false);
    addMessages(held, 1, 20, flag::deleted);
    inst.conferences.push_back(std::move(held));
    install(std::move(inst));
    const fs::path dialog = home() / "MSGS" / "MSG000.DIA";
    const std::string dataBefore = readFile(home() / "MSGS" / "MSG000.DAT");

    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t node = fork();
    ASSERT_GE(node, 0);
    if (node == 0) {
        const int fd = open(dialog.c_str(), O_RDWR | O_CREAT, 0664);
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        if (fd < 0 || fcntl(fd, F_SETLK, &whole) != 0 || write(ready[1], "x", 1) != 1) _exit(1);
        for (;;) pause();
    }
    char token = 0;
    const bool holding = read(ready[0], &token, 1) == 1;
    close(ready[0]);
    close(ready[1]);
    auto endNode = [&] {
        kill(node, SIGKILL);
        waitpid(node, nullptr, 0);
    };
    if (!holding) endNode();
    ASSERT_TRUE(holding) << "the node could not take its lock";

    std::map<std::string, std::string> env = environment();
    env["WCNODEID"] = "3";
    const fs::path output = drive / "HELD.OUT";
    BackgroundRun run(home(), env, output);
    ASSERT_TRUE(run.started());
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const bool waiting = !run.ended();
    const auto sent = std::chrono::steady_clock::now();
    run.signal(SIGTERM);
    while (!run.ended() && std::chrono::steady_clock::now() - sent < std::chrono::seconds(60))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto took = std::chrono::steady_clock::now() - sent;
    endNode();
    const std::string screen = readFile(output);
    ASSERT_TRUE(waiting) << "the run did not wait for the node:\n" << screen;
    ASSERT_TRUE(run.ended()) << "the stop was not taken within a minute";
    // A wait is at most 999 ms; the machine may be busy.
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_EQ(run.exitCode(), 255) << screen;
    EXPECT_TRUE(e2e::inOrder(linesOf(screen), {"[SIGTERM] detected.  Program stopping gracefully.",
                                               "Total removed:                         0"}))
        << screen;
    EXPECT_EQ(readFile(home() / "MSGS" / "MSG000.DAT"), dataBefore);
}

}  // namespace
}  // namespace vellox
