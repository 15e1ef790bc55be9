// Parsing and expansion of DOS paths.
//
// A DOS path is [drive ':'] [ '\' ] component { '\' component }. '/' is
// accepted as a separator too. Without a drive the current drive is meant;
// without a leading '\' the path starts at the current directory of that
// drive (for a drive other than the current one: its root, since only one
// current directory is kept). "." components are dropped and ".." goes up
// one level, never above the root of the drive: a path can never leave its
// drive, which keeps stored paths inside the mapped directories.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vellox::platform {

struct DosPath {
    char drive = 0;                       // 'A' to 'Z'
    std::vector<std::string> components;  // as written (case kept); empty for the root

    // "C:\", "C:\WC\MSGS"; upper case when asked (full-path expansion).
    std::string text(bool upper = true) const;
};

// ASCII upper case; other bytes are kept (DOS upper-cases only a to z in
// file names as the program compares them).
std::string upperAscii(std::string_view text);
bool equalsIgnoringCase(std::string_view a, std::string_view b);

// Parses a DOS current directory such as "C:\WC" (a drive and an absolute
// path). False when it is not of that form.
bool parseDosDirectory(std::string_view directory, DosPath& out);

// Resolves path against the current directory (a parsed DOS directory, or
// nullptr when it is unknown). Returns false when the path is malformed
// (a ':' anywhere but after a leading drive letter, a NUL byte) or needs the
// unknown current directory (no drive, or a relative path on the current
// drive).
bool resolveDosPath(std::string_view path, const DosPath* current, DosPath& out);

// Full-path expansion: the resolved, upper-cased path; the path upper-cased
// as written when it cannot be resolved.
std::string expandDosPath(std::string_view path, const DosPath* current);

}  // namespace vellox::platform
