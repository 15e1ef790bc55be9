/*
 * Writes the tools' help, version and error lines, and turns a file argument into the name that
 * the DOS file layer opens. resolveFileArgument splits the argument at semicolons, keeps DOS names
 * and passes each host part to resolveHostPart, which first asks the caller's drive map and
 * otherwise extends it with a drive for the file's folder. That map is shared state: a drive added
 * for one part is there for the next, and the file system must be built from the map after the
 * resolving. The remaining functions make text fit for a terminal or a shell.
 */
#include "tools/ToolOptions.h"

#include <cstdio>

#include "platform/BatchConsole.h"
#include "platform/Cp437.h"

namespace vellox::tools {

namespace {

void writeLine(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fputc('\n', stream);
}

// The host directory that holds path ("/" for a name in the root).
std::string directoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    // A slash at index 0 would leave an empty folder, so "/a" gives "/", while "/srv/a" gives
    // "/srv".
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// The first drive letter from C: on that the map leaves free ('\0': none).
char freeLetter(const platform::DriveMap& drives) {
    for (char letter = 'C'; letter <= 'Z'; ++letter)
        if (drives.drive(letter) == nullptr) return letter;
    return '\0';
}

}  // namespace

int showHelp(const Tool& tool) {
    std::fputs(tool.usage, stdout);
    return 0;
}

int showVersion(const Tool& tool) {
    std::printf("%s %s\n", tool.name, version);
    return 0;
}

int noArguments(const Tool& tool) {
    std::fputs(tool.usage, stderr);
    return 2;
}

int usageError(const Tool& tool, std::string_view text) {
    // Buffered output goes out first, so the error line follows it when both streams end in the
    // same place.
    std::fflush(stdout);
    writeLine(stderr, std::string(tool.name) + ": " + std::string(text) + " (see " + tool.name + " --help)");
    return 2;
}

int failure(const Tool& tool, std::string_view text, int code) {
    std::fflush(stdout);
    writeLine(stderr, std::string(tool.name) + ": " + std::string(text));
    return code;
}

std::string quoted(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        // The test is on the unsigned value because plain char may be signed: bytes from 128 up
        // would then be negative and turn into '?', spoiling UTF-8 names.
        out.push_back(b < 32 || b == 127 ? '?' : c);
    }
    return out + "'";
}

bool isDosName(std::string_view part) {
    const bool drive = part.size() >= 2 && part[1] == ':' &&
                       ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z'));
    return drive || part.find('\\') != std::string_view::npos;
}

std::string absoluteHostPath(std::string_view path, std::string_view hostCwd) {
    if (!path.empty() && path[0] == '/') return platform::normaliseHostPath(path);
    if (hostCwd.empty()) return {};
    return platform::normaliseHostPath(std::string(hostCwd) + "/" + std::string(path));
}

namespace {

bool fits(std::string_view dos, const DosNameLimits& limits) {
    return (limits.longest == 0 || dos.size() <= limits.longest) &&
           !(limits.noBlanks && dos.find(' ') != std::string_view::npos);
}

// The DOS form of one host part of an argument; see resolveFileArgument.
std::optional<std::string> resolveHostPart(const std::string& named, std::string_view part, std::string_view hostCwd,
                                           const DosNameLimits& limits, platform::DriveMap& drives,
                                           std::string& dos) {
    const std::string path = absoluteHostPath(part, hostCwd);
    if (path.empty()) return named + " is a relative path, and the working directory cannot be read";
    if (const std::optional<platform::DosPath> mapped = drives.toDos(path)) {
        const std::string text = mapped->text(false);
        if (fits(text, limits)) {
            dos = text;
            return std::nullopt;
        }
    }
    // A drive of its own for the file's folder, the file at its root.
    const std::string folder = directoryOf(path);
    const std::string name = path.substr(path.rfind('/') + 1);
    if (name.empty()) return named + " names no file";
    if (name.find_first_of("\\:") != std::string::npos)
        return named + " has a file name with '\\' or ':', which DOS cannot write";
    // X stands for whichever letter is chosen later; each form has the same length, so the limits
    // can be checked before the map is touched. With a limit of 60, a name of 57 characters fits
    // and one of 58 is refused.
    const std::string asRoot = "X:\\" + name;
    if (!fits(asRoot, limits)) {
        if (limits.noBlanks && name.find(' ') != std::string::npos)
            return named + " has a blank in its file name, which a Fileblock's name cannot hold";
        return named + " has a file name longer than the " + std::to_string(limits.longest - 3) +
               " characters that a Fileblock's name can hold";
    }
    char letter = '\0';
    // A drive already rooted at this folder is used again, so DATA and IDX parts from one folder
    // need only one new letter.
    for (const platform::DriveMap::Drive& d : drives.drives())
        if (d.root == folder) letter = d.letter;
    if (letter == '\0') {
        letter = freeLetter(drives);
        if (letter == '\0') return named + ": no drive letter is left to map its folder " + quoted(folder);
        std::string error;
        const std::string value = drives.describe() + ";" + letter + "=" + folder;
        platform::DriveMap extended = platform::DriveMap::fromEnvironment(value.c_str(), error);
        const platform::DriveMap::Drive* added = extended.drive(letter);
        // The root is compared as well, since the folder went through the map's text form and must
        // come back unchanged.
        if (!error.empty() || added == nullptr || added->root != folder) return named + ": no folder " + quoted(folder);
        // Assigned only after the checks, so a part that fails leaves the map as it found it;
        // drives added for earlier parts stay.
        drives = extended;
    }
    dos = std::string(1, letter) + ":\\" + name;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> resolveFileArgument(std::string_view what, std::string_view argument,
                                               std::string_view hostCwd, const DosNameLimits& limits,
                                               platform::DriveMap& drives, FileArgument& out) {
    out = FileArgument{};
    const std::string named = std::string(what) + " " + quoted(argument);
    size_t start = 0;
    for (;;) {
        // Without a further semicolon, find gives npos and min makes it the argument's end. For
        // "A;" the second round starts at 2, the size, and yields an empty part, which is kept, so
        // the result is again "A;".
        const size_t end = std::min(argument.find(';', start), argument.size());
        const std::string_view part = argument.substr(start, end - start);
        if (start > 0) out.dos.push_back(';');
        if (part.empty() || isDosName(part)) {
            out.dos += part;
        } else {
            out.givenAsHost = true;
            std::string dos;
            if (auto problem = resolveHostPart(named, part, hostCwd, limits, drives, dos)) return problem;
            out.dos += dos;
        }
        if (end == argument.size()) break;
        start = end + 1;
    }
    return std::nullopt;
}

std::string shellQuoted(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        // Closes the quoted text, adds an escaped quote and opens it again: it's becomes
        // 'it'\''s'.
        if (c == '\'') out += "'\\''";
        else out.push_back(b < 32 || b == 127 ? '?' : c);
    }
    return out + "'";
}

// The locale is asked once, here; later calls use the stored answer.
TerminalText::TerminalText() : utf8_(platform::localeUsesUtf8()) {}

std::string TerminalText::operator()(std::string_view cp437) const {
    return utf8_ ? platform::cp437ToUtf8(cp437) : platform::cp437ToAsciiText(cp437);
}

}  // namespace vellox::tools
