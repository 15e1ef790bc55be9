// The file services of the host, seen as the DOS services that the BBS's
// programs were written against.
//
// Paths are DOS paths throughout the program: "C:\WC\MSGS\MSG001.DAT",
// drive-relative "MSG001.DAT", or "\WC\MAKEWILD.DAT" on the current drive.
// The BBS stores such paths in its files and sysops read them in the log, so
// they stay DOS paths until an implementation of this interface maps them to
// the host at the file-system boundary.
//
// Operations return a DOS error code (0 on success) and never throw:
//   2  file not found          3  path not found        4  too many open files
//   5  access denied           6  invalid handle        12 invalid access code
//   17 not same device: a rename from one drive to another
//   152 drive not ready: an I/O error of the device (EIO, ENXIO, a vanished
//       network mount such as ESTALE). It lies in the critical-error range
//       150..199 of the run-time codes; the engine turns it into 10110.
// A read at or past the end of a file delivers fewer bytes without an error,
// and a write to a full disk writes fewer bytes without an error, exactly as
// DOS does; the layers above decide what a short transfer means.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vellox::platform {

namespace dos {
constexpr uint16_t ok = 0;
constexpr uint16_t invalidFunction = 1;  // the file system does not offer what was asked
constexpr uint16_t fileNotFound = 2;
constexpr uint16_t pathNotFound = 3;
constexpr uint16_t tooManyOpenFiles = 4;
constexpr uint16_t accessDenied = 5;
constexpr uint16_t invalidHandle = 6;
constexpr uint16_t invalidAccess = 12;
constexpr uint16_t notSameDevice = 17;
constexpr uint16_t driveNotReady = 152;
}  // namespace dos

enum class Access { readOnly, readWrite };

// denyNone lets other processes (BBS nodes) keep reading and writing the file;
// compatibility is the default mode of a program that did not ask to share.
enum class Share { compatibility, denyNone };

struct FileAttributes {
    bool directory = false;
    bool hidden = false;  // on a POSIX host: a name that starts with '.'
    bool system = false;
    bool readOnly = false;
    bool volumeLabel = false;
};

using FileHandle = int32_t;
constexpr FileHandle invalidHandle = -1;

class FileSystem {
public:
    virtual ~FileSystem() = default;

    virtual uint16_t open(std::string_view path, Access access, Share share, FileHandle& handle) = 0;
    // Creates the file, or truncates an existing one, and opens it read/write.
    // The new file takes the name as written (the last component's case).
    virtual uint16_t create(std::string_view path, FileHandle& handle) = 0;
    // The same for a file that belongs with an existing one: a new file
    // takes the owner, group and mode of the file model instead of its
    // folder's (a Fileblock's dialog file takes its data file's; see
    // PosixFileSystem). Without a host that keeps owners, it is create().
    virtual uint16_t createBeside(std::string_view path, std::string_view model, FileHandle& handle) {
        (void)model;
        return create(path, handle);
    }
    virtual uint16_t close(FileHandle handle) = 0;

    // Transfers at the current position and advances it.
    virtual uint16_t read(FileHandle handle, void* buffer, uint32_t count, uint32_t& transferred) = 0;
    virtual uint16_t write(FileHandle handle, const void* buffer, uint32_t count, uint32_t& transferred) = 0;
    // Positioned transfers: count bytes at offset in one call, with the
    // outcomes of read and write: fewer bytes at or past the end, a short
    // write on a full disk, 6 for an unknown handle, 5 for a write on a
    // read-only handle. A write past the end fills the gap with zeros; a
    // write of 0 bytes changes nothing. The file position afterwards is
    // unspecified (an implementation may leave it or move it), so a caller
    // that goes on with read, write or truncate seeks first. The base class
    // does seek and then read or write; implementations with a native
    // positioned transfer override both.
    virtual uint16_t readAt(FileHandle handle, uint32_t offset, void* buffer, uint32_t count,
                            uint32_t& transferred);
    virtual uint16_t writeAt(FileHandle handle, uint32_t offset, const void* buffer, uint32_t count,
                             uint32_t& transferred);
    // Writes count bytes at the end of the file as it is at the moment of the
    // write, finding the end and writing in one step (O_APPEND on a POSIX
    // host), so that processes appending to one file never overwrite each
    // other's bytes nor mix them inside one append. The outcomes are those
    // of write; the position afterwards is unspecified. The base class
    // writes at the size it finds, which is one step within one process.
    virtual uint16_t append(FileHandle handle, const void* buffer, uint32_t count, uint32_t& transferred);
    virtual uint16_t seek(FileHandle handle, uint32_t offset) = 0;
    virtual uint16_t position(FileHandle handle, uint32_t& offset) = 0;
    // The size of the file; leaves the position where it was.
    virtual uint16_t size(FileHandle handle, uint32_t& bytes) = 0;
    // Ends the file at the current position (DOS: a write of 0 bytes).
    virtual uint16_t truncate(FileHandle handle) = 0;
    // Forces the file's data and directory entry to disk (fsync).
    virtual uint16_t commit(FileHandle handle) = 0;

    // Exclusive byte-range locks, requested without waiting. They are held
    // per open file (not per process) and are honoured by other processes and
    // by other machines sharing the file system. Returns false when another
    // open file holds an overlapping lock (or the lock cannot be taken).
    virtual bool lockRegion(FileHandle handle, uint32_t offset, uint32_t length) = 0;
    virtual bool unlockRegion(FileHandle handle, uint32_t offset, uint32_t length) = 0;
    // Why the handle's last lockRegion that failed failed: 0 when a lock was
    // in the way (another open file's, or the handle's own), otherwise the
    // DOS code of why no lock could be taken at all: 1 (invalid function)
    // for a file system that offers no byte-range locks.
    virtual uint16_t lockFailure(FileHandle handle) {
        (void)handle;
        return dos::ok;
    }

    virtual uint16_t remove(std::string_view path) = 0;
    virtual uint16_t rename(std::string_view from, std::string_view to) = 0;
    virtual uint16_t makeDirectory(std::string_view path) = 0;
    // DOS function 43h: the attributes of a file or directory; 2 or 3 when
    // there is nothing of that name.
    virtual uint16_t attributes(std::string_view path, FileAttributes& attributes) = 0;

    // The current directory in DOS form (C:\SRV\BBS), or 3 when the host's
    // current directory lies under no mapped drive.
    virtual uint16_t currentDirectory(std::string& dosPath) = 0;
    // Full-path expansion as DOS does it: drive, directories, no "." or ".."
    // components, upper case. A relative path is taken from the current
    // directory. Returns the path unchanged (upper-cased) when the current
    // directory cannot be determined.
    virtual std::string fullPath(std::string_view path) = 0;

    // For a path on a drive that this host does not map to a directory: a
    // line naming the drive and showing how to map it; empty otherwise
    // (also for a file system that has every drive).
    virtual std::string unmappedDriveNote(std::string_view path) {
        (void)path;
        return {};
    }

    // ---- the host behind the DOS paths, for the sysop's messages. A file
    // system without a host behind it (in memory) answers nothing.

    // The host file or folder that a DOS path stands for, as a message
    // shows it beside the DOS path: the entries that exist in their host
    // names, then the rest as written (a file not made yet, or a folder on
    // the way that is missing). Empty when the path's drive is not mapped
    // or the path cannot be resolved.
    virtual std::string hostPathOf(std::string_view path) {
        (void)path;
        return {};
    }
    // The DOS path of an absolute host path under a mapped drive ("C:\WC"
    // for /srv/bbs/drive_c/WC under C=/srv/bbs/drive_c); nothing when the
    // path is not absolute or lies under no drive.
    virtual std::optional<std::string> dosPathOf(std::string_view hostPath) {
        (void)hostPath;
        return std::nullopt;
    }
    // True when the host refuses the access for the permissions: the file
    // exists but may not be read (readOnly) or read and written; or, for
    // readWrite, it is not there and its folder may not be written to make
    // it; or a folder on the way may not be searched.
    virtual bool permissionDenied(std::string_view path, Access access) {
        (void)path;
        (void)access;
        return false;
    }
};

// True when path names an existing plain file: not a directory and not a
// volume label (hidden and system files count).
bool isPlainFile(FileSystem& fs, std::string_view path);

// Searches name in the current directory and then in each directory of
// searchPath (DOS form, directories separated by ';'), in order. Only a plain
// file counts as a match. Returns the bare name when it is found in the
// current directory; otherwise the directory as written in searchPath, a '\'
// unless the directory already ends in '\' or ':', and the name; and the
// empty text when there is no match.
std::string searchAlongPath(FileSystem& fs, std::string_view name, std::string_view searchPath);
// The same, also telling in failure the first code other than 2 and 3 that
// a look at a candidate gave (0 when none): a file that could not be looked
// at is not known to be absent.
std::string searchAlongPath(FileSystem& fs, std::string_view name, std::string_view searchPath, uint16_t& failure);

}  // namespace vellox::platform
