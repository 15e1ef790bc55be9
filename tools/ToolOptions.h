// The command-line conventions that isamtool, msgtool and vellox-sample
// share.
//
//   TOOL --help      the tool's usage text on standard output, exit 0
//   TOOL --version   "TOOL 2.61" on standard output, exit 0
//
//   TOOL             (no argument at all) the usage text on standard error,
//                    exit 2
//
// A wrong command line (an unknown or misplaced option, a bad value, a
// missing or extra argument) is reported in one line on standard error,
//   TOOL: what is wrong, naming the argument and what was expected (see TOOL --help)
// and the tool exits with 2. Any other failure is one line "TOOL: text" on
// standard error.
//
// The tools take DOS names (C:\WC\MSGS\MSG001). A host path given instead
// is refused with its DOS form under the drive map, or, when no drive maps
// it, with the VELLOX_DRIVES value that would.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/DriveMap.h"

namespace vellox::tools {

inline constexpr const char* version = "2.61";

struct Tool {
    const char* name;   // "msgtool"
    const char* usage;  // the whole usage text, ending in a line end
};

// --help and --version; both return the exit code 0.
int showHelp(const Tool& tool);
int showVersion(const Tool& tool);

// No argument at all: the usage text on standard error; returns 2.
int noArguments(const Tool& tool);

// A wrong command line, as above; returns 2.
int usageError(const Tool& tool, std::string_view text);

// "TOOL: text" on standard error; returns code.
int failure(const Tool& tool, std::string_view text, int code);

// An argument or host path as a message shows it: quoted, with every
// control byte as '?', so that nothing typed or stored reaches the terminal
// as a control character.
std::string quoted(std::string_view text);

// When argument (of the form openFileblock takes: NAME or DATA;IDX) holds a
// host path, a part that starts with '/': the one-line message that says so,
// with the DOS form under drives (DosPath::text) or, when no drive maps it,
// the drive to add to VELLOX_DRIVES. Nothing when every part is a DOS name.
// what names the argument ("NAME", "HOME").
std::optional<std::string> hostPathProblem(std::string_view what, std::string_view argument,
                                           const platform::DriveMap& drives);

// CP437 text in the form vellox's console writes it: UTF-8 when the locale's
// character set is UTF-8, else ASCII with stand-ins (platform/Cp437.h). Every
// byte is a glyph; control bytes never come out as such.
class TerminalText {
public:
    TerminalText();
    std::string operator()(std::string_view cp437) const;
    bool utf8() const { return utf8_; }

private:
    bool utf8_;
};

}  // namespace vellox::tools
