// Reading the databases of an installation on a temporary drive back through
// the engine, and the check that every end-to-end test makes of a message
// base after a run: the real isamtool finds nothing wrong, every index holds
// exactly the entries that buildKeys gives for the messages stored (so no
// entry is missing, none is left over and none names a freed record), and
// the counter record agrees with the indexes.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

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
#include "purge/MessageBase.h"
#include "tests/tools/ToolProcess.h"

namespace vellox::e2e {

// The drive map that makes `drive` drive C:.
inline platform::DriveMap driveMapOf(const fs::path& drive) {
    platform::DriveMap map;
    std::string error;
    map.parse("C=" + drive.string(), error);
    return map;
}

// A Fileblock of the installation opened read-only through the engine; on
// a networked installation (net) under MS-Net as workstation 250, so that
// its workstation dialog is honoured.
class OpenBase {
public:
    OpenBase(const fs::path& drive, const std::string& name, bool net = false)
        : fs_(driveMapOf(drive)), engine_(fs_, clock_) {
        engine_.workstationNumber = 250;
        if (isam::initIsam(engine_, net ? 2 : 0, isam::minimumBuffersRequest + 2000, 0) == 0) return;
        isam::prepareVariableRecords(engine_, 512);
        isam::openFileblock(engine_, fb_, name, true, false, false, net);
    }
    ~OpenBase() {
        if (fb_) isam::closeFileblock(engine_, fb_);
        isam::releaseVariableRecords(engine_);
        isam::exitIsam(engine_);
    }
    OpenBase(const OpenBase&) = delete;
    OpenBase& operator=(const OpenBase&) = delete;

    bool ok() const { return fb_ != nullptr; }
    isam::Engine& e() { return engine_; }
    isam::FileblockPtr fb() { return fb_; }

    // Calls f(recordNumber, key-1 entry, record bytes) for every entry of
    // key 1 in order.
    template <typename F>
    void forEachMessage(F f) {
        int32_t rec = 0;
        std::string key;
        std::vector<uint8_t> buffer(isam::maxVariableRecord);
        for (isam::searchKey(engine_, fb_, 1, rec, key); engine_.isamOk; isam::nextKey(engine_, fb_, 1, rec, key)) {
            const std::string entry = key;
            uint16_t length = 0;
            isam::getVariableRec(engine_, fb_, rec, buffer, length);
            ASSERT_TRUE(engine_.isamOk) << "record " << rec << ": " << engine_.isamError;
            f(rec, entry, std::vector<uint8_t>(buffer.begin(), buffer.begin() + length));
        }
    }

    // Every entry of index k in order, as (key, record number).
    std::vector<std::pair<std::string, int32_t>> entries(int k) {
        std::vector<std::pair<std::string, int32_t>> out;
        int32_t rec = 0;
        std::string key;
        for (isam::searchKey(engine_, fb_, k, rec, key); engine_.isamOk; isam::nextKey(engine_, fb_, k, rec, key))
            out.emplace_back(key, rec);
        return out;
    }

private:
    platform::PosixFileSystem fs_;
    platform::SystemClock clock_;
    isam::Engine engine_;
    isam::FileblockPtr fb_ = nullptr;
};

// isamtool check of one Fileblock: exit 0 and not a line of output.
inline void expectSoundFileblock(const fs::path& drive, const std::string& name) {
    const ToolResult r = runTool(toolPath("isamtool"), {"check", name}, drive, driveEnvironment(drive));
    EXPECT_EQ(r.exitCode, 0) << name << ":\n" << r.out << r.err;
    EXPECT_EQ(r.out, "") << name;
}

struct StoredMessage {
    int32_t record = 0;
    purge::MessageHeader header;
    std::string text;
};

// What a message base holds, as checked.
struct BaseContents {
    std::map<uint16_t, StoredMessage> messages;  // by number
    purge::ConferenceHeader counter;             // record 1
    int32_t marked = 0;                          // entries of key 6
    int32_t waiting = 0;                         // entries of key 5
};

inline std::string hexOf(const std::string& bytes) {
    std::ostringstream s;
    static const char digits[] = "0123456789abcdef";
    for (unsigned char c : bytes) s << digits[c >> 4] << digits[c & 15];
    return s.str();
}

// The check of a message base after a run (see the top of this file), with
// what it holds. subjectThreads: the key-4 form of the installation's
// version.
inline BaseContents checkMessageBase(const fs::path& drive, const std::string& name, bool subjectThreads = true,
                                     bool net = false) {
    SCOPED_TRACE(name);
    BaseContents contents;
    expectSoundFileblock(drive, name);
    OpenBase base(drive, name, net);
    EXPECT_TRUE(base.ok());
    if (!base.ok()) return contents;
    isam::Engine& e = base.e();

    using Entry = std::pair<std::string, int32_t>;
    std::array<std::set<Entry>, 7> expected;  // by key number
    uint16_t last = 0;
    base.forEachMessage([&](int32_t rec, const std::string& entry, const std::vector<uint8_t>& bytes) {
        const auto h = purge::MessageHeader::decode(bytes);
        ASSERT_TRUE(h) << "record " << rec << " holds " << bytes.size() << " bytes";
        SCOPED_TRACE("message " + std::to_string(h->number) + " in record " + std::to_string(rec));
        EXPECT_EQ(h->engineLink, 0u) << "key 1 names a freed record";
        EXPECT_EQ(entry, isam::wordKey(h->number));
        EXPECT_EQ(bytes.size(), purge::MessageHeader::size + h->textLength);
        EXPECT_GT(h->number, last);
        last = h->number;
        const purge::MessageKeys keys = purge::buildKeys(*h, subjectThreads);
        for (int k = 1; k <= 6; ++k) {
            if ((k == 5 && !keys.hasKey5) || (k == 6 && !keys.hasKey6)) continue;
            expected[static_cast<size_t>(k)].emplace(keys.key(k), rec);
        }
        StoredMessage& m = contents.messages[h->number];
        m.record = rec;
        m.header = *h;
        m.text.assign(bytes.begin() + purge::MessageHeader::size, bytes.end());
    });
    // The walk ended at the end of key 1 (an empty index has no first entry).
    EXPECT_EQ(e.isamError, contents.messages.empty() ? isam::code::noKeyOrLarger : isam::code::noLargerKey);

    for (int k = 1; k <= 6; ++k) {
        SCOPED_TRACE("key " + std::to_string(k));
        const std::vector<Entry> list = base.entries(k);
        const std::set<Entry> actual(list.begin(), list.end());
        EXPECT_EQ(list.size(), actual.size()) << "an entry is listed twice";
        EXPECT_EQ(isam::usedKeys(e, base.fb(), k), static_cast<int32_t>(list.size()));
        const std::set<Entry>& wanted = expected[static_cast<size_t>(k)];
        int shown = 0;
        for (const Entry& a : actual) {
            if (wanted.count(a) || ++shown > 5) continue;
            // An entry that no stored message gives: say what its record holds.
            std::vector<uint8_t> head(512);
            isam::getRec(e, base.fb(), a.second, head);
            ADD_FAILURE() << "entry " << hexOf(a.first) << " -> record " << a.second
                          << " is not a key of the message stored there (engine link " << getU32(head.data()) << ")";
        }
        for (const Entry& w : wanted) {
            if (actual.count(w) || ++shown > 5) continue;
            ADD_FAILURE() << "entry " << hexOf(w.first) << " -> record " << w.second << " is missing";
        }
    }
    contents.waiting = static_cast<int32_t>(expected[5].size());
    contents.marked = static_cast<int32_t>(expected[6].size());

    std::vector<uint8_t> counter(512);
    isam::getRec(e, base.fb(), 1, counter);
    EXPECT_TRUE(e.isamOk) << e.isamError;
    contents.counter = *purge::ConferenceHeader::decode(counter);
    const purge::ConferenceHeader& c = contents.counter;
    EXPECT_EQ(c.engineLink, 0u);
    if (!contents.messages.empty()) {
        EXPECT_EQ(c.lowMessageNumber, contents.messages.begin()->first);
    }
    EXPECT_GE(c.highMessageNumber, last);
    EXPECT_EQ(c.activeMessages, contents.messages.size() - expected[6].size());
    return contents;
}

}  // namespace vellox::e2e
