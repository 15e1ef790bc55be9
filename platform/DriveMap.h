// The map from DOS drive letters to host directories.
//
// It comes from the environment variable VELLOX_DRIVES, for example
//   C=/srv/bbs/drive_c;D=/mnt/share
// (a letter, '=', an absolute host directory; entries separated by ';').
// When the variable is unset or empty, C: is the host root "/".
//
// DOS to host: each component of a resolved DOS path is matched against the
// entries of the host directory without regard to ASCII case; an entry of
// exactly that name wins, otherwise the first case-insensitive match in byte
// order (so the choice is the same on every run). A component that matches
// nothing keeps the name as written, which is the name a new file gets.
//
// Host to DOS (the reverse map): the drive whose directory is the longest
// prefix of the host path, at a component boundary, gives the letter; the
// rest becomes the DOS components (in the host's case; DosPath::text gives
// the upper-case DOS form). A drive directory reached through a
// symbolic link is also recognised in its resolved form, since the host's
// working directory is always reported resolved.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DosPath.h"

namespace vellox::platform {

class DriveMap {
public:
    struct Drive {
        char letter;           // 'A' to 'Z'
        std::string root;      // host directory as given, normalised ("/srv/bbs")
        std::string realRoot;  // the same with symbolic links resolved (root if it cannot be)
    };

    // C: is "/".
    DriveMap();

    // Parses a VELLOX_DRIVES value. On a malformed value it returns false,
    // sets error to a text that names the bad entry, and keeps the entries
    // that were well formed. An empty value gives the default map.
    bool parse(std::string_view text, std::string& error);
    // The map for the variable's value (nullptr: unset); error as in parse,
    // or naming the first entry whose host directory does not exist.
    static DriveMap fromEnvironment(const char* value, std::string& error);

    const std::vector<Drive>& drives() const { return drives_; }
    const Drive* drive(char letter) const;
    // "C=/srv/bbs;D=/mnt/share", for messages.
    std::string describe() const;

    // The DOS form of an absolute host path (text() gives "C:\SRV\BBS"), or
    // nothing when it lies under no drive or holds a name that DOS cannot
    // write (one with '\' or ':').
    std::optional<DosPath> toDos(std::string_view hostPath) const;

    // Maps a resolved DOS path to the host. Returns 0 when the whole path
    // exists, 2 when all but the last component exist (hostPath then ends in
    // the last component as written), 3 when the drive is not mapped or a
    // directory on the way is missing, 5 when a directory on the way may not
    // be searched. hostName gets the matched host name of
    // the last component (as written when it does not exist).
    uint16_t toHost(const DosPath& path, std::string& hostPath, std::string* hostName = nullptr) const;
    // The host path for a message: like toHost, but a component that does
    // not exist, and every one after it, is taken as written, so that a
    // missing folder is named where it was looked for. Nothing when the
    // drive is not mapped.
    std::optional<std::string> hostPathFor(const DosPath& path) const;

private:
    std::vector<Drive> drives_;
};

// Lexical normalisation of an absolute host path: no "." or empty
// components, ".." taken out, no trailing '/' (except for "/" itself).
std::string normaliseHostPath(std::string_view path);

// The text that a run shows when the host's working directory lies under no
// drive of the map, naming VELLOX_DRIVES and the drives it has.
std::string unmappedDirectoryMessage(std::string_view hostDirectory, const DriveMap& map);

// The host's PATH (directories separated by ':') as the program's DOS search
// path: each directory under a mapped drive in its DOS form, joined with ';'.
// Directories under no drive, and names that a DOS search path cannot carry
// (with ';'), are left out. Relative entries (and the empty entry, which
// means the working directory) are taken from hostCwd.
std::string dosSearchPath(std::string_view hostPathVariable, std::string_view hostCwd, const DriveMap& map);

}  // namespace vellox::platform
