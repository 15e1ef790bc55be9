// The DOS file services on a POSIX host (Linux).
//
// DOS paths are resolved against the current directory (the host's working
// directory seen through the reverse drive map; this class never changes the
// working directory) and mapped to host paths with the DriveMap.
//
// Files are opened with O_CLOEXEC, read-only or read/write as asked. The host
// has no DOS sharing modes: every open shares the file, which is what the
// program asks for on the BBS's files (deny none), and what lets BBS nodes
// keep working on them. Only regular files can be opened: a directory, FIFO
// or device gives 5, so that a name from the BBS's files can never make the
// run wait on a pipe.
//
// Byte-range locks are Linux open-file-description locks (F_OFD_SETLK,
// exclusive, without waiting): they belong to the open file, so two opens of
// one file conflict even inside one process, and they conflict with the
// classic POSIX record locks through which DOS emulators and Samba carry DOS
// region locks. A handle opened read-only cannot take a write lock on Linux;
// there the lock is taken as a read lock, which still excludes every writer
// (every workstation that changes a file has it open read/write). As under
// DOS, a handle cannot lock a region overlapping one it holds, and an unlock
// must name exactly a region the handle holds; the host would merge such
// regions and release too much at the unlock.
//
// Ownership. The BBS runs under an account of its own, and a run of this
// program as root (a system cron job) must not leave files that the BBS can
// no longer open. A file that did not exist before create() takes the owner
// and group of its folder, and as its mode the folder's permission bits
// without the execute (search) bits and without others' write: a folder of
// mode 775 gives files of 664, one of 2770 files of 660, one of 777 (or a
// sticky 1777 such as /tmp) files of 664. createBeside() takes the owner,
// group and permission bits (without execute bits) of its model file
// instead, when that exists: a dialog file must let in every node that its
// data file lets in. A folder that makeDirectory() makes takes its parent's
// owner, group and permission bits, set-group-ID included, others' write
// left out. Set-user-ID, set-group-ID and sticky bits never pass to a file.
// The mode is set as derived, whatever the process's umask. Only root may
// give a file to another owner: otherwise the file keeps the process's
// owner, takes the folder's group when the process is a member of it, and
// nothing is said. A file that existed keeps its owner and mode (create()
// truncates it).
//
// Whoever may write a folder can put a symbolic link in it at any moment. A
// new file is made only where no entry is (O_EXCL, which follows no link),
// and a new file or folder is given its owner and mode through its own
// descriptor, readable by no one else until then; a link put where a file
// is to be made is never followed to make its target (create() gives 5).
//
// errno becomes a DOS code: ENOENT 2 (3 when a directory on the way is
// missing), ENOTDIR/ELOOP/ENAMETOOLONG 3, EMFILE/ENFILE 4, EACCES/EPERM/
// EROFS/EISDIR/ETXTBSY/EEXIST/EBUSY 5, EBADF 6, EINVAL when opening 12, the
// device errors EIO/ENXIO/ESTALE/ENODEV/ETIMEDOUT/ENOTCONN/EHOSTDOWN/
// EHOSTUNREACH/ECONNRESET/ENOLINK/EREMOTEIO 152; anything else 5. A write
// that meets ENOSPC, EDQUOT or EFBIG ends short without an error, as DOS
// reports a full disk.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/DriveMap.h"
#include "platform/FileSystem.h"

namespace vellox::platform {

// The DOS code for an errno value; opening selects the meaning of EINVAL.
uint16_t dosCodeForErrno(int error, bool opening = false);
// The DOS code for the errno of a lock request that failed (lockFailure): 0
// for a lock in the way (EAGAIN, EACCES), 1 for a file system without
// byte-range locks (ENOLCK, EINVAL, EOPNOTSUPP, ENOSYS), else as
// dosCodeForErrno.
uint16_t lockFailureForErrno(int error);

class PosixFileSystem : public FileSystem {
public:
    explicit PosixFileSystem(DriveMap drives = DriveMap());
    ~PosixFileSystem() override;  // closes what is still open
    PosixFileSystem(const PosixFileSystem&) = delete;
    PosixFileSystem& operator=(const PosixFileSystem&) = delete;

    uint16_t open(std::string_view path, Access access, Share share, FileHandle& handle) override;
    uint16_t create(std::string_view path, FileHandle& handle) override;
    uint16_t createBeside(std::string_view path, std::string_view model, FileHandle& handle) override;
    uint16_t close(FileHandle handle) override;
    uint16_t read(FileHandle handle, void* buffer, uint32_t count, uint32_t& transferred) override;
    uint16_t write(FileHandle handle, const void* buffer, uint32_t count, uint32_t& transferred) override;
    // pread/pwrite: the descriptor's position stays where it was.
    uint16_t readAt(FileHandle handle, uint32_t offset, void* buffer, uint32_t count,
                    uint32_t& transferred) override;
    uint16_t writeAt(FileHandle handle, uint32_t offset, const void* buffer, uint32_t count,
                     uint32_t& transferred) override;
    // write() on the descriptor switched to O_APPEND (for good: an appending
    // handle makes no positioned writes).
    uint16_t append(FileHandle handle, const void* buffer, uint32_t count, uint32_t& transferred) override;
    uint16_t seek(FileHandle handle, uint32_t offset) override;
    uint16_t position(FileHandle handle, uint32_t& offset) override;
    uint16_t size(FileHandle handle, uint32_t& bytes) override;
    uint16_t truncate(FileHandle handle) override;
    uint16_t commit(FileHandle handle) override;
    bool lockRegion(FileHandle handle, uint32_t offset, uint32_t length) override;
    bool unlockRegion(FileHandle handle, uint32_t offset, uint32_t length) override;
    uint16_t lockFailure(FileHandle handle) override;
    uint16_t remove(std::string_view path) override;
    uint16_t rename(std::string_view from, std::string_view to) override;
    uint16_t makeDirectory(std::string_view path) override;
    uint16_t attributes(std::string_view path, FileAttributes& attributes) override;
    uint16_t currentDirectory(std::string& dosPath) override;
    std::string fullPath(std::string_view path) override;

    const DriveMap& drives() const { return drives_; }
    std::string unmappedDriveNote(std::string_view path) override;
    std::string hostPathOf(std::string_view path) override;
    std::optional<std::string> dosPathOf(std::string_view hostPath) override;
    bool permissionDenied(std::string_view path, Access access) override;
    // The host path that a DOS path stands for (as open/create would use
    // it), or the DOS code of why there is none (2 still gives the path).
    uint16_t hostPath(std::string_view path, std::string& host);
    // The host descriptor behind a handle (-1 for an unknown handle).
    int descriptorOf(FileHandle handle) const;

private:
    struct Region {
        uint32_t offset;
        uint32_t length;
    };
    struct OpenFile {
        int fd;
        bool writable;
        std::string syncDirectory;  // parent to fsync at the first commit after a create
        std::vector<Region> locks;
        bool appending = false;  // O_APPEND set on the descriptor
        uint16_t lockFailure = dos::ok;  // of the last lockRegion that failed
    };

    uint16_t resolve(std::string_view path, std::string& host, std::string* hostName = nullptr);
    uint16_t createOwned(std::string_view path, std::string_view model, FileHandle& handle);
    OpenFile* fileOf(FileHandle handle);
    uint16_t adopt(int fd, bool writable, std::string syncDirectory, FileHandle& handle);
    bool currentDos(DosPath& out);

    DriveMap drives_;
    std::map<FileHandle, OpenFile> files_;
    FileHandle nextHandle_ = 5;
};

}  // namespace vellox::platform
