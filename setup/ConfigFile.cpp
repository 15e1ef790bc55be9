/*
 * Reads, writes and converts the configuration file, whose record 0 is the header and whose later
 * records hold one conference each. findConfigFile sets ctx.lastFoundPath, openConfigFile opens
 * that path and decodes the header, and checkConfigVersion then accepts the file, converts it from
 * format 2 or 3, or reports it as invalid. The read and write functions need the open file and
 * work on the shared ctx.config, with its one header and one conference settings slot.
 */
#include "setup/ConfigFile.h"

#include "bbs/Paths.h"
#include "platform/Coding.h"

namespace vellox::setup {

using platform::Access;
using platform::Share;

// The layout fills 16 bytes: 16-bit values at offsets 0, 12 and 14 and single bytes from 2 to 11.
// encode must use the same offsets, or a file would not read back as it was written.
ConfigHeader ConfigHeader::decode(const ConfigRecord& record) {
    ConfigHeader h;
    h.formatVersion = getU16(record.data() + 0);
    h.blockedLogLevel = getU8(record.data() + 2);
    h.markedLogLevel = getU8(record.data() + 3);
    h.oldLogLevel = getU8(record.data() + 4);
    h.duplicateLogLevel = getU8(record.data() + 5);
    h.oldDeleteMode = getU8(record.data() + 6);
    h.duplicateDeleteMode = getU8(record.data() + 7);
    h.markedDeleteMode = getU8(record.data() + 8);
    h.blockedDeleteMode = getU8(record.data() + 9);
    h.ignoreDate = getU8(record.data() + 10);
    h.ignoreSubject = getU8(record.data() + 11);
    h.reserved = getU16(record.data() + 12);
    h.minimumMessagesKept = getU16(record.data() + 14);
    return h;
}

// Writes all 16 bytes of the layout, the reserved value included, so what decode found there
// survives a rewrite.
void ConfigHeader::encode(ConfigRecord& record) const {
    putU16(record.data() + 0, formatVersion);
    putU8(record.data() + 2, blockedLogLevel);
    putU8(record.data() + 3, markedLogLevel);
    putU8(record.data() + 4, oldLogLevel);
    putU8(record.data() + 5, duplicateLogLevel);
    putU8(record.data() + 6, oldDeleteMode);
    putU8(record.data() + 7, duplicateDeleteMode);
    putU8(record.data() + 8, markedDeleteMode);
    putU8(record.data() + 9, blockedDeleteMode);
    putU8(record.data() + 10, ignoreDate);
    putU8(record.data() + 11, ignoreSubject);
    putU16(record.data() + 12, reserved);
    putU16(record.data() + 14, minimumMessagesKept);
}

// Six 16-bit values at offsets 0 to 10 and then four switch bytes at 12 to 15. Nothing is checked
// here; a switch byte is taken as it stands.
ConferenceSettings ConferenceSettings::decode(const ConfigRecord& record) {
    ConferenceSettings s;
    s.conferenceNumber = getU16(record.data() + 0);
    s.daysToKeep = getU16(record.data() + 2);
    s.lastNumberChecked = getU16(record.data() + 4);
    s.oldCheckYear = getU16(record.data() + 6);
    s.oldCheckMonth = getU16(record.data() + 8);
    s.oldCheckDay = getU16(record.data() + 10);
    s.purgeMarked = getU8(record.data() + 12);
    s.deleteBlocked = getU8(record.data() + 13);
    s.deleteDuplicates = getU8(record.data() + 14);
    s.deleteOld = getU8(record.data() + 15);
    return s;
}

// Sets every byte from 0 to 15. convertConfig relies on this, as it uses one buffer for the header
// and all conferences in turn.
void ConferenceSettings::encode(ConfigRecord& record) const {
    putU16(record.data() + 0, conferenceNumber);
    putU16(record.data() + 2, daysToKeep);
    putU16(record.data() + 4, lastNumberChecked);
    putU16(record.data() + 6, oldCheckYear);
    putU16(record.data() + 8, oldCheckMonth);
    putU16(record.data() + 10, oldCheckDay);
    putU8(record.data() + 12, purgeMarked);
    putU8(record.data() + 13, deleteBlocked);
    putU8(record.data() + 14, deleteDuplicates);
    putU8(record.data() + 15, deleteOld);
}

// Default values in memory only; writeConfigHeader puts ctx.config.header in the file. Duplicates
// are just marked by default, while the other three functions remove messages.
ConfigHeader newConfigHeader() {
    ConfigHeader h;
    h.formatVersion = currentFormatVersion;
    h.blockedLogLevel = h.markedLogLevel = h.oldLogLevel = h.duplicateLogLevel = logLevel::brief;
    h.markedDeleteMode = h.oldDeleteMode = h.blockedDeleteMode = deleteMode::remove;
    h.duplicateDeleteMode = deleteMode::markOnly;
    h.ignoreDate = 0;
    h.ignoreSubject = 0;
    h.reserved = 0;
    h.minimumMessagesKept = 0;
    return h;
}

ConferenceSettings newConferenceSettings(uint16_t conferenceNumber, bool nameEmpty) {
    ConferenceSettings s;
    s.conferenceNumber = conferenceNumber;
    // A conference without a name starts with all four switches off, one with a name with all four
    // on. Both get 30 days.
    const uint8_t on = nameEmpty ? 0 : 1;
    s.purgeMarked = s.deleteBlocked = s.deleteDuplicates = s.deleteOld = on;
    s.daysToKeep = 30;
    return s;
}

namespace {

// Format 2 knew only a yes or no for logging, which becomes the complete or the brief level.
uint8_t levelFromFlag(uint8_t flag) { return flag != 0 ? logLevel::complete : logLevel::brief; }

}  // namespace

ConfigHeader convertHeaderV2(const OldConfigRecord& old, uint16_t minimumMessagesKept) {
    ConfigHeader h;
    h.formatVersion = currentFormatVersion;
    // One old flag, byte 12, sets three levels at once; only the duplicates had a flag of their
    // own, byte 14.
    h.markedLogLevel = h.oldLogLevel = h.blockedLogLevel = levelFromFlag(old[12]);
    h.duplicateLogLevel = levelFromFlag(old[14]);
    h.markedDeleteMode = h.blockedDeleteMode = deleteMode::remove;
    h.oldDeleteMode = old[11] != 0 ? deleteMode::remove : deleteMode::markOnly;
    // Version 2 stored "duplicates only marked", hence the inverted test.
    h.duplicateDeleteMode = old[13] == 0 ? deleteMode::remove : deleteMode::markOnly;
    h.ignoreDate = 0;
    h.ignoreSubject = 0;
    h.reserved = 0;
    h.minimumMessagesKept = minimumMessagesKept;
    return h;
}

ConfigHeader convertHeaderV3(const OldConfigRecord& old, uint16_t minimumMessagesKept) {
    ConfigHeader h;
    h.formatVersion = currentFormatVersion;
    // Format 3 already stored levels and not flags, so they are taken over unchanged.
    h.markedLogLevel = old[6];
    h.oldLogLevel = old[7];
    h.blockedLogLevel = old[7];  // format 3 had no blocked function; it follows the old level
    h.duplicateLogLevel = old[8];
    h.markedDeleteMode = h.blockedDeleteMode = deleteMode::remove;
    h.oldDeleteMode = old[9] != 0 ? deleteMode::remove : deleteMode::markOnly;
    // Here nonzero means remove, the opposite of byte 13 in format 2.
    h.duplicateDeleteMode = old[10] != 0 ? deleteMode::remove : deleteMode::markOnly;
    h.ignoreDate = old[11];
    h.ignoreSubject = old[12];
    h.reserved = 0;
    h.minimumMessagesKept = minimumMessagesKept;
    return h;
}

// Serves formats 2 and 3 alike. The first 12 bytes lie as in the current layout, but there are
// only three switch bytes.
ConferenceSettings convertOldConference(const OldConfigRecord& old) {
    ConferenceSettings s;
    s.conferenceNumber = getU16(old.data() + 0);
    s.daysToKeep = getU16(old.data() + 2);
    s.lastNumberChecked = getU16(old.data() + 4);
    s.oldCheckYear = getU16(old.data() + 6);
    s.oldCheckMonth = getU16(old.data() + 8);
    s.oldCheckDay = getU16(old.data() + 10);
    s.purgeMarked = old[12];
    // The old record has no switch for blocked messages, so byte 12 sets both this and
    // purgeMarked. The two switches after it therefore sit one byte earlier than in the current
    // layout.
    s.deleteBlocked = old[12];
    s.deleteDuplicates = old[13];
    s.deleteOld = old[14];
    return s;
}

bool findConfigFile(SetupRun& ctx) {
    // The result is stored even when the search fails, so lastFoundPath is then empty and the
    // earlier path is gone. Call openConfigFile only after a true result.
    ctx.lastFoundPath = platform::searchAlongPath(ctx.platform.files, ctx.config.configFileName, ctx.searchPath);
    return !ctx.lastFoundPath.empty();
}

void openConfigFile(SetupRun& ctx) {
    ConfigState& c = ctx.config;
    const std::string path = ctx.lastFoundPath;
    ctx.checkIoResult(c.file.open(path, Access::readWrite, Share::denyNone), path);
    c.configOpen = true;
    ConfigRecord record{};
    ctx.checkIoResult(c.file.seek(0), path);
    ctx.checkIoResult(c.file.read(record.data()), path);
    // The header is decoded with the current layout whatever the format, because the version is
    // not known before this. checkConfigVersion must run before the other fields are relied on.
    c.header = ConfigHeader::decode(record);
}

void checkConfigVersion(SetupRun& ctx) {
    switch (ctx.config.header.formatVersion) {
    // Nothing to do for a current file. After either conversion the header in ctx.config is the
    // new one and the file is open again, so the caller goes on the same way in all three cases.
    case currentFormatVersion:
        return;
    case 2:
        convertConfigV2(ctx);
        return;
    case 3:
        convertConfigV3(ctx);
        return;
    default:
        ctx.fatalError(ctx.engine.isamError, "Configuration file is invalid.",
                       bbs::hostPathNote(ctx.platform.files, ctx.lastFoundPath));
    }
}

namespace {

using HeaderMapping = ConfigHeader (*)(const OldConfigRecord&, uint16_t);

// The steps shared by both conversions. The old file is moved aside under
// the temporary name (in the current directory: the new name has no
// directory), and the new file is written record by record at the old path.
// The converted file is written whole under a name of its own before it
// takes the old one's place: a failure or a crash while it is written leaves
// the old file where it was, untouched. Only the two renames at the end
// change what the run finds, and between them the file is missing (a state
// that a later start reports) while both copies are still on the disk.
void convertConfig(SetupRun& ctx, HeaderMapping mapHeader) {
    ConfigState& c = ctx.config;
    platform::FileSystem& fs = ctx.platform.files;
    const std::string path = ctx.lastFoundPath;
    const std::string temporary = conversionTemporaryName;
    const std::string fresh = conversionNewName;

    ctx.platform.console.newLine();
    // The same file object is used below to create the new file, so it has to let go of the old
    // one first.
    if (c.configOpen) {
        ctx.checkIoResult(c.file.close(), path);
        c.configOpen = false;
    }
    // Frees both names, in case an earlier conversion stopped halfway and left a file under one of
    // them.
    for (const std::string& leftOver : {temporary, fresh}) {
        if (bbs::fileExists(fs, leftOver)) ctx.checkIoResult(fs.remove(leftOver), leftOver);
    }

    // A second file object with the old record size, so that seek(k) finds the old records at
    // their own spacing.
    platform::RecordFile old(fs, oldConfigRecordSize);
    ctx.checkIoResult(old.open(path, Access::readOnly, Share::compatibility), path);
    OldConfigRecord oldRecord{};
    ctx.checkIoResult(old.seek(0), path);
    ctx.checkIoResult(old.read(oldRecord.data()), path);
    uint32_t oldCount = 0;
    ctx.checkIoResult(old.recordCount(oldCount), path);

    // The converted file takes the place of the old one, and its owner
    // and mode: the BBS's account must still be able to rewrite it.
    ctx.checkIoResult(c.file.create(fresh, path), fresh);
    c.header = mapHeader(oldRecord, c.header.minimumMessagesKept);
    ConfigRecord record{};
    c.header.encode(record);
    ctx.checkIoResult(c.file.write(record.data()), fresh);
    // Starts at 1 because record 0 was the header. With an old count of 5, records 1 to 4 are
    // converted and written in order, so each conference keeps its record number.
    for (uint32_t k = 1; k < oldCount; ++k) {
        ctx.checkIoResult(old.seek(k), path);
        ctx.checkIoResult(old.read(oldRecord.data()), path);
        convertOldConference(oldRecord).encode(record);
        ctx.checkIoResult(c.file.write(record.data()), fresh);
    }
    // Both files are closed before the renames, so the new one is complete when it takes over the
    // path.
    ctx.checkIoResult(c.file.close(), fresh);
    ctx.checkIoResult(old.close(), path);

    ctx.checkIoResult(fs.rename(path, temporary), path);
    ctx.checkIoResult(fs.rename(fresh, path), fresh);
    // The old copy goes last, once the converted file stands at its path.
    ctx.checkIoResult(fs.remove(temporary), temporary);
    // Opened again in the same mode as in openConfigFile, so the functions below work on the
    // converted file.
    ctx.checkIoResult(c.file.open(path, Access::readWrite, Share::denyNone), path);
    c.configOpen = true;
    ctx.platform.console.write("Config File converted to new version 2.0 format.");
    ctx.platform.console.newLine();
}

}  // namespace

// Both formats share the steps above and differ only in how the header is mapped, so each passes
// its own mapping function.
void convertConfigV2(SetupRun& ctx) { convertConfig(ctx, convertHeaderV2); }
void convertConfigV3(SetupRun& ctx) { convertConfig(ctx, convertHeaderV3); }

// Replaces ctx.config.settings, so changes there that were not yet written are lost. Conferences
// start at record 1; record 0 would decode the header as a conference.
void readConferenceSettings(SetupRun& ctx, uint32_t record) {
    ConfigState& c = ctx.config;
    ConfigRecord bytes{};
    ctx.checkIoResult(c.file.seek(record), c.file.name());
    ctx.checkIoResult(c.file.read(bytes.data()), c.file.name());
    c.settings = ConferenceSettings::decode(bytes);
}

void writeConferenceSettings(SetupRun& ctx, uint32_t record) {
    ConfigState& c = ctx.config;
    ConfigRecord bytes{};
    c.settings.encode(bytes);
    // Writing back a record just read needs this seek, because the read has moved the position
    // past it.
    ctx.checkIoResult(c.file.seek(record), c.file.name());
    ctx.checkIoResult(c.file.write(bytes.data()), c.file.name());
}

// Writes the whole header from ctx.config, so it must have been loaded or filled in before.
void writeConfigHeader(SetupRun& ctx) {
    ConfigState& c = ctx.config;
    ConfigRecord bytes{};
    c.header.encode(bytes);
    ctx.checkIoResult(c.file.seek(0), c.file.name());
    ctx.checkIoResult(c.file.write(bytes.data()), c.file.name());
}

// The count includes the header: a file with 12 conferences has 13 records, the last of them
// number 12.
uint32_t configRecordCount(SetupRun& ctx) {
    uint32_t records = 0;
    ctx.checkIoResult(ctx.config.file.recordCount(records), ctx.config.file.name());
    return records;
}

}  // namespace vellox::setup
