/*
 * Runs the whole program in process on memory files, with at most one injected fault, and judges
 * what it left behind. An installation is written once and kept as a snapshot of paths and bytes;
 * each run gets its own file system filled from such a snapshot and hands back a new one.
 * makeReference records a clean run and a run after it, and checkRun and checkLogAhead compare a
 * faulted run with that reference. The clock and the random seed are fixed, so a call number taken
 * from the clean run's log names the same call in a faulted run up to the fault. A reference and
 * the runs compared with it therefore need the same starting files and the same read cache
 * setting.
 */
#include "tests/app/RunSweep.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "app/Run.h"
#include "app/RunLock.h"
#include "bbs/Installation.h"
#include "isam/Check.h"
#include "isam/Fileblocks.h"
#include "isam/Status.h"
#include "isam/VarRecords.h"
#include "platform/Coding.h"
#include "platform/FixedClock.h"
#include "platform/MapEnvironment.h"
#include "platform/MemoryConsole.h"
#include "platform/Platform.h"
#include "platform/SeededRandom.h"
#include "msgbase/BaseCheck.h"
#include "msgbase/MessageBase.h"
#include "sample/StandardSample.h"
#include "setup/ConfigFile.h"

namespace vellox::testing::sweep {

namespace {

const std::string home = "C:\\WC";
// The date of the clocks in runOnce, installedFiles and stateOf as well. The ages of the sample
// messages are counted back from it, so changing one without the others changes which messages
// count as old.
const bbs::DayNumber today = bbs::dayNumber(2024, 3, 20);

// Needs `dir` with its trailing backslash, as names are appended to it directly: "C:\" and "WC"
// give "C:\WC".
void snapshotDirectory(platform::MemoryFileSystem& fs, const std::string& dir, Files& out) {
    for (const std::string& name : fs.listDirectory(dir)) {
        const std::string path = dir + name;
        platform::FileAttributes a;
        if (fs.attributes(path, a) != 0) continue;
        if (a.directory) {
            // A directory gets an entry of its own, with a trailing backslash and no bytes, so
            // that restore can make it again even when it is empty.
            out[path + "\\"];
            snapshotDirectory(fs, path + "\\", out);
        } else {
            out[path] = fs.readFile(path).value_or(std::vector<uint8_t>{});
        }
    }
}

// The size test comes first because the subtraction is unsigned: with a tail longer than `s` it
// would wrap round, and compare would throw.
bool endsWith(const std::string& s, std::string_view tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The pointer leads into `files` and holds only as long as that snapshot does. Null means that
// there is no such file, while an empty file gives an empty vector.
const std::vector<uint8_t>* fileIn(const Files& files, const std::string& path) {
    auto it = files.find(path);
    return it == files.end() ? nullptr : &it->second;
}

// What one message base holds, as far as the invariant looks at it.
struct BaseState {
    // With `present` false or `flagged` true the other fields stay empty, because nothing was
    // read. A caller has to look at both before it takes an empty `messages` for lost messages.
    bool present = false;
    bool flagged = false;  // openForUpdate 1
    std::vector<std::string> problems;
    std::map<uint16_t, std::vector<uint8_t>> messages;  // number -> text
};

// `name` is the path of the base without an extension. The checks go from cheap to dear: whether
// the .DAT is there, its flag byte, the checker, and for a message base a walk through an engine
// that collects the texts.
BaseState stateOf(const Files& files, const std::string& name, bool messageBase) {
    BaseState state;
    const std::vector<uint8_t>* data = fileIn(files, name + ".DAT");
    if (data == nullptr) return state;
    state.present = true;
    // A file of 20 bytes or fewer has no flag byte to read and goes on to the checker as if
    // unflagged. A flagged base stops here: it may be half changed, so neither its structure nor
    // its messages are judged.
    if (data->size() > 20 && (*data)[20] != 0) {
        state.flagged = true;
        return state;
    }
    // The checker and the engine work on a private copy, so nothing they do can reach the snapshot
    // under test.
    platform::MemoryFileSystem fs;
    restore(fs, files);
    state.problems = isam::checkFileblock(fs, name, isam::References::live);
    if (!messageBase) return state;
    platform::FixedClock clock(2024, 3, 20, 5);
    isam::Engine e(fs, clock);
    isam::initIsam(e, 0, isam::minimumBuffersRequest + 2000, 0);
    isam::prepareVariableRecords(e, 512);
    isam::FileblockPtr fb = nullptr;
    // Read-only, without locking, on a copy without the dialog file: the
    // workstation dialog of the nodes is none of the reader's business.
    fs.remove(name + ".DIA");
    // The engine has to be set up with its buffers and its variable record space before this, and
    // the lines below undo the steps in reverse order. `fb` stays null when the open fails, which
    // is then reported as a problem of the base.
    isam::openFileblock(e, fb, name, true, true);
    if (fb == nullptr) {
        state.problems.push_back("cannot be opened: " + std::to_string(e.isamError));
    } else {
        // The walk's own findings (counter record, keys 2 to 6) are the BBS's
        // bookkeeping, which `vellox CHECK` reports; the invariant asks for
        // the checker's verdict and the messages of key 1 only.
        msgbase::walkMessageBase(e, fb, true,
                               [&](int32_t, const msgbase::MessageHeader& header, std::span<const uint8_t> text) {
                                   // The text is copied because the span does not own its bytes,
                                   // and the map outlives the walk. If a number came up twice, the
                                   // later text would replace the earlier.
                                   state.messages[header.number].assign(text.begin(), text.end());
                               });
        isam::closeFileblock(e, fb);
    }
    isam::releaseVariableRecords(e);
    isam::exitIsam(e);
    return state;
}

// Collects from the end backwards and puts each line in front, so the result reads in screen
// order. With a count of 3, the lines "a", "b", "" and "  " give "a | b".
std::string lastLines(const std::vector<std::string>& lines, size_t count) {
    std::string out;
    size_t shown = 0;
    for (size_t k = lines.size(); k > 0 && shown < count; --k) {
        // An empty line has no character other than a space either, so this passes over empty and
        // space-filled lines alike, and neither uses up the count.
        if (lines[k - 1].find_first_not_of(' ') == std::string::npos) continue;
        out = lines[k - 1] + (out.empty() ? "" : " | ") + out;
        ++shown;
    }
    return out;
}

// Carriage returns are dropped wherever they stand. A last line without a line feed is kept as a
// line, so a torn ending can't be told from this result; checkLogAhead looks at the bytes for
// that.
std::vector<std::string> textLines(const std::vector<uint8_t>* bytes) {
    std::vector<std::string> lines;
    if (bytes == nullptr) return lines;
    std::string line;
    for (uint8_t c : *bytes) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else if (c != '\r') {
            line += static_cast<char>(c);
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// The new part of the log: what the run appended.
std::vector<std::string> logOfRun(const Files& before, const Files& after) {
    const std::string log = home + "\\VELLOX.LOG";
    const std::vector<uint8_t>* old = fileIn(before, log);
    const std::vector<uint8_t>* now = fileIn(after, log);
    if (now == nullptr) return {};
    // The old part is skipped by its length, not by its content. The smaller of the two sizes
    // keeps the start inside the file when the run left a log shorter than the one it found.
    const size_t skip = old ? std::min(old->size(), now->size()) : 0;
    const std::vector<uint8_t> added(now->begin() + static_cast<std::ptrdiff_t>(skip), now->end());
    return textLines(&added);
}

bool mentionsError(const std::string& lines) { return lines.find("Error") != std::string::npos; }

// Record by record: each record of `now` is that of `old` or of `fresh`,
// and `now` has as many records as one of them.
void checkRecords(const std::string& what, size_t recordSize, const std::vector<uint8_t>* old,
                  const std::vector<uint8_t>* fresh, const std::vector<uint8_t>* now,
                  std::vector<std::string>& problems) {
    if (now == nullptr) {
        problems.push_back(what + " is missing");
        return;
    }
    const size_t records = now->size() / recordSize;
    // The size has to be a whole number of records and equal to that of one of the two candidates;
    // a candidate that is absent can't vouch for any size.
    if (now->size() % recordSize != 0 || ((!old || old->size() != now->size()) && (!fresh || fresh->size() != now->size()))) {
        problems.push_back(what + " has " + std::to_string(now->size()) + " bytes");
    }
    auto recordOf = [&](const std::vector<uint8_t>* file, size_t r) -> std::optional<std::vector<uint8_t>> {
        // A record that the file does not hold in full counts as absent. With records of 4 bytes
        // and a file of 10, record 2 would need 12 bytes and gives nothing. Since `mine` always
        // holds bytes, it can't match such an absent record.
        if (!file || file->size() < (r + 1) * recordSize) return std::nullopt;
        return std::vector<uint8_t>(file->begin() + static_cast<std::ptrdiff_t>(r * recordSize),
                                    file->begin() + static_cast<std::ptrdiff_t>((r + 1) * recordSize));
    };
    for (size_t r = 0; r < records; ++r) {
        const auto mine = recordOf(now, r);
        // Each record is judged alone, so a file with some old and some new records passes, as a
        // run stopped between two record writes leaves it. A record made of parts of both does not
        // pass.
        if (mine == recordOf(old, r) || mine == recordOf(fresh, r)) continue;
        problems.push_back(what + " record " + std::to_string(r) + " is neither its old nor its new bytes");
    }
}

// A record that is too short gives 0 instead of a read past its end.
int32_t counterOf(const std::vector<uint8_t>& nodeInfo) {
    return nodeInfo.size() >= bbs::nodeInfoRecordSize ? getI32(nodeInfo.data() + bbs::nodeinfo::messageCounterOffset)
                                                      : 0;
}

}  // namespace

namespace {
// Cuts at a colon too, so "C:\WC\MSGS\MSG000.DAT" gives "MSG000.DAT" and "C:NAME" gives "NAME".
std::string lastComponentOf(const std::string& path) {
    const size_t cut = path.find_last_of("\\:");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}
}  // namespace

// Turns a call named by kind, file and occurrence into its number in the log, counted from 1 as
// the injections count; 0 means that the log has no such call.
uint64_t indexOf(const std::vector<platform::LoggedCall>& log, const CallOf& call) {
    uint32_t seen = 0;
    for (uint64_t n = 1; n <= log.size(); ++n) {
        const platform::LoggedCall& c = log[n - 1];
        // The count comes last in the condition, so it goes up only for calls whose kind and file
        // both match. For occurrence 2 the first match makes `seen` 1 and the search goes on, and
        // the second returns its number.
        if (c.op == call.op && lastComponentOf(c.path) == call.file && ++seen == call.occurrence) return n;
    }
    return 0;
}

// The reverse of indexOf. `n` has to lie between 1 and the size of the log, because the entry is
// read without a check; a caller with a power cut at 0 has to choose another call to name.
CallOf callAt(const std::vector<platform::LoggedCall>& log, uint64_t n) {
    const platform::LoggedCall& target = log[n - 1];
    CallOf call{target.op, lastComponentOf(target.path), 0};
    for (uint64_t k = 1; k <= n; ++k)
        if (log[k - 1].op == target.op && lastComponentOf(log[k - 1].path) == call.file) ++call.occurrence;
    return call;
}

const char* opName(platform::FsOp op) {
    // Indexed by the value of the enumerator, so the names have to stand in the order in which
    // FsOp declares its kinds. A kind added there needs its name at the same place here.
    static const char* const names[] = {"open", "create", "close", "read", "write", "seek", "position", "size",
                                        "truncate", "commit", "lock", "unlock", "remove", "rename", "makeDirectory",
                                        "attributes"};
    return names[static_cast<size_t>(op)];
}

Files snapshotOf(platform::MemoryFileSystem& fs) {
    Files out;
    snapshotDirectory(fs, "C:\\", out);
    return out;
}

// Adds and overwrites but removes nothing, so the result equals the snapshot only when `fs` starts
// out empty, as it does for the callers here.
void restore(platform::MemoryFileSystem& fs, const Files& files) {
    for (const auto& [path, bytes] : files) {
        if (endsWith(path, "\\")) {
            fs.makeDirectories(path.substr(0, path.size() - 1));
        } else {
            fs.writeFile(path, bytes);
        }
    }
}

const char* injectionName(Injection injection) {
    switch (injection) {
    case Injection::none: return "none";
    case Injection::ioError: return "I/O error";
    case Injection::diskFull: return "full disk";
    case Injection::shortWrite: return "short write";
    case Injection::powerCut: return "power cut";
    }
    return "?";
}

// `n` counts calls from 1 and names the one that the fault hits. For a power cut it is the last
// call that still takes effect, so 0 lets nothing reach the files; without an injection it is
// ignored.
RunResult runOnce(const Files& start, Injection injection, uint64_t n, bool logCalls,
                  const std::vector<std::string>& arguments, bool readCache) {
    platform::MemoryFileSystem memory;
    restore(memory, start);
    // A snapshot holds files and directories but no current directory, so it has to be set again
    // for each run.
    memory.setCurrentDirectory(home);
    // The program sees only this wrapper, which counts the calls and injects the fault, while the
    // bytes themselves end up in `memory`.
    platform::FaultInjectionFileSystem files(memory);
    files.logCalls(logCalls);
    switch (injection) {
    case Injection::none: break;
    case Injection::ioError: files.failCall(n); break;
    case Injection::diskFull: files.fillDiskAtCall(n); break;
    case Injection::shortWrite: files.shortenCall(n); break;
    case Injection::powerCut: files.cutPowerAfter(n); break;
    }
    platform::FixedClock clock(2024, 3, 20, 4, 30);
    platform::SeededRandom random{7};
    platform::MapEnvironment environment(arguments);
    environment.set("WCHOME", home);
    platform::MemoryConsole console;
    console.setKeyboard(false);
    platform::Platform services{files, clock, random, environment, console};
    RunResult result;
    app::RunOptions options;
    // With the cache on, some reads no longer reach the file system, which shifts the call
    // numbers. A faulted run therefore has to use the setting of the reference that its `n` comes
    // from.
    options.readCache = readCache;
    result.exitCode = app::runMain(services, options);
    result.screen = console.lines();
    result.errors = console.errorLines();
    result.calls = files.totalCalls();
    result.callLog = files.callLog();
    // Taken from the memory below the wrapper, so it shows what really reached the files and is
    // itself not subject to the fault.
    result.files = snapshotOf(memory);
    return result;
}

// VELLOX_SWEEP_NET on its own requests nothing; it only adjusts a sample that one of these two
// variables asked for.
bool sampleRequested() { return std::getenv("VELLOX_SWEEP_SEED") || std::getenv("VELLOX_SWEEP_MESSAGES"); }

sample::Installation standardInstallation(uint32_t seed, uint32_t messages, uint8_t net) {
    sample::Options options;
    options.seed = seed;
    options.messages = messages;
    options.net = net;
    options.autonode = net != 0;
    options.bulkDuplicates = 10;
    options.bulkOld = 10;
    options.today = today;
    return sample::standardSample(options).installation;
}

namespace {
sample::Installation requestedSample() {
    const char* seed = std::getenv("VELLOX_SWEEP_SEED");
    const char* messages = std::getenv("VELLOX_SWEEP_MESSAGES");
    const char* net = std::getenv("VELLOX_SWEEP_NET");
    // Whatever is not set falls back to seed 1, 300 messages and net type 2. Text that is not a
    // number is read as 0.
    return standardInstallation(seed ? static_cast<uint32_t>(std::strtoul(seed, nullptr, 10)) : 1,
                                messages ? static_cast<uint32_t>(std::strtoul(messages, nullptr, 10)) : 300,
                                net ? static_cast<uint8_t>(std::atoi(net)) : 2);
}
}  // namespace

// The regression cases name their calls by occurrence in a run over exactly this installation. One
// message more or less, or another flag or date, can shift those occurrences so that a case hits a
// different call.
sample::Installation ownInstallation() {
    sample::Installation inst = sample::newInstallation(today);
    // On a network (MS-Net, a node from AUTONODE.DAT): every change under
    // the Fileblocks' locks.
    inst.netType = 2;
    inst.autonode = true;
    const auto recent = [](int days) { return static_cast<bbs::DayNumber>(today - days); };
    // Main: old messages, marked ones, a blocked author, a duplicate.
    sample::Conference main = sample::newConference(0, "Main Board");
    // Marked are 3, 10, 17 and 24, the blocked author wrote 4, 9, 14, 19 and 24, and 1 to 6 are
    // 100 days old. Some messages thus qualify for removal on two grounds: 3 is old and marked, 4
    // old and blocked, 24 marked and blocked.
    for (uint16_t n = 1; n <= 24; ++n) {
        uint16_t flags = n % 7 == 3 ? msgbase::messageFlags::deleted : 0;
        const bool old = n <= 6;
        sample::Message m = sample::newMessage(n, n % 5 == 4 ? "SPAMMER JOE" : "JOHN SMITH", recent(old ? 100 : 3), flags);
        main.messages.push_back(m);
    }
    // Attached files of removed messages: one there, one missing.
    main.messages[0].attachment = "OLD1.ZIP";
    // No file of this name is added to the installation, so the removal of message 2 meets an
    // attachment that is not there.
    main.messages[1].attachment = "GONE.ZIP";
    inst.files.push_back({"OLD1.ZIP", "an old archive"});
    {
        // Message 13 is recent, unmarked and not by the blocked author, so being a duplicate is
        // the only ground on which it or its copy can go.
        sample::Message copy = main.messages[12];  // number 13
        copy.number = 25;
        main.messages.push_back(copy);
    }
    inst.conferences.push_back(main);
    // Chatter: over its limit of 12, with numbers left as gaps by the BBS.
    sample::Conference chatter = sample::newConference(1, "Local Chatter", 12);
    // The numbers 6, 12 and 18 are gaps, which leaves 19 messages against the limit of 12, or 7
    // too many. At 10 days old they are all of the same age.
    for (uint16_t n = 1; n <= 22; ++n) {
        sample::Message m = sample::newMessage(n, n % 2 ? "MARY JONES" : "PETER PAN", recent(10));
        m.gone = n % 6 == 0;
        chatter.messages.push_back(m);
    }
    inst.conferences.push_back(chatter);
    // An unused slot without a database.
    inst.conferences.push_back(sample::newConference(2, "", 0, false));
    // Echo: duplicates among recent messages, a blocked and an old one.
    sample::Conference echo = sample::newConference(3, "Echo Mail");
    for (uint16_t n = 1; n <= 14; ++n) {
        echo.messages.push_back(sample::newMessage(n, n == 9 ? "SPAMMER JOE" : "SYSOP", recent(n == 2 ? 200 : 2)));
    }
    for (uint16_t n = 15; n <= 18; ++n) {
        // Index 3 holds number 4, so 15 is a copy of message 4 and 18 a copy of message 7. None of
        // these four is the old message 2 or the blocked author's 9.
        sample::Message copy = echo.messages[n - 12];  // copies of 3 to 6
        copy.number = n;
        echo.messages.push_back(copy);
    }
    inst.conferences.push_back(echo);
    sample::countNodeInfo(inst);
    return inst;
}

sample::Installation sweepInstallation() {
    // Another installation on request: the standard sample of a seed and a
    // size, local or networked.
    return sampleRequested() ? requestedSample() : ownInstallation();
}

// The common starting point of a reference and of its faulted runs. If the installation can't be
// written, the result is an empty snapshot.
Files installedFiles(const sample::Installation& installation) {
    platform::MemoryFileSystem memory;
    platform::FixedClock clock(2024, 3, 20, 4);
    const std::string error = sample::writeInstallation(memory, clock, home, installation);
    if (!error.empty()) return {};
    // A log of earlier runs that a DOS editor ended with ^Z: the run cuts it
    // there before appending.
    memory.writeFile(home + "\\VELLOX.LOG", std::string_view("An earlier run.\r\n\x1a"));
    return snapshotOf(memory);
}

// Gives paths without an extension, in the order of the conferences, such as C:\WC\MSGS\MSG003 for
// number 3. Conferences without a database have no files to check and are left out.
std::vector<std::string> messageBaseNames(const sample::Installation& installation) {
    std::vector<std::string> names;
    for (const sample::Conference& c : installation.conferences)
        if (c.hasDatabase) names.push_back(home + "\\MSGS\\" + *msgbase::conferenceFileName(c.number));
    return names;
}

std::vector<std::string> userBaseNames() { return {home + "\\USERS\\ALLUSERS", home + "\\USERS\\TCNETUSR"}; }

// Runs twice without a fault, the second time on the files of the first. The second result matters
// because a later run may rightly remove more than the first did, and checkRun has to allow for
// that.
Reference makeReference(const sample::Installation& installation, bool readCache) {
    Reference ref;
    ref.installation = installation;
    ref.readCache = readCache;
    ref.before = installedFiles(ref.installation);
    // Only this run logs its calls; the sweeps choose their points from that log.
    ref.clean = runOnce(ref.before, Injection::none, 0, true, {}, readCache);
    ref.second = runOnce(ref.clean.files, Injection::none, 0, false, {}, readCache);
    for (const std::string& name : messageBaseNames(ref.installation)) {
        const BaseState before = stateOf(ref.before, name, true);
        const BaseState after = stateOf(ref.clean.files, name, true);
        ref.messagesBefore[name] = before.messages;
        const BaseState last = stateOf(ref.second.files, name, true);
        // Makes an empty set even for a base that loses nothing. The checks look the sets up with
        // at(), which would throw for a missing name.
        ref.removedByClean[name];
        ref.removedByTwo[name];
        // Both sets are measured against the messages before the first run, so removedByTwo covers
        // what either of the two runs took out.
        for (const auto& [number, text] : before.messages) {
            if (!after.messages.count(number)) ref.removedByClean[name].insert(number);
            if (!last.messages.count(number)) ref.removedByTwo[name].insert(number);
        }
    }
    return ref;
}

namespace {

// The invariant on the files a run left; `start` is what it started from.
// Returns the bases it flagged and the messages that went from the sound
// ones.
struct FilesVerdict {
    std::vector<std::string> problems;
    std::set<std::string> flagged;
    // Counted from the files this run started with, not from the installation, because the counter
    // in NODEINFO.DAT is also compared with its value at that start.
    int64_t removedFromSound = 0;
    // The most that the run may have taken out of the flagged bases. What it really removed there
    // is not known, since a flagged base is not read.
    int64_t cleanRemovedInFlagged = 0;
};

// Two starting points are in use. Lost, altered or foreign messages are found against the
// installation as first written, while removal counts, NODEINFO.DAT and the old VELLOX.CFG records
// refer to `start`. The two differ when a second run is judged.
FilesVerdict checkFiles(const Reference& ref, const Files& start, const Files& files,
                        const std::map<std::string, std::set<uint16_t>>& removable,
                        const std::vector<const Files*>& newer) {
    FilesVerdict v;
    for (const std::string& name : messageBaseNames(ref.installation)) {
        const BaseState s = stateOf(files, name, true);
        const std::string label = msgbase::baseLabel(name);
        if (!s.present) {
            v.problems.push_back(label + " is missing");
            continue;
        }
        const BaseState was = stateOf(start, name, true);
        if (s.flagged) {
            v.flagged.insert(name);
            // Counts only messages still there at the start. If the base was already flagged then,
            // `was.messages` is empty and this adds nothing.
            for (uint16_t number : removable.at(name)) v.cleanRemovedInFlagged += was.messages.count(number);
            continue;
        }
        // A clear flag declares the base sound, so any finding of the checker contradicts it. Such
        // a base is left out of the message comparison and the removal count, as its walk can't be
        // relied on.
        for (const std::string& p : s.problems) v.problems.push_back(label + " has openForUpdate 0 but: " + p);
        if (!s.problems.empty()) continue;
        for (const auto& [number, text] : was.messages) v.removedFromSound += !s.messages.count(number);
        const std::set<uint16_t>& mayGo = removable.at(name);
        for (const auto& [number, text] : ref.messagesBefore.at(name)) {
            auto it = s.messages.find(number);
            if (it == s.messages.end()) {
                // A missing message is accepted only if the fault-free runs remove it too. A
                // removable message that is still there is no problem here, since the run may have
                // ended before it got that far.
                if (!mayGo.count(number)) v.problems.push_back(label + " lost message " + std::to_string(number));
            } else if (it->second != text) {
                v.problems.push_back(label + " message " + std::to_string(number) + " has another text");
            }
        }
        for (const auto& [number, text] : s.messages)
            if (!ref.messagesBefore.at(name).count(number))
                v.problems.push_back(label + " has a message " + std::to_string(number) + " it never had");
    }
    for (const std::string& name : userBaseNames()) {
        const BaseState s = stateOf(files, name, false);
        if (!s.present) v.problems.push_back(msgbase::baseLabel(name) + " is missing");
        if (s.flagged) v.flagged.insert(name);
        for (const std::string& p : s.problems) v.problems.push_back(msgbase::baseLabel(name) + ": " + p);
    }
    const std::string cfg = home + "\\VELLOX.CFG", nodeInfo = home + "\\NODEINFO.DAT";
    std::vector<std::string> cfgProblems;
    // One matching candidate is enough. The list is cleared for each candidate, so when none
    // matches, the problems reported are those against the last one.
    for (const Files* fresh : newer) {
        cfgProblems.clear();
        checkRecords("VELLOX.CFG", setup::configRecordSize, fileIn(start, cfg), fileIn(*fresh, cfg),
                     fileIn(files, cfg), cfgProblems);
        if (cfgProblems.empty()) break;
    }
    for (const std::string& p : cfgProblems) v.problems.push_back(p);
    // NODEINFO.DAT: its old record, or the old one with the counter lowered
    // by what the run removed.
    const std::vector<uint8_t>* oldInfo = fileIn(start, nodeInfo);
    const std::vector<uint8_t>* newInfo = fileIn(files, nodeInfo);
    if (!newInfo || !oldInfo || newInfo->size() != oldInfo->size()) {
        v.problems.push_back("NODEINFO.DAT is missing or changed its size");
    } else if (*newInfo != *oldInfo) {
        std::vector<uint8_t> expected = *oldInfo;
        // Worked out in 64 bits so that the difference of two 32-bit counters can't overflow.
        const int64_t lowered = int64_t{counterOf(*oldInfo)} - counterOf(*newInfo);
        // Puts the new counter into the old record, so that the comparison below finds a change in
        // any other byte.
        putI32(expected.data() + bbs::nodeinfo::messageCounterOffset, counterOf(*newInfo));
        // If 5 messages went from sound bases and the clean run takes 3 from a flagged one, the
        // counter may be lowered by anything from 5 to 8. Without flagged bases both bounds are
        // the same and the amount has to be exact.
        const int64_t least = v.removedFromSound, most = v.removedFromSound + v.cleanRemovedInFlagged;
        if (expected != *newInfo || lowered < least || lowered > most) {
            v.problems.push_back("NODEINFO.DAT is neither its old record nor the old one lowered by " +
                                 std::to_string(least) + (most != least ? " to " + std::to_string(most) : "") +
                                 " (lowered by " + std::to_string(lowered) + ")");
        }
    }
    return v;
}

// The same files with the same bytes, but for the log and the run lock
// (whose file holds the start time of the run that last took it).
bool sameFilesButLog(const Files& a, const Files& b) {
    auto counted = [](const Files& files) {
        Files out;
        // The backslash belongs to the suffix, so only files of exactly these names are left out.
        // Directories stay in, and one made or missing counts as a difference.
        for (const auto& [name, bytes] : files)
            if (!endsWith(name, "\\VELLOX.LOG") && !endsWith(name, "\\VELLOX.RUN")) out.emplace(name, bytes);
        return out;
    };
    return counted(a) == counted(b);
}

}  // namespace

std::vector<std::string> checkLogAhead(const Reference& ref, const RunResult& run) {
    std::vector<std::string> problems;
    const std::vector<std::string> log = logOfRun(ref.before, run.files);
    const std::vector<std::string> clean = logOfRun(ref.before, ref.clean.files);
    const std::vector<uint8_t>* bytes = fileIn(run.files, home + "\\VELLOX.LOG");
    const std::vector<uint8_t>* old = fileIn(ref.before, home + "\\VELLOX.LOG");
    // Judged only when the log differs from the installed one, which itself ends in ^Z and not in
    // a line feed. A run cut before it touched the log would otherwise be reported as torn.
    if (bytes != nullptr && (old == nullptr || *bytes != *old) && !bytes->empty() && bytes->back() != '\n')
        problems.push_back("the log ends in a torn line");
    // The size test has to come first, because std::equal is given no end for the clean log and
    // would read past it if this log were longer.
    if (log.size() > clean.size() || !std::equal(log.begin(), log.end(), clean.begin()))
        problems.push_back("the log is not the start of the clean run's log");
    // Conference number -> every number its lines hold.
    const auto namedIn = [](const std::vector<std::string>& lines) {
        // Numbers that stand before the first conference line are filed under -1, which no message
        // base has.
        std::map<long, std::set<long>> named;
        long conference = -1;
        for (const std::string& line : lines) {
            if (line.rfind("Conference", 0) == 0) {
                // 10 is the length of "Conference". A line "Conference 3" makes 3 the current
                // number, and the numbers in the lines below it are filed there until the next
                // such line.
                conference = std::strtol(line.c_str() + 10, nullptr, 10);
                continue;
            }
            for (size_t at = 0; at < line.size();) {
                // The cast matters because isdigit is undefined for negative values, which a plain
                // char above 127 can have.
                if (!std::isdigit(static_cast<unsigned char>(line[at]))) {
                    ++at;
                    continue;
                }
                char* end = nullptr;
                named[conference].insert(std::strtol(line.c_str() + at, &end, 10));
                // At least one digit was read, so this moves forward and the loop ends.
                at = static_cast<size_t>(end - line.c_str());
            }
        }
        return named;
    };
    std::map<long, std::set<long>> named = namedIn(log), namedByClean = namedIn(clean);
    for (const std::string& name : messageBaseNames(ref.installation)) {
        const BaseState s = stateOf(run.files, name, true);
        // Without a sound, readable base there is no telling which messages are gone.
        if (!s.present || s.flagged || !s.problems.empty()) continue;
        // The last three characters of the path are the conference number, 3 for MSG003. Base 10
        // is given so that the leading zeros are not taken for an octal number.
        const long number = std::strtol(name.c_str() + name.size() - 3, nullptr, 10);
        for (const auto& [message, text] : ref.messagesBefore.at(name)) {
            // A run names most of what it removes (not the over-limit
            // messages): what the clean run names, this one must.
            if (s.messages.count(message) || named[number].count(message) || !namedByClean[number].count(message))
                continue;
            problems.push_back(msgbase::baseLabel(name) + ": message " + std::to_string(message) +
                               " is gone, but the log does not name it");
        }
    }
    return problems;
}

// Judges the run by its files, exit code, screen and log. If `secondRun` is set, it then runs
// again without a fault on what was left, and if bases were flagged, runs REPAIR and one more run.
// Each stage starts from the files of the one before, so the order is fixed.
std::vector<std::string> checkRun(const Reference& ref, const RunResult& run, bool secondRun) {
    FilesVerdict v = checkFiles(ref, ref.before, run.files, ref.removedByClean, {&ref.clean.files});
    std::vector<std::string> problems = v.problems;
    const std::string screenTail = lastLines(run.screen, 3);
    const std::vector<std::string> log = logOfRun(ref.before, run.files);
    const std::string logTail = lastLines(log, 3);
    // Exit 1 also stands for a finished run: the clean run of the sweep ends with it when it
    // marked duplicates.
    const bool complete = run.exitCode == 0 || run.exitCode == 1;
    const bool asClean = sameFilesButLog(run.files, ref.clean.files);
    // A refused run lock (as if another run held it) ends the run before it
    // does anything, with its one line and nothing in the log.
    const bool keptOut = run.exitCode == app::runLockedExitCode && !run.screen.empty() &&
                         endsWith(run.screen.back(), "; this one stops.");
    if (keptOut) {
        if (!sameFilesButLog(run.files, ref.before)) problems.push_back("kept out by the run lock, but changed files");
    } else if (!asClean) {
        // A run that claims to be complete has to leave the clean run's files. One that ended
        // early may leave others, but then an error has to show among its last three lines that
        // are not blank, or on the error output.
        if (complete) {
            problems.push_back("ended with " + std::to_string(run.exitCode) +
                               " (complete) although its files differ from the clean run's; screen: " + screenTail);
        } else {
            if (!mentionsError(screenTail) && run.errors.empty())
                problems.push_back("exit " + std::to_string(run.exitCode) + " but the screen ends: " + screenTail);
        }
    } else if (complete && run.exitCode != ref.clean.exitCode) {
        // Only a complete exit is held to the clean run's code. A run that left the clean files
        // may still end with an error, for instance when the fault hit a call after the last
        // change.
        problems.push_back("ended with " + std::to_string(run.exitCode) + ", the clean run with " +
                           std::to_string(ref.clean.exitCode));
    }
    // The log is held to account only if it exists, because a run can fail before it has made one.
    if (!complete && !keptOut && !mentionsError(logTail) && run.errors.empty() &&
        fileIn(run.files, home + "\\VELLOX.LOG") != nullptr) {
        problems.push_back("exit " + std::to_string(run.exitCode) + " but the log ends: " + logTail);
    }
    if (!secondRun) return problems;

    // Uses the reference's cache setting and no fault, so whatever goes wrong from here on comes
    // from the state the first run left. The second run may remove what either reference run
    // removed, and VELLOX.CFG may match either of them.
    const RunResult second = runOnce(run.files, Injection::none, 0, false, {}, ref.readCache);
    for (const std::string& p :
         checkFiles(ref, run.files, second.files, ref.removedByTwo, {&ref.clean.files, &ref.second.files}).problems)
        problems.push_back("after the second run: " + p);
    const std::string repairLine = "Error  10010:  A message base flagged for repair was skipped; run vellox REPAIR.";
    // With no base flagged, the second run has to be complete. Otherwise its exit code has to be
    // the low byte of the defect code, as a code of 10010 would give 10010 - 39 * 256 = 26, and
    // its last line that is not blank has to send the user to REPAIR.
    if (v.flagged.empty() ? second.exitCode != 0 && second.exitCode != 1
                          : second.exitCode != (isam::code::fileDefect & 0xFF) ||
                                lastLines(second.screen, 1) != repairLine) {
        problems.push_back("the second run ended with " + std::to_string(second.exitCode) + ": " +
                           lastLines(second.screen, 3));
    }
    for (const std::string& name : v.flagged) {
        const std::string label = msgbase::baseLabel(name);
        // A flagged base must come through the second run byte for byte, since changes on top of
        // half-made ones could cost messages that REPAIR might still save. The dialog file is not
        // compared.
        for (const char* ext : {".DAT", ".IX"}) {
            const std::vector<uint8_t>* was = fileIn(run.files, name + ext);
            const std::vector<uint8_t>* now = fileIn(second.files, name + ext);
            if (!was || !now || *was != *now) problems.push_back("the second run changed flagged " + label + ext);
        }
        // "  Error  10010 opening C:\WC\MSGS\MSG001", then the engine's text.
        bool told = false;
        // Number and label have to stand in the same line. The closing repair line holds the
        // number too, but names no base, so it does not count as a report.
        for (const std::string& line : second.screen)
            if (line.find("10010") != std::string::npos && line.find(label) != std::string::npos) told = true;
        if (!told) problems.push_back("the second run did not report flagged " + label + " with 10010");
    }
    if (v.flagged.empty()) return problems;

    // vellox REPAIR, then a run, finish the work.
    const RunResult repair = runOnce(second.files, Injection::none, 0, false, {"REPAIR"}, ref.readCache);
    // REPAIR has to end with 0, while the ordinary run after it may also end with 1.
    if (repair.exitCode != 0)
        problems.push_back("REPAIR ended with " + std::to_string(repair.exitCode) + ": " + lastLines(repair.screen, 3));
    const RunResult third = runOnce(repair.files, Injection::none, 0, false, {}, ref.readCache);
    if (third.exitCode != 0 && third.exitCode != 1)
        problems.push_back("the run after REPAIR ended with " + std::to_string(third.exitCode) + ": " +
                           lastLines(third.screen, 3));
    // Every message base has to be unflagged and sound by now. The messages are compared only for
    // bases that had been flagged, because checkFiles passed over the contents of those.
    for (const std::string& name : messageBaseNames(ref.installation)) {
        const BaseState s = stateOf(third.files, name, true);
        const std::string label = msgbase::baseLabel(name);
        if (s.flagged) problems.push_back("after REPAIR and a run: " + label + " is flagged");
        for (const std::string& p : s.problems) problems.push_back("after REPAIR and a run: " + label + ": " + p);
        if (!v.flagged.count(name)) continue;
        const std::set<uint16_t>& removable = ref.removedByTwo.at(name);
        for (const auto& [number, text] : ref.messagesBefore.at(name)) {
            // A removable message may be there or gone, and its text is not compared. All others
            // have to be back with their first text, which shows that REPAIR lost nothing.
            if (removable.count(number)) continue;
            const auto it = s.messages.find(number);
            if (it == s.messages.end()) problems.push_back("after REPAIR and a run: " + label + " lost message " +
                                                           std::to_string(number));
            else if (it->second != text) problems.push_back("after REPAIR and a run: " + label + " message " +
                                                            std::to_string(number) + " changed its text");
        }
    }
    return problems;
}

}  // namespace vellox::testing::sweep
