/*
 * Prints the tools' standard replies and builds the texts that go into them. The reply functions
 * return the exit code, so a caller can print and leave main in one statement. hostPathProblem
 * only builds a message and prints nothing; its caller passes the text on, for instance to
 * usageError. Only TerminalText keeps state: the locale is asked once, at construction, and each
 * conversion follows that answer.
 */
#include "tools/ToolOptions.h"

#include <cstdio>

#include "platform/BatchConsole.h"
#include "platform/Cp437.h"

namespace vellox::tools {

namespace {

void writeLine(std::FILE* stream, std::string_view text) {
    // A string_view need not end in a null byte, so the text is written by its length.
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fputc('\n', stream);
}

// The host directory that holds path ("/" for a name in the root).
std::string directoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    // For "/MSG001" slash is 0 and substr would give an empty string, hence the explicit "/";
    // "/bbs/MSG001" gives "/bbs".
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
    // Pushes out buffered standard output first, so the error line follows it when both streams
    // share a terminal.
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
        // Where char is signed, bytes from 128 up would be negative, pass the test below 32 and
        // turn into '?'.
        const auto b = static_cast<unsigned char>(c);
        out.push_back(b < 32 || b == 127 ? '?' : c);
    }
    return out + "'";
}

std::optional<std::string> hostPathProblem(std::string_view what, std::string_view argument,
                                           const platform::DriveMap& drives) {
    std::string dos;
    std::optional<std::string> unmapped;  // the first host part no drive maps
    bool anyHost = false;
    size_t start = 0;
    for (;;) {
        // The last part has no ';' after it, so npos is cut to the size, which ends the loop. An
        // empty argument still makes one pass.
        const size_t end = std::min(argument.find(';', start), argument.size());
        const std::string part(argument.substr(start, end - start));
        if (start > 0) dos.push_back(';');
        if (!part.empty() && part[0] == '/') {
            anyHost = true;
            const std::optional<platform::DosPath> mapped = drives.toDos(platform::normaliseHostPath(part));
            if (mapped) dos += mapped->text();
            else if (!unmapped) unmapped = platform::normaliseHostPath(part);
        } else {
            dos += part;
        }
        if (end == argument.size()) break;
        start = end + 1;
    }
    if (!anyHost) return std::nullopt;
    std::string text = std::string(what) + " " + quoted(argument) + " is a host path";
    // Every host part was mapped here, so dos is complete.
    if (!unmapped) return text + "; give its DOS name " + quoted(dos);
    text += " under no drive of VELLOX_DRIVES (" + drives.describe() + ")";
    const char letter = freeLetter(drives);
    if (letter == '\0') return text;
    const std::string directory = directoryOf(*unmapped);
    platform::DosPath suggested{letter, {}};
    // For "/bbs/MSG001" with D free, the message maps D to "/bbs" and suggests MSG001 on D.
    const std::string fileName = unmapped->substr(unmapped->rfind('/') + 1);
    if (!fileName.empty()) suggested.components.push_back(fileName);
    return text + "; map one, e.g. VELLOX_DRIVES=" + quoted(drives.describe() + ";" + letter + "=" + directory) +
           ", and give " + quoted(suggested.text());
}

TerminalText::TerminalText() : utf8_(platform::localeUsesUtf8()) {}

std::string TerminalText::operator()(std::string_view cp437) const {
    return utf8_ ? platform::cp437ToUtf8(cp437) : platform::cp437ToAsciiText(cp437);
}

}  // namespace vellox::tools
