// End-to-end tests of msgtool on message bases built for them through the
// engine: the list format (order, fields, the terminal form of CP437 texts),
// the checksums of full texts and the ignore options, the compare report
// with the lower number as the earlier text, and the failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bbs/Calendar.h"
#include "isam/Fileblocks.h"
#include "isam/Insert.h"
#include "isam/KeyEncodings.h"
#include "isam/Records.h"
#include "isam/Status.h"
#include "isam/VarRecords.h"
#include "platform/DriveMap.h"
#include "platform/PosixFileSystem.h"
#include "platform/SystemClock.h"
#include "msgbase/MessageBase.h"
#include "purge/MessageChecksum.h"
#include "tests/tools/ToolProcess.h"

namespace vellox {
namespace {

namespace fs = std::filesystem;

const std::string msgtool = e2e::toolPath("msgtool");

using e2e::readFile;

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

using Result = e2e::ToolResult;

struct Message {
    uint16_t number;
    std::string from, to, subject;
    uint16_t date;
    int32_t time;
    uint16_t flags;
    std::string text;

    std::vector<uint8_t> record() const {
        msgbase::MessageHeader h;
        h.number = number;
        h.from = from;
        h.to = to;
        h.subject = subject;
        h.date = date;
        h.time = time;
        h.flags = flags;
        h.textLength = static_cast<uint16_t>(text.size());
        const auto head = h.encode();
        std::vector<uint8_t> r(head.size() + text.size());
        std::copy(head.begin(), head.end(), r.begin());
        std::copy(text.begin(), text.end(), r.begin() + static_cast<std::ptrdiff_t>(head.size()));
        return r;
    }
};

const uint16_t march15 = bbs::dayNumber(2024, 3, 15);

class Msgtool : public ::testing::Test {
protected:
    fs::path drive;  // mapped as C:

    void SetUp() override {
        drive = e2e::makeTempDirectory("vellox-msgtool");
        ASSERT_FALSE(drive.empty());
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(drive, ignored);
    }

    // A message base C:\<name> holding the records in the order given,
    // each entered in key 1 only (all msgtool reads).
    void makeBase(const std::string& name, const std::vector<std::vector<uint8_t>>& records,
                  const std::vector<uint16_t>& numbers) {
        platform::DriveMap map;
        std::string error;
        ASSERT_TRUE(map.parse("C=" + drive.string(), error));
        platform::PosixFileSystem files(map);
        platform::SystemClock clock;
        isam::Engine e(files, clock);
        ASSERT_GT(isam::initIsam(e, 0, isam::minimumBuffersRequest + 2000, 0), 0);
        ASSERT_TRUE(isam::prepareVariableRecords(e, 512));
        const std::vector<isam::KeyDefinition> keys = {{2, false}, {21, true}, {21, true}, {21, true}, {21, true}, {2, false}};
        const std::string base = "C:\\" + name;
        isam::createFileblock(e, base, 512, keys);
        ASSERT_TRUE(e.isamOk);
        isam::FileblockPtr fb = nullptr;
        isam::openFileblock(e, fb, base);
        ASSERT_TRUE(e.isamOk);
        const std::vector<uint8_t> empty(512, 0);
        int32_t rec = 0;
        isam::addRec(e, fb, rec, empty);  // the counter record
        for (size_t i = 0; i < records.size(); ++i) {
            isam::addRec(e, fb, rec, empty);
            isam::putVariableRec(e, fb, rec, records[i]);
            isam::addKey(e, fb, 1, rec, isam::wordKey(numbers[i]));
            ASSERT_TRUE(e.isamOk) << i;
            recordOf.push_back(rec);
        }
        isam::closeFileblock(e, fb);
        ASSERT_TRUE(e.isamOk);
        isam::releaseVariableRecords(e);
        isam::exitIsam(e);
    }

    Result run(const std::vector<std::string>& args) {
        return e2e::runTool(msgtool, args, drive, e2e::driveEnvironment(drive));
    }

    std::vector<int32_t> recordOf;
};

std::string hex4(uint16_t v) {
    char b[8];
    std::snprintf(b, sizeof b, "%04X", v);
    return b;
}

// Messages 9, 2, 5 and 12, written in that order so that record order and
// number order differ.
std::vector<Message> sampleMessages() {
    // The subject holds a TAB, an ESC, an accented letter and the byte 0.
    const std::string oddSubject = std::string("A\tB\x1B") + "C\x82" + std::string(1, '\0');
    // Letters far apart: the checksum's sample reaches past the 258 bytes of
    // a partial read.
    std::string sparse;
    for (int i = 0; i < 40; ++i) sparse += "x" + std::string(9, ' ');
    sparse += "\r";
    std::string listing;
    while (listing.size() < 13000) listing += "MOV AX,BX ; line of a long listing\r";
    return {
        {9, "JOHN SMITH", "ALL", "HELLO", march15, 36000, 0x0000, "hello there friends, see you\r\r"},
        {2, "JOHN SMITH", "ALL", oddSubject, march15, 86399, 0x8283, sparse},
        {5, "JOHN SMITH", "ALL", "Hello", march15, 36060, 0x0002, "HELLO THERE FRIENDS. SEE YOU\r\r"},
        {12, "MARY JOHNSON", "DAVID LEE", "Listing", static_cast<uint16_t>(march15 - 400), 1, 0x0080, listing},
    };
}

TEST_F(Msgtool, ListShowsEveryMessageInNumberOrder) {
    const std::vector<Message> messages = sampleMessages();
    std::vector<std::vector<uint8_t>> records;
    std::vector<uint16_t> numbers;
    for (const Message& m : messages) {
        records.push_back(m.record());
        numbers.push_back(m.number);
    }
    makeBase("MSG001", records, numbers);
    const std::string dataBefore = readFile(drive / "MSG001.DAT"), indexBefore = readFile(drive / "MSG001.IX");

    // A relative name, from the working directory.
    const Result r = run({"list", "MSG001"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> out = lines(r.out);
    ASSERT_EQ(out.size(), 4u);
    const size_t order[] = {1, 2, 0, 3};  // numbers 2, 5, 9, 12
    for (size_t i = 0; i < 4; ++i) {
        const Message& m = messages[order[i]];
        const uint16_t sum = purge::messageChecksum(records[order[i]], purge::fullReadLimit, false, false).checksum;
        // Ten fields: nine TABs and no other control byte in the line.
        EXPECT_EQ(std::count(out[i].begin(), out[i].end(), '\t'), 9) << out[i];
        for (char c : out[i]) EXPECT_TRUE(static_cast<unsigned char>(c) >= 32 || c == '\t') << out[i];
        EXPECT_EQ(out[i].substr(0, out[i].find('\t')), std::to_string(m.number));
        EXPECT_EQ(out[i].substr(out[i].rfind('\t') + 1), hex4(sum)) << m.number;
    }
    // CP437 texts in their UTF-8 glyphs: TAB as a circle, ESC as an arrow,
    // 0x82 as e acute, the byte 0 as a space.
    EXPECT_EQ(out[0], "2\t" + std::to_string(recordOf[1]) + "\t8283\t3/15/2024\t86399\tJOHN SMITH\tALL\t"
                      "A\u25CBB\u2190C\u00E9 \t401\t" + hex4(purge::messageChecksum(records[1], 12000, false, false).checksum));
    EXPECT_EQ(out[3].substr(0, out[3].rfind('\t')),
              "12\t" + std::to_string(recordOf[3]) + "\t0080\t2/9/2023\t1\tMARY JOHNSON\tDAVID LEE\tListing\t" +
                  std::to_string(messages[3].text.size()));
    // The checksum is that of the full text, not of a partial read.
    EXPECT_TRUE(purge::messageChecksum(records[1], purge::partialReadLimit, false, false).moreTextNeeded);

    // The options leave the date and time, or the subject, out.
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"--ignore-date"}, {"--ignore-subject"}, {"--ignore-date", "--ignore-subject"}}) {
        std::vector<std::string> args = {"list"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back("C:\\MSG001");
        const bool ignoreDate = options[0] == "--ignore-date";
        const bool ignoreSubject = options.back() == "--ignore-subject";
        const Result o = run(args);
        ASSERT_EQ(o.exitCode, 0);
        const std::vector<std::string> got = lines(o.out);
        ASSERT_EQ(got.size(), 4u);
        for (size_t i = 0; i < 4; ++i) {
            const uint16_t sum = purge::messageChecksum(records[order[i]], 12000, ignoreDate, ignoreSubject).checksum;
            EXPECT_EQ(got[i].substr(got[i].rfind('\t') + 1), hex4(sum)) << options.size() << " " << i;
        }
        EXPECT_NE(got[0], out[0]);
    }
    EXPECT_EQ(readFile(drive / "MSG001.DAT"), dataBefore);
    EXPECT_EQ(readFile(drive / "MSG001.IX"), indexBefore);
}

TEST_F(Msgtool, CompareTakesTheLowerNumberAsTheEarlierText) {
    const std::vector<Message> messages = sampleMessages();
    std::vector<std::vector<uint8_t>> records;
    std::vector<uint16_t> numbers;
    for (const Message& m : messages) {
        records.push_back(m.record());
        numbers.push_back(m.number);
    }
    makeBase("MSG001", records, numbers);
    const std::string sum5 = hex4(purge::messageChecksum(records[2], 12000, false, false).checksum);
    const std::string sum9 = hex4(purge::messageChecksum(records[0], 12000, false, false).checksum);
    // Message 5 is in capitals and 9 in lower case: a copy only with 5 as
    // the earlier text, whichever order the numbers are given in. The
    // subjects differ in case only; the times differ.
    Result r = run({"compare", "C:\\MSG001", "5", "9"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "message 5: checksum " + sum5 + "\nmessage 9: checksum " + sum9 +
                         "\ndate and time: different\nsubject: equal\ntext: duplicate\n");
    r = run({"compare", "C:\\MSG001", "9", "5"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "message 9: checksum " + sum9 + "\nmessage 5: checksum " + sum5 +
                         "\ndate and time: different\nsubject: equal\ntext: duplicate\n");
    // The ignore options change the checksums only.
    r = run({"compare", "--ignore-date", "C:\\MSG001", "9", "5"});
    EXPECT_EQ(lines(r.out)[0],
              "message 9: checksum " + hex4(purge::messageChecksum(records[0], 12000, true, false).checksum));
    EXPECT_EQ(lines(r.out)[2], "date and time: different");

    // Different subjects and texts; a message compared with itself.
    r = run({"compare", "C:\\MSG001", "2", "12"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(lines(r.out), (std::vector<std::string>{
                                "message 2: checksum " + hex4(purge::messageChecksum(records[1], 12000, false, false).checksum),
                                "message 12: checksum " + hex4(purge::messageChecksum(records[3], 12000, false, false).checksum),
                                "date and time: different", "subject: different", "text: not duplicate"}));
    r = run({"compare", "C:\\MSG001", "12", "12"});
    EXPECT_EQ(lines(r.out).back(), "text: duplicate");
    EXPECT_EQ(lines(r.out)[2], "date and time: equal");
}

TEST_F(Msgtool, FailuresAndUsage) {
    const std::vector<Message> messages = sampleMessages();
    makeBase("MSG001", {messages[0].record()}, {9});
    // A number that is not in key 1, and a base that is not there.
    Result r = run({"compare", "C:\\MSG001", "9", "7"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("message 7 not found"), std::string::npos) << r.err;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"list", "C:\\NOWHERE\\MSG001"}, {"compare", "MSG002", "1", "2"}}) {
        r = run(args);
        EXPECT_EQ(r.exitCode, 2) << args[1];
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("cannot open"), std::string::npos) << r.err;
    }
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"list"}, {"show", "MSG001"}, {"list", "MSG001", "MSG002"},
          {"list", "--ignore-time", "MSG001"}, {"list", "MSG001", "--ignore-date"}, {"compare", "MSG001", "9"},
          {"compare", "MSG001", "9", "65536"}, {"compare", "MSG001", "9", "x"}, {"compare", "MSG001", "-1", "9"}}) {
        r = run(args);
        EXPECT_EQ(r.exitCode, 2) << (args.empty() ? "" : args.back());
        EXPECT_EQ(r.out, "");
        // The problem with a pointer to the help, not the whole usage text.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(" (see msgtool --help)\n"), std::string::npos) << r.err;
    }
}

// A key-1 entry whose record holds less than a message header: the other
// messages are listed, the bad one is named on standard error.
TEST_F(Msgtool, ListReportsARecordThatIsNoMessage) {
    const std::vector<Message> messages = sampleMessages();
    makeBase("MSG001", {messages[0].record(), std::vector<uint8_t>(100, 0), messages[2].record()}, {9, 3, 5});
    const Result r = run({"list", "MSG001"});
    EXPECT_EQ(r.exitCode, 1);
    const std::vector<std::string> out = lines(r.out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].substr(0, 2), "5\t");
    EXPECT_EQ(out[1].substr(0, 2), "9\t");
    EXPECT_NE(r.err.find("message 3: record " + std::to_string(recordOf[1]) + " holds 100 bytes"), std::string::npos)
        << r.err;
    // compare cannot compare it: a problem in the data.
    const Result c = run({"compare", "MSG001", "3", "5"});
    EXPECT_EQ(c.exitCode, 1);
    EXPECT_EQ(c.out, "");
}

}  // namespace
}  // namespace vellox
