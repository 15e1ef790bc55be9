// DOS path helpers for the BBS's directory fields and file checks.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/FileSystem.h"

namespace vellox::bbs {

class RunServices;

// Capacity of a directory field of MAKEWILD.DAT and of a resolved directory.
constexpr size_t directoryFieldCapacity = 67;

// Resolves a directory field of MAKEWILD.DAT against home, the BBS home
// directory (full path, no trailing backslash, first character the drive
// letter). Comparisons are exact (no case folding); the result is cut to 67
// characters:
//   ""          -> home
//   "X:"        -> home when X is home's drive letter, else "X:"
//   "X:\..."    -> unchanged
//   "X:REST"    -> home + "\" + REST when X is home's drive, else unchanged
//   "\REST"     -> home's drive + "\REST"
//   "REST"      -> home + "\" + REST
// A colon anywhere but in the second position makes the field malformed:
// the function then returns false and leaves result untouched.
bool resolveBbsPathIn(std::string_view home, std::string_view field, std::string& result);

// resolveBbsPathIn against the run's bbsHome; a malformed field ends the run
// through fatalError with code 255 and "Invalid path  -  " + the field.
std::string resolveBbsPath(RunServices& ctx, std::string_view field);

// The directory part of a path, cut at its last '\', ':' or NUL:
//   no such character  -> ""
//   it is the first    -> that character alone ("\FILE" -> "\")
//   '\' after ':'      -> up to and including the '\' ("C:\FILE" -> "C:\")
//   other '\'          -> up to the character before it ("C:\WC\X" -> "C:\WC")
//   ':' or NUL         -> up to and including it ("C:FILE" -> "C:")
std::string dirOfPath(std::string_view path);

// The host path of a DOS path, for a line of its own under a message that
// names the DOS path: "Host path: /srv/bbs/drive_c/WC/MSGS/MSG001.DAT". With
// permissions set, ": permission denied" follows when the host refuses
// the file to this process for its permissions (reading, or writing when
// access is readWrite). Empty when the file system knows no host path for
// it (a drive that is not mapped: unmappedDriveNote says why).
std::string hostPathNote(platform::FileSystem& fs, std::string_view dosPath, bool permissions = false,
                         platform::Access access = platform::Access::readWrite);

// The same for a Fileblock given by its name without extension: the first
// of its files (.DAT, .IX, .DIA) that the host refuses for its permissions,
// with ": permission denied", or else the name's host path.
std::string fileblockHostNote(platform::FileSystem& fs, std::string_view name);

// "Folders searched: /srv/bbs/drive_c/WC, /usr/bin": the current directory
// and then each directory of searchPath (DOS form, ';' between), as host
// paths (DOS paths where there is none), for the message of a file that
// was found nowhere.
std::string searchedFoldersNote(platform::FileSystem& fs, std::string_view searchPath);

// For a conference's message path (a DOS folder as CONFDESC.DAT holds it,
// normally ending in '\'; empty is the current directory) whose folder
// does not exist: the line that names the DOS folder and its host folder,
// and for a drive that is not mapped the line that says how to map it.
// Nothing when the folder exists (a conference without its MSGnnn.DAT yet
// has nothing to report).
std::vector<std::string> missingMessageFolder(platform::FileSystem& fs, std::string_view messagePath);

// True when name is not empty and names a plain file: its attributes can be
// read and mark neither a directory nor a volume label.
bool fileExists(platform::FileSystem& fs, std::string_view name);

}  // namespace vellox::bbs
