// bbs-node: one BBS node at work on a message base, for tests that run
// Vellox beside a live board.
//
//   bbs-node [--workstation N] [--operations K] [--seconds S] [--seed X]
//            [--pause MS] [--net T] NAME
//
// NAME is a message base: a DOS name (C:\WC\MSGS\MSG001, mapped through
// VELLOX_DRIVES) or a host path (tools/ToolOptions.h).
// The node opens it as the BBS does (shared, in network mode when --net is
// not 0: 2 is MS-Net, the default) as workstation N (default 1), and then,
// for K operations (default 100) or S seconds, whichever ends first, does
// what a node does, each step under the base's locks:
//   - posts a new message (half of the operations): under the write lock
//     it reads the counter record, gives the message the next number, writes
//     the message as a variable-length record and its keys (1 to 4, and 5
//     when it is waiting mail), and writes the counter record back;
//   - reads a random message: half of the time a key search of key 1
//     alone, under the call's temporary read lock, else the key search and
//     the record under one read lock;
//   - marks one of its own earlier messages deleted, as its user would:
//     under the write lock, the deleted flag set, key 5 out, key 6 in, the
//     active count lowered.
// A lock that another workstation holds is waited for, as a node waits, up
// to 100 tries 30 ms apart. --pause lets MS milliseconds pass between two
// operations, as between two callers' keystrokes (default 0).
//
// Output, one line per change that is on disk:
//   posted NUMBER
//   marked NUMBER
// and at the end "done POSTED MARKED READS". Exit 0; 1 when the base cannot
// be opened or an engine call fails for good (the code and text on
// standard error); 2 for a wrong command line.
#include <unistd.h>

#include <chrono>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bbs/Calendar.h"
#include "isam/ErrorTexts.h"
#include "isam/Fileblocks.h"
#include "isam/Insert.h"
#include "isam/Delete.h"
#include "isam/KeyEncodings.h"
#include "isam/Keys.h"
#include "isam/Locking.h"
#include "isam/Records.h"
#include "isam/Status.h"
#include "isam/VarRecords.h"
#include "platform/DriveMap.h"
#include "platform/HostPlatform.h"
#include "platform/PosixFileSystem.h"
#include "platform/SystemClock.h"
#include "msgbase/MessageBase.h"
#include "tools/ToolOptions.h"

namespace {

using namespace vellox;

const tools::Tool tool{
    "bbs-node",
    "usage: bbs-node [--workstation N] [--operations K] [--seconds S] [--seed X] [--pause MS]\n"
    "                [--net T] NAME\n"
    "  Works on the message base NAME (a DOS name mapped through VELLOX_DRIVES, or a host\n"
    "  path) as one BBS node: posts messages, reads messages and marks its own messages\n"
    "  deleted, each step under the base's locks, for K operations (default 100) or S\n"
    "  seconds.\n"
    "  --workstation N  the node's workstation number, 1 to 250 (default 1)\n"
    "  --net T          the network kind: 2 MS-Net (default), 0 none\n"
    "  --seed X         the seed of the node's choices (default: the workstation)\n"
    "  --pause MS       milliseconds between two operations (default 0)\n"
    "  Prints \"posted N\" and \"marked N\" for every change on disk, then\n"
    "  \"done POSTED MARKED READS\".\n"};

constexpr int lockTries = 100;
constexpr uint32_t lockWait = 30;
constexpr int32_t counterRecord = 1;

class Node {
public:
    Node(platform::FileSystem& fs, platform::Clock& clock, uint32_t seed) : engine_(fs, clock), clock_(clock), rng_(seed) {}

    isam::Engine& engine() { return engine_; }
    bool failed() const { return !engine_.isamOk; }

    bool start(uint8_t net, uint16_t workstation, const std::string& name) {
        engine_.workstationNumber = workstation;
        if (isam::initIsam(engine_, net, isam::minimumBuffersRequest + 2000, 0, 64) == 0) return false;
        engine_.workstationNumber = workstation;
        if (!isam::prepareVariableRecords(engine_, 512)) return false;
        return retry([&] { isam::openFileblock(engine_, fb_, name, false, false, false, net != 0); });
    }

    void stop() {
        if (fb_) isam::closeFileblock(engine_, fb_);
        isam::releaseVariableRecords(engine_);
        isam::exitIsam(engine_);
    }

    // One operation; false when an engine call failed for good.
    bool step() {
        const uint32_t pick = rng_() % 100;
        if (pick < 50) return post();
        if (pick < 85 || own_.empty()) return read();
        return mark();
    }

    uint32_t posted = 0, marked = 0, reads = 0;

private:
    // Runs f until it succeeds or fails with anything but a lock in the way
    // (class 2), waiting between tries.
    template <typename F>
    bool retry(F f) {
        for (int attempt = 1;; ++attempt) {
            f();
            if (engine_.isamOk) return true;
            if (isam::isamErrorClass(engine_) != 2 || attempt == lockTries) return false;
            clock_.sleepMilliseconds(lockWait);
        }
    }

    bool lock() { return retry([&] { isam::lockFileblock(engine_, fb_); }); }
    void unlock() {
        const bool ok = engine_.isamOk;
        const int16_t code = engine_.isamError;
        isam::unlockFileblock(engine_, fb_);
        if (!ok) {
            engine_.isamOk = false;
            engine_.isamError = code;
        }
    }

    bool post() {
        if (!lock()) return false;
        std::array<uint8_t, msgbase::ConferenceHeader::size> counterBytes{};
        isam::getRec(engine_, fb_, counterRecord, counterBytes);
        if (failed()) return unlock(), false;
        msgbase::ConferenceHeader counter = *msgbase::ConferenceHeader::decode(counterBytes);
        if (counter.highMessageNumber == 65535) return unlock(), true;  // the base is full: nothing to post

        msgbase::MessageHeader m;
        m.number = static_cast<uint16_t>(counter.highMessageNumber + 1);
        m.from = "NODE " + std::to_string(engine_.workstationNumber) + " USER";
        m.to = rng_() % 4 == 0 ? "SYSOP" : "ALL";
        m.subject = "Posted by node " + std::to_string(engine_.workstationNumber);
        // Dated now, as the BBS dates what it posts.
        const platform::DosDate d = clock_.date();
        const platform::DosTime t = clock_.time();
        m.date = bbs::dayNumber(d.year, d.month, d.day);
        m.time = (t.hour * 60 + t.minute) * 60 + t.second;
        if (m.to != "ALL") m.flags = msgbase::messageFlags::mailWaiting;
        std::string text = "Message " + std::to_string(m.number) + " from node " +
                           std::to_string(engine_.workstationNumber) + ", " + std::to_string(rng_()) + ".\r";
        for (uint32_t k = rng_() % 8; k > 0; --k) text += "Another line of the message, number " + std::to_string(k) + ".\r";
        m.textLength = static_cast<uint16_t>(text.size());
        std::vector<uint8_t> record(msgbase::MessageHeader::size + text.size());
        const std::array<uint8_t, msgbase::MessageHeader::size> head = m.encode();
        std::copy(head.begin(), head.end(), record.begin());
        std::copy(text.begin(), text.end(), record.begin() + msgbase::MessageHeader::size);

        // The record first, then its keys: a reader that finds a key finds
        // the whole message behind it.
        int32_t recordNumber = 0;
        std::vector<uint8_t> empty(static_cast<size_t>(fb_->subfiles[0].slotLength), 0);
        isam::addRec(engine_, fb_, recordNumber, empty);
        if (!failed()) isam::putVariableRec(engine_, fb_, recordNumber, record);
        const msgbase::MessageKeys keys = msgbase::buildKeys(m, true);
        for (int k = 1; k <= 5 && !failed(); ++k) {
            if (k == 5 && !keys.hasKey5) continue;
            isam::addKey(engine_, fb_, k, recordNumber, keys.key(k));
        }
        if (!failed()) {
            counter.highMessageNumber = m.number;
            ++counter.activeMessages;
            if (counter.lowMessageNumber == 0) counter.lowMessageNumber = m.number;
            const auto bytes = counter.encode();
            isam::putRec(engine_, fb_, counterRecord, bytes);
        }
        if (failed()) return unlock(), false;
        unlock();
        if (failed()) return false;
        ++posted;
        own_.push_back(m.number);
        std::cout << "posted " << m.number << std::endl;
        return true;
    }

    bool read() {
        ++reads;
        std::array<uint8_t, msgbase::ConferenceHeader::size> counterBytes{};
        if (!retry([&] { isam::getRec(engine_, fb_, counterRecord, counterBytes); })) return false;
        const msgbase::ConferenceHeader counter = *msgbase::ConferenceHeader::decode(counterBytes);
        if (counter.highMessageNumber == 0) return true;
        const auto number = static_cast<uint16_t>(1 + rng_() % counter.highMessageNumber);
        if (rng_() % 2 == 0) {
            // A key search alone, as a message list does it: under the
            // call's own temporary read lock.
            int32_t found = 0;
            return retry([&] {
                isam::findKey(engine_, fb_, 1, found, isam::wordKey(number));
                if (!engine_.isamOk && engine_.isamError == isam::code::noMatchingKey) isam::clearStatus(engine_);
            });
        }
        std::vector<uint8_t> bytes(msgbase::messageBufferSize);
        uint16_t length = 0;
        int32_t recordNumber = 0;
        // The key and the record are read under one read lock, so that no
        // writer can delete the message between the two.
        const bool ok = retry([&] { isam::readLockFileblock(engine_, fb_); });
        if (!ok) return false;
        isam::findKey(engine_, fb_, 1, recordNumber, isam::wordKey(number));
        if (engine_.isamOk) isam::getVariableRec(engine_, fb_, recordNumber, bytes, length);
        const bool missing = !engine_.isamOk && engine_.isamError == isam::code::noMatchingKey;
        if (missing) isam::clearStatus(engine_);
        unlock();
        return engine_.isamOk;
    }

    bool mark() {
        const size_t pick = rng_() % own_.size();
        const uint16_t number = own_[pick];
        own_.erase(own_.begin() + static_cast<std::ptrdiff_t>(pick));
        if (!lock()) return false;
        int32_t recordNumber = 0;
        isam::findKey(engine_, fb_, 1, recordNumber, isam::wordKey(number));
        if (!engine_.isamOk) {
            // Vellox removed it meanwhile (an old message, a duplicate).
            isam::clearStatus(engine_);
            unlock();
            return engine_.isamOk;
        }
        std::vector<uint8_t> bytes(msgbase::messageBufferSize);
        uint16_t length = 0;
        isam::getVariableRec(engine_, fb_, recordNumber, bytes, length);
        if (failed()) return unlock(), false;
        std::optional<msgbase::MessageHeader> m = msgbase::MessageHeader::decode(std::span<const uint8_t>(bytes).first(length));
        if (!m || (m->flags & msgbase::messageFlags::deleted)) return unlock(), true;
        const msgbase::MessageKeys keys = msgbase::buildKeys(*m, true);
        if (keys.hasKey5) isam::deleteKey(engine_, fb_, 5, recordNumber, keys.key(5));
        if (!failed()) {
            m->flags = msgbase::markedDeletedFlags(m->flags);
            const auto head = m->encode();
            std::copy(head.begin(), head.end(), bytes.begin());
            isam::putVariableRec(engine_, fb_, recordNumber, std::span<const uint8_t>(bytes).first(length));
        }
        if (!failed()) isam::addKey(engine_, fb_, 6, recordNumber, isam::wordKey(number));
        if (!failed()) {
            std::array<uint8_t, msgbase::ConferenceHeader::size> counterBytes{};
            isam::getRec(engine_, fb_, counterRecord, counterBytes);
            if (!failed()) {
                msgbase::ConferenceHeader counter = *msgbase::ConferenceHeader::decode(counterBytes);
                if (counter.activeMessages > 0) --counter.activeMessages;
                isam::putRec(engine_, fb_, counterRecord, counter.encode());
            }
        }
        if (failed()) return unlock(), false;
        unlock();
        if (failed()) return false;
        ++marked;
        std::cout << "marked " << number << std::endl;
        return true;
    }

    isam::Engine engine_;
    platform::Clock& clock_;
    std::mt19937 rng_;
    isam::FileblockPtr fb_ = nullptr;
    std::vector<uint16_t> own_;  // numbers this node posted and has not marked
};

bool numberOf(std::string_view text, uint32_t& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.empty()) return tools::noArguments(tool);
    uint32_t workstation = 1, operations = 100, seconds = 0, net = 2, pause = 0;
    std::optional<uint32_t> seed;
    std::string name;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string_view a = args[i];
        if (a == "--help") return tools::showHelp(tool);
        if (a == "--version") return tools::showVersion(tool);
        auto value = [&](uint32_t& out, uint32_t low, uint32_t high) {
            if (i + 1 >= args.size()) return false;
            return numberOf(args[++i], out) && out >= low && out <= high;
        };
        bool ok = true;
        if (a == "--workstation") {
            ok = value(workstation, 1, 250);
        } else if (a == "--operations") {
            ok = value(operations, 1, 10000000);
        } else if (a == "--seconds") {
            ok = value(seconds, 1, 86400);
        } else if (a == "--pause") {
            ok = value(pause, 0, 60000);
        } else if (a == "--net") {
            ok = value(net, 0, 2) && net != 1;
        } else if (a == "--seed") {
            uint32_t s = 0;
            ok = value(s, 0, 0xFFFFFFFF);
            seed = s;
        } else if (!a.empty() && a[0] == '-') {
            return tools::usageError(tool, "unknown option " + tools::quoted(a));
        } else if (name.empty()) {
            name = std::string(a);
        } else {
            return tools::usageError(tool, "one NAME only, not also " + tools::quoted(a));
        }
        if (!ok) return tools::usageError(tool, "a bad value for " + std::string(a));
    }
    if (name.empty()) return tools::usageError(tool, "the message base NAME is missing");

    std::string driveError;
    platform::DriveMap drives = platform::DriveMap::fromEnvironment(std::getenv("VELLOX_DRIVES"), driveError);
    if (!driveError.empty()) return tools::failure(tool, driveError, 2);
    tools::FileArgument base;
    if (auto problem = tools::resolveFileArgument("NAME", name, platform::HostPlatform::workingDirectory(),
                                                  tools::fileblockNameLimits, drives, base))
        return tools::usageError(tool, *problem);
    platform::PosixFileSystem fs(drives);
    platform::SystemClock clock;

    Node node(fs, clock, seed.value_or(workstation));
    auto engineFailure = [&](const char* what) {
        const int16_t code = node.engine().isamError;
        node.stop();
        return tools::failure(tool, std::string(what) + ": " + std::to_string(code) + " " + isam::engineErrorText(code), 1);
    };
    if (!node.start(static_cast<uint8_t>(net), static_cast<uint16_t>(workstation), base.dos)) return engineFailure("open");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds == 0 ? 86400 : seconds);
    for (uint32_t k = 0; k < operations && std::chrono::steady_clock::now() < until; ++k) {
        if (!node.step()) return engineFailure("operation");
        if (pause > 0) clock.sleepMilliseconds(pause);
    }
    std::cout << "done " << node.posted << " " << node.marked << " " << node.reads << std::endl;
    node.stop();
    if (node.failed()) return engineFailure("close");
    return 0;
}
