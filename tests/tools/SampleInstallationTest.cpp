// End-to-end tests of vellox-sample: the installation it writes in a
// temporary drive, checked with the real isamtool and msgtool binaries and
// with the engine reading the files back: every Fileblock sound, counters
// and indexes in agreement with the messages, the planted content as the
// manifest describes it, and the same bytes for the same seed and date.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bbs/Calendar.h"
#include "bbs/Installation.h"
#include "bbs/Text.h"
#include "isam/Fileblocks.h"
#include "isam/KeyEncodings.h"
#include "isam/Keys.h"
#include "isam/Records.h"
#include "isam/Status.h"
#include "isam/VarRecords.h"
#include "platform/Coding.h"
#include "platform/DriveMap.h"
#include "platform/PosixFileSystem.h"
#include "platform/SystemClock.h"
#include "msgbase/MessageBase.h"
#include "setup/ConfigFile.h"
#include "tests/tools/BaseChecks.h"
#include "tests/tools/ToolProcess.h"

namespace vellox {
namespace {

namespace fs = std::filesystem;

// The programs under test are looked up while the test binary starts, before gtest runs its first
// test.
const std::string velloxSample = e2e::toolPath("vellox-sample");
const std::string isamtool = e2e::toolPath("isamtool");
const std::string msgtool = e2e::toolPath("msgtool");

// Both constants stand for the same day and must change together: the text goes to the sample tool
// as --today, the number is what message ages are counted from. The planted content test compares
// the manifest's date and day number with the two.
constexpr const char* today = "3/15/2024";
const bbs::DayNumber todayNumber = bbs::dayNumber(2024, 3, 15);

using e2e::readFile;

// Keeps empty parts, so n separators give n + 1 parts and the result has at least one element,
// which lets callers read index 0 unchecked. "a\nb\n" split at "\n" gives "a", "b" and "". The
// separator must not be empty, or the search would match at start again and again without
// advancing.
std::vector<std::string> split(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        // On the last part at is npos; npos - start is still far beyond the text, and substr clips
        // it to the rest.
        parts.push_back(text.substr(start, at - start));
        if (at == std::string::npos) return parts;
        start = at + separator.size();
    }
}

using Result = e2e::ToolResult;

// Runs a program in cwd with C: mapped to `drive`.
Result run(const std::string& program, const std::vector<std::string>& args, const fs::path& drive,
           const fs::path& cwd) {
    return e2e::runTool(program, args, cwd, e2e::driveEnvironment(drive));
}

// The caller tests the result for an empty path before using it, and removes the directory when
// done.
fs::path makeDrive() { return e2e::makeTempDirectory("vellox-sample"); }

// One line of msgtool list.
struct Listed {
    // The checksum stays text because the tests compare it just for equality, while flags and
    // dates are converted for bit tests and day arithmetic.
    uint16_t number = 0;
    int32_t record = 0;
    uint16_t flags = 0;
    bbs::DayNumber date = 0;
    std::string time, from, to, subject;
    uint16_t textLength = 0;
    std::string checksum;
};

// Takes month/day/year, so "3/15/2024" becomes dayNumber(2024, 3, 15). Text without exactly two
// slashes gives 0; a part that is no number makes stoi throw.
bbs::DayNumber parseDate(const std::string& text) {
    const std::vector<std::string> p = split(text, "/");
    if (p.size() != 3) return 0;
    return bbs::dayNumber(static_cast<uint16_t>(std::stoi(p[2])), static_cast<uint16_t>(std::stoi(p[0])),
                          static_cast<uint16_t>(std::stoi(p[1])));
}

// A "message" line of the manifest. other is the earlier message this one is paired with, or 0 for
// none. What note holds depends on kind: an age such as "74 days" for old messages, a block list
// entry for blocked ones, a file name and its state for attachments, the expected class for
// origins.
struct Fact {
    int conference;
    uint16_t number;
    std::string kind;
    uint16_t other;
    std::string note;
};

// The members stand in the order of the manifest's fields, because parseManifest fills them by
// position. database is "-" for a conference without one. messages includes the marked ones,
// active leaves them out.
struct ConferenceLine {
    int number;
    std::string database;
    uint32_t messages, low, high, active, marked, maxMessages;
    std::string name;
};

// installation and authors keep their raw fields with the tag at index 0. Of an author line the
// tests use 1 (conference), 2 (name), 3 (number of messages) and 6 (number of the author's 2000th
// message).
struct Manifest {
    std::vector<std::string> installation;
    std::vector<ConferenceLine> conferences;
    std::vector<std::vector<std::string>> authors;
    std::vector<Fact> facts;
};

// Lines are told apart by their first field and, except for "installation", accepted just with the
// exact field count, so the fixed indexes below stay in range.
Manifest parseManifest(const std::string& text) {
    Manifest m;
    for (const std::string& line : split(text, "\r\n")) {
        // Also drops the empty part that split returns after the final line end.
        if (line.empty() || line[0] == '#') continue;
        const std::vector<std::string> f = split(line, "\t");
        if (f[0] == "installation") {
            // The field count is not tested here; the planted content test asserts seven before it
            // indexes them. A second such line would replace the first.
            m.installation = f;
        } else if (f[0] == "conference" && f.size() == 10) {
            // The casts are required: stoul returns unsigned long, and list initialisation does
            // not allow narrowing it to uint32_t. Ten fields are the tag and the nine members.
            m.conferences.push_back({std::stoi(f[1]), f[2], static_cast<uint32_t>(std::stoul(f[3])),
                                     static_cast<uint32_t>(std::stoul(f[4])), static_cast<uint32_t>(std::stoul(f[5])),
                                     static_cast<uint32_t>(std::stoul(f[6])), static_cast<uint32_t>(std::stoul(f[7])),
                                     static_cast<uint32_t>(std::stoul(f[8])), f[9]});
        } else if (f[0] == "author" && f.size() == 7) {
            m.authors.push_back(f);
        } else if (f[0] == "message" && f.size() == 6) {
            m.facts.push_back({std::stoi(f[1]), static_cast<uint16_t>(std::stoul(f[2])), f[3],
                               static_cast<uint16_t>(std::stoul(f[4])), f[5]});
        } else {
            // Non-fatal, so the remaining lines are still parsed and one run reports every
            // malformed line.
            ADD_FAILURE() << "malformed manifest line: " << line;
        }
    }
    return m;
}

// An installation written once for the whole suite (the tests only read it).
class SampleInstallation : public ::testing::Test {
protected:
    // Static because gtest builds a new fixture object for each test, while the drive and its
    // manifest have to outlive them all.
    static fs::path drive;
    static Manifest manifest;
    static std::string sampleOutput;

    static void SetUpTestSuite() {
        drive = makeDrive();
        ASSERT_FALSE(drive.empty());
        // C: maps to the temporary directory, so C:\MANIFEST.TXT is read back below as drive /
        // "MANIFEST.TXT". It lies beside C:\WC and not in it, which keeps it out of the
        // installation's own files.
        const Result r = run(velloxSample, {"--today", today, "--manifest", "C:\\MANIFEST.TXT", "C:\\WC"}, drive, drive);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        sampleOutput = r.out;
        manifest = parseManifest(readFile(drive / "MANIFEST.TXT"));
    }
    static void TearDownTestSuite() {
        // The error_code overload does not throw, so a directory that can't be removed does not
        // fail the suite.
        std::error_code ignored;
        fs::remove_all(drive, ignored);
    }

    static Result tool(const std::string& program, const std::vector<std::string>& args) {
        return run(program, args, drive, drive);
    }

    // Runs msgtool list and returns its lines by message number, in ascending order. A failed exit
    // code is reported but whatever was printed is still parsed. If a number were listed twice,
    // the later line would replace the earlier, and the caller's comparison of the map's size with
    // the manifest would show it.
    static std::map<uint16_t, Listed> list(const std::string& base, const std::vector<std::string>& options = {}) {
        std::vector<std::string> args = {"list"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(base);
        const Result r = tool(msgtool, args);
        EXPECT_EQ(r.exitCode, 0) << base << ": " << r.err;
        std::map<uint16_t, Listed> out;
        for (const std::string& line : split(r.out, "\n")) {
            if (line.empty()) continue;
            const std::vector<std::string> f = split(line, "\t");
            // A line with another field count is reported and left out, as the indexes up to 9
            // below would not hold for it.
            if (f.size() != 10) {
                ADD_FAILURE() << "list line with " << f.size() << " fields: " << line;
                continue;
            }
            Listed l;
            l.number = static_cast<uint16_t>(std::stoul(f[0]));
            l.record = std::stoi(f[1]);
            // The tool prints the flags in hexadecimal without need of a prefix: "0280" is read as
            // 0x0280.
            l.flags = static_cast<uint16_t>(std::stoul(f[2], nullptr, 16));
            l.date = parseDate(f[3]);
            l.time = f[4];
            l.from = f[5];
            l.to = f[6];
            l.subject = f[7];
            l.textLength = static_cast<uint16_t>(std::stoul(f[8]));
            l.checksum = f[9];
            out[l.number] = l;
        }
        return out;
    }

    // The pointer leads into manifest.conferences and stays valid as long as that vector is not
    // changed, which holds once SetUpTestSuite has run. An unknown number gives nullptr.
    static const ConferenceLine* conference(int number) {
        for (const ConferenceLine& c : manifest.conferences)
            if (c.number == number) return &c;
        return nullptr;
    }
};

fs::path SampleInstallation::drive;
Manifest SampleInstallation::manifest;
std::string SampleInstallation::sampleOutput;

using e2e::OpenBase;

// isamtool check of every Fileblock in a directory of the installation.
void checkAllFileblocks(const fs::path& drive, const std::string& dosDir, const fs::path& hostDir,
                        std::vector<std::string>& names) {
    // Adds to names in whatever order the directory iterator yields, so the caller sorts before
    // comparing. The extension is cut off because isamtool gets the Fileblock's name without it.
    for (const auto& entry : fs::directory_iterator(hostDir)) {
        if (entry.path().extension() != ".DAT") continue;
        const std::string name = dosDir + entry.path().stem().string();
        names.push_back(entry.path().filename().string());
        const Result r = run(isamtool, {"check", name}, drive, drive);
        EXPECT_EQ(r.exitCode, 0) << name << ":\n" << r.out;
        // A sound Fileblock makes the checker print nothing, so a mere remark fails the test too,
        // even with exit code 0.
        EXPECT_EQ(r.out, "") << name;
    }
}

TEST_F(SampleInstallation, EveryFileblockPassesTheChecker) {
    std::vector<std::string> names;
    checkAllFileblocks(drive, "C:\\WC\\MSGS\\", drive / "WC" / "MSGS", names);
    checkAllFileblocks(drive, "C:\\WC\\USERS\\", drive / "WC" / "USERS", names);
    std::sort(names.begin(), names.end());
    // No database for the unused slot (2) and for conference 3.
    EXPECT_EQ(names, (std::vector<std::string>{"ALLUSERS.DAT", "MSG000.DAT", "MSG001.DAT", "MSG004.DAT", "MSG005.DAT",
                                               "MSG006.DAT", "MSG007.DAT", "TCNETUSR.DAT"}));
    for (const ConferenceLine& c : manifest.conferences) {
        const bool has = c.database != "-";
        // The manifest has to show "-" for exactly the two conferences that have no file in the
        // list above. Building the name with "MSG00" and the number works for the single-digit
        // numbers of this layout.
        EXPECT_EQ(has, c.number != 2 && c.number != 3) << c.number;
        if (has) {
            EXPECT_EQ(c.database, "C:\\WC\\MSGS\\MSG00" + std::to_string(c.number));
        }
    }
}

// The counter record agrees with the indexes, and every message's six
// index entries are exactly those buildKeys gives for its stored fields.
void checkBaseAgainstKeys(const fs::path& drive, const std::string& name, bool subjectThreads,
                          const ConferenceLine* line) {
    // The ASSERTs below leave just this function, so a caller goes on with its next base; the
    // trace puts the base's name on each failure. subjectThreads selects the form of key 4, and a
    // null line skips the comparison with the manifest.
    SCOPED_TRACE(name);
    OpenBase base(drive, name);
    ASSERT_TRUE(base.ok());
    isam::Engine& e = base.e();
    EXPECT_EQ(base.fb()->subfiles[0].slotLength, 512);
    ASSERT_EQ(base.fb()->keyCount, 6);
    // Key 4 has 21 bytes when threads follow the subject and 4 bytes in the reply form. The same
    // flag must go to buildKeys below, or the computed keys would not fit the index.
    const int key4Length = subjectThreads ? 21 : 4;
    const int lengths[] = {2, 21, 21, key4Length, 21, 2};
    const bool duplicates[] = {false, true, true, true, true, false};
    // Subfile 0 holds the data records and the keys are subfiles 1 to 6, hence k - 1 in the two
    // tables.
    for (int k = 1; k <= 6; ++k) {
        EXPECT_EQ(base.fb()->subfiles[k].keyLength, lengths[k - 1]) << k;
        EXPECT_EQ(base.fb()->subfiles[k].duplicatesAllowed, duplicates[k - 1]) << k;
    }

    // Record 1 is the counter record. The buffer has the 512 bytes of one slot, the length checked
    // above.
    std::vector<uint8_t> counter(512);
    isam::getRec(e, base.fb(), 1, counter);
    ASSERT_TRUE(e.isamOk);
    const auto header = msgbase::ConferenceHeader::decode(counter);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->engineLink, 0u);

    uint32_t messages = 0, waiting = 0, marked = 0;
    uint16_t low = 0, last = 0;
    // Walks the messages in key 1 order. An ASSERT in the lambda returns from the lambda alone, so
    // a header that can't be decoded is reported, its message goes uncounted, and the walk
    // continues.
    base.forEachMessage([&](int32_t rec, const std::string& entry, const std::vector<uint8_t>& bytes) {
        const auto h = msgbase::MessageHeader::decode(bytes);
        ASSERT_TRUE(h) << rec;
        EXPECT_EQ(h->engineLink, 0u) << rec;
        // Header and text come as one block: the record must end exactly where textLength says the
        // text ends.
        EXPECT_EQ(bytes.size(), msgbase::MessageHeader::size + h->textLength) << h->number;
        EXPECT_EQ(entry, isam::wordKey(h->number));
        // Numbers must rise strictly. As last starts at 0, this also rejects a duplicate number
        // and a message number of 0.
        EXPECT_GT(h->number, last);
        last = h->number;
        // The first message in key order has the lowest number; for an empty base low stays 0.
        if (messages++ == 0) low = h->number;
        const msgbase::MessageKeys keys = msgbase::buildKeys(*h, subjectThreads);
        waiting += keys.hasKey5;
        marked += keys.hasKey6;
        for (int k = 2; k <= 6; ++k) {
            // Messages have entries under keys 5 and 6 just when they are waiting or marked, so a
            // missing one is no error here; the counts after the walk cover those indexes.
            if ((k == 5 && !keys.hasKey5) || (k == 6 && !keys.hasKey6)) continue;
            // Keys 2 to 5 allow duplicates, so the key text alone could lead to another message's
            // entry. The record number goes in with the key and is compared afterwards, which ties
            // the entry to this message.
            int32_t found = rec;
            std::string key = keys.key(k);
            isam::findKeyRef(e, base.fb(), k, found, key, 0);
            EXPECT_TRUE(e.isamOk && found == rec) << "message " << h->number << " key " << k;
        }
    });
    // Tells the regular end of the walk from one cut short by some other error, after which the
    // counts below would mean nothing.
    EXPECT_EQ(e.isamError, isam::code::noLargerKey);
    // With each message's own entries found, equal counts leave no others.
    for (int k : {2, 3, 4}) EXPECT_EQ(isam::usedKeys(e, base.fb(), k), static_cast<int32_t>(messages)) << k;
    EXPECT_EQ(isam::usedKeys(e, base.fb(), 1), static_cast<int32_t>(messages));
    EXPECT_EQ(isam::usedKeys(e, base.fb(), 5), static_cast<int32_t>(waiting));
    EXPECT_EQ(isam::usedKeys(e, base.fb(), 6), static_cast<int32_t>(marked));

    EXPECT_EQ(header->lowMessageNumber, low);
    // Not an equality, because the numbers above the last message may have been deleted.
    EXPECT_GE(header->highMessageNumber, last);
    // Marked messages are still stored and indexed but do not count as active: ten messages with
    // two marked must give 8.
    EXPECT_EQ(header->activeMessages, messages - marked);
    if (line) {
        EXPECT_EQ(line->messages, messages);
        EXPECT_EQ(line->marked, marked);
        EXPECT_EQ(line->low, header->lowMessageNumber);
        EXPECT_EQ(line->high, header->highMessageNumber);
        EXPECT_EQ(line->active, header->activeMessages);
    }
}

TEST_F(SampleInstallation, CountersAndIndexesAgreeWithTheMessages) {
    for (const ConferenceLine& c : manifest.conferences) {
        if (c.database != "-") checkBaseAgainstKeys(drive, c.database, true, &c);
    }
    // Gaps and free records where the BBS deleted messages: the highest
    // numbers of Local Chatter went, so high lies above the last message.
    const ConferenceLine* chatter = conference(1);
    ASSERT_NE(chatter, nullptr);
    // Without gaps the count equals high - low + 1, as numbers 5 to 9 are five messages. A smaller
    // count shows that numbers are missing in between or at the top.
    EXPECT_LT(chatter->messages, chatter->high - chatter->low + 1);
    OpenBase base(drive, chatter->database);
    ASSERT_TRUE(base.ok());
    EXPECT_GT(base.fb()->subfiles[0].freeCount, 0);
}

TEST_F(SampleInstallation, ConferencesAndConfiguration) {
    const std::string confDesc = readFile(drive / "WC" / "CONFDESC.DAT");
    ASSERT_EQ(confDesc.size(), 8 * msgbase::ConferenceDescription::size);
    const std::string config = readFile(drive / "WC" / "VELLOX.CFG");
    // One header record and one for each of the eight conferences.
    ASSERT_EQ(config.size(), 9 * setup::configRecordSize);
    setup::ConfigRecord record{};
    std::copy_n(config.begin(), 16, record.begin());
    const setup::ConfigHeader h = setup::ConfigHeader::decode(record);
    EXPECT_EQ(h.formatVersion, 4);
    for (uint8_t level : {h.blockedLogLevel, h.markedLogLevel, h.oldLogLevel, h.duplicateLogLevel})
        EXPECT_EQ(level, setup::logLevel::complete);
    for (uint8_t mode : {h.oldDeleteMode, h.duplicateDeleteMode, h.markedDeleteMode, h.blockedDeleteMode})
        EXPECT_NE(mode, setup::deleteMode::off);
    EXPECT_EQ(h.ignoreDate, 0);
    EXPECT_EQ(h.ignoreSubject, 0);

    bool overLimit = false, unused = false, withoutDatabase = false;
    for (size_t k = 0; k < 8; ++k) {
        const auto d = msgbase::ConferenceDescription::decode(
            {reinterpret_cast<const uint8_t*>(confDesc.data()) + k * msgbase::ConferenceDescription::size,
             msgbase::ConferenceDescription::size});
        ASSERT_TRUE(d);
        // Record 0 is the header, so conference k starts at byte 16 * (k + 1): conference 0 at 16,
        // conference 7 at 128.
        std::copy_n(config.begin() + static_cast<std::ptrdiff_t>(16 * (k + 1)), 16, record.begin());
        const setup::ConferenceSettings s = setup::ConferenceSettings::decode(record);
        EXPECT_EQ(s.conferenceNumber, d->number);
        // An empty name marks an unused slot, for which the four clean-up switches must be off.
        // The 60 days are expected in such a slot as well.
        const uint8_t on = d->name.empty() ? 0 : 1;
        EXPECT_EQ(s.purgeMarked, on);
        EXPECT_EQ(s.deleteBlocked, on);
        EXPECT_EQ(s.deleteDuplicates, on);
        EXPECT_EQ(s.deleteOld, on);
        EXPECT_EQ(s.daysToKeep, 60);
        EXPECT_EQ(s.lastNumberChecked, 0);
        EXPECT_EQ(s.oldCheckYear + s.oldCheckMonth + s.oldCheckDay, 0);
        const ConferenceLine* c = conference(d->number);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->name, d->name);
        EXPECT_EQ(c->maxMessages, d->maxMessages);
        // A limit of 0 is left out, since otherwise any conference with an active message would
        // count as over it. Marked messages do not count towards the limit.
        overLimit = overLimit || (d->maxMessages > 0 && c->active > d->maxMessages);
        unused = unused || d->name.empty();
        withoutDatabase = withoutDatabase || (!d->name.empty() && c->database == "-");
    }
    // The three flags gather over the loop: at least one conference each must be over its limit,
    // unused, and named but without a database.
    EXPECT_TRUE(overLimit);
    EXPECT_TRUE(unused);
    EXPECT_TRUE(withoutDatabase);

    const std::string makewild = readFile(drive / "WC" / "MAKEWILD.DAT");
    ASSERT_EQ(makewild.size(), bbs::makewildRecordSize);
    std::array<uint8_t, bbs::makewildRecordSize> mw{};
    // The size asserted above keeps this copy within the fixed array.
    std::copy(makewild.begin(), makewild.end(), mw.begin());
    const bbs::MakewildRecord m = bbs::MakewildRecord::decode(mw);
    EXPECT_EQ(m.version, "3.50");
    EXPECT_EQ(m.netType, 0);
    EXPECT_EQ(m.nodeInfoDir, "C:\\WC\\");
    EXPECT_EQ(readFile(drive / "WC" / "AUTONODE.DAT"), std::string(250, '\1'));

    // The block list: a lower-case name and a blank line among them.
    const std::vector<std::string> lines = split(readFile(drive / "WC" / "VELLOX.LST"), "\r\n");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "bad actor"), lines.end());
    // The line end that closes the file leaves an empty last part, which is no blank line. find
    // returns the first empty part, so a blank line further up is found before it: "A", "", "B",
    // "" gives index 1, not 3.
    EXPECT_NE(std::find(lines.begin(), lines.end(), ""), lines.end() - 1);
}

TEST_F(SampleInstallation, PlantedContentIsAsTheManifestSays) {
    ASSERT_EQ(manifest.installation.size(), 7u);
    EXPECT_EQ(manifest.installation[1], "C:\\WC");
    EXPECT_EQ(manifest.installation[5], today);
    EXPECT_EQ(manifest.installation[6], std::to_string(todayNumber));
    const std::vector<std::string> blockList = split(readFile(drive / "WC" / "VELLOX.LST"), "\r\n");

    // Three listings per conference, taken once before the loop: with the normal checksum, with
    // the date ignored and with the subject ignored. The facts are then looked up by conference
    // and message number without running the tool again for each.
    std::map<int, std::map<uint16_t, Listed>> plain, noDate, noSubject;
    for (const ConferenceLine& c : manifest.conferences) {
        if (c.database == "-") continue;
        plain[c.number] = list(c.database);
        noDate[c.number] = list(c.database, {"--ignore-date"});
        noSubject[c.number] = list(c.database, {"--ignore-subject"});
        EXPECT_EQ(plain[c.number].size(), c.messages) << c.number;
    }
    auto compare = [&](int conf, uint16_t a, uint16_t b) {
        // The conference is dereferenced unchecked. That holds because the loop first asserts that
        // both messages are in plain, which is filled just for conferences of the manifest.
        const Result r = tool(msgtool, {"compare", conference(conf)->database, std::to_string(a), std::to_string(b)});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return split(r.out, "\n");
    };
    const std::string dup = "text: duplicate", notDup = "text: not duplicate";
    const std::string sameMoment = "date and time: equal", sameSubject = "subject: equal";
    std::map<std::string, int> kinds;
    for (const Fact& f : manifest.facts) {
        SCOPED_TRACE("conference " + std::to_string(f.conference) + " message " + std::to_string(f.number) + " " +
                     f.kind + " " + f.note);
        ++kinds[f.kind];
        // For an unknown conference operator[] creates an empty map, and the count check after it
        // then fails.
        auto& messages = plain[f.conference];
        ASSERT_EQ(messages.count(f.number), 1u);
        const Listed& m = messages[f.number];
        const Listed* o = nullptr;
        std::vector<std::string> c;
        if (f.other != 0) {
            ASSERT_EQ(messages.count(f.other), 1u);
            // A pair is recorded at its later message, and other names the earlier one.
            ASSERT_LT(f.other, f.number);
            o = &messages[f.other];
            c = compare(f.conference, f.other, f.number);
            ASSERT_EQ(c.size(), 6u);  // five lines and the empty rest
            EXPECT_EQ(c[0], "message " + std::to_string(f.other) + ": checksum " + o->checksum);
            EXPECT_EQ(c[1], "message " + std::to_string(f.number) + ": checksum " + m.checksum);
            EXPECT_EQ(m.from, o->from);
        }
        // The limit itself is old: counted from 3/15/2024, a message of 1/15/2024 is exactly 60
        // days old and counts, one of 1/16/2024 does not.
        const bool old = m.date <= todayNumber - 60;
        if (f.kind == "duplicate" || f.kind == "batch-split" || f.kind == "no-delete" || f.kind == "mail-room-copy") {
            ASSERT_NE(o, nullptr);
            EXPECT_EQ(m.to, o->to);
            EXPECT_EQ(m.checksum, o->checksum);
            EXPECT_EQ(c[2], sameMoment);
            EXPECT_EQ(c[3], sameSubject);
            EXPECT_EQ(c[4], dup);
            // A planted duplicate must not be old as well, so that age can't be the reason for its
            // deletion.
            EXPECT_FALSE(old);
            if (f.kind == "no-delete") {
                EXPECT_TRUE(m.flags & 0x0080);
            }
            if (f.kind == "mail-room-copy") {
                EXPECT_EQ(m.from, "WILDCAT! MAIL ROOM");
            }
            if (f.kind == "duplicate") {
                // A plain duplicate has neither 0x0080, the bit of the no-delete kinds, nor
                // 0x0200, the bit of marked messages.
                EXPECT_EQ(m.flags & 0x0280, 0);
            }
            if (f.kind == "batch-split") {
                ASSERT_EQ(manifest.authors.size(), 1u);
                const auto& a = manifest.authors[0];
                EXPECT_EQ(m.from, a[2]);
                // Field 6 is the number of the author's 2000th message. The pair must lie on both
                // sides of it: the earlier at or before that number, the later after it.
                const unsigned long batchEnd = std::stoul(a[6]);
                EXPECT_LE(f.other, batchEnd);
                EXPECT_GT(f.number, batchEnd);
            }
        } else if (f.kind == "duplicate-ignore-date") {
            ASSERT_NE(o, nullptr);
            EXPECT_EQ(c[2], "date and time: different");
            EXPECT_EQ(c[3], sameSubject);
            EXPECT_EQ(c[4], dup);
            // The normal comparison sees different dates, but with the date left out the checksums
            // must meet.
            EXPECT_EQ(noDate[f.conference][f.number].checksum, noDate[f.conference][f.other].checksum);
        } else if (f.kind == "duplicate-ignore-subject") {
            ASSERT_NE(o, nullptr);
            EXPECT_EQ(c[2], sameMoment);
            EXPECT_EQ(c[3], "subject: different");
            EXPECT_EQ(c[4], dup);
            // The subject is part of the normal checksum, so these two differ here and agree just
            // in the listing that ignores it.
            EXPECT_NE(m.checksum, o->checksum);
            EXPECT_EQ(noSubject[f.conference][f.number].checksum, noSubject[f.conference][f.other].checksum);
        } else if (f.kind == "other-addressee") {
            ASSERT_NE(o, nullptr);
            EXPECT_NE(m.to, o->to);
            // Equal checksums: only the addressee keeps the scan from
            // comparing them.
            EXPECT_EQ(m.checksum, o->checksum);
            EXPECT_EQ(c[2], sameMoment);
            EXPECT_EQ(c[4], dup);
        } else if (f.kind == "near-miss") {
            ASSERT_NE(o, nullptr);
            EXPECT_EQ(m.to, o->to);
            EXPECT_EQ(c[2], sameMoment);
            EXPECT_EQ(c[3], sameSubject);
            // Sender, addressee, moment and subject all agree, so the text alone decides that this
            // pair is no duplicate.
            EXPECT_EQ(c[4], notDup);
        } else if (f.kind == "old" || f.kind == "old-no-delete") {
            EXPECT_TRUE(old);
            EXPECT_EQ((m.flags & 0x0080) != 0, f.kind == "old-no-delete");
            // The note gives the exact age: a message of 1/1/2024 must read "74 days" on
            // 3/15/2024.
            EXPECT_EQ(f.note, std::to_string(todayNumber - m.date) + " days");
        } else if (f.kind == "marked") {
            EXPECT_TRUE(m.flags & 0x0200);
        } else if (f.kind == "waiting") {
            // Of these two bits 0x0002 must be set and 0x0004 clear; flags of 0x0006 would fail.
            EXPECT_EQ(m.flags & 0x0006, 0x0002);
        } else if (f.kind == "mail-room") {
            EXPECT_EQ(m.from, "WILDCAT! MAIL ROOM");
        } else if (f.kind == "blocked") {
            EXPECT_NE(std::find(blockList.begin(), blockList.end(), f.note), blockList.end());
            // Compares without regard to case and over at most 25 characters of the entry. The
            // sender has to begin with it, so "bad actor" matches BAD ACTOR and also a longer name
            // that starts that way.
            std::string name = bbs::upperCase(f.note).substr(0, 25);
            EXPECT_EQ(bbs::upperCase(m.from).substr(0, name.size()), name);
        } else if (f.kind == "attachment") {
            const std::vector<std::string> note = split(f.note, " ");
            ASSERT_EQ(note.size(), 2u);
            // Works in both directions: a file noted as present must exist, and one with any other
            // state must be absent.
            EXPECT_EQ(fs::exists(drive / "WC" / "FILES" / note[0]), note[1] == "present");
        } else if (f.kind == "long-name") {
            EXPECT_GT(m.from.size(), 25u);
        } else if (f.kind == "long-text") {
            EXPECT_GE(m.textLength, 12002);
        } else if (f.kind == "origin") {
            // Checked against the user bases below.
        } else {
            // A new kind in the manifest fails here until it gets a branch of its own; it then
            // belongs in the list below too.
            ADD_FAILURE() << "unknown kind";
        }
    }
    // Without this list a manifest that lacked a kind would pass, as its branch would simply not
    // run. The origin kind is counted by class in the next test.
    for (const char* kind : {"duplicate", "duplicate-ignore-date", "duplicate-ignore-subject", "other-addressee",
                             "near-miss", "batch-split", "no-delete", "mail-room", "mail-room-copy", "old",
                             "old-no-delete", "marked", "blocked", "waiting", "attachment", "long-name", "long-text"})
        EXPECT_GT(kinds[kind], 0) << kind;

    // Every old message is in the manifest, and nothing else is that old.
    for (const auto& [conf, messages] : plain) {
        for (const auto& [number, m] : messages) {
            if (m.date > todayNumber - 60) continue;
            // conf and number are captured through initialisers because C++17 lambdas can't
            // capture structured bindings by name.
            const bool listed = std::any_of(manifest.facts.begin(), manifest.facts.end(),
                                            [&, conf = conf, number = number](const Fact& f) {
                // A prefix test, true for both "old" and "old-no-delete".
                return f.conference == conf && f.number == number && f.kind.rfind("old", 0) == 0;
            });
            EXPECT_TRUE(listed) << conf << " " << number;
        }
    }
    // The author of more than 2000 new messages.
    ASSERT_EQ(manifest.authors.size(), 1u);
    const auto& a = manifest.authors[0];
    const int conf = std::stoi(a[1]);
    uint32_t count = 0;
    uint16_t nth2000 = 0;
    for (const auto& [number, m] : plain[conf]) {
        // The count rises just for this author's messages, since && skips the increment for
        // others. The map runs in ascending numbers, so nth2000 is the 2000th in message order.
        if (m.from == a[2] && ++count == 2000) nth2000 = number;
    }
    EXPECT_EQ(std::to_string(count), a[3]);
    EXPECT_GT(count, 2000u);
    EXPECT_EQ(std::to_string(nth2000), a[6]);
}

// The origin classes a Complete log would show, through the user bases as
// the origin report looks them up.
TEST_F(SampleInstallation, OriginsAgreeWithTheUserBases) {
    OpenBase local(drive, "C:\\WC\\USERS\\ALLUSERS");
    OpenBase network(drive, "C:\\WC\\USERS\\TCNETUSR");
    ASSERT_TRUE(local.ok());
    ASSERT_TRUE(network.ok());
    EXPECT_EQ(local.fb()->subfiles[1].keyLength, 19);
    // A network key is the 19 bytes of the packed name followed by 4 bytes for the user's id; a
    // local key is the name alone.
    EXPECT_EQ(network.fb()->subfiles[1].keyLength, 23);
    // The ids of the network users' entries, those whose names begin "*".
    std::set<int32_t> netIds;
    {
        isam::Engine& e = network.e();
        int32_t rec = 0;
        // Entries that begin with "*" lie together in the index: the walk starts at the packed "*"
        // and stops at the first name that begins otherwise.
        std::string key = isam::packName("*", 19);
        for (isam::searchKey(e, network.fb(), 1, rec, key); e.isamOk; isam::nextKey(e, network.fb(), 1, rec, key)) {
            if (isam::unpackName(key.substr(0, 19))[0] != '*') break;
            netIds.insert(isam::keyToLong(key.substr(19)));
        }
    }
    EXPECT_EQ(netIds, (std::set<int32_t>{1001, 1002, 1003}));

    std::map<std::string, int> classes;
    for (const ConferenceLine& c : manifest.conferences) {
        if (c.database == "-") continue;
        std::set<uint16_t> wanted;
        for (const Fact& f : manifest.facts)
            if (f.conference == c.number && f.kind == "origin") wanted.insert(f.number);
        // Conferences without origin facts are not opened at all. For the others one pass collects
        // the wanted headers, and the facts are then checked against that map.
        if (wanted.empty()) continue;
        OpenBase base(drive, c.database);
        ASSERT_TRUE(base.ok());
        std::map<uint16_t, msgbase::MessageHeader> headers;
        base.forEachMessage([&](int32_t, const std::string&, const std::vector<uint8_t>& bytes) {
            const auto h = msgbase::MessageHeader::decode(bytes);
            ASSERT_TRUE(h);
            if (wanted.count(h->number)) headers[h->number] = *h;
        });
        for (const Fact& f : manifest.facts) {
            if (f.conference != c.number || f.kind != "origin") continue;
            SCOPED_TRACE(std::to_string(f.conference) + " " + std::to_string(f.number) + " " + f.note);
            ASSERT_EQ(headers.count(f.number), 1u);
            const msgbase::MessageHeader& h = headers[f.number];
            ++classes[f.note];
            int32_t rec = 0;
            // The index holds names with the last name first, so the sender is turned round and
            // packed the same way. isamOk has to be read before the next call on this engine.
            isam::findKey(local.e(), local.fb(), 1, rec, isam::packName(bbs::lastNameFirst(h.from), 19));
            const bool localUser = local.e().isamOk;
            // From here to the end of the loop body this flag hides the user base of the same
            // name; the ids needed from that base were collected beforehand.
            const bool network = h.flags & msgbase::messageFlags::networkUser;
            if (f.note == "uti") {
                EXPECT_TRUE(h.isEnhancedUti());
            } else if (f.note == "network-user" || f.note == "tnet") {
                EXPECT_FALSE(h.isEnhancedUti());
                EXPECT_TRUE(network);
                // Both classes carry the network flag; what separates them is whether the sender's
                // id is among the three found in the network user base.
                EXPECT_EQ(netIds.count(h.networkUserId()), f.note == "network-user" ? 1u : 0u);
            } else if (f.note == "fts") {
                EXPECT_FALSE(network);
                EXPECT_TRUE(h.flags & msgbase::messageFlags::ftsMessage);
            } else {
                EXPECT_FALSE(h.isEnhancedUti());
                EXPECT_FALSE(network);
                EXPECT_FALSE(h.flags & msgbase::messageFlags::ftsMessage);
                // The remaining classes have none of the network marks, and of these just "local"
                // may be found in the local user base. A deleted author, the mail room and the
                // log's sender must all be missing there.
                EXPECT_EQ(localUser, f.note == "local");
                if (f.note == "mail-room") {
                    EXPECT_EQ(h.from, "WILDCAT! MAIL ROOM");
                }
                if (f.note == "quorin") {
                    EXPECT_EQ(h.from, "LOG TO MESSAGE");
                }
            }
        }
    }
    for (const char* c : {"local", "deleted-author", "mail-room", "quorin", "network-user", "tnet", "uti", "fts"})
        EXPECT_GT(classes[c], 0) << c;
}

TEST_F(SampleInstallation, SameSeedAndDateGiveTheSameBytes) {
    const fs::path again = makeDrive();
    ASSERT_FALSE(again.empty());
    // The second drive is another host directory but gets the same DOS paths, so paths in the
    // files and in the output can't cause a difference.
    const Result r = run(velloxSample, {"--today", today, "--manifest", "C:\\MANIFEST.TXT", "C:\\WC"}, again, again);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, sampleOutput);
    size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(drive)) {
        if (!entry.is_regular_file()) continue;
        const fs::path rel = fs::relative(entry.path(), drive);
        EXPECT_EQ(readFile(again / rel), readFile(entry.path())) << rel;
        ++files;
    }
    // Makes sure the loop really compared an installation and not a nearly empty directory.
    EXPECT_GT(files, 20u);

    // Another seed and another date change the messages.
    const Result other = run(velloxSample, {"--seed", "2", "--today", "3/16/2024", "C:\\OTHER"}, again, again);
    ASSERT_EQ(other.exitCode, 0) << other.err;
    EXPECT_NE(readFile(again / "OTHER" / "MSGS" / "MSG000.DAT"), readFile(drive / "WC" / "MSGS" / "MSG000.DAT"));
    std::error_code ignored;
    fs::remove_all(again, ignored);
}

// The options that change the layout: reply threads, the size of the
// largest conference and its split beyond 60000 messages.
TEST(SampleOptions, ReplyThreadsAndConferenceSize) {
    // Not a test of the shared fixture, because these options need an installation of their own.
    const fs::path drive = makeDrive();
    ASSERT_FALSE(drive.empty());
    Result r = run(velloxSample,
                   {"--version", "3.0", "--messages", "60010", "--today", today, "--manifest", "C:\\M.TXT", "C:\\WC"},
                   drive, drive);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Manifest m = parseManifest(readFile(drive / "M.TXT"));
    ASSERT_EQ(m.conferences.size(), 9u);
    // A conference takes at most 60000 messages here, so the 60010 asked for become 60000 in the
    // sixth and 10 in an added ninth entry, "Programming 2". The configuration grows with it to
    // ten records: the header and nine conferences.
    EXPECT_EQ(m.conferences[6].messages, 60000u);
    EXPECT_EQ(m.conferences[8].name, "Programming 2");
    EXPECT_EQ(m.conferences[8].messages, 10u);
    EXPECT_EQ(readFile(drive / "WC" / "VELLOX.CFG").size(), 10 * setup::configRecordSize);
    // The first conference, the full one and its continuation.
    for (int k : {0, 6, 8}) {
        const Result c = run(isamtool, {"check", m.conferences[static_cast<size_t>(k)].database}, drive, drive);
        EXPECT_EQ(c.exitCode, 0) << c.out;
    }
    // Key 4 in its reply form.
    checkBaseAgainstKeys(drive, m.conferences[0].database, false, &m.conferences[0]);
    checkBaseAgainstKeys(drive, m.conferences[7].database, false, &m.conferences[7]);

    // In turn: a day that does not exist, a wrong date format, a message count below and one above
    // the accepted range, an option without its value, and no arguments. The first element names
    // its type so that the element type of the list can be deduced.
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"--today", "2/30/2024", "C:\\X"}, {"--today", "2024-03-15", "C:\\X"},
          {"--messages", "0", "C:\\X"}, {"--messages", "5000001", "C:\\X"}, {"--seed"}, {}}) {
        r = run(velloxSample, bad, drive, drive);
        EXPECT_EQ(r.exitCode, 2) << (bad.empty() ? "" : bad[0]);
        // Bad arguments must be refused before anything is written.
        EXPECT_FALSE(fs::exists(drive / "X"));
    }
    std::error_code ignored;
    fs::remove_all(drive, ignored);
}

}  // namespace
}  // namespace vellox
