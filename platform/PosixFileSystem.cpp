#include "platform/PosixFileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>

namespace vellox::platform {

namespace {

// Doubles the buffer from 256 bytes for as long as getcwd reports ERANGE, and gives up once a
// buffer above 1 MiB has failed. An empty result means the directory could not be determined.
std::string hostCwd() {
    std::string buffer(256, '\0');
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
            buffer.resize(std::char_traits<char>::length(buffer.c_str()));
            return buffer;
        }
        if (errno != ERANGE || buffer.size() > (1u << 20)) return {};
        buffer.resize(buffer.size() * 2);
    }
}

// Gives "/a" for "/a/b", and "/" both for "/a" and for a name without a slash.
std::string parentOf(const std::string& host) {
    size_t cut = host.find_last_of('/');
    if (cut == std::string::npos || cut == 0) return "/";
    return host.substr(0, cut);
}

// Compares half-open ranges, so regions that merely touch do not overlap: 0 to 9 and 10 to 14 are
// separate. The 64-bit sums keep a region that ends at the top of the 32-bit range from wrapping.
bool overlaps(uint64_t a, uint64_t aLength, uint64_t b, uint64_t bLength) {
    return a < b + bLength && b < a + aLength;
}

// Tries once without waiting for a conflicting lock. On failure errno is left for the caller,
// which lockRegion relies on. The length must not be 0: to fcntl that means everything up to the
// end of the file, which is why both callers return early for it.
bool setLock(int fd, short type, uint32_t offset, uint32_t length) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    fl.l_len = static_cast<off_t>(length);
    fl.l_pid = 0;  // required for open-file-description locks
    for (;;) {
        if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) return true;
        if (errno != EINTR) return false;
    }
}

// The owner and group of `model` and the given mode for a new file or
// folder, set through its descriptor (a name could meanwhile lead
// elsewhere); only root may give it to another owner, and a process that
// is not may still give it the group when it is one of its own. Failures
// leave the process's own owner and group, quietly: the file is usable by
// this process either way.
void adoptOwnership(int fd, const struct stat& model, mode_t mode) {
    if (::fchown(fd, model.st_uid, model.st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), model.st_gid);
    (void)::fchmod(fd, mode);
}

// The permission bits of a file or folder made in `folder`: its own,
// without others' write, which nothing this program makes gives away.
mode_t permissionsIn(const struct stat& folder) { return folder.st_mode & 02775; }

// The mode of a file made in `folder`: its permission bits without execute
// bits (and without set-group-ID).
mode_t fileModeIn(const struct stat& folder) { return permissionsIn(folder) & 0664; }

// Renames without ever replacing an existing entry (DOS never does). The
// file systems that lack the exclusive rename get a check just before it.
int renameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // These three errors are taken to mean that the exclusive rename is not supported here; any
    // other one is the real outcome.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
    struct stat st;
    // Uses lstat so that a symbolic link counts as an existing entry even when it points nowhere.
    if (::lstat(to.c_str(), &st) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::rename(from.c_str(), to.c_str());
}

}  // namespace

// The opening flag matters for EINVAL alone: from an open it is reported as a bad access mode,
// elsewhere as a denied access.
uint16_t dosCodeForErrno(int error, bool opening) {
    switch (error) {
        case 0: return dos::ok;
        case ENOENT: return dos::fileNotFound;
        case ENOTDIR:
        case ELOOP:
        case ENAMETOOLONG: return dos::pathNotFound;
        case EMFILE:
        case ENFILE: return dos::tooManyOpenFiles;
        case EBADF: return dos::invalidHandle;
        case EINVAL: return opening ? dos::invalidAccess : dos::accessDenied;
        case EXDEV: return dos::notSameDevice;
        case EIO:
        case ENXIO:
        case ESTALE:
        case ENODEV:
        case ETIMEDOUT:
        case ENOTCONN:
        case EHOSTDOWN:
        case EHOSTUNREACH:
        case ECONNRESET:
        case ENOLINK:
        case EREMOTEIO: return dos::driveNotReady;
        default: return dos::accessDenied;  // EACCES, EPERM, EROFS, EISDIR, ETXTBSY, EEXIST, EBUSY, ...
    }
}

uint16_t lockFailureForErrno(int error) {
    switch (error) {
        case EAGAIN:
        case EACCES: return dos::ok;
        case ENOLCK:
        case EINVAL:
        case EOPNOTSUPP:
        case ENOSYS: return dos::invalidFunction;
        default: return dosCodeForErrno(error);
    }
}

PosixFileSystem::PosixFileSystem(DriveMap drives) : drives_(std::move(drives)) {}

PosixFileSystem::~PosixFileSystem() {
    for (auto& [handle, file] : files_) ::close(file.fd);
}

// Asks for the working directory anew on each call, so a change of directory by the process takes
// effect at once. Returns false when the directory is unknown or lies under no mapped drive.
bool PosixFileSystem::currentDos(DosPath& out) {
    std::string cwd = hostCwd();
    if (cwd.empty()) return false;
    std::optional<DosPath> dos = drives_.toDos(cwd);
    if (!dos) return false;
    out = *dos;
    return true;
}

// Without a current DOS directory a null is passed on, so a path that depends on one fails with
// pathNotFound. The result fileNotFound is special: create and makeDirectory go on with it and use
// host as the name of the entry to make.
uint16_t PosixFileSystem::resolve(std::string_view path, std::string& host, std::string* hostName) {
    host.clear();
    DosPath cur;
    bool haveCur = currentDos(cur);
    DosPath p;
    if (!resolveDosPath(path, haveCur ? &cur : nullptr, p)) return dos::pathNotFound;
    return drives_.toHost(p, host, hostName);
}

uint16_t PosixFileSystem::hostPath(std::string_view path, std::string& host) { return resolve(path, host); }

std::string PosixFileSystem::unmappedDriveNote(std::string_view path) {
    DosPath cur;
    const bool haveCur = currentDos(cur);
    DosPath p;
    // The note is wanted only for an unmapped drive, so a malformed path and a mapped drive both
    // give an empty text.
    if (!resolveDosPath(path, haveCur ? &cur : nullptr, p) || drives_.drive(p.drive) != nullptr) return {};
    const std::string letter(1, p.drive);
    return "Drive " + letter + ": is not mapped to a host directory; add it to VELLOX_DRIVES, for example VELLOX_DRIVES='" +
           drives_.describe() + ";" + letter + "=/host/directory/of/drive/" + letter + "'.";
}

std::string PosixFileSystem::hostPathOf(std::string_view path) {
    DosPath cur;
    const bool haveCur = currentDos(cur);
    DosPath p;
    if (!resolveDosPath(path, haveCur ? &cur : nullptr, p)) return {};
    return drives_.hostPathFor(p).value_or("");
}

std::optional<std::string> PosixFileSystem::dosPathOf(std::string_view hostPath) {
    if (hostPath.empty() || hostPath[0] != '/') return std::nullopt;
    const std::optional<DosPath> dos = drives_.toDos(hostPath);
    if (!dos) return std::nullopt;
    return dos->text(true);
}

bool PosixFileSystem::permissionDenied(std::string_view path, Access access) {
    std::string host;
    const uint16_t rc = resolve(path, host);
    if (rc == dos::accessDenied) return true;  // a folder on the way may not be searched
    // A file that is not there yet is made in its folder.
    if (rc == dos::fileNotFound && access == Access::readWrite) {
        return ::faccessat(AT_FDCWD, parentOf(host).c_str(), W_OK | X_OK, AT_EACCESS) != 0 && errno == EACCES;
    }
    if (rc != dos::ok) return false;
    const int wanted = access == Access::readWrite ? R_OK | W_OK : R_OK;
    return ::faccessat(AT_FDCWD, host.c_str(), wanted, AT_EACCESS) != 0 && errno == EACCES;
}

PosixFileSystem::OpenFile* PosixFileSystem::fileOf(FileHandle handle) {
    auto it = files_.find(handle);
    return it == files_.end() ? nullptr : &it->second;
}

int PosixFileSystem::descriptorOf(FileHandle handle) const {
    auto it = files_.find(handle);
    return it == files_.end() ? -1 : it->second.fd;
}

// Owns fd from the moment it is called: the descriptor ends up either in files_ or closed, so open
// and create need no clean-up of their own.
uint16_t PosixFileSystem::adopt(int fd, bool writable, std::string syncDirectory, FileHandle& handle) {
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        // Saved because close may overwrite errno.
        int e = errno;
        ::close(fd);
        return dosCodeForErrno(e);
    }
    // A directory opened for reading gets this far and is turned away here, as are devices and
    // FIFOs.
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return dos::accessDenied;
    }
    // Opened without blocking so that a FIFO could not hold the open; the
    // transfers on a regular file are made in blocking mode.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    handle = nextHandle_++;
    files_[handle] = OpenFile{fd, writable, std::move(syncDirectory), {}};
    return dos::ok;
}

uint16_t PosixFileSystem::open(std::string_view path, Access access, Share, FileHandle& handle) {
    handle = invalidHandle;
    std::string host;
    uint16_t rc = resolve(path, host);
    if (rc != dos::ok) return rc;
    bool writable = access == Access::readWrite;
    // O_CLOEXEC keeps the descriptor out of programs started with exec, and O_NOCTTY keeps a
    // terminal from becoming the controlling one before adopt rejects it.
    int flags = (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    int fd = ::open(host.c_str(), flags);
    if (fd < 0) return dosCodeForErrno(errno, true);
    return adopt(fd, writable, {}, handle);
}

uint16_t PosixFileSystem::create(std::string_view path, FileHandle& handle) {
    return createOwned(path, {}, handle);
}

uint16_t PosixFileSystem::createBeside(std::string_view path, std::string_view model, FileHandle& handle) {
    return createOwned(path, model, handle);
}

uint16_t PosixFileSystem::createOwned(std::string_view path, std::string_view model, FileHandle& handle) {
    handle = invalidHandle;
    std::string host;
    uint16_t rc = resolve(path, host);
    if (rc != dos::ok && rc != dos::fileNotFound) return rc;
    constexpr int flags = O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    int fd = -1;
    if (rc == dos::fileNotFound) {
        // Made only where no entry is, never through a link someone put
        // there meanwhile, and readable by no one else until it has its
        // owner and mode.
        fd = ::open(host.c_str(), flags | O_CREAT | O_EXCL, 0600);
        if (fd < 0 && errno != EEXIST) return dosCodeForErrno(errno, true);
        if (fd >= 0) {
            struct stat owner;
            std::string modelHost;
            if (!model.empty() && resolve(model, modelHost) == dos::ok && ::stat(modelHost.c_str(), &owner) == 0 &&
                S_ISREG(owner.st_mode)) {
                adoptOwnership(fd, owner, owner.st_mode & 0666);
            } else if (::stat(parentOf(host).c_str(), &owner) == 0) {
                adoptOwnership(fd, owner, fileModeIn(owner));
            }
            return adopt(fd, true, parentOf(host), handle);
        }
        // Something came to be there meanwhile: it is a file that existed.
    }
    // Never truncate what is not a regular file; a link that leads nowhere
    // is not followed to make its target.
    struct stat st;
    if (::stat(host.c_str(), &st) != 0) return errno == ENOENT ? dos::accessDenied : dosCodeForErrno(errno);
    if (!S_ISREG(st.st_mode)) return dos::accessDenied;
    fd = ::open(host.c_str(), flags | O_TRUNC);
    if (fd < 0) return errno == ENOENT ? dos::accessDenied : dosCodeForErrno(errno, true);
    return adopt(fd, true, {}, handle);
}

uint16_t PosixFileSystem::close(FileHandle handle) {
    OpenFile* f = fileOf(handle);
    if (f == nullptr) return dos::invalidHandle;
    int fd = f->fd;
    // Erased before the descriptor is closed, so the handle is gone whatever close reports. This
    // is also why fd is copied out first.
    files_.erase(handle);
    // The descriptor is released even when close reports an error (a
    // network file system reports late write errors here).
    if (::close(fd) != 0 && errno != EINTR) return dosCodeForErrno(errno);
    return dos::ok;
}

namespace {

// Repeats a transfer until count bytes have moved or the file ends: EINTR
// tries again; for a write, a full disk (ENOSPC, EDQUOT, EFBIG) ends it
// short without an error, as DOS reports one. step(done) moves bytes from
// offset done of the buffer and returns what the system call returned.
template <typename Step>
uint16_t transferAll(uint32_t count, uint32_t& transferred, bool writing, Step step) {
    // On an error return, transferred still holds the bytes moved before it. A step that moves
    // only part of the rest is simply followed by another: 1000 bytes may arrive as 600 and then
    // 400.
    while (transferred < count) {
        const ssize_t n = step(transferred);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (writing && (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)) break;
            return dosCodeForErrno(errno);
        }
        // For a read this is the end of the file, which gives a short count and no error.
        if (n == 0) break;
        transferred += static_cast<uint32_t>(n);
    }
    return dos::ok;
}

}  // namespace

uint16_t PosixFileSystem::read(FileHandle handle, void* buffer, uint32_t count, uint32_t& transferred) {
    transferred = 0;
    OpenFile* f = fileOf(handle);
    if (f == nullptr) return dos::invalidHandle;
    auto* out = static_cast<uint8_t*>(buffer);
    return transferAll(count, transferred, false,
                       [&](uint32_t done) { return ::read(f->fd, out + done, count - done); });
}

uint16_t PosixFileSystem::write(FileHandle handle, const void* buffer, uint32_t count, uint32_t& transferred) {
    transferred = 0;
    OpenFile* f = fileOf(handle);
    if (f == nullptr) return dos::invalidHandle;
    if (!f->writable) return dos::accessDenied;
    const auto* in = static_cast<const uint8_t*>(buffer);
    return transferAll(count, transferred, true,
                       [&](uint32_t done) { return ::write(f->fd, in + done, count - done); });
}

uint16_t PosixFileSystem::readAt(FileHandle handle, uint32_t offset, void* buffer, uint32_t count,
                                 uint32_t& transferred) {
    transferred = 0;
    OpenFile* f = fileOf(handle);
    if (f == nullptr) return dos::invalidHandle;
    auto* out = static_cast<uint8_t*>(buffer);
    return transferAll(count, transferred, false, [&](uint32_t done) {
        // The offset is widened before done is added, so the sum does not wrap at 4 GiB. The use
        // of pread leaves the descriptor's position alone, which keeps readAt independent of read
        // and seek.
        return ::pread(f->fd, out + done, count - done, static_cast<off_t>(offset) + done);
    });
}

uint16_t PosixFileSystem::writeAt(FileHandle handle, uint32_t offset, const void* buffer, uint32_t count,
                                  uint32_t& transferred) {
    transferred = 0;
    OpenFile* f = fileOf(handle);
    if (f == nullptr) return dos::invalidHandle;
    if (!f->writable) return dos::accessDenied;
    const auto* in = static_cast<const uint8_t*>(buffer);
    return transferAll(count, transferred, true, [&](uint32_t done) {
        return ::pwrite(f->fd, in + done, count - done, static_cast<off_t>(offset) + done);
    });
}

uint16_t PosixFileSystem::append(FileHandle handle, const void* buffer, uint32_t count, uint32_t& transferred) {
    transferred = 0;
    OpenFile* f = fileOf(handle);
    if (f == nullptr) return dos::invalidHandle;
    if (!f->writable) return dos::accessDenied;
    if (!f->appending) {
        const int flags = ::fcntl(f->fd, F_GETFL);
        if (flags < 0 || ::fcntl(f->fd, F_SETFL, flags | O_APPEND) != 0) return dosCodeForErrno(errno);
        f->appending = true;
    }
    const auto* in = static_cast<const uint8_t*>(buffer);
    return transferAll(count, transferred, true,
                       [&](uint32_t done) { return ::write(f->fd, in + done, count - done); });
}

uint16_t PosixFileSystem::seek(FileHandle handle, uint32_t offset) {
    OpenFile* f = fileOf(handle);
    if (f == nullptr) return dos::invalidHandle;
    if (::lseek(f->fd, static_cast<off_t>(offset), SEEK_SET) < 0) return dosCodeForErrno(errno);
    return dos::ok;
}

uint16_t PosixFileSystem::position(FileHandle handle, uint32_t& offset) {
    offset = 0;
    OpenFile* f = fileOf(handle);
    if (f == nullptr) return dos::invalidHandle;
    off_t at = ::lseek(f->fd, 0, SEEK_CUR);
    if (at < 0) return dosCodeForErrno(errno);
    // DOS offsets have 32 bits, so a position beyond them is reported as 4294967295 instead of
    // being cut to its low bits.
    offset = static_cast<uint32_t>(std::min<off_t>(at, std::numeric_limits<uint32_t>::max()));
    return dos::ok;
}

uint16_t PosixFileSystem::size(FileHandle handle, uint32_t& bytes) {
    bytes = 0;
    OpenFile* f = fileOf(handle);
    if (f == nullptr) return dos::invalidHandle;
    struct stat st;
    if (::fstat(f->fd, &st) != 0) return dosCodeForErrno(errno);
    bytes = static_cast<uint32_t>(std::min<off_t>(st.st_size, std::numeric_limits<uint32_t>::max()));
    return dos::ok;
}

// The new length is the descriptor's current position. If that lies past the end, ftruncate
// lengthens the file with zeros; the position itself does not move.
uint16_t PosixFileSystem::truncate(FileHandle handle) {
    OpenFile* f = fileOf(handle);
    if (f == nullptr) return dos::invalidHandle;
    if (!f->writable) return dos::accessDenied;
    off_t at = ::lseek(f->fd, 0, SEEK_CUR);
    if (at < 0) return dosCodeForErrno(errno);
    for (;;) {
        if (::ftruncate(f->fd, at) == 0) return dos::ok;
        if (errno != EINTR) return dosCodeForErrno(errno);
    }
}

uint16_t PosixFileSystem::commit(FileHandle handle) {
    OpenFile* f = fileOf(handle);
    if (f == nullptr) return dos::invalidHandle;
    if (::fsync(f->fd) != 0) return dosCodeForErrno(errno);
    // A new file's directory entry reaches the disk with its directory.
    if (!f->syncDirectory.empty()) {
        int dir = ::open(f->syncDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            int rc = ::fsync(dir);
            // Kept before close can change errno.
            int e = errno;
            ::close(dir);
            // EINVAL is let pass, as it is what a file system gives when it cannot sync a
            // directory. Any other failure returns with syncDirectory still set, so the next
            // commit tries again.
            if (rc != 0 && e != EINVAL) return dosCodeForErrno(e);
        }
        // The entry needs syncing once, so later commits sync the file alone.
        f->syncDirectory.clear();
    }
    return dos::ok;
}

bool PosixFileSystem::lockRegion(FileHandle handle, uint32_t offset, uint32_t length) {
    OpenFile* f = fileOf(handle);
    if (f == nullptr) return false;
    if (length == 0) return true;  // covers nothing, conflicts with nothing
    f->lockFailure = dos::ok;
    for (const Region& r : f->locks)
        if (overlaps(offset, length, r.offset, r.length)) return false;
    if (!setLock(f->fd, F_WRLCK, offset, length)) {
        if (errno != EBADF || f->writable || !setLock(f->fd, F_RDLCK, offset, length)) {
            f->lockFailure = lockFailureForErrno(errno);
            return false;
        }
    }
    f->locks.push_back(Region{offset, length});
    return true;
}

bool PosixFileSystem::unlockRegion(FileHandle handle, uint32_t offset, uint32_t length) {
    OpenFile* f = fileOf(handle);
    if (f == nullptr) return false;
    if (length == 0) return true;
    // Only an exact match will do: with 50 bytes locked at offset 100, unlocking 20 bytes at 100
    // is refused.
    auto it = std::find_if(f->locks.begin(), f->locks.end(),
                           [&](const Region& r) { return r.offset == offset && r.length == length; });
    if (it == f->locks.end()) return false;
    // The kernel's lock goes first, so that if this fails the list still shows the region as held.
    if (!setLock(f->fd, F_UNLCK, offset, length)) return false;
    f->locks.erase(it);
    return true;
}

uint16_t PosixFileSystem::lockFailure(FileHandle handle) {
    const OpenFile* f = fileOf(handle);
    return f == nullptr ? dos::invalidHandle : f->lockFailure;
}

uint16_t PosixFileSystem::remove(std::string_view path) {
    std::string host;
    uint16_t rc = resolve(path, host);
    if (rc != dos::ok) return rc;
    struct stat st;
    // Looks at the entry itself without following a link, since unlink removes the link and not
    // its target.
    if (::lstat(host.c_str(), &st) != 0) return dosCodeForErrno(errno);
    if (S_ISDIR(st.st_mode)) return dos::accessDenied;
    if (::unlink(host.c_str()) != 0) return dosCodeForErrno(errno);
    return dos::ok;
}

uint16_t PosixFileSystem::rename(std::string_view from, std::string_view to) {
    // Both names are resolved against one reading of the working directory.
    DosPath cur;
    bool haveCur = currentDos(cur);
    DosPath fromDos, toDos;
    if (!resolveDosPath(from, haveCur ? &cur : nullptr, fromDos)) return dos::pathNotFound;
    if (!resolveDosPath(to, haveCur ? &cur : nullptr, toDos) || toDos.components.empty())
        return dos::pathNotFound;
    std::string fromHost, toHost;
    uint16_t rc = drives_.toHost(fromDos, fromHost);
    // Here fileNotFound is an error, since the source must exist; for the target below it is the
    // ordinary case.
    if (rc != dos::ok) return rc;
    if (fromDos.components.empty()) return dos::accessDenied;
    if (fromDos.drive != toDos.drive) return dos::notSameDevice;
    rc = drives_.toHost(toDos, toHost);
    if (rc != dos::ok && rc != dos::fileNotFound) return rc;
    if (rc == dos::ok) {
        // The target exists. Only a change of the name's case of the same
        // file goes on: DOS never replaces a file by renaming.
        struct stat a, b;
        if (::lstat(fromHost.c_str(), &a) != 0) return dosCodeForErrno(errno);
        if (::lstat(toHost.c_str(), &b) != 0) return dosCodeForErrno(errno);
        // Device and inode together identify a file, so a difference means the target is another
        // file.
        if (a.st_dev != b.st_dev || a.st_ino != b.st_ino) return dos::accessDenied;
        // The host path found for the target carries the existing spelling, so the new one is
        // built from the requested last component. Renaming report.txt to REPORT.TXT finds
        // /dir/report.txt and renames it to /dir/REPORT.TXT.
        std::string newHost = parentOf(toHost) + "/" + toDos.components.back();
        if (newHost == fromHost) return dos::ok;
        if (::rename(fromHost.c_str(), newHost.c_str()) != 0) return dosCodeForErrno(errno);
        return dos::ok;
    }
    if (renameNoReplace(fromHost, toHost) != 0) return dosCodeForErrno(errno);
    return dos::ok;
}

uint16_t PosixFileSystem::makeDirectory(std::string_view path) {
    std::string host;
    uint16_t rc = resolve(path, host);
    if (rc == dos::ok) return dos::accessDenied;
    if (rc != dos::fileNotFound) return rc;
    // Open to no one else until it has its owner and mode, which are set
    // through a descriptor of the folder made: a link put in its place
    // meanwhile is not followed.
    if (::mkdir(host.c_str(), 0700) != 0) return dosCodeForErrno(errno);
    const int fd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return dosCodeForErrno(errno);
    struct stat parent;
    if (::stat(parentOf(host).c_str(), &parent) == 0) adoptOwnership(fd, parent, permissionsIn(parent));
    ::close(fd);
    return dos::ok;
}

uint16_t PosixFileSystem::attributes(std::string_view path, FileAttributes& attributes) {
    attributes = FileAttributes{};
    std::string host, name;
    uint16_t rc = resolve(path, host, &name);
    if (rc != dos::ok) return rc;
    struct stat st;
    if (::stat(host.c_str(), &st) != 0) return errno == ENOENT ? dos::fileNotFound : dosCodeForErrno(errno);
    attributes.directory = S_ISDIR(st.st_mode);
    // Follows the Unix custom of hiding names that begin with a dot, judged by the host's name for
    // the entry.
    attributes.hidden = !name.empty() && name[0] == '.';
    // Read-only means that nobody has write permission: mode 0444 counts, 0644 does not. Whether
    // this process may write is not asked.
    attributes.readOnly = (st.st_mode & 0222) == 0;
    return dos::ok;
}

uint16_t PosixFileSystem::currentDirectory(std::string& dosPath) {
    dosPath.clear();
    DosPath cur;
    if (!currentDos(cur)) return dos::pathNotFound;
    dosPath = cur.text(true);
    return dos::ok;
}

// Works on the text of the path, with the working directory as the only thing asked of the host,
// so the path need not exist or lie on a mapped drive.
std::string PosixFileSystem::fullPath(std::string_view path) {
    DosPath cur;
    bool haveCur = currentDos(cur);
    return expandDosPath(path, haveCur ? &cur : nullptr);
}

}  // namespace vellox::platform
