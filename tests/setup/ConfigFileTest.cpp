/*
 * Exercises the configuration file from its byte layout up to a full conversion on an in-memory
 * file system. The first tests pin where header and conference fields sit in 16-byte records and
 * how version 2 and 3 headers map to version 4. The fixture tests then follow the order a run
 * needs: find the file, open it and read its header, set the minimum number of messages kept, and
 * check the version. These steps share the context, which carries the found path, the open file,
 * the header and the current conference settings. The version check leaves version 4 alone,
 * converts 2 and 3 through temporary files, and ends the run on the other versions tried.
 */
#include "setup/ConfigFile.h"

#include <gtest/gtest.h>

#include "app/Output.h"
#include "app/RunContext.h"
#include "platform/FaultInjectionFileSystem.h"
#include "tests/app/MemoryRun.h"

namespace vellox::setup {
namespace {

using testing::MemoryRun;
using testing::terminationCode;

// The values are chosen so that from offset 1 on each byte equals its own offset, and two swapped
// fields of the same size would show at once. Words are stored low byte first: 0x0104 becomes 4,
// 1.
TEST(ConfigRecords, HeaderLayout) {
    ConfigHeader h;
    h.formatVersion = 0x0104;
    h.blockedLogLevel = 2;
    h.markedLogLevel = 3;
    h.oldLogLevel = 4;
    h.duplicateLogLevel = 5;
    h.oldDeleteMode = 6;
    h.duplicateDeleteMode = 7;
    h.markedDeleteMode = 8;
    h.blockedDeleteMode = 9;
    h.ignoreDate = 10;
    h.ignoreSubject = 11;
    // The reserved word takes bytes 12 and 13 and has to survive the round trip through decode as
    // well, since the last check compares whole headers.
    h.reserved = 0x0D0C;
    h.minimumMessagesKept = 0x0F0E;
    ConfigRecord bytes{};
    h.encode(bytes);
    const ConfigRecord expected = {4, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(ConfigHeader::decode(bytes), h);
}

// Here each of the 16 bytes equals its offset, with 0x0100 giving 0, 1 at the start. The four
// switches end the record in the order marked, blocked, duplicates, old.
TEST(ConfigRecords, ConferenceLayout) {
    ConferenceSettings s;
    s.conferenceNumber = 0x0100;
    s.daysToKeep = 0x0302;
    s.lastNumberChecked = 0x0504;
    s.oldCheckYear = 0x0706;
    s.oldCheckMonth = 0x0908;
    s.oldCheckDay = 0x0B0A;
    s.purgeMarked = 12;
    s.deleteBlocked = 13;
    s.deleteDuplicates = 14;
    s.deleteOld = 15;
    ConfigRecord bytes{};
    s.encode(bytes);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(bytes[i], i) << i;
    EXPECT_EQ(ConferenceSettings::decode(bytes), s);
}

TEST(ConfigRecords, Defaults) {
    const ConfigHeader h = newConfigHeader();
    EXPECT_EQ(h.formatVersion, 4);
    EXPECT_EQ(h.blockedLogLevel, logLevel::brief);
    EXPECT_EQ(h.markedLogLevel, logLevel::brief);
    EXPECT_EQ(h.oldLogLevel, logLevel::brief);
    EXPECT_EQ(h.duplicateLogLevel, logLevel::brief);
    EXPECT_EQ(h.markedDeleteMode, deleteMode::remove);
    EXPECT_EQ(h.oldDeleteMode, deleteMode::remove);
    EXPECT_EQ(h.blockedDeleteMode, deleteMode::remove);
    EXPECT_EQ(h.duplicateDeleteMode, deleteMode::markOnly);
    EXPECT_EQ(h.ignoreDate, 0);
    EXPECT_EQ(h.ignoreSubject, 0);
    EXPECT_EQ(h.minimumMessagesKept, 0);

    const ConferenceSettings named = newConferenceSettings(7, false);
    EXPECT_EQ(named.conferenceNumber, 7);
    EXPECT_EQ(named.daysToKeep, 30);
    EXPECT_EQ(named.lastNumberChecked, 0);
    EXPECT_EQ(named.oldCheckYear + named.oldCheckMonth + named.oldCheckDay, 0);
    // The four switches are checked as a sum: 4 when each is on at 1, and 0 for the settings
    // below, made with true as the second argument. The 30 days are the same in both.
    EXPECT_EQ(named.purgeMarked + named.deleteBlocked + named.deleteDuplicates + named.deleteOld, 4);
    const ConferenceSettings unused = newConferenceSettings(8, true);
    EXPECT_EQ(unused.purgeMarked + unused.deleteBlocked + unused.deleteDuplicates + unused.deleteOld, 0);
    EXPECT_EQ(unused.daysToKeep, 30);
}

// A version 2 or 3 header with the given bytes at offsets 6..14.
OldConfigRecord oldHeader(uint16_t version, std::initializer_list<uint8_t> from6) {
    // The record starts as zeros, so offsets 2 to 5 and whatever a short list leaves out stay 0.
    // The list may hold nine values at most, because the record ends at offset 14.
    OldConfigRecord h{};
    putU16(h.data(), version);
    size_t i = 6;
    for (uint8_t b : from6) h[i++] = b;
    return h;
}

// Bytes 6 to 10 are set to 9 so that a level copied from one of them would stand out; the levels
// come out as 1 instead. The second argument, 10, becomes the minimum number of messages kept.
TEST(ConfigConversion, HeaderMappingV2) {
    //                         6  7  8  9 10 11 12 13 14
    auto h = oldHeader(2, {9, 9, 9, 9, 9, 0, 0, 0, 0});
    ConfigHeader c = convertHeaderV2(h, 10);
    EXPECT_EQ(c.formatVersion, 4);
    EXPECT_EQ(c.markedLogLevel, 1);
    EXPECT_EQ(c.oldLogLevel, 1);
    EXPECT_EQ(c.blockedLogLevel, 1);
    EXPECT_EQ(c.duplicateLogLevel, 1);
    EXPECT_EQ(c.oldDeleteMode, deleteMode::markOnly);
    EXPECT_EQ(c.duplicateDeleteMode, deleteMode::remove);  // byte 13 = 0: duplicates deleted
    EXPECT_EQ(c.markedDeleteMode, deleteMode::remove);
    EXPECT_EQ(c.blockedDeleteMode, deleteMode::remove);
    EXPECT_EQ(c.ignoreDate, 0);
    EXPECT_EQ(c.ignoreSubject, 0);
    EXPECT_EQ(c.minimumMessagesKept, 10);

    // Each byte is now changed, and each level and the two delete modes checked here move to their
    // other value. The two modes run in opposite directions: with the bytes at 0, old messages are
    // only marked and duplicates removed; with the bytes at 1, it is the reverse.
    h = oldHeader(2, {0, 0, 0, 0, 0, 1, 1, 1, 1});
    c = convertHeaderV2(h, 10);
    EXPECT_EQ(c.markedLogLevel, 2);
    EXPECT_EQ(c.oldLogLevel, 2);
    EXPECT_EQ(c.blockedLogLevel, 2);
    EXPECT_EQ(c.duplicateLogLevel, 2);
    EXPECT_EQ(c.oldDeleteMode, deleteMode::remove);
    EXPECT_EQ(c.duplicateDeleteMode, deleteMode::markOnly);
}

// Version 3 stores levels directly: byte 6 = 2 gives the marked level 2, byte 7 = 1 the old level
// and byte 8 = 0 the duplicate level. Byte 9 selects the delete mode for old messages, byte 10 the
// one for duplicates, and bytes 11 and 12 are the date and subject switches. The 7s in bytes 13
// and 14 must not turn up in the result.
TEST(ConfigConversion, HeaderMappingV3) {
    //                         6  7  8  9 10 11 12 13 14
    auto h = oldHeader(3, {2, 1, 0, 0, 0, 1, 0, 7, 7});
    ConfigHeader c = convertHeaderV3(h, 10);
    EXPECT_EQ(c.formatVersion, 4);
    EXPECT_EQ(c.markedLogLevel, 2);
    EXPECT_EQ(c.oldLogLevel, 1);
    EXPECT_EQ(c.blockedLogLevel, 1);  // follows the old-messages level
    EXPECT_EQ(c.duplicateLogLevel, 0);
    EXPECT_EQ(c.oldDeleteMode, deleteMode::markOnly);
    EXPECT_EQ(c.duplicateDeleteMode, deleteMode::markOnly);  // byte 10 = 0: only marked
    EXPECT_EQ(c.markedDeleteMode, deleteMode::remove);
    EXPECT_EQ(c.blockedDeleteMode, deleteMode::remove);
    EXPECT_EQ(c.ignoreDate, 1);
    EXPECT_EQ(c.ignoreSubject, 0);

    // A 5 in bytes 9 and 10 selects removal just as a 1 would, so the delete bytes are tested for
    // being non-zero and not copied. Unlike version 2, both delete modes here run in the same
    // direction.
    h = oldHeader(3, {0, 0, 2, 5, 5, 0, 1});
    c = convertHeaderV3(h, 10);
    EXPECT_EQ(c.duplicateLogLevel, 2);
    EXPECT_EQ(c.oldDeleteMode, deleteMode::remove);
    EXPECT_EQ(c.duplicateDeleteMode, deleteMode::remove);
    EXPECT_EQ(c.ignoreDate, 0);
    EXPECT_EQ(c.ignoreSubject, 1);
}

class ConfigFileTest : public ::testing::Test {
protected:
    MemoryRun run;
    // Built from run.platform, so it must stay declared after run: members are initialised in the
    // order of their declaration.
    app::RunContext ctx{run.platform};

    void SetUp() override {
        run.files.makeDirectories("C:\\WORK");
        // File names without a directory, such as those of the temporary files, resolve to this
        // directory.
        run.files.setCurrentDirectory("C:\\WORK");
        ctx.config.header.minimumMessagesKept = 10;  // as the run sets it before the version check
    }

    // A file of 15-byte records: the header, then conference records.
    static std::string oldFile(const OldConfigRecord& header,
                               const std::vector<OldConfigRecord>& conferences) {
        // The size is passed explicitly because the records contain zero bytes, at which a plain C
        // string would end.
        std::string out(reinterpret_cast<const char*>(header.data()), header.size());
        for (const auto& c : conferences) out += std::string(reinterpret_cast<const char*>(c.data()), c.size());
        return out;
    }
    // An old record has only three switches, with none for blocked messages. The values from
    // offset 2 to 11 are fixed, so that a test can recognise each one after the conversion.
    static OldConfigRecord oldConference(uint16_t number, uint8_t marked, uint8_t duplicates,
                                                 uint8_t old) {
        OldConfigRecord r{};
        putU16(r.data(), number);
        putU16(r.data() + 2, 45);
        putU16(r.data() + 4, 1234);
        putU16(r.data() + 6, 124);
        putU16(r.data() + 8, 3);
        putU16(r.data() + 10, 6);
        r[12] = marked;
        r[13] = duplicates;
        r[14] = old;
        return r;
    }

    std::vector<ConferenceSettings> conferencesOf(std::string_view path, ConfigHeader& header) {
        // The file must exist and hold at least its header record, since the result is
        // dereferenced and 16 bytes are copied from it without a further test.
        const std::vector<uint8_t> bytes = *run.files.readFile(path);
        EXPECT_EQ(bytes.size() % configRecordSize, 0u);
        ConfigRecord record{};
        std::copy_n(bytes.begin(), configRecordSize, record.begin());
        header = ConfigHeader::decode(record);
        std::vector<ConferenceSettings> out;
        // Starts behind the header. An incomplete record at the end is reported by the size check
        // above and is not decoded here.
        for (size_t off = configRecordSize; off + configRecordSize <= bytes.size(); off += configRecordSize) {
            std::copy_n(bytes.begin() + static_cast<long>(off), configRecordSize, record.begin());
            out.push_back(ConferenceSettings::decode(record));
        }
        return out;
    }

    // A failed assertion in here leaves only this helper; the calling test goes on.
    void openAndCheck() {
        ASSERT_TRUE(findConfigFile(ctx));
        openConfigFile(ctx);
        // Belongs between the two calls: opening reads the header from the file, and the version
        // check passes this count on to a converted header.
        ctx.config.header.minimumMessagesKept = 10;
        checkConfigVersion(ctx);
    }
};

TEST_F(ConfigFileTest, FindInCurrentDirectoryThenAlongPath) {
    // The second entry ends in a backslash and the others do not; the path found there must still
    // have a single one before the file name.
    ctx.searchPath = "C:\\ONE;C:\\TWO\\;C:\\THREE";
    EXPECT_FALSE(findConfigFile(ctx));
    EXPECT_EQ(ctx.lastFoundPath, "");

    run.files.makeDirectories("C:\\ONE\\VELLOX.CFG");  // a directory never counts
    run.files.writeFile("C:\\TWO\\VELLOX.CFG", "x");
    run.files.writeFile("C:\\THREE\\VELLOX.CFG", "x");
    EXPECT_TRUE(findConfigFile(ctx));
    // C:\ONE is passed over and C:\THREE also has the file, so this result shows that the entries
    // are tried from left to right.
    EXPECT_EQ(ctx.lastFoundPath, "C:\\TWO\\VELLOX.CFG");

    run.files.writeFile("C:\\WORK\\VELLOX.CFG", "x");
    EXPECT_TRUE(findConfigFile(ctx));
    // The current directory wins over the search path, and the name is then stored without a
    // directory.
    EXPECT_EQ(ctx.lastFoundPath, "VELLOX.CFG");
}

TEST_F(ConfigFileTest, OpenReadsHeaderAndRecords) {
    ConferenceSettings first = newConferenceSettings(0, false);
    first.lastNumberChecked = 77;
    run.files.writeFile("C:\\WORK\\VELLOX.CFG", testing::configBytes(newConfigHeader(), {first}));
    openAndCheck();
    EXPECT_TRUE(ctx.config.configOpen);
    EXPECT_EQ(ctx.config.header.formatVersion, 4);
    // The header counts as a record and has index 0, so the first conference is record 1.
    EXPECT_EQ(configRecordCount(ctx), 2u);
    readConferenceSettings(ctx, 1);
    EXPECT_EQ(ctx.config.settings, first);

    // Reading and writing share ctx.config.settings. The changed copy goes to record 2, while
    // record 1 must keep its 77.
    ctx.config.settings.lastNumberChecked = 300;
    writeConferenceSettings(ctx, 2);  // appends a record
    ctx.config.header.ignoreDate = 1;
    writeConfigHeader(ctx);
    ctx.config.file.close();
    ConfigHeader header;
    const auto conferences = conferencesOf("C:\\WORK\\VELLOX.CFG", header);
    ASSERT_EQ(conferences.size(), 2u);
    EXPECT_EQ(conferences[0].lastNumberChecked, 77);
    EXPECT_EQ(conferences[1].lastNumberChecked, 300);
    EXPECT_EQ(header.ignoreDate, 1);
    // The file was created with 0 here; the 10 was set in the context after the open and reached
    // the disk with the header.
    EXPECT_EQ(header.minimumMessagesKept, 10);
}

TEST_F(ConfigFileTest, EmptyFileIsAReadError) {
    run.files.writeFile("C:\\WORK\\VELLOX.CFG", "");
    ASSERT_TRUE(findConfigFile(ctx));
    // The search needs only the name to exist, so an empty file is found and fails later, when its
    // header is read.
    EXPECT_EQ(terminationCode([&] { openConfigFile(ctx); }), 100);
    EXPECT_EQ(run.console.rowText(2), "Error    100:  I/O Error accessing VELLOX.CFG.");
}

TEST_F(ConfigFileTest, InvalidVersions) {
    for (uint16_t version : {0, 1, 5, 0xFFFF}) {
        // Each version gets its own run, because the console row and the whole log are compared
        // and must hold one message only.
        MemoryRun local;
        app::RunContext localCtx(local.platform);
        ConfigHeader h = newConfigHeader();
        h.formatVersion = version;
        local.files.writeFile("C:\\VELLOX.CFG", testing::configBytes(h));
        ASSERT_TRUE(findConfigFile(localCtx));
        openConfigFile(localCtx);
        // The code is the engine's isamError, 0 before the engine starts;
        // such a fatal end exits with 255, never with the 0 of a complete run.
        EXPECT_EQ(terminationCode([&] { checkConfigVersion(localCtx); }), 255) << version;
        EXPECT_EQ(local.console.rowText(2), "Error      0:  Configuration file is invalid.") << version;
        app::closeLog(localCtx);
        EXPECT_EQ(local.file("C:\\VELLOX.LOG"), " \r\nError      0:  Configuration file is invalid.\r\n");
    }
}

TEST_F(ConfigFileTest, ConvertsVersion2InPlace) {
    // A temporary file left over from earlier must not block the conversion, and its content must
    // not survive it.
    run.files.writeFile("C:\\WORK\\QRZTMPFL.CFG", "stale");
    run.files.writeFile("C:\\WORK\\VELLOX.CFG",
                        oldFile(oldHeader(2, {0, 0, 0, 0, 0, 1, 0, 0, 1}),
                                {oldConference(0, 1, 0, 1), oldConference(1, 0, 1, 0)}));
    openAndCheck();
    EXPECT_TRUE(ctx.config.configOpen);
    EXPECT_EQ(ctx.config.header.formatVersion, 4);
    // The old file has 3 records of 15 bytes, 45 in all; the converted one has 3 of 16, which
    // makes 48.
    EXPECT_EQ(configRecordCount(ctx), 3u);
    ctx.config.file.close();

    ConfigHeader header;
    const auto conferences = conferencesOf("C:\\WORK\\VELLOX.CFG", header);
    EXPECT_EQ(header, ctx.config.header);
    EXPECT_EQ(header.oldDeleteMode, deleteMode::remove);
    EXPECT_EQ(header.duplicateDeleteMode, deleteMode::remove);
    EXPECT_EQ(header.markedLogLevel, logLevel::brief);
    EXPECT_EQ(header.duplicateLogLevel, logLevel::complete);
    EXPECT_EQ(header.minimumMessagesKept, 10);
    ASSERT_EQ(conferences.size(), 2u);
    for (const ConferenceSettings& c : conferences) {
        // Blocked messages had no switch of their own in the old record, so the conversion gives
        // them the value of the marked one: 1 for the first conference, 0 for the second.
        EXPECT_EQ(c.deleteBlocked, c.purgeMarked);
        EXPECT_EQ(c.daysToKeep, 45);
        EXPECT_EQ(c.lastNumberChecked, 1234);
        EXPECT_EQ(c.oldCheckYear, 124);
        EXPECT_EQ(c.oldCheckMonth, 3);
        EXPECT_EQ(c.oldCheckDay, 6);
    }
    EXPECT_EQ(conferences[0].conferenceNumber, 0);
    EXPECT_EQ(conferences[0].purgeMarked, 1);
    EXPECT_EQ(conferences[0].deleteDuplicates, 0);
    EXPECT_EQ(conferences[0].deleteOld, 1);
    EXPECT_EQ(conferences[1].conferenceNumber, 1);
    EXPECT_EQ(conferences[1].purgeMarked, 0);
    EXPECT_EQ(conferences[1].deleteDuplicates, 1);
    EXPECT_EQ(conferences[1].deleteOld, 0);

    EXPECT_FALSE(run.files.exists("C:\\WORK\\QRZTMPFL.CFG"));
    EXPECT_EQ(run.console.rowText(2), "Config File converted to new version 2.0 format.");
}

// The file lies outside the current directory, so the converted one has to go back to the
// directory where the old one was found.
TEST_F(ConfigFileTest, ConvertsVersion3FoundAlongThePath) {
    run.files.writeFile("C:\\CFG\\VELLOX.CFG",
                        oldFile(oldHeader(3, {1, 2, 0, 1, 0, 0, 1}), {oldConference(0, 1, 1, 0)}));
    ctx.searchPath = "C:\\CFG";
    openAndCheck();
    ctx.config.file.close();
    ConfigHeader header;
    const auto conferences = conferencesOf("C:\\CFG\\VELLOX.CFG", header);
    EXPECT_EQ(header.markedLogLevel, 1);
    EXPECT_EQ(header.oldLogLevel, 2);
    EXPECT_EQ(header.blockedLogLevel, 2);
    EXPECT_EQ(header.duplicateDeleteMode, deleteMode::markOnly);
    EXPECT_EQ(header.ignoreSubject, 1);
    ASSERT_EQ(conferences.size(), 1u);
    EXPECT_EQ(conferences[0].deleteBlocked, 1);
    EXPECT_EQ(conferences[0].deleteDuplicates, 1);
    // Only the temporary file went through the current directory, and it is gone.
    EXPECT_EQ(run.files.listDirectory("C:\\WORK"), std::vector<std::string>{});
    // A single name in the listing also shows that no intermediate file was left beside the
    // configuration.
    EXPECT_EQ(run.files.listDirectory("C:\\CFG"), std::vector<std::string>{"VELLOX.CFG"});
}

// A conversion that fails on the way never leaves a part of a file in the
// configuration's place: until the converted file is whole, the old one stays
// as it was; between the two renames both copies stay on the disk.
TEST_F(ConfigFileTest, ConversionThatFailsLeavesTheOldFile) {
    const std::string old = oldFile(oldHeader(3, {1, 2, 0, 1, 0, 0, 1}),
                                    {oldConference(0, 1, 1, 0), oldConference(1, 0, 1, 1)});
    // The third value of a fault is the number of matching operations let through first: 2 lets
    // the header and the first conference be written and stops the second conference.
    struct Case {
        const char* what;
        platform::Fault fault;  // access denied
        const char* named;      // the file that the error line names
        bool bothCopiesKept;    // the old one aside, the converted one whole
    };
    // The cases follow the steps of the conversion: create the new file, write it, rename the old
    // one aside, rename the new one into its place. Only a failure at the last step finds the old
    // file already moved.
    const Case cases[] = {
        {"the converted file cannot be created", {platform::FsOp::create, "QRZNEWFL.CFG", 0, 0}, "QRZNEWFL.CFG", false},
        {"its third record cannot be written", {platform::FsOp::write, "QRZNEWFL.CFG", 2, 0}, "QRZNEWFL.CFG", false},
        {"the old file cannot be put aside", {platform::FsOp::rename, "VELLOX.CFG", 0, 0}, "VELLOX.CFG", false},
        {"the converted file cannot take its place", {platform::FsOp::rename, "QRZNEWFL.CFG", 0, 0}, "QRZNEWFL.CFG",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryRun local;
        local.files.makeDirectories("C:\\WORK");
        local.files.setCurrentDirectory("C:\\WORK");
        local.files.writeFile("C:\\WORK\\VELLOX.CFG", old);
        // The run works through this wrapper, while the checks below read local.files directly and
        // are not touched by the fault.
        platform::FaultInjectionFileSystem faulty(local.files);
        platform::Platform services{faulty, local.clock, local.random, local.environment, local.console};
        app::RunContext localCtx{services};
        ASSERT_TRUE(findConfigFile(localCtx));
        openConfigFile(localCtx);
        localCtx.config.header.minimumMessagesKept = 10;
        // Added only after the file has been found and opened, so that the fault can strike
        // nothing but the conversion.
        faulty.addFault(c.fault);
        EXPECT_EQ(terminationCode([&] { checkConfigVersion(localCtx); }), 5);
        EXPECT_EQ(local.console.rowText(3), std::string("Error      5:  Access denied -- accessing ") + c.named + ".");
        if (c.bothCopiesKept) {
            EXPECT_FALSE(local.files.exists("C:\\WORK\\VELLOX.CFG"));
            EXPECT_EQ(local.file("C:\\WORK\\QRZTMPFL.CFG"), old);
            // The header and two conferences, 48 bytes: the new file was complete before the old
            // one was moved.
            EXPECT_EQ(local.file("C:\\WORK\\QRZNEWFL.CFG").size(), 3 * configRecordSize);
        } else {
            EXPECT_EQ(local.file("C:\\WORK\\VELLOX.CFG"), old);
            EXPECT_FALSE(local.files.exists("C:\\WORK\\QRZTMPFL.CFG"));
        }
    }
}

// A 15-byte file holds no whole 16-byte record: the header read fails before
// the version is known, and the file is left as it was.
TEST_F(ConfigFileTest, HeaderOnlyOldFileCannotBeRead) {
    const std::string old = oldFile(oldHeader(2, {}), {});
    run.files.writeFile("C:\\WORK\\VELLOX.CFG", old);
    ASSERT_TRUE(findConfigFile(ctx));
    // The same code as for an empty file: too few bytes for one record count as a read error, and
    // the version check is never reached.
    EXPECT_EQ(terminationCode([&] { openConfigFile(ctx); }), 100);
    EXPECT_EQ(run.file("C:\\WORK\\VELLOX.CFG"), old);
}

// The smallest old file that converts. Its 30 bytes are enough for the first 16-byte read, which
// takes the 15-byte header and one byte of the conference record behind it.
TEST_F(ConfigFileTest, OneConferenceOldFileConverts) {
    run.files.writeFile("C:\\WORK\\VELLOX.CFG", oldFile(oldHeader(2, {}), {oldConference(0, 1, 1, 1)}));
    openAndCheck();
    EXPECT_EQ(configRecordCount(ctx), 2u);
}

// A conversion that fails once the old file has been moved aside leaves its
// data in the temporary file, where the sysop finds it.
}  // namespace
}  // namespace vellox::setup
