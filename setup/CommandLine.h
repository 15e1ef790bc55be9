// The command line: which configuration a run uses and which mode it runs.
//
//   vellox               a run with VELLOX.CFG and VELLOX.LOG
//   vellox 7             a run with VELLOX7.CFG and VELLOX7.LOG (1 to 99)
//   vellox SETUP [n]     the setup editor (CONFIG is the same word)
//   vellox RESET [n]     every conference's last checked number and
//                        old-check date set to 0
//   vellox HIGH [n]      every conference's last checked number set to its
//                        database's highest message number
//   vellox HELP          the help screen
//   vellox DRYRUN [n]    the run's decisions listed, nothing changed
//   vellox CHECK [n]     a read-only health report of every base
//   vellox REPAIR [n]    every damaged message base rebuilt
//
// Each argument is cut to its first 6 characters. The first is a number
// (leading blanks and a sign allowed) or a word, in any letter case; after a
// word a second argument is the number (0 when it is none), after a number a
// second argument is the word. Anything else, a number of 100 or more and a
// negative number show the usage screen, which ends with exit code 2.
// Arguments after the second are ignored, and at most one word counts
// (RESET HIGH is RESET).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellox::setup {

class SetupRun;

// The modes the words select.
enum class CommandWord { reset, high, setup, help, dryRun, check, repair };

struct CommandLine {
    std::optional<CommandWord> word;
    int number = 0;
    bool usage = false;  // the arguments are not understood
};

// Reads the arguments as described above; nothing is shown or changed.
CommandLine parseCommandLine(const std::vector<std::string>& arguments);

// The configuration and log names of configuration number n (0 to 99):
// VELLOX.CFG / VELLOX.LOG for 0, VELLOX7.CFG / VELLOX7.LOG for 7.
std::string configFileNameOf(int number);
std::string logFileNameOf(int number);

// --help and --version as the first argument: the text, and the program
// ends with exit code 0 before anything else is looked at (no BBS is
// needed). Returns for every other argument list.
void handleInformationOptions(SetupRun& run);
// Whether the arguments ask for --help or --version, which print their text
// and nothing else.
bool isInformationOption(const std::vector<std::string>& arguments);

// Reads the program's arguments, sets the configuration and log names and
// runs the selected mode, which ends the program. Returns for a bare
// configuration number, and for DRYRUN, CHECK and REPAIR with run.mode set: the
// run driver carries those out.
void dispatchCommandLine(SetupRun& run);

// The exit code of the usage screen: arguments that were not understood.
constexpr int usageExitCode = 2;

// The usage screen, which ends the program with usageExitCode, and the help
// screen, which ends it with exit code 0.
[[noreturn]] void showUsage(SetupRun& run);
[[noreturn]] void showHelp(SetupRun& run);

// Asked when the configuration file is found nowhere: "Do you wish to run
// the setup program?", waiting 60 seconds for Y or N. Yes starts the setup
// editor; no, no answer, or no keyboard to answer with ends the run with the
// fatal "Config File ... not found.", under which a line names the folders
// searched (host paths). Never returns.
[[noreturn]] void configNotFoundDialogue(SetupRun& run);
// The fatal "Config File ... not found." alone, for a run that offers no
// setup because it changes nothing.
[[noreturn]] void configNotFound(SetupRun& run);

// The setup editor for the configuration chosen. Never returns.
[[noreturn]] void runSetupEditor(SetupRun& run);

// Ends the program with the exit code: run.endRun, which never returns,
// though a compiler cannot see that through the virtual call.
[[noreturn]] void endProgram(SetupRun& run, int exitCode);

}  // namespace vellox::setup
