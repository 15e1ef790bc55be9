// The configuration file VELLOX.CFG (or VELLOX1.CFG .. VELLOX99.CFG).
//
// A sequence of fixed 16-byte records, little-endian, with no other framing.
// Record 0 is the ConfigHeader; records 1..N are ConferenceSettings, N being
// the record count minus 1. Record k (k >= 1) belongs to the conference of
// CONFDESC.DAT record k - 1: the two files are tied by position.
//
// ConfigHeader (record 0):
//   off width field
//    0  u16   formatVersion        4; 2 and 3 are converted; others invalid
//    2  u8    blockedLogLevel      log levels: 0 No Log, 1 Brief, 2 Complete
//    3  u8    markedLogLevel
//    4  u8    oldLogLevel
//    5  u8    duplicateLogLevel
//    6  u8    oldDeleteMode        delete modes: 0 Mark Only, 1 Delete, 2 Off
//    7  u8    duplicateDeleteMode
//    8  u8    markedDeleteMode     1 or 2 only
//    9  u8    blockedDeleteMode
//   10  u8    ignoreDate           1: duplicates need not agree in date/time
//   11  u8    ignoreSubject        1: duplicates need not agree in subject
//   12  u16   reserved             kept as read whenever the header is rewritten
//   14  u16   minimumMessagesKept  the run forces 10 in memory after reading
//
// ConferenceSettings (records 1..N):
//   off width field
//    0  u16   conferenceNumber     the CONFDESC.DAT record's number
//    2  u16   daysToKeep           age limit of old messages, days
//    4  u16   lastNumberChecked    highest number covered by the last
//                                  duplicate scan; 0 = none
//    6  u16   oldCheckYear         date of the last old check: year - 1900,
//    8  u16   oldCheckMonth        month 1..12,
//   10  u16   oldCheckDay          day 1..31; all three 0 = none recorded
//   12  u8    purgeMarked          the conference switches, 1 = on
//   13  u8    deleteBlocked
//   14  u8    deleteDuplicates
//   15  u8    deleteOld
//
// Formats 2 and 3 use 15-byte records and are read only by the conversions.
//   Version 2 header: 0 u16 = 2; 2..10 not read; 11 u8 old messages deleted
//     (not 0) or marked (0); 12 u8 complete log (not 0) or brief (0) for
//     marked, old and blocked; 13 u8 duplicates only marked (not 0) or
//     deleted (0); 14 u8 complete (not 0) or brief (0) log for duplicates.
//   Version 3 header: 0 u16 = 3; 2..5 not read; 6 u8 marked log level;
//     7 u8 old log level; 8 u8 duplicate log level; 9 u8 old messages deleted
//     (not 0) or marked (0); 10 u8 duplicates deleted (not 0) or marked (0);
//     11 u8 ignoreDate; 12 u8 ignoreSubject; 13..14 not read.
//   Conference record (both): 0..11 the six u16 fields above; 12 u8 marked
//     switch; 13 u8 duplicates switch; 14 u8 old switch. No blocked switch.
// Note the opposite senses of the duplicate mode byte in the two headers.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/FileSystem.h"
#include "platform/TypedFiles.h"
#include "purge/MaintenanceRun.h"

namespace vellox::setup {

constexpr uint32_t configRecordSize = 16;
constexpr uint32_t oldConfigRecordSize = 15;
using ConfigRecord = std::array<uint8_t, configRecordSize>;
using OldConfigRecord = std::array<uint8_t, oldConfigRecordSize>;
constexpr uint16_t currentFormatVersion = 4;
// The temporary name of a configuration file being converted; always in
// the current directory.
constexpr const char* conversionTemporaryName = "QRZTMPFL.CFG";
// The converted file while it is written, in the current directory too.
constexpr const char* conversionNewName = "QRZNEWFL.CFG";

namespace logLevel = purge::logLevel;
namespace deleteMode = purge::deleteMode;

// Record 0: the master settings and the format fields around them.
struct ConfigHeader : purge::MaintenanceSettings {
    uint16_t formatVersion = 0;
    uint16_t reserved = 0;

    static ConfigHeader decode(const ConfigRecord& record);
    void encode(ConfigRecord& record) const;
    bool operator==(const ConfigHeader&) const = default;
};

struct ConferenceSettings {
    uint16_t conferenceNumber = 0;
    uint16_t daysToKeep = 0;
    uint16_t lastNumberChecked = 0;
    uint16_t oldCheckYear = 0;
    uint16_t oldCheckMonth = 0;
    uint16_t oldCheckDay = 0;
    uint8_t purgeMarked = 0;
    uint8_t deleteBlocked = 0;
    uint8_t deleteDuplicates = 0;
    uint8_t deleteOld = 0;

    static ConferenceSettings decode(const ConfigRecord& record);
    void encode(ConfigRecord& record) const;
    bool operator==(const ConferenceSettings&) const = default;
};

// The header of a configuration built from nothing: format 4, every log
// level Brief, marked, old and blocked messages deleted, duplicates only
// marked, both comparison options off, minimumMessagesKept 0, reserved 0.
ConfigHeader newConfigHeader();

// The settings of a conference that has no record yet: every switch on for a
// named conference and off for an unused slot (empty name), 30 days to keep,
// nothing checked yet.
ConferenceSettings newConferenceSettings(uint16_t conferenceNumber, bool nameEmpty);

// The header mappings of the two conversions. minimumMessagesKept is the
// value in memory (10 during a run); the reserved word of a converted header
// is 0.
ConfigHeader convertHeaderV2(const OldConfigRecord& old, uint16_t minimumMessagesKept);
ConfigHeader convertHeaderV3(const OldConfigRecord& old, uint16_t minimumMessagesKept);
// A conference record of format 2 or 3: the six words copied, purgeMarked
// and deleteBlocked from the marked switch.
ConferenceSettings convertOldConference(const OldConfigRecord& old);

// The configuration state of a run.
struct ConfigState {
    explicit ConfigState(platform::FileSystem& fs) : file(fs, configRecordSize) {}

    std::string configFileName = "VELLOX.CFG";  // bare name, at most 12 characters
    bool configOpen = false;
    ConfigHeader header;           // record 0 in memory
    ConferenceSettings settings;   // the current conference record in memory
    platform::RecordFile file;     // open under the path it was found at
};

// The run as the configuration layer sees it: the maintenance state with
// the configuration file, whose header in memory is the master settings.
class SetupRun : public purge::MaintenanceRun {
public:
    explicit SetupRun(platform::Platform& services)
        : MaintenanceRun(services), config(services.files), confDesc(services.files, msgbase::ConferenceDescription::size) {}

    const purge::MaintenanceSettings& masterSettings() const override { return config.header; }

    ConfigState config;
    // The log's bare name, chosen with the configuration's by the command
    // line (at most 12 characters).
    std::string logFileName = "VELLOX.LOG";

    // CONFDESC.DAT in the BBS home directory, 600-byte records, read-only
    // and shared, open from start-up to the exit procedure.
    platform::RecordFile confDesc;
    bool confDescOpen = false;
};

// Searches configFileName in the current directory, then along searchPath;
// stores the match (or the empty text) in lastFoundPath. Opens nothing.
bool findConfigFile(SetupRun& ctx);

// Opens the file at lastFoundPath read/write and shared, sets configOpen and
// reads record 0 into the header. Every step goes through checkIoResult
// under that path.
void openConfigFile(SetupRun& ctx);

// Version 4: nothing; 2 and 3: converted in place; any other version ends the
// run with "Configuration file is invalid." and the engine's isamError.
void checkConfigVersion(SetupRun& ctx);

// Rewrite the open configuration file in format 4: the converted file is
// written whole as QRZNEWFL.CFG in the current directory, and then takes the
// old file's place, which goes aside as QRZTMPFL.CFG there until the new one
// stands. On return the file is open again and the header in memory is the
// converted one.
void convertConfigV2(SetupRun& ctx);
void convertConfigV3(SetupRun& ctx);

// Record k of the open file to and from the current record in memory; each
// step checked under the file's name.
void readConferenceSettings(SetupRun& ctx, uint32_t record);
void writeConferenceSettings(SetupRun& ctx, uint32_t record);
// The header in memory as record 0.
void writeConfigHeader(SetupRun& ctx);

// The number of records in the open configuration file (header included);
// a failure ends the run through checkIoResult.
uint32_t configRecordCount(SetupRun& ctx);

}  // namespace vellox::setup
