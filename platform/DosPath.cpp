/*
 * Turns DOS path text into a drive letter and a component list, and back into text, without
 * looking at the host's files. resolveDosPath is the parser behind the other entry points:
 * parseDosDirectory first insists on an absolute form and expandDosPath prints the result. A
 * current directory is normally parsed once and then passed in as the starting point for later
 * relative paths.
 */
#include "platform/DosPath.h"

namespace vellox::platform {

namespace {

char upperChar(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
bool isSeparator(char c) { return c == '\\' || c == '/'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Treats the list as a stack that may already hold the current directory, so ".." can remove
// inherited components: with WC and MSGS in it, "..\NEW" leaves WC and NEW.
void appendComponents(std::string_view rest, std::vector<std::string>& components) {
    size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && isSeparator(rest[i])) ++i;
        size_t start = i;
        while (i < rest.size() && !isSeparator(rest[i])) ++i;
        std::string_view part = rest.substr(start, i - start);
        // A trailing separator yields one last empty part, dropped here.
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!components.empty()) components.pop_back();
            continue;
        }
        components.emplace_back(part);
    }
}

}  // namespace

std::string upperAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = upperChar(c);
    return out;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (upperChar(a[i]) != upperChar(b[i])) return false;
    return true;
}

std::string DosPath::text(bool upper) const {
    std::string out;
    out.push_back(drive);
    out += ":\\";
    for (size_t i = 0; i < components.size(); ++i) {
        if (i > 0) out.push_back('\\');
        out += upper ? upperAscii(components[i]) : components[i];
    }
    return out;
}

bool parseDosDirectory(std::string_view directory, DosPath& out) {
    // The length test must come first, as it guards the three index reads. "C:" and "C:WC" are
    // refused.
    if (directory.size() < 3 || !isLetter(directory[0]) || directory[1] != ':' || !isSeparator(directory[2]))
        return false;
    return resolveDosPath(directory, nullptr, out);
}

bool resolveDosPath(std::string_view path, const DosPath* current, DosPath& out) {
    // out is emptied before current is read, so the two must not be the same object.
    out = DosPath{};
    if (path.find('\0') != std::string_view::npos) return false;
    std::string_view rest = path;
    char drive = 0;
    if (rest.size() >= 2 && rest[1] == ':') {
        if (!isLetter(rest[0])) return false;
        drive = upperChar(rest[0]);
        rest.remove_prefix(2);
    }
    // The drive's own colon is already cut off, so one found here is misplaced, as in "C:A:B".
    if (rest.find(':') != std::string_view::npos) return false;

    bool absolute = !rest.empty() && isSeparator(rest[0]);
    if (drive == 0) {
        if (current == nullptr) return false;
        drive = current->drive;
    }
    out.drive = drive;
    if (!absolute) {
        // drive is upper case by now, so current->drive must be too for this comparison to hold.
        if (current != nullptr && current->drive == drive) {
            out.components = current->components;
        } else if (current == nullptr) {
            return false;
        }
        // another drive: its root
    }
    appendComponents(rest, out.components);
    return true;
}

std::string expandDosPath(std::string_view path, const DosPath* current) {
    DosPath resolved;
    if (!resolveDosPath(path, current, resolved)) return upperAscii(path);
    return resolved.text(true);
}

}  // namespace vellox::platform
