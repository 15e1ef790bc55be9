/*
 * Passes file operations on to an inner file system after deciding whether they fail, run short or
 * go through. An operation that names a path asks check directly. One that holds a handle goes
 * through checkHandle, which finds the path in paths_ as open, create and createBeside recorded
 * it. Reads and writes pass through admitRead or admitWrite, which may also lower the byte count,
 * and their results then feed the byte counters. The shared call counter totalCalls_ moves on in
 * check before the decision, so the limits set by call index see the current call already counted.
 */
#include "platform/FaultInjectionFileSystem.h"

#include <algorithm>

#include "platform/DosPath.h"

namespace vellox::platform {

namespace {
// A drive letter without a backslash is cut off too: "C:MSG001.DAT" gives "MSG001.DAT". A path
// without separators is returned whole.
std::string_view lastComponent(std::string_view path) {
    size_t cut = path.find_last_of("\\/:");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}
}  // namespace

// The new entry starts with zero counts, so skip counts matching calls from this moment, not those
// made earlier.
void FaultInjectionFileSystem::addFault(Fault fault) { faults_.push_back(ActiveFault{std::move(fault)}); }
// The limits set by call index and the disk space budget are kept elsewhere and stay in force.
void FaultInjectionFileSystem::clearFaults() { faults_.clear(); }

void FaultInjectionFileSystem::failNthWrite(uint32_t n, uint16_t code) {
    // The first write is n = 1, so n = 3 skips two writes and fails the third. An n of 0 is taken
    // as 1 instead of wrapping round to a huge skip.
    addFault(Fault{FsOp::write, {}, n > 0 ? n - 1 : 0, 1, code});
}
void FaultInjectionFileSystem::failCall(uint64_t n, uint16_t code) {
    failCall_ = n;
    // The operation is a placeholder: check returns this fault on the call index alone and
    // compares neither operation nor path.
    callFault_ = Fault{FsOp::count_, {}, 0, 1, code};
}
void FaultInjectionFileSystem::failReadsOf(std::string_view path, uint16_t code) {
    addFault(Fault{FsOp::read, std::string(path), 0, 0, code});
}
void FaultInjectionFileSystem::failOpenOf(std::string_view path, uint16_t code) {
    addFault(Fault{FsOp::open, std::string(path), 0, 0, code});
}
void FaultInjectionFileSystem::refuseLocks(std::string_view path) {
    addFault(Fault{FsOp::lock, std::string(path), 0, 0, dos::accessDenied});
}

std::string FaultInjectionFileSystem::pathOf(FileHandle handle) const {
    auto it = paths_.find(handle);
    return it == paths_.end() ? std::string() : it->second;
}

bool FaultInjectionFileSystem::matches(const Fault& f, std::string_view path) {
    if (f.path.empty()) return true;
    // A handle missing from paths_ gives an empty path, so it can meet just those faults that name
    // no file.
    if (path.empty()) return false;
    if (f.path.find_first_of("\\:") == std::string::npos)
        return equalsIgnoringCase(f.path, lastComponent(path));
    // Both sides are expanded by the inner file system, so a relative and an absolute spelling of
    // one file compare equal. This goes straight to inner_ and is not counted as a call.
    return inner_.fullPath(f.path) == inner_.fullPath(path);
}

// The order decides: power cut first, then the single failing call, then the list of faults. A
// call decided earlier does not advance the seen counts of the faults behind it. The returned
// pointer may point into faults_, so it must be used before faults are added or cleared.
const Fault* FaultInjectionFileSystem::check(FsOp op, std::string_view path) {
    ++calls_[static_cast<size_t>(op)];
    ++totalCalls_;
    if (logCalls_) callLog_.push_back(LoggedCall{op, std::string(path)});
    // The comparison is strict: with a limit of 5, call 5 still passes and call 6 is the first to
    // fail.
    if (powerCutAfter_ && totalCalls_ > *powerCutAfter_) {
        ++failures_[static_cast<size_t>(op)];
        return &powerCut_;
    }
    if (failCall_ && totalCalls_ == *failCall_) {
        ++failures_[static_cast<size_t>(op)];
        return &callFault_;
    }
    for (ActiveFault& a : faults_) {
        if (a.fault.op != op || !matches(a.fault, path)) continue;
        ++a.seen;
        // With skip 2 and times 1, matching calls 1 and 2 pass here, call 3 fails, and call 4
        // passes at the next test because failed has reached 1.
        if (a.seen <= a.fault.skip) continue;
        if (a.fault.times != 0 && a.failed >= a.fault.times) continue;
        ++a.failed;
        ++failures_[static_cast<size_t>(op)];
        return &a.fault;
    }
    return nullptr;
}

const Fault* FaultInjectionFileSystem::checkHandle(FsOp op, FileHandle handle) {
    auto it = paths_.find(handle);
    return check(op, it == paths_.end() ? std::string_view() : std::string_view(it->second));
}

uint16_t FaultInjectionFileSystem::open(std::string_view path, Access access, Share share, FileHandle& handle) {
    // Set before the check, so that an injected failure leaves the caller with an invalid handle
    // and not an old value.
    handle = invalidHandle;
    if (const Fault* f = check(FsOp::open, path)) return f->code;
    uint16_t rc = inner_.open(path, access, share, handle);
    if (rc == dos::ok) paths_[handle] = std::string(path);
    return rc;
}

uint16_t FaultInjectionFileSystem::create(std::string_view path, FileHandle& handle) {
    handle = invalidHandle;
    if (const Fault* f = check(FsOp::create, path)) return f->code;
    uint16_t rc = inner_.create(path, handle);
    if (rc == dos::ok) paths_[handle] = std::string(path);
    return rc;
}

uint16_t FaultInjectionFileSystem::createBeside(std::string_view path, std::string_view model, FileHandle& handle) {
    handle = invalidHandle;
    if (const Fault* f = check(FsOp::create, path)) return f->code;
    uint16_t rc = inner_.createBeside(path, model, handle);
    if (rc == dos::ok) paths_[handle] = std::string(path);
    return rc;
}

uint16_t FaultInjectionFileSystem::close(FileHandle handle) {
    // An injected failure returns before the inner close, so the file stays open there and its
    // path stays known for a further attempt.
    if (const Fault* f = checkHandle(FsOp::close, handle)) return f->code;
    uint16_t rc = inner_.close(handle);
    if (rc == dos::ok) {
        paths_.erase(handle);
        // A later file may get the same handle number and must not inherit this one's lock result.
        lockFailures_.erase(handle);
    }
    return rc;
}

uint16_t FaultInjectionFileSystem::admitRead(FileHandle handle, uint32_t& count) {
    if (const Fault* f = checkHandle(FsOp::read, handle)) {
        // A fault with code 0 does not fail the call; it lowers count and lets the transfer go on.
        if (f->code != dos::ok) return f->code;
        count = std::min(count, f->transferLimit);
    }
    return dos::ok;
}

// The limits apply in turn, each to the count the one before left: fault, disk space, halving,
// full disk. The result is still 0 when count was cut, so the caller learns of it from transferred
// alone.
uint16_t FaultInjectionFileSystem::admitWrite(FileHandle handle, uint32_t& count, std::optional<uint32_t> offset) {
    if (const Fault* f = checkHandle(FsOp::write, handle)) {
        if (f->code != dos::ok) return f->code;
        count = std::min(count, f->transferLimit);
    }
    if (diskSpace_) count = static_cast<uint32_t>(std::min<uint64_t>(count, *diskSpace_));
    if (shortCall_ && totalCalls_ == *shortCall_) {
        ++failures_[static_cast<size_t>(FsOp::write)];
        // Integer division rounds down: 5 bytes become 2, and 1 byte becomes 0.
        count /= 2;
    }
    if (diskFullFrom_ && totalCalls_ >= *diskFullFrom_) {
        // Only the bytes the file already has can be written again.
        uint32_t at = 0, end = 0;
        if (offset) {
            at = *offset;
        } else if (inner_.position(handle, at) != dos::ok) {
            // An unknown position counts as beyond the end, which leaves no room and lets no byte
            // pass.
            at = UINT32_MAX;
        }
        if (inner_.size(handle, end) != dos::ok) end = 0;
        // In a file of 100 bytes, a write of 30 at offset 90 has room for 10. At or past the end
        // the room is 0, which also keeps the unsigned subtraction from wrapping.
        const uint32_t room = at < end ? end - at : 0;
        if (room < count) {
            ++failures_[static_cast<size_t>(FsOp::write)];
            count = room;
        }
    }
    return dos::ok;
}

void FaultInjectionFileSystem::written(uint32_t transferred) {
    bytesWritten_ += transferred;
    // Takes off no more than is left, so the unsigned budget stops at 0.
    if (diskSpace_) *diskSpace_ -= std::min<uint64_t>(*diskSpace_, transferred);
}

uint16_t FaultInjectionFileSystem::read(FileHandle handle, void* buffer, uint32_t count, uint32_t& transferred) {
    transferred = 0;
    if (uint16_t rc = admitRead(handle, count); rc != dos::ok) return rc;
    uint16_t rc = inner_.read(handle, buffer, count, transferred);
    bytesRead_ += transferred;
    return rc;
}

uint16_t FaultInjectionFileSystem::write(FileHandle handle, const void* buffer, uint32_t count,
                                         uint32_t& transferred) {
    transferred = 0;
    if (uint16_t rc = admitWrite(handle, count); rc != dos::ok) return rc;
    uint16_t rc = inner_.write(handle, buffer, count, transferred);
    written(transferred);
    return rc;
}

uint16_t FaultInjectionFileSystem::readAt(FileHandle handle, uint32_t offset, void* buffer, uint32_t count,
                                          uint32_t& transferred) {
    transferred = 0;
    if (uint16_t rc = admitRead(handle, count); rc != dos::ok) return rc;
    uint16_t rc = inner_.readAt(handle, offset, buffer, count, transferred);
    bytesRead_ += transferred;
    return rc;
}

uint16_t FaultInjectionFileSystem::writeAt(FileHandle handle, uint32_t offset, const void* buffer, uint32_t count,
                                           uint32_t& transferred) {
    transferred = 0;
    if (uint16_t rc = admitWrite(handle, count, offset); rc != dos::ok) return rc;
    uint16_t rc = inner_.writeAt(handle, offset, buffer, count, transferred);
    written(transferred);
    return rc;
}

uint16_t FaultInjectionFileSystem::append(FileHandle handle, const void* buffer, uint32_t count,
                                          uint32_t& transferred) {
    transferred = 0;
    uint32_t end = 0;
    // The end is handed to admitWrite as the offset, so on a full disk an append has no room. If
    // the size cannot be found, the largest offset has the same effect.
    if (inner_.size(handle, end) != dos::ok) end = UINT32_MAX;
    if (uint16_t rc = admitWrite(handle, count, end); rc != dos::ok) return rc;
    uint16_t rc = inner_.append(handle, buffer, count, transferred);
    written(transferred);
    return rc;
}

uint16_t FaultInjectionFileSystem::seek(FileHandle handle, uint32_t offset) {
    if (const Fault* f = checkHandle(FsOp::seek, handle)) return f->code;
    return inner_.seek(handle, offset);
}

uint16_t FaultInjectionFileSystem::position(FileHandle handle, uint32_t& offset) {
    offset = 0;
    if (const Fault* f = checkHandle(FsOp::position, handle)) return f->code;
    return inner_.position(handle, offset);
}

uint16_t FaultInjectionFileSystem::size(FileHandle handle, uint32_t& bytes) {
    bytes = 0;
    if (const Fault* f = checkHandle(FsOp::size, handle)) return f->code;
    return inner_.size(handle, bytes);
}

uint16_t FaultInjectionFileSystem::truncate(FileHandle handle) {
    if (const Fault* f = checkHandle(FsOp::truncate, handle)) return f->code;
    return inner_.truncate(handle);
}

uint16_t FaultInjectionFileSystem::commit(FileHandle handle) {
    if (const Fault* f = checkHandle(FsOp::commit, handle)) return f->code;
    return inner_.commit(handle);
}

bool FaultInjectionFileSystem::lockRegion(FileHandle handle, uint32_t offset, uint32_t length) {
    if (const Fault* f = checkHandle(FsOp::lock, handle)) {
        // Code 1 is kept as the reason; other codes are recorded as 0, a lock in the way.
        lockFailures_[handle] = f->code == dos::invalidFunction ? dos::invalidFunction : dos::ok;
        return false;
    }
    // Without this, lockFailure would go on giving the injected reason after a later lock that the
    // inner file system decided.
    lockFailures_.erase(handle);
    return inner_.lockRegion(handle, offset, length);
}

uint16_t FaultInjectionFileSystem::lockFailure(FileHandle handle) {
    if (auto it = lockFailures_.find(handle); it != lockFailures_.end()) return it->second;
    return inner_.lockFailure(handle);
}

bool FaultInjectionFileSystem::unlockRegion(FileHandle handle, uint32_t offset, uint32_t length) {
    // The fault's code is not looked at: a matching fault of any code, 0 included, makes the
    // unlock fail.
    if (checkHandle(FsOp::unlock, handle)) return false;
    return inner_.unlockRegion(handle, offset, length);
}

uint16_t FaultInjectionFileSystem::remove(std::string_view path) {
    if (const Fault* f = check(FsOp::remove, path)) return f->code;
    return inner_.remove(path);
}

uint16_t FaultInjectionFileSystem::rename(std::string_view from, std::string_view to) {
    if (const Fault* f = check(FsOp::rename, from)) return f->code;
    return inner_.rename(from, to);
}

uint16_t FaultInjectionFileSystem::makeDirectory(std::string_view path) {
    if (const Fault* f = check(FsOp::makeDirectory, path)) return f->code;
    return inner_.makeDirectory(path);
}

uint16_t FaultInjectionFileSystem::attributes(std::string_view path, FileAttributes& attributes) {
    attributes = FileAttributes{};
    if (const Fault* f = check(FsOp::attributes, path)) return f->code;
    return inner_.attributes(path, attributes);
}

}  // namespace vellox::platform
