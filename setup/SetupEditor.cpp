#include "setup/SetupEditor.h"

#include <array>
#include <span>

#include "platform/Console.h"
#include "setup/CommandLine.h"
#include "setup/ConferenceGrid.h"
#include "setup/MasterSettings.h"

namespace vellox::setup {

namespace {

using platform::Access;
using platform::Share;

// Fills the table with the defaults of a new conference record from the
// CONFDESC.DAT records, read in order from the first.
void buildConferenceTable(SetupEditor& editor) {
    SetupRun& run = editor.run;
    platform::RecordFile& confDesc = run.confDesc;
    const std::string& name = confDesc.name();
    uint32_t records = 0;
    run.checkIoResult(confDesc.recordCount(records), name);
    if (records > conferenceCapacity) {
        // The bare name keeps the message on one line of the screen.
        run.fatalError(0, "CONFDESC.DAT lists " + std::to_string(records) + " conferences; setup holds at most " +
                              std::to_string(conferenceCapacity) + ".");
    }
    editor.conferenceCount = static_cast<uint16_t>(records);
    std::array<uint8_t, msgbase::ConferenceDescription::size> bytes{};
    run.checkIoResult(confDesc.seek(0), name);
    for (uint16_t i = 1; i <= editor.conferenceCount; ++i) {
        run.checkIoResult(confDesc.read(bytes.data()), name);
        const auto description = msgbase::ConferenceDescription::decode(std::span<const uint8_t>(bytes));
        editor.conferenceTable[i] = newConferenceSettings(description->number, description->name.empty());
    }
}

// Opens the configuration file where findConfigFile finds it, or creates it
// in the current directory; lastFoundPath then holds its full path.
void openOrCreateConfigFile(SetupRun& run) {
    ConfigState& c = run.config;
    if (findConfigFile(run)) {
        run.checkIoResult(c.file.open(run.lastFoundPath, Access::readWrite, Share::denyNone), run.lastFoundPath);
        c.configOpen = true;
    } else {
        run.checkIoResult(c.file.create(c.configFileName), c.configFileName);
        c.configOpen = true;
        // Called for its effect on lastFoundPath: the file now exists, so the search can find it
        // and record where it is.
        findConfigFile(run);
    }
    // The path is shown at the foot of the master screen and in the closing "Saving" line.
    run.lastFoundPath = run.platform.files.fullPath(run.lastFoundPath);
}

// Stored settings replace the defaults position by position, for the
// conferences of CONFDESC.DAT only: records beyond them are left to be cut
// on save.
void readStoredConferences(SetupEditor& editor) {
    SetupRun& run = editor.run;
    ConfigState& c = run.config;
    // This count includes the header, so the conference records number one fewer.
    const uint32_t records = configRecordCount(run);
    // Skips the header. One seek is enough because the reads below move on record by record.
    run.checkIoResult(c.file.seek(1), c.file.name());
    ConfigRecord bytes{};
    // The shorter side ends the loop. With 3 records in the file and 5 conferences, entries 1 and
    // 2 are read and 3 to 5 keep their defaults; with 5 records and 3 conferences, record 4 is not
    // read.
    for (uint32_t i = 1; i < records && i <= editor.conferenceCount; ++i) {
        run.checkIoResult(c.file.read(bytes.data()), c.file.name());
        editor.conferenceTable[i] = ConferenceSettings::decode(bytes);
    }
}

// Records 1..conferenceCount from the table, then the file cut after them.
void saveConferences(SetupEditor& editor) {
    SetupRun& run = editor.run;
    ConfigState& c = run.config;
    ConfigRecord bytes{};
    for (uint16_t i = 1; i <= editor.conferenceCount; ++i) {
        editor.conferenceTable[i].encode(bytes);
        run.checkIoResult(c.file.seek(i), c.file.name());
        run.checkIoResult(c.file.write(bytes.data()), c.file.name());
    }
    // The cut is made at the current position. With 3 conferences, records 0 to 3 stay and the
    // seek goes to 4; with none, only the header remains.
    run.checkIoResult(c.file.seek(uint32_t{editor.conferenceCount} + 1), c.file.name());
    run.checkIoResult(c.file.truncate(), c.file.name());
}

}  // namespace

void runSetup(SetupRun& run) {
    SetupEditor editor(run);
    buildConferenceTable(editor);
    if (const std::string refusal = editor.console().enterFullScreen(); !refusal.empty()) {
        run.printLine(refusal);
        endProgram(run, 1);
    }
    openOrCreateConfigFile(run);
    editMasterSettings(editor);
    readStoredConferences(editor);
    GridExit exit = runConferenceGrid(editor);
    // F2 on the grid: the master settings, then the grid again where it was.
    while (exit == GridExit::masterSettings) {
        editMasterSettings(editor);
        exit = runConferenceGrid(editor);
    }
    if (exit == GridExit::save) {
        saveConferences(editor);
        editor.console().leaveFullScreen();
        editor.console().normalAttribute();
        run.printLine("Saving " + run.lastFoundPath);
    }
    endEditor(editor, 0);
}

}  // namespace vellox::setup
