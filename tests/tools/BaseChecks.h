// Reading the databases of an installation on a temporary drive back through
// the engine, and the check that every end-to-end test makes of a message
// base after a run: the real isamtool finds nothing wrong, every index holds
// exactly the entries that buildKeys gives for the messages stored (so no
// entry is missing, none is left over and none names a freed record), and
// the counter record agrees with the indexes.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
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
#include "msgbase/BaseCheck.h"
#include "msgbase/MessageBase.h"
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
    msgbase::MessageHeader header;
    std::string text;
};

// What a message base holds, as checked.
struct BaseContents {
    std::map<uint16_t, StoredMessage> messages;  // by number
    msgbase::ConferenceHeader counter;             // record 1
    int32_t marked = 0;                          // entries of key 6
    int32_t waiting = 0;                         // entries of key 5
    std::vector<std::string> problems;           // what the check found
};

inline std::string hexOf(const std::string& bytes) {
    std::ostringstream s;
    static const char digits[] = "0123456789abcdef";
    for (unsigned char c : bytes) s << digits[c >> 4] << digits[c & 15];
    return s.str();
}

// The check of a message base after a run (see the top of this file), with
// what it holds: the product's own check (msgbase/BaseCheck.h) through the
// engine, each problem it finds a test failure. subjectThreads: the key-4
// form of the installation's version. expected: the problems that are not
// failures (for a base whose changes were stopped half-way on purpose); the
// problems found, failures or not, are in the result.
inline BaseContents checkMessageBase(const fs::path& drive, const std::string& name, bool subjectThreads = true,
                                     bool net = false,
                                     const std::function<bool(const std::string&)>& expected = {}) {
    SCOPED_TRACE(name);
    BaseContents contents;
    expectSoundFileblock(drive, name);
    OpenBase base(drive, name, net);
    EXPECT_TRUE(base.ok());
    if (!base.ok()) return contents;
    const msgbase::MessageBaseWalk walk = msgbase::walkMessageBase(
        base.e(), base.fb(), subjectThreads,
        [&](int32_t record, const msgbase::MessageHeader& header, std::span<const uint8_t> text) {
            StoredMessage& m = contents.messages[header.number];
            m.record = record;
            m.header = header;
            m.text.assign(text.begin(), text.end());
        });
    for (const std::string& problem : walk.problems) {
        if (!expected || !expected(problem)) ADD_FAILURE() << problem;
    }
    contents.problems = walk.problems;
    EXPECT_EQ(walk.messages, contents.messages.size()) << "a message of key 1 is not sound";
    contents.counter = walk.counter;
    contents.waiting = static_cast<int32_t>(walk.waiting);
    contents.marked = static_cast<int32_t>(walk.marked);
    return contents;
}

}  // namespace vellox::e2e
