// An installation in memory with one conference (number 1, "Main") whose
// message base the test fills, opened as the conference pass opens it, on a
// file system that can fail chosen calls.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "bbs/Calendar.h"
#include "bbs/NodeIdentity.h"
#include "isam/Check.h"
#include "isam/Fileblocks.h"
#include "isam/Insert.h"
#include "isam/KeyEncodings.h"
#include "isam/Keys.h"
#include "isam/Records.h"
#include "isam/VarRecords.h"
#include "platform/FaultInjectionFileSystem.h"
#include "platform/FixedClock.h"
#include "platform/MapEnvironment.h"
#include "platform/MemoryConsole.h"
#include "platform/MemoryFileSystem.h"
#include "platform/SeededRandom.h"
#include "purge/ConferenceAccess.h"
#include "msgbase/MessageBase.h"
#include "sample/Installation.h"
#include "tests/purge/TestRun.h"

namespace vellox::purge::testing {

inline const bbs::DayNumber today = bbs::dayNumber(2024, 3, 20);

// A parameterised case's description as a test name: its letters and
// digits, each word capitalised ("other time, ignoreDate" gives
// OtherTimeIgnoreDate).
inline std::string caseName(std::string_view what) {
    std::string name;
    bool upper = true;
    for (char c : what) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            name.push_back(upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c);
            upper = false;
        } else {
            upper = true;
        }
    }
    return name;
}

// Parameters print as their description, not as a dump of their bytes.
template <typename Case>
auto namedCase(const ::testing::TestParamInfo<Case>& info) {
    return caseName(info.param.what);
}
// Posts a message as the BBS does, on a base open for writing (and locked,
// on a network): the record, then keys 1 to 4, and key 5 when it is
// waiting mail. The counter record is the caller's. Its record.
inline int32_t postMessage(isam::Engine& e, isam::FileblockPtr fb, MessageHeader h, const std::string& text) {
    h.textLength = static_cast<uint16_t>(text.size());
    std::vector<uint8_t> bytes(MessageHeader::size + text.size());
    const auto fixed = h.encode();
    std::copy(fixed.begin(), fixed.end(), bytes.begin());
    std::copy(text.begin(), text.end(), bytes.begin() + MessageHeader::size);
    int32_t record = 0;
    isam::addRec(e, fb, record, std::vector<uint8_t>(static_cast<size_t>(fb->subfiles[0].slotLength), 0));
    if (e.isamOk) isam::putVariableRec(e, fb, record, bytes);
    const MessageKeys keys = buildKeys(h, true);
    for (int k = 1; k <= 5 && e.isamOk; ++k) {
        if (k != 5 || keys.hasKey5) isam::addKey(e, fb, k, record, keys.key(k));
    }
    EXPECT_TRUE(e.isamOk) << "message " << h.number << ": " << e.isamError;
    return record;
}

inline const std::string home = "C:\\WC";
inline const std::string base = "C:\\WC\\MSGS\\MSG001";

class ConferenceFixture : public ::testing::Test {
protected:
    platform::MemoryFileSystem memory;
    platform::FaultInjectionFileSystem files{memory};
    platform::FixedClock clock{2024, 3, 20, 4, 30, 0};
    platform::SeededRandom random{7};
    platform::MapEnvironment environment;
    platform::MemoryConsole console;
    platform::Platform services{files, clock, random, environment, console};
    TestRun run{services};
    sample::Installation installation = sample::newInstallation(today);

    ConferenceFixture() {
        installation.conferences.push_back(sample::newConference(0, "Sysop", 0, false));
        installation.conferences.push_back(sample::newConference(1, "Main"));
        run.settings = installation.config;
        run.settings.minimumMessagesKept = 10;
    }

    sample::Conference& main() { return installation.conferences[1]; }

    // A message numbered n from `from` to ALL, dated yesterday.
    static sample::Message message(uint16_t n, std::string from = "JOHN SMITH", uint16_t flags = 0) {
        return sample::newMessage(n, std::move(from), static_cast<bbs::DayNumber>(today - 1), flags);
    }
    sample::Message& add(sample::Message m) {
        main().messages.push_back(std::move(m));
        return main().messages.back();
    }

    // Writes the installation and starts the engine as the run does, on the
    // installation's network type.
    void install() {
        ASSERT_EQ(sample::writeInstallation(memory, clock, home, installation), "");
        run.bbs.bbsNetType = installation.netType;
        run.bbs.bbsHome = home;
        run.bbs.userDir = home + "\\USERS\\";
        run.bbs.attachmentDir = home + "\\FILES\\";
        run.bbs.subjectThreads = true;
        bbs::identifyNode(run);
    }

    // install(), then opens the conference's base as the run does.
    void openBase() {
        install();
        if (::testing::Test::HasFatalFailure()) return;
        ConferenceState& c = run.current;
        c.conference.name = main().name;
        c.conference.number = main().number;
        c.conference.maxMessages = main().maxMessages;
        c.conference.messagePath = home + "\\MSGS\\";
        c.databaseLabel = "MSG001: ";
        ASSERT_TRUE(purge::readConferenceHeader(run, base + ".DAT"));
        ASSERT_TRUE(purge::openConferenceDatabase(run, base));
        run.conferenceLogged = false;
    }

    // The same on a network (MS-Net), the run being workstation 4.
    void openNetworkedBase() {
        installation.netType = 2;
        run.bbs.bbsNetType = 2;
        environment.set("WCNODEID", "4");
        openBase();
    }

    isam::Engine& engine() { return run.engine; }
    isam::FileblockPtr db() { return run.current.database; }

    // Closes the base and checks its files.
    void closeAndCheck() {
        ASSERT_TRUE(purge::closeConferenceDatabase(run));
        EXPECT_EQ(isam::checkFileblock(memory, base), std::vector<std::string>{});
    }

    // The message numbers in key 1 (the base must be open).
    std::vector<uint16_t> numbers() {
        std::vector<uint16_t> out;
        int32_t record = 0;
        std::string key;
        for (isam::searchKey(engine(), db(), 1, record, key); engine().isamOk;
             isam::nextKey(engine(), db(), 1, record, key)) {
            out.push_back(isam::keyToWord(key));
        }
        return out;
    }

    // The whole stored message numbered n; empty when key 1 lacks it.
    std::optional<MessageHeader> stored(uint16_t n, int32_t* recordOut = nullptr) {
        int32_t record = 0;
        isam::findKey(engine(), db(), 1, record, isam::wordKey(n));
        if (!engine().isamOk) return std::nullopt;
        std::vector<uint8_t> bytes(messageBufferSize);
        uint16_t length = 0;
        isam::getVariableRec(engine(), db(), record, bytes, length);
        if (!engine().isamOk) return std::nullopt;
        if (recordOut) *recordOut = record;
        return MessageHeader::decode(std::span<const uint8_t>(bytes).first(length));
    }

    // Whether index k holds exactly (key, record).
    bool hasEntry(int k, const std::string& key, int32_t record) {
        int32_t found = record;
        std::string probe = key;
        isam::findKeyRef(engine(), db(), k, found, probe, 0);
        return engine().isamOk && found == record && probe == key;
    }

    // Every message of key 1 has exactly the entries buildKeys gives, and the
    // indexes hold nothing else.
    void expectKeysAgree() {
        int32_t waiting = 0, marked = 0, messages = 0;
        int32_t record = 0;
        std::string key;
        std::vector<std::pair<int32_t, MessageKeys>> all;
        for (isam::searchKey(engine(), db(), 1, record, key); engine().isamOk;
             isam::nextKey(engine(), db(), 1, record, key)) {
            std::vector<uint8_t> bytes(messageBufferSize);
            uint16_t length = 0;
            isam::Engine& e = engine();
            isam::getVariableRec(e, db(), record, bytes, length);
            ASSERT_TRUE(e.isamOk);
            const auto h = MessageHeader::decode(std::span<const uint8_t>(bytes).first(length));
            ASSERT_TRUE(h);
            EXPECT_EQ(h->engineLink, 0u);
            all.push_back({record, buildKeys(*h, true)});
        }
        for (const auto& [rec, keys] : all) {
            ++messages;
            waiting += keys.hasKey5;
            marked += keys.hasKey6;
            for (int k = 2; k <= 6; ++k) {
                if ((k == 5 && !keys.hasKey5) || (k == 6 && !keys.hasKey6)) continue;
                EXPECT_TRUE(hasEntry(k, keys.key(k), rec)) << "key " << k << " of record " << rec;
            }
        }
        for (int k = 2; k <= 4; ++k) EXPECT_EQ(isam::usedKeys(engine(), db(), k), messages) << k;
        EXPECT_EQ(isam::usedKeys(engine(), db(), 5), waiting);
        EXPECT_EQ(isam::usedKeys(engine(), db(), 6), marked);
    }
};

}  // namespace vellox::purge::testing
