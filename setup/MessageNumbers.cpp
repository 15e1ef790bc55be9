#include "setup/MessageNumbers.h"

#include <array>

#include "bbs/Paths.h"
#include "bbs/Text.h"
#include "platform/Console.h"
#include "purge/ConferenceAccess.h"
#include "msgbase/MessageBase.h"
#include "setup/CommandLine.h"
#include "setup/ConfigFile.h"

namespace vellox::setup {

namespace {

constexpr std::size_t shownNameLength = 25;

// Finds, opens and checks the configuration file chosen, and returns the
// path it was found under; a file found nowhere ends the program.
std::string openConfiguration(SetupRun& run) {
    if (!findConfigFile(run)) configNotFound(run);
    const std::string found = run.lastFoundPath;
    openConfigFile(run);
    checkConfigVersion(run);
    return found;
}

// Record `record` of CONFDESC.DAT; a failure ends the program.
msgbase::ConferenceDescription readDescription(SetupRun& run, uint32_t record) {
    const std::string& name = run.confDesc.name();
    std::array<uint8_t, msgbase::ConferenceDescription::size> bytes{};
    run.checkIoResult(run.confDesc.seek(record), name);
    run.checkIoResult(run.confDesc.read(bytes.data()), name);
    return *msgbase::ConferenceDescription::decode(bytes);
}

// The host path of the file that the closing line names, on a line of
// its own.
void printHostPath(SetupRun& run, const std::string& path) {
    if (const std::string host = bbs::hostPathNote(run.platform.files, path); !host.empty()) run.printLine(host);
}

}  // namespace

void resetMessageNumbers(SetupRun& run) {
    const std::string configPath = openConfiguration(run);
    const uint32_t records = configRecordCount(run);
    for (uint32_t k = 1; k < records; ++k) {
        readConferenceSettings(run, k);
        ConferenceSettings& s = run.config.settings;
        s.lastNumberChecked = 0;
        s.oldCheckYear = s.oldCheckMonth = s.oldCheckDay = 0;
        writeConferenceSettings(run, k);
    }
    run.printLine("");
    run.printLine("Message numbers reset in configuration file " + configPath);
    printHostPath(run, configPath);
    endProgram(run, 0);
}

void setMessageNumbersHigh(SetupRun& run) {
    platform::Console& console = run.platform.console;
    run.printLine("");
    const std::string configPath = openConfiguration(run);
    const uint32_t records = configRecordCount(run);
    std::size_t shownLength = 0;  // of the progress line on the screen
    bool folderMissing = false;
    for (uint32_t k = 1; k < records; ++k) {
        const msgbase::ConferenceDescription c = readDescription(run, k - 1);
        if (static_cast<uint32_t>(c.number) + 1 >= records || c.name.empty()) continue;
        readConferenceSettings(run, k);
        ConferenceSettings& s = run.config.settings;
        if (s.purgeMarked == 0 && s.deleteDuplicates == 0 && s.deleteOld == 0) continue;
        const std::optional<std::string> base = msgbase::conferenceFileName(c.number);
        if (!base) continue;
        // Each progress line is written over by the next, and blanks out
        // what a longer one before it would leave.
        std::string line = "Conference " + bbs::formatNumber(c.number, 5) + "  --  " + c.name.substr(0, shownNameLength);
        const std::size_t length = line.size();
        if (length < shownLength) line.append(shownLength - length, ' ');
        if (!purge::readConferenceHeader(run, c.messagePath + *base + ".DAT")) {
            // A base that is not there yet is passed over; one whose folder
            // is not there (a drive map that does not fit the installation)
            // cannot be set: its lines stay on the screen.
            const std::vector<std::string> missing = bbs::missingMessageFolder(run.platform.files, c.messagePath);
            if (missing.empty()) continue;
            folderMissing = true;
            run.printLine(line);
            for (const std::string& m : missing) run.printLine(m);
            shownLength = 0;
            continue;
        }
        shownLength = length;
        run.printLine(line);
        console.gotoXY(1, console.whereY() - 1);
        s.lastNumberChecked = run.current.header.highMessageNumber;
        writeConferenceSettings(run, k);
    }
    run.printLine("");
    run.printLine("");
    run.printLine("Message numbers set high in config file " + configPath);
    printHostPath(run, configPath);
    if (folderMissing) {
        run.printLine("");
        run.printLine("Error " + bbs::formatNumber(platform::dos::pathNotFound, 6) +
                      ":  A conference's message folder was not found; its number was left as it was.");
        endProgram(run, platform::dos::pathNotFound);
    }
    endProgram(run, 0);
}

}  // namespace vellox::setup
