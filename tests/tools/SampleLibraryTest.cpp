// The sample library used in process on a temporary drive C:: an
// installation of the test's own making, read back through the engine; the
// refusal to write over an installation; and the in-memory standard sample
// against the streaming writer.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "bbs/Calendar.h"
#include "bbs/Installation.h"
#include "isam/Fileblocks.h"
#include "isam/KeyEncodings.h"
#include "isam/Keys.h"
#include "isam/Records.h"
#include "isam/Status.h"
#include "isam/VarRecords.h"
#include "platform/DriveMap.h"
#include "platform/FixedClock.h"
#include "platform/PosixFileSystem.h"
#include "msgbase/MessageBase.h"
#include "sample/Installation.h"
#include "sample/StandardSample.h"
#include "tests/tools/ToolProcess.h"

namespace vellox {
namespace {

namespace fs = std::filesystem;
namespace flag = msgbase::messageFlags;

const bbs::DayNumber today = bbs::dayNumber(2024, 3, 15);

// Every file under a directory by its relative path.
std::map<std::string, std::string> filesUnder(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) files[fs::relative(entry.path(), root).string()] = e2e::readFile(entry.path());
    return files;
}

// A temporary directory as drive C:, with the file system and clock the
// library writes through.
class Drive {
public:
    Drive() : root_(e2e::makeTempDirectory("vellox-samplelib")), fs_(map(root_)), clock_(2024, 3, 15, 12) {}
    ~Drive() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    const fs::path& root() const { return root_; }
    platform::PosixFileSystem& fs() { return fs_; }
    platform::FixedClock& clock() { return clock_; }

private:
    static platform::DriveMap map(const fs::path& root) {
        platform::DriveMap drives;
        std::string error;
        drives.parse("C=" + root.string(), error);
        return drives;
    }
    fs::path root_;
    platform::PosixFileSystem fs_;
    platform::FixedClock clock_;
};

sample::Message message(uint16_t number, std::string from, std::string to, std::string subject, uint16_t flags = 0) {
    sample::Message m;
    m.number = number;
    m.from = std::move(from);
    m.to = std::move(to);
    m.subject = std::move(subject);
    m.date = static_cast<bbs::DayNumber>(today - (number % 3));
    m.time = 9 * 3600 + number * 61;
    m.flags = flags;
    m.text = "Message " + std::to_string(number) + ".\r\rSue\r";
    return m;
}

// One conference with a database and its own kinds of message, one named
// without a database.
sample::Installation customInstallation() {
    sample::Installation inst = sample::newInstallation(today);
    sample::Conference board = sample::newConference(0, "Main Board");
    board.messages.push_back(message(1, "SUSAN CLARK", "ALL", "Picnic"));
    board.messages.back().attachment = "PICNIC.TXT";
    inst.files.push_back({"PICNIC.TXT", "Bring a blanket.\r\n"});
    board.messages.push_back(message(2, "JOHN SMITH", "ALL", "Old news", flag::deleted));
    board.messages.push_back(message(3, "MARY JOHNSON", "DAVID LEE", "Private note", flag::mailWaiting));
    board.messages.push_back(message(4, "DAVID LEE", "ALL", "Withdrawn"));
    board.messages.back().gone = true;
    board.messages.back().date = today;
    // Longer than the header keeps: the keys come from the stored fields.
    board.messages.push_back(message(5, "CHARLES FREDERICK WORTHINGTON III OF THE SHIRE AND BEYOND", "ALL",
                                     std::string(80, 'S')));
    board.messages.push_back(message(6, "MARY JOHNSON", "SUSAN CLARK", "Re: Picnic", flag::mailWaiting | flag::received));
    board.messages.back().replyTo = 1;
    inst.conferences.push_back(std::move(board));
    inst.conferences.push_back(sample::newConference(1, "File Announcements", 0, false));
    sample::countNodeInfo(inst);
    return inst;
}

TEST(SampleLibrary, WritesTheInstallationItIsGivenAndNeverOverwritesIt) {
    Drive drive;
    ASSERT_FALSE(drive.root().empty());
    const sample::Installation inst = customInstallation();
    std::vector<std::string> bases;
    ASSERT_EQ(sample::writeInstallation(drive.fs(), drive.clock(), "C:\\WC", inst,
                                        [&](const sample::Written& w) {
                                            if (w.kind == sample::Written::Kind::messageBase)
                                                bases.push_back(w.path + " " + std::to_string(w.messages));
                                        }),
              "");
    EXPECT_EQ(bases, std::vector<std::string>{"C:\\WC\\MSGS\\MSG000 5"});
    EXPECT_EQ(e2e::readFile(drive.root() / "WC" / "FILES" / "PICNIC.TXT"), "Bring a blanket.\r\n");
    EXPECT_FALSE(fs::exists(drive.root() / "WC" / "MSGS" / "MSG001.DAT"));
    const std::string nodeInfo = e2e::readFile(drive.root() / "WC" / "NODEINFO.DAT");
    ASSERT_EQ(nodeInfo.size(), bbs::nodeInfoRecordSize);
    std::array<uint8_t, bbs::nodeInfoRecordSize> nodeRecord{};
    std::copy(nodeInfo.begin(), nodeInfo.end(), nodeRecord.begin());
    EXPECT_EQ(bbs::NodeInfoRecord::decode(nodeRecord).messageCounter, 6);  // the highest number given out
    EXPECT_EQ(bbs::NodeInfoRecord::decode(nodeRecord).messagesAdded, 2);   // 3 and 6; 4 is gone

    {
        isam::Engine e(drive.fs(), drive.clock());
        ASSERT_NE(isam::initIsam(e, 0, isam::minimumBuffersRequest + 2000, 0), 0);
        ASSERT_TRUE(isam::prepareVariableRecords(e, 512));
        isam::FileblockPtr fb = nullptr;
        isam::openFileblock(e, fb, "C:\\WC\\MSGS\\MSG000", true);
        ASSERT_TRUE(e.isamOk) << e.isamError;

        std::vector<uint8_t> counter(512);
        isam::getRec(e, fb, 1, counter);
        const auto header = msgbase::ConferenceHeader::decode(counter);
        ASSERT_TRUE(header);
        EXPECT_EQ(header->lowMessageNumber, 1);
        EXPECT_EQ(header->highMessageNumber, 6);
        EXPECT_EQ(header->activeMessages, 4);  // five entries, one marked

        // The base holds exactly the messages not gone, as given, and each
        // index entry of each message is the one buildKeys gives for its
        // stored fields. With each message's own entries found, counts equal
        // to the messages' leave no other entries.
        std::set<uint16_t> numbers;
        uint32_t waiting = 0, marked = 0;
        int32_t rec = 0;
        std::string key;
        std::vector<uint8_t> buffer(isam::maxVariableRecord);
        for (isam::searchKey(e, fb, 1, rec, key); e.isamOk; isam::nextKey(e, fb, 1, rec, key)) {
            uint16_t length = 0;
            const int32_t record = rec;
            isam::getVariableRec(e, fb, record, buffer, length);
            ASSERT_TRUE(e.isamOk) << record;
            const auto h = msgbase::MessageHeader::decode({buffer.data(), length});
            ASSERT_TRUE(h);
            SCOPED_TRACE(h->number);
            const sample::Message& m = inst.conferences[0].messages[h->number - 1u];
            EXPECT_FALSE(m.gone);
            numbers.insert(h->number);
            EXPECT_EQ(h->from, m.from.substr(0, msgbase::MessageHeader::nameCapacity));
            EXPECT_EQ(h->subject, m.subject.substr(0, msgbase::MessageHeader::subjectCapacity));
            EXPECT_EQ(h->flags, m.flags);
            EXPECT_EQ(h->replyTo, m.replyTo);
            EXPECT_EQ(h->attachment, m.attachment);
            EXPECT_EQ(std::string(buffer.begin() + msgbase::MessageHeader::size, buffer.begin() + length), m.text);
            const msgbase::MessageKeys keys = msgbase::buildKeys(*h, true);
            EXPECT_EQ(key, keys.key(1));
            waiting += keys.hasKey5;
            marked += keys.hasKey6;
            for (int k = 2; k <= 6; ++k) {
                if ((k == 5 && !keys.hasKey5) || (k == 6 && !keys.hasKey6)) continue;
                int32_t found = record;
                std::string wanted = keys.key(k);
                isam::findKeyRef(e, fb, k, found, wanted, 0);
                EXPECT_TRUE(e.isamOk && found == record) << "key " << k;
            }
        }
        EXPECT_EQ(numbers, (std::set<uint16_t>{1, 2, 3, 5, 6}));
        EXPECT_EQ(waiting, 1u);
        EXPECT_EQ(marked, 1u);
        for (int k : {1, 2, 3, 4}) EXPECT_EQ(isam::usedKeys(e, fb, k), 5) << k;
        EXPECT_EQ(isam::usedKeys(e, fb, 5), 1);
        EXPECT_EQ(isam::usedKeys(e, fb, 6), 1);
        isam::closeFileblock(e, fb);
        isam::releaseVariableRecords(e);
        isam::exitIsam(e);
    }

    // A second installation into the same home is refused, and not a byte
    // of the first changes.
    const std::map<std::string, std::string> before = filesUnder(drive.root());
    sample::Installation other = sample::newInstallation(today);
    other.conferences.push_back(sample::newConference(0, "Other Board"));
    other.conferences.back().messages.push_back(message(1, "JOHN SMITH", "ALL", "Hello"));
    const std::string refusal = sample::writeInstallation(drive.fs(), drive.clock(), "C:\\WC", other);
    EXPECT_EQ(refusal, "C:\\WC\\MAKEWILD.DAT exists; an installation is never overwritten");
    EXPECT_EQ(filesUnder(drive.root()), before);
}

// The standard sample built in memory and written gives the files and the
// manifest of the streaming writer.
TEST(SampleLibrary, InMemorySampleMatchesTheStreamingWriter) {
    sample::Options options;
    options.seed = 3;
    options.version = "3.0";
    options.today = today;
    options.messages = 300;
    Drive streamed, inMemory;
    ASSERT_FALSE(streamed.root().empty());
    ASSERT_FALSE(inMemory.root().empty());
    const sample::SampleResult r = sample::writeSample(streamed.fs(), streamed.clock(), "C:\\WC", options);
    ASSERT_EQ(r.error, "");
    const sample::Sample s = sample::standardSample(options);
    ASSERT_EQ(sample::writeInstallation(inMemory.fs(), inMemory.clock(), "C:\\WC", s.installation), "");

    const std::map<std::string, std::string> a = filesUnder(streamed.root()), b = filesUnder(inMemory.root());
    EXPECT_GT(a.size(), 15u);
    ASSERT_EQ(a.size(), b.size());
    for (const auto& [name, bytes] : a) EXPECT_TRUE(b.count(name) && b.at(name) == bytes) << name;
    EXPECT_EQ(sample::manifestText(r.home, options, s), r.manifest);
    EXPECT_NE(r.manifest.find("\tlong-text\t"), std::string::npos);
}

// The bulk content of a Programming conference, checked against the rules
// the duplicate scan works by: the gateway's recent messages (those not old
// by the 60-day rule) in number order, batches of 2000 of them.
struct BulkCase {
    uint32_t duplicates, old;
    uint32_t seed;
    double minimumCopyShare, maximumCopyShare;  // of the gateway's recent messages
};

void PrintTo(const BulkCase& c, std::ostream* os) {
    *os << "duplicates " << c.duplicates << "%, old " << c.old << "%, seed " << c.seed;
}

class SampleBulkContent : public testing::TestWithParam<BulkCase> {};

TEST_P(SampleBulkContent, CopiesShareTheirOriginalsBatchAndOldMessagesComeFirst) {
    const BulkCase param = GetParam();
    sample::Options options;
    options.today = today;
    options.messages = 6000;
    options.bulkDuplicates = param.duplicates;
    options.bulkOld = param.old;
    options.seed = param.seed;
    const sample::Sample s = sample::standardSample(options);
    const uint16_t programming = 6;
    const sample::Conference& c = s.installation.conferences.at(programming);
    ASSERT_EQ(c.name, "Programming");

    const bbs::DayNumber cutoff = static_cast<bbs::DayNumber>(today - 60);
    std::vector<const sample::Message*> oldOnes, recent;
    std::map<uint16_t, uint32_t> ordinalOf;  // a recent gateway message's r
    uint16_t lastNumber = 0;
    for (const sample::Message& m : c.messages) {
        ASSERT_GT(m.number, lastNumber);
        lastNumber = m.number;
        if (m.from != "NEWS GATEWAY") continue;
        if (m.date <= cutoff) {
            // The old ones come before every recent one.
            ASSERT_TRUE(recent.empty()) << m.number;
            EXPECT_LE(m.date, today - 90) << m.number;
            oldOnes.push_back(&m);
        } else {
            recent.push_back(&m);
            ordinalOf[m.number] = static_cast<uint32_t>(recent.size());
        }
    }
    const size_t gateway = oldOnes.size() + recent.size();
    ASSERT_GT(recent.size(), 2000u);
    EXPECT_NEAR(static_cast<double>(oldOnes.size()), gateway * param.old / 100.0, 1.0);

    std::set<uint16_t> oldFacts;
    std::map<uint16_t, uint16_t> bulkCopies;  // copy, original
    std::map<std::string, std::pair<uint16_t, uint16_t>> planted;  // by note
    for (const sample::Fact& f : s.facts) {
        if (f.conference != programming) continue;
        if (f.kind == "old") oldFacts.insert(f.number);
        if (f.kind == "duplicate" && f.note == "bulk copy") {
            EXPECT_TRUE(bulkCopies.emplace(f.number, f.other).second) << f.number;
        } else if (f.kind == "duplicate" || f.kind == "batch-split") {
            planted[f.note] = {f.number, f.other};
        }
    }
    for (const sample::Message* m : oldOnes) EXPECT_TRUE(oldFacts.count(m->number)) << m->number;

    // The planted copies keep their ordinals among the recent messages.
    auto number = [&](uint32_t r) { return recent.at(r - 1)->number; };
    const std::map<std::string, std::pair<uint16_t, uint16_t>> plantedWanted = {
        {"gateway posted twice", {number(40), number(10)}},
        {"original in the first batch of 2000", {number(2010), number(1990)}},
        {"both in the second batch", {number(2050), number(2030)}},
    };
    EXPECT_EQ(planted, plantedWanted);
    const std::set<uint32_t> plantedOrdinals = {10, 40, 1990, 2010, 2030, 2050};

    const double share = static_cast<double>(bulkCopies.size()) / static_cast<double>(recent.size());
    EXPECT_GE(share, param.minimumCopyShare);
    EXPECT_LE(share, param.maximumCopyShare);
    for (const auto& [copyNumber, originalNumber] : bulkCopies) {
        SCOPED_TRACE(copyNumber);
        ASSERT_TRUE(ordinalOf.count(copyNumber));
        const uint32_t r = ordinalOf.at(copyNumber);
        ASSERT_GE(r, 2u);
        EXPECT_EQ(originalNumber, number(r - 1));  // its predecessor among the recent ones
        EXPECT_NE((r - 1) % 2000, 0u);             // not a batch's first
        EXPECT_EQ((r - 1) / 2000, (r - 2) / 2000);  // in its original's batch
        EXPECT_FALSE(bulkCopies.count(originalNumber));
        EXPECT_FALSE(plantedOrdinals.count(r) || plantedOrdinals.count(r - 1));
        const sample::Message& copy = *recent[r - 1];
        const sample::Message& original = *recent[r - 2];
        EXPECT_EQ(std::tie(copy.from, copy.to, copy.date, copy.time, copy.subject, copy.text, copy.flags),
                  std::tie(original.from, original.to, original.date, original.time, original.subject,
                           original.text, original.flags));
    }

    ASSERT_EQ(s.authors.size(), 1u);
    const sample::Author& a = s.authors[0];
    EXPECT_EQ(a.conference, programming);
    EXPECT_EQ(a.count, gateway);
    EXPECT_EQ(a.first, oldOnes.empty() ? recent.front()->number : oldOnes.front()->number);
    EXPECT_EQ(a.last, recent.back()->number);
    EXPECT_EQ(a.batchEnd, number(2000));
}

// Seed 2 draws a phase that would put a copy first in the second batch.
// Near 50 percent a copy needs an original that is no copy: every other
// recent message at most, less the batches' first ones and the planted.
INSTANTIATE_TEST_SUITE_P(Shares, SampleBulkContent,
                         testing::Values(BulkCase{10, 10, 1, 0.099, 0.101}, BulkCase{25, 10, 2, 0.249, 0.251},
                                         BulkCase{25, 0, 1, 0.249, 0.251}, BulkCase{50, 50, 1, 0.49, 0.50},
                                         BulkCase{0, 30, 1, 0.0, 0.0}));

// FNV-1a, 64 bits.
uint64_t digest(const std::string& bytes) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (const char ch : bytes) h = (h ^ static_cast<uint8_t>(ch)) * 0x100000001b3ull;
    return h;
}

// Without bulk content the sample is the one made before the bulk options
// existed: the manifest of this size and date as it was then (its digest),
// and the one of a sample of default options.
TEST(SampleLibrary, NoBulkContentLeavesTheSampleAsItWas) {
    sample::Options plain;
    plain.today = today;
    plain.messages = 6000;
    sample::Options zero = plain;
    zero.bulkDuplicates = 0;
    zero.bulkOld = 0;
    const std::string manifest = sample::manifestText("C:\\WC", zero, sample::standardSample(zero));
    EXPECT_EQ(manifest.size(), 5020u);
    EXPECT_EQ(digest(manifest), 0x70147d86d89dc7c0ull);
    EXPECT_EQ(manifest, sample::manifestText("C:\\WC", plain, sample::standardSample(plain)));
}

}  // namespace
}  // namespace vellox
