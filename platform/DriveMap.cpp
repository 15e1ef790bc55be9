#include "platform/DriveMap.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "platform/FileSystem.h"

namespace vellox::platform {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Resolves symbolic links; a path that cannot be resolved, such as one that does not exist, is
// kept as it is.
std::string realOrSame(const std::string& path) {
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer) == nullptr) return path;
    return normaliseHostPath(buffer);
}

// The rest of path below root when root is a prefix at a component
// boundary ("" for the root itself); nothing otherwise.
std::optional<std::string_view> below(std::string_view path, std::string_view root) {
    // The root directory already ends in the slash that the boundary test below looks for, so it
    // is handled apart.
    if (root == "/") return path.substr(1);
    if (path.size() < root.size() || path.substr(0, root.size()) != root) return std::nullopt;
    if (path.size() == root.size()) return std::string_view();
    // Keeps /srv/wc2 from counting as lying below /srv/wc: the character after the prefix is 2,
    // not a slash.
    if (path[root.size()] != '/') return std::nullopt;
    return path.substr(root.size() + 1);
}

std::string join(const std::string& dir, std::string_view name) {
    std::string out = dir;
    if (out.empty() || out.back() != '/') out.push_back('/');
    out.append(name);
    return out;
}

// 0 when path exists, 5 when a directory on the way may not be searched,
// 2 otherwise.
uint16_t statHost(const std::string& path, bool& isDirectory) {
    struct stat st;
    // stat() follows symbolic links, so a link whose target is gone counts as not found.
    if (::stat(path.c_str(), &st) != 0) return errno == EACCES ? dos::accessDenied : dos::fileNotFound;
    isDirectory = S_ISDIR(st.st_mode);
    return dos::ok;
}

// The host entry of dir that name stands for: the exact name when it
// exists, else the least case-insensitive match in byte order. Returns 0,
// 2 (no match) or 5 (dir may not be searched or read).
uint16_t matchEntry(const std::string& dir, const std::string& name, std::string& entryName) {
    bool isDirectory = false;
    // The exact name is tried first, which spares reading the directory and lets a file whose case
    // fits win over its neighbours.
    uint16_t rc = statHost(join(dir, name), isDirectory);
    if (rc == dos::ok) {
        entryName = name;
        return rc;
    }
    if (rc == dos::accessDenied) return rc;
    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
    if (!d) return errno == EACCES ? dos::accessDenied : dos::fileNotFound;
    bool found = false;
    while (struct dirent* e = ::readdir(d.get())) {
        std::string_view entry = e->d_name;
        if (entry == "." || entry == "..") continue;
        // readdir() gives entries in no set order, so the least name is chosen to get the same
        // file each time. With Readme.txt and README.txt present, readme.TXT finds README.txt, as
        // E sorts before e.
        if (equalsIgnoringCase(entry, name) && (!found || entry < entryName)) {
            entryName = std::string(entry);
            found = true;
        }
    }
    return found ? dos::ok : dos::fileNotFound;
}

}  // namespace

// Works on the text alone, without looking at the disk: /srv//wc/./a/../b/ becomes /srv/wc/b. A ..
// at the root is dropped, and the result starts with a slash even when the input does not.
std::string normaliseHostPath(std::string_view path) {
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && path[i] == '/') ++i;
        size_t start = i;
        while (i < path.size() && path[i] != '/') ++i;
        std::string_view part = path.substr(start, i - start);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string out;
    for (std::string_view p : parts) {
        out.push_back('/');
        out.append(p);
    }
    return out.empty() ? "/" : out;
}

DriveMap::DriveMap() { drives_.push_back(Drive{'C', "/", "/"}); }

// Replaces the whole list. A bad entry does not stop the reading: later good ones are still added,
// the error tells of the first bad one, and the result is false. Text without entries gives C: as
// the host's root.
bool DriveMap::parse(std::string_view text, std::string& error) {
    error.clear();
    drives_.clear();
    bool ok = true;
    size_t start = 0;
    // The end position is let in so that empty text and a closing semicolon pass through once as
    // an empty entry, which is skipped; start then lies past the end and the loop stops.
    while (start <= text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view entry = trim(text.substr(start, end - start));
        start = end + 1;
        if (entry.empty()) continue;
        // substr() throws when its start lies past the end, hence the length test for an entry of
        // one character.
        std::string_view dir = entry.size() >= 2 ? trim(entry.substr(2)) : std::string_view();
        char letter = entry[0];
        if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
        const char* problem = nullptr;
        // The length is tested first, which makes the look at entry[1] valid. The equals sign must
        // follow the letter directly, while blanks after it are trimmed.
        if (entry.size() < 3 || letter < 'A' || letter > 'Z' || entry[1] != '=')
            problem = "is not of the form letter=directory";
        else if (dir.empty() || dir[0] != '/')
            problem = "does not name an absolute directory";
        else if (drive(letter) != nullptr)
            problem = "names a drive a second time";
        if (problem != nullptr) {
            if (ok) error = "VELLOX_DRIVES entry \"" + std::string(entry) + "\" " + problem + ".";
            ok = false;
            continue;
        }
        std::string root = normaliseHostPath(dir);
        drives_.push_back(Drive{letter, root, realOrSame(root)});
    }
    if (drives_.empty() && ok) drives_.push_back(Drive{'C', "/", "/"});
    return ok;
}

DriveMap DriveMap::fromEnvironment(const char* value, std::string& error) {
    DriveMap map;
    error.clear();
    // After a parse error the map may hold just some of the drives, so callers must look at error
    // before using it.
    if (value == nullptr || !map.parse(value, error)) return map;
    // An entry whose host directory does not exist would make every file of
    // its drive look missing: it is refused, naming the directory.
    for (const Drive& d : map.drives_) {
        bool isDirectory = false;
        if (statHost(d.root, isDirectory) != dos::ok || !isDirectory) {
            error = "VELLOX_DRIVES maps drive " + std::string(1, d.letter) + ": to " + d.root +
                    ", which is not an existing directory.";
            break;
        }
    }
    return map;
}

// Expects an upper-case letter, the form parse() stores. The pointer refers into the list and is
// no longer valid once parse() runs again.
const DriveMap::Drive* DriveMap::drive(char letter) const {
    for (const Drive& d : drives_)
        if (d.letter == letter) return &d;
    return nullptr;
}

// Uses the form parse() reads, with the configured roots, not the resolved ones.
std::string DriveMap::describe() const {
    std::string out;
    for (const Drive& d : drives_) {
        if (!out.empty()) out.push_back(';');
        out.push_back(d.letter);
        out.push_back('=');
        out += d.root;
    }
    return out;
}

std::optional<DosPath> DriveMap::toDos(std::string_view hostPath) const {
    if (hostPath.empty() || hostPath[0] != '/') return std::nullopt;
    std::string path = normaliseHostPath(hostPath);
    const Drive* best = nullptr;
    std::string_view bestRest;
    size_t bestLength = 0;
    for (const Drive& d : drives_) {
        for (const std::string* root : {&d.root, &d.realRoot}) {
            auto rest = below(path, *root);
            // The longest root wins: with C=/ and D=/srv/wc, /srv/wc/msgs matches both, and D: is
            // taken because its root has 7 characters against 1. On equal length the earlier drive
            // stays.
            if (rest && (best == nullptr || root->size() > bestLength)) {
                best = &d;
                bestRest = *rest;
                bestLength = root->size();
            }
        }
    }
    if (best == nullptr) return std::nullopt;
    DosPath out{best->letter, {}};
    // bestRest points into path, which lives until the end of this call.
    size_t i = 0;
    while (i < bestRest.size()) {
        size_t end = bestRest.find('/', i);
        if (end == std::string_view::npos) end = bestRest.size();
        std::string_view part = bestRest.substr(i, end - i);
        // A host name may contain a backslash or a colon, but in a DOS path they would read as a
        // separator or a drive mark, so such a path has no DOS form.
        if (part.find_first_of("\\:") != std::string_view::npos) return std::nullopt;
        if (!part.empty()) out.components.emplace_back(part);
        i = end + 1;
    }
    return out;
}

// On success hostPath is the existing entry, spelt as on the host. When only the last component is
// missing the result is fileNotFound, yet hostPath is filled in with that name as written. With
// pathNotFound or accessDenied it stays empty. For the root of a drive hostName stays empty as
// well.
uint16_t DriveMap::toHost(const DosPath& path, std::string& hostPath, std::string* hostName) const {
    hostPath.clear();
    if (hostName) hostName->clear();
    const Drive* d = drive(path.drive);
    if (d == nullptr) return dos::pathNotFound;
    std::string at = d->root;
    for (size_t i = 0; i < path.components.size(); ++i) {
        const std::string& name = path.components[i];
        bool last = i + 1 == path.components.size();
        std::string entry;
        uint16_t rc = matchEntry(at, name, entry);
        if (rc == dos::accessDenied) return rc;
        if (rc != dos::ok) {
            // A missing directory on the way is a different error from a missing last name.
            if (!last) return dos::pathNotFound;
            hostPath = join(at, name);
            if (hostName) *hostName = name;
            return dos::fileNotFound;
        }
        at = join(at, entry);
        if (!last) {
            bool isDirectory = false;
            rc = statHost(at, isDirectory);
            if (rc == dos::accessDenied) return rc;
            // A file in the middle of the path cannot be entered, so the path counts as not found.
            if (rc != dos::ok || !isDirectory) return dos::pathNotFound;
        } else if (hostName) {
            *hostName = entry;
        }
    }
    hostPath = at;
    return dos::ok;
}

// Gives a host path for any path on a mapped drive, whether it exists or not.
std::optional<std::string> DriveMap::hostPathFor(const DosPath& path) const {
    const Drive* d = drive(path.drive);
    if (d == nullptr) return std::nullopt;
    std::string at = d->root;
    bool found = true;
    for (const std::string& name : path.components) {
        std::string entry;
        // After the first name without a match nothing further is looked up, and the remaining
        // names are added as written: with just /srv/wc/Msgs on disk, MSGS\NEW\A.TXT on a drive
        // rooted at /srv/wc gives /srv/wc/Msgs/NEW/A.TXT.
        found = found && matchEntry(at, name, entry) == dos::ok;
        at = join(at, found ? entry : name);
    }
    return at;
}

std::string unmappedDirectoryMessage(std::string_view hostDirectory, const DriveMap& map) {
    return "The current directory " + std::string(hostDirectory) +
           " lies under no drive of VELLOX_DRIVES (" + map.describe() + ").";
}

// Turns a host search path into a DOS one, in the same order. With C=/srv/wc, /usr/bin:/srv/wc/bin
// becomes C:\BIN, as /usr/bin lies under no drive and is left out.
std::string dosSearchPath(std::string_view hostPathVariable, std::string_view hostCwd, const DriveMap& map) {
    std::string out;
    size_t start = 0;
    while (start <= hostPathVariable.size()) {
        size_t end = hostPathVariable.find(':', start);
        if (end == std::string_view::npos) end = hostPathVariable.size();
        std::string entry(hostPathVariable.substr(start, end - start));
        start = end + 1;
        // An empty entry in a host search path means the current directory, and a relative one
        // starts there. Both are skipped when that directory is not known.
        if (entry.empty() || entry[0] != '/') {
            if (hostCwd.empty()) continue;
            entry = std::string(hostCwd) + "/" + entry;
        }
        // The semicolon separates the entries of the result, so a directory with one in its name
        // would be read as two.
        if (entry.find(';') != std::string::npos) continue;
        std::optional<DosPath> dosDir = map.toDos(entry);
        if (!dosDir) continue;
        if (!out.empty()) out.push_back(';');
        out += dosDir->text(true);
    }
    return out;
}

}  // namespace vellox::platform
