/*
 * Reads at most two arguments as a configuration number and a word, then acts on them.
 * parseCommandLine only interprets the arguments; dispatchCommandLine turns the number into file
 * names and the word into either an action that ends the program or a run mode for the caller. The
 * screens print through SetupRun and leave by endProgram, so control does not come back from them.
 * The dialogue for a missing configuration stands apart from this path and leads to the setup
 * editor or to a fatal error.
 */
#include "setup/CommandLine.h"

#include <cctype>

#include "bbs/Paths.h"
#include "bbs/Text.h"
#include "platform/Console.h"
#include "setup/ConfigFile.h"
#include "setup/MessageNumbers.h"
#include "setup/SetupEditor.h"

namespace vellox::setup {

namespace {

// Six characters are enough for the longest words, CONFIG, DRYRUN and REPAIR. Longer input is cut
// before matching, so REPAIRS still reads as REPAIR. The cut also bounds the numbers integerOf has
// to hold, so raising it means looking at the overflow there.
constexpr std::size_t argumentCut = 6;
// The first number too large for a configuration, which leaves 1 to 99 and 0 for the unnumbered
// files.
constexpr int firstUnnumbered = 100;

// An integer as the command line reads one: blanks, an optional sign, at
// least one decimal digit, nothing after them.
std::optional<int> integerOf(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    // The sign is consumed in the same step that tests it, so a second sign is met by the digit
    // loop and refused.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Catches empty text, blanks alone and a sign with no digit after it.
    if (i == text.size()) return std::nullopt;
    int value = 0;
    for (; i < text.size(); ++i) {
        // The cast is needed because isdigit is undefined for negative char values, which
        // characters above 127 can be. A blank after the digits is refused here too.
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
        value = value * 10 + (text[i] - '0');  // at most 6 characters: no overflow
    }
    return negative ? -value : value;
}

// The whole word has to match apart from letter case; abbreviations are not accepted.
std::optional<CommandWord> wordOf(std::string_view text) {
    const std::string word = bbs::upperCase(text);
    if (word == "RESET") return CommandWord::reset;
    if (word == "HIGH") return CommandWord::high;
    if (word == "SETUP" || word == "CONFIG") return CommandWord::setup;
    if (word == "HELP") return CommandWord::help;
    if (word == "DRYRUN") return CommandWord::dryRun;
    if (word == "CHECK") return CommandWord::check;
    if (word == "REPAIR") return CommandWord::repair;
    return std::nullopt;
}

// The colour on a colour display, the monochrome one otherwise.
int colourOr(const SetupRun& run, int colour, int monochrome) { return run.isMonochrome ? monochrome : colour; }

}  // namespace

CommandLine parseCommandLine(const std::vector<std::string>& arguments) {
    CommandLine line;
    // No arguments means number 0 and no word, an ordinary run with VELLOX.CFG.
    if (arguments.empty()) return line;
    const std::string_view first = std::string_view(arguments[0]).substr(0, argumentCut);
    // The number is tried before the word; no word starts with a digit or a sign, so the two
    // cannot be confused.
    if (const std::optional<int> n = integerOf(first)) {
        line.number = *n;
    } else if (const std::optional<CommandWord> w = wordOf(first)) {
        line.word = w;
    } else {
        line.usage = true;
        return line;
    }
    if (arguments.size() >= 2) {
        const std::string_view second = std::string_view(arguments[1]).substr(0, argumentCut);
        if (line.word) {
            // After a word, a second argument that is not a number counts as 0 instead of an
            // error, so RESET HIGH acts as RESET with VELLOX.CFG.
            line.number = integerOf(second).value_or(0);
        } else if (const std::optional<CommandWord> w = wordOf(second)) {
            line.word = w;
        } else {
            line.usage = true;
            return line;
        }
    }
    // A negative number would put a minus sign into the file names, which
    // no help text mentions: it is not understood either.
    if (line.number < 0 || line.number >= firstUnnumbered) line.usage = true;
    return line;
}

// The name is built from the value and not from the typed text, so 007 gives VELLOX7.CFG.
std::string configFileNameOf(int number) {
    return number == 0 ? "VELLOX.CFG" : "VELLOX" + std::to_string(number) + ".CFG";
}
std::string logFileNameOf(int number) {
    return number == 0 ? "VELLOX.LOG" : "VELLOX" + std::to_string(number) + ".LOG";
}

void dispatchCommandLine(SetupRun& run) {
    const CommandLine line = parseCommandLine(run.platform.environment.arguments());
    // showUsage ends the program, so the lines below see only arguments that were understood.
    if (line.usage) showUsage(run);
    // Both names are set before the switch so that the selected mode works with the numbered
    // files.
    run.config.configFileName = configFileNameOf(line.number);
    run.logFileName = logFileNameOf(line.number);
    // A bare number, or no argument at all, leaves run.mode as it was.
    if (!line.word) return;
    // The first four cases have no break and rely on their calls ending the program. If one of
    // them returned, control would run on into the next case, from RESET into HIGH.
    switch (*line.word) {
        case CommandWord::reset: resetMessageNumbers(run);
        case CommandWord::high: setMessageNumbersHigh(run);
        case CommandWord::setup: runSetupEditor(run);
        case CommandWord::help: showHelp(run);
        case CommandWord::dryRun: run.mode = purge::RunMode::dryRun; return;
        case CommandWord::check: run.mode = purge::RunMode::check; return;
        case CommandWord::repair: run.mode = purge::RunMode::repair; return;
    }
}

// Compares the first argument exactly, without the cut to six characters or the change of letter
// case that the words get.
bool isInformationOption(const std::vector<std::string>& arguments) {
    return !arguments.empty() && (arguments[0] == "--version" || arguments[0] == "--help");
}

// This has to run before dispatchCommandLine, which would take --help for neither a number nor a
// word and end with the usage screen and its exit code.
void handleInformationOptions(SetupRun& run) {
    const std::vector<std::string>& arguments = run.platform.environment.arguments();
    if (!isInformationOption(arguments)) return;
    if (arguments[0] == "--version") {
        run.printLine("vellox 2.61");
        // Ends the program, so the help text below is not printed after the version.
        endProgram(run, 0);
    }
    for (const char* line : {
             "Usage: vellox [N | WORD [N]]",
             "Purges marked, blocked, old and duplicate messages from the message bases of a",
             "WildCat! 3.x BBS, in place, beside running BBS nodes.",
             "",
             "  vellox            a maintenance run with VELLOX.CFG and VELLOX.LOG",
             "  vellox N          the same with VELLOXN.CFG and VELLOXN.LOG (N from 1 to 99)",
             "  vellox SETUP [N]  the setup editor (CONFIG is the same)",
             "  vellox RESET [N]  every conference's last checked number and old-check date 0",
             "  vellox HIGH [N]   every conference's last checked number its highest message",
             "  vellox HELP       the help screen",
             "  vellox DRYRUN [N] what a run would remove, listed; nothing is changed",
             "  vellox CHECK [N]  a health report of every message base and user base",
             "  vellox REPAIR [N] every damaged message base rebuilt from its data file",
             "  vellox --help     this text",
             "  vellox --version  the version",
             "",
             "Environment: VELLOX_DRIVES maps DOS drives to host directories (C=/srv/bbs),",
             "WCHOME names the BBS home (C:\\WC), WCNODEID the node on a networked BBS; PATH",
             "is searched for VELLOX.CFG, VELLOX.LOG and VELLOX.LST; NO_COLOR: no colours.",
             "Exit codes: 0 complete, 1 duplicates removed, 255 stopped early, others an",
             "error whose message is on the screen and in the log. See vellox(1).",
         }) {
        run.printLine(line);
    }
    endProgram(run, 0);
}

void showUsage(SetupRun& run) {
    for (const char* line : {"", "Vellox Command Line Parameters:", "",
                             "SETUP -- Run the Vellox setup program and create config files.",
                             "HIGH  -- Reset conference message numbers to highest message number.",
                             "RESET -- Reset all conference message numbers to zero.",
                             "HELP  -- Display the Vellox help screen.",
                             "DRYRUN -- Show what a run would remove, changing nothing.",
                             "CHECK -- Check every message base and user base, changing nothing.",
                             "REPAIR -- Rebuild every damaged message base from its data file.", "",
                             "Followed by an optional config file number.  (1-99)"}) {
        run.printLine(line);
    }
    // The screen is shown for arguments that were not understood: a typo
    // in a nightly job must not read as a complete run.
    endProgram(run, usageExitCode);
}

void showHelp(SetupRun& run) {
    platform::Console& console = run.platform.console;
    // The colour is set before the screen is cleared. A monochrome display keeps it for the whole
    // screen, as the later changes are skipped there.
    run.setColour(7);
    console.clearScreen();
    if (!run.isMonochrome) run.setColour(11);
    for (const char* line : {"   Vellox will delete duplicate messages from WildCat! 3.x databases.",
                             "   It will find exact duplicates, messages with different taglines, and",
                             "   messages with extra taglines.  In addition, it optionally deletes old",
                             "   messages and purges deleted messages from the database.", "",
                             "   With no command line parameters, Vellox will read VELLOX.CFG and",
                             "   perform the functions specified in that config file.  Optional command",
                             "   line parameters are:"}) {
        run.printLine(line);
    }
    struct Entry {
        const char* label;
        // The first line continues the label on the same row. Further lines bring their own ten
        // blanks, the width of every label, so a label of another length would break the
        // alignment.
        std::vector<const char*> lines;
    };
    const Entry entries[] = {
        {"   SETUP: ",
         {"Runs the config file setup program.  If no config file is found,",
          "          it will create a config file in the current directory."}},
        {"   RESET: ", {"Resets all high message numbers to zero."}},
        {"   HIGH:  ",
         {"Sets all high message numbers to the database high message",
          "          number.  This is useful after the database is renumbered."}},
        {"   1-99:  ",
         {"Any number from 1 to 99 may be specified on the command line.",
          "          If a number is present, then Vellox will not use VELLOX.CFG as",
          "          its configuration file, but will use VELLOX1.CFG through",
          "          VELLOX99.CFG as appropriate.  This is useful if you want",
          "          Vellox to do different functions at different times."}},
    };
    for (const Entry& entry : entries) {
        run.printLine("");
        if (!run.isMonochrome) run.setColour(10);
        run.printText(entry.label);
        if (!run.isMonochrome) run.setColour(14);
        for (const char* line : entry.lines) run.printLine(line);
    }
    endProgram(run, 0);
}

void configNotFoundDialogue(SetupRun& run) {
    platform::Console& console = run.platform.console;
    platform::Clock& clock = run.platform.clock;
    const std::string& name = run.config.configFileName;
    run.setColour(colourOr(run, 12, 15));
    run.printLine("");
    run.printLine("Vellox config file " + name + " not found.");
    run.printLine("");
    run.printLine("Do you wish to run the setup program?");
    run.setColour(colourOr(run, 11, 7));
    run.printLine("(Waiting 60 seconds for a response)");
    // Puts the cursor back on the row of the question, two above the current one. The question is
    // 37 characters long, so column 40 lies just behind it.
    console.gotoXY(40, console.whereY() - 2);

    // The wait ends on the first reading at least one minute change after
    // the start whose second has reached the start's: 60 seconds.
    const platform::DosTime start = clock.time();
    // Stays false on N, on a timeout and without a keyboard, so all three end the same way below.
    bool yes = false;
    // Nobody can answer without a keyboard: no at once.
    for (bool waiting = console.hasKeyboard(); waiting;) {
        // One key is read in each pass. A key that is not an answer is dropped and does not
        // restart the wait.
        if (console.keyPressed()) {
            const int key = console.readKey();
            if (key == 0) {
                console.readKey();  // the second code of an extended key
            } else if (key == platform::key::ctrlC) {
                run.stopOnCtrlC();
            } else if (key == 'Y' || key == 'y') {
                yes = true;
            } else if (key == 'N' || key == 'n') {
                break;
            }
        }
        const platform::DosTime now = clock.time();
        // Started at 10:15:40, the wait goes on at 10:15:59 because the minute is the same and at
        // 10:16:20 because 20 is below 40, and it ends at 10:16:40.
        waiting = !yes && (now.minute == start.minute || now.second < start.second);
        // The pause keeps the loop from spinning, and is skipped while another key is queued so
        // that typed input is handled at once.
        if (waiting && !console.keyPressed()) clock.sleepMilliseconds(50);
    }
    // configNotFound does not return, so everything below belongs to the answer yes.
    if (!yes) configNotFound(run);
    run.setColour(colourOr(run, 10, 7));
    // Undoes the move up to the question, so the next text starts below the waiting line and does
    // not overwrite it.
    console.gotoXY(1, console.whereY() + 2);
    run.printLine("");
    run.printLine("Loading setup program ...");
    runSetupEditor(run);
}

void configNotFound(SetupRun& run) {
    // The error number is whatever the engine holds at this moment. The note about the searched
    // folders is built from run.searchPath, which must be filled in by then.
    run.fatalError(run.engine.isamError, "Config File " + run.config.configFileName + " not found.",
                   bbs::searchedFoldersNote(run.platform.files, run.searchPath));
    __builtin_unreachable();
}

void endProgram(SetupRun& run, int exitCode) {
    run.endRun(exitCode);
    // Promises the compiler that endRun does not come back. An implementation of endRun that
    // returned would make this undefined behaviour, and the callers have no code to handle it.
    __builtin_unreachable();
}

// Declared as not returning, so runSetup must end the program itself; the dispatcher and the
// dialogue both depend on that.
void runSetupEditor(SetupRun& run) { runSetup(run); }

}  // namespace vellox::setup
