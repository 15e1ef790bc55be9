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
// A file argument is a DOS name (C:\WC\MSGS\MSG001, or one with a
// backslash, relative to the current directory's DOS form) or a host path,
// absolute or relative to the working directory (/srv/bbs/drive_c/WC/MSGS/
// MSG001, ./MSG001, MSGS/MSG001, MSG001): see resolveFileArgument.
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

// A part of a file argument is a DOS name when it starts with a drive
// letter and ':' or holds a backslash; anything else is a host path.
bool isDosName(std::string_view part);

// The absolute, normalised host path of a host path given relative to
// hostCwd (or absolute); empty when it is relative and hostCwd is empty.
std::string absoluteHostPath(std::string_view path, std::string_view hostCwd);

// A file argument resolved for the DOS file layer.
struct FileArgument {
    std::string dos;            // what to open: NAME, or DATA;IDX
    bool givenAsHost = false;   // some part of it was a host path
};

// The rules for the DOS form of a host path.
struct DosNameLimits {
    // The longest DOS form that may be opened (0: any length). A Fileblock
    // name is cut by the engine beyond its file-name length, less the room
    // of an extension.
    size_t longest = 0;
    // A blank in the DOS form is refused: the engine takes the blanks out
    // of a Fileblock's name.
    bool noBlanks = false;
};

// A Fileblock's name: the engine keeps 64 characters of each of its file
// names, the extension (".DAT", ".DIA") included, and takes the blanks out.
inline constexpr DosNameLimits fileblockNameLimits{60, true};

// Resolves argument, a file name or one of the form openFileblock takes
// (NAME, or DATA;IDX), part by part. A DOS name is kept as it is. A host path
// (absolute, or relative to hostCwd) becomes its DOS form under drives; when
// no drive holds it, or its DOS form breaks the limits, its folder is added
// to drives as a drive of its own (the first free letter), and the part
// becomes that drive's root and the file's name. A part's folders of its
// own are searched only through that drive: the tool's other names keep
// their meaning. Returns the one-line problem, naming the argument as what
// ("NAME", "SCRIPT"), when a part cannot be used: a relative path without a
// working directory, a folder that does not exist, a file name beyond the
// limits, no free drive letter.
std::optional<std::string> resolveFileArgument(std::string_view what, std::string_view argument,
                                               std::string_view hostCwd, const DosNameLimits& limits,
                                               platform::DriveMap& drives, FileArgument& out);

// text in single quotes for a POSIX shell ('\'' for a quote), control bytes
// as '?': for a command line that a tool shows to be run.
std::string shellQuoted(std::string_view text);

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
