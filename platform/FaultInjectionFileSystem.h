// A wrapper over any FileSystem that fails chosen operations and counts every
// operation, so tests can show how the layers above handle a full disk, a
// vanished network drive, a refused lock or a file that cannot be opened.
//
// A Fault names an operation, optionally a file, how many matching calls
// pass first (skip) and how many then fail (times; 0 = every later call).
// A failing call returns the fault's code and transfers nothing, except:
//   - with code 0 a read or write succeeds but transfers at most
//     transferLimit bytes (a short transfer);
//   - a failing lockRegion/unlockRegion returns false; lockFailure then
//     tells a lock in the way (0), or for a fault of code 1 a file system
//     without byte-range locks (1).
// The file is matched against the path that a handle was opened or created
// with, and against the first path of remove/rename/makeDirectory/attributes:
// equal full paths (without regard to case), or, for a fault path without
// '\' and ':', the same last component ("MSG001.DAT" matches the file in any
// directory). The first matching fault that is due decides a call.
//
// A disk space budget makes every write beyond it short, without an error,
// as DOS reports a full disk.
//
// Calls are also counted overall, every kind together, from 1: the call
// index that the whole-run sweeps address. By that index one call can be
// made to fail (failCall), one write made short (shortenCall: half its
// bytes pass, no error), the disk made full from a call on (fillDiskAtCall:
// from then on no write extends a file; bytes that would lie beyond a
// file's end are not written and the write is short, while a rewrite of
// bytes a file already has passes, as on a real full disk), or the power
// cut after a call (cutPowerAfter: every later call fails with 152 and
// changes nothing, locks are refused). A call log, when switched on, holds
// the kind of every call in order.
//
// A positioned transfer is a read or a write here: readAt counts and fails
// as FsOp::read, writeAt as FsOp::write (transferLimit and the disk space
// budget included), and each is passed on as the inner file system's readAt
// or writeAt, without a seek. An append is a write at the file's end, passed
// on as the inner file system's append. A fault on reads or writes thus means the same
// whether the layer above transfers at the position or at an offset.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ForwardingFileSystem.h"

namespace vellox::platform {

enum class FsOp {
    open, create, close, read, write, seek, position, size, truncate, commit,
    lock, unlock, remove, rename, makeDirectory, attributes, count_
};

// One call as the call log holds it: its kind and the file it names (the
// path its handle was opened with; empty when none).
struct LoggedCall {
    FsOp op;
    std::string path;
};

struct Fault {
    FsOp op;
    std::string path;  // empty: any file
    uint32_t skip = 0;
    uint32_t times = 0;  // 0: every call after the skipped ones
    uint16_t code = dos::accessDenied;
    uint32_t transferLimit = 0;  // with code 0 on read/write: bytes that still pass
};

class FaultInjectionFileSystem : public ForwardingFileSystem {
public:
    explicit FaultInjectionFileSystem(FileSystem& inner) : ForwardingFileSystem(inner) {}

    uint16_t open(std::string_view path, Access access, Share share, FileHandle& handle) override;
    uint16_t create(std::string_view path, FileHandle& handle) override;
    // Counted and failed as a create.
    uint16_t createBeside(std::string_view path, std::string_view model, FileHandle& handle) override;
    uint16_t close(FileHandle handle) override;
    uint16_t read(FileHandle handle, void* buffer, uint32_t count, uint32_t& transferred) override;
    uint16_t write(FileHandle handle, const void* buffer, uint32_t count, uint32_t& transferred) override;
    uint16_t readAt(FileHandle handle, uint32_t offset, void* buffer, uint32_t count,
                    uint32_t& transferred) override;
    uint16_t writeAt(FileHandle handle, uint32_t offset, const void* buffer, uint32_t count,
                     uint32_t& transferred) override;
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

    // ---- faults
    void addFault(Fault fault);
    void clearFaults();
    // Shorthands for the common cases.
    void failNthWrite(uint32_t n, uint16_t code = dos::driveNotReady);  // n from 1
    void failReadsOf(std::string_view path, uint16_t code = dos::driveNotReady);
    void failOpenOf(std::string_view path, uint16_t code = dos::accessDenied);
    void refuseLocks(std::string_view path = {});  // every lock on the file (or any) refused
    // Bytes that writes may still add in all; later writes are short. A
    // rewrite inside a file counts like any other write.
    void setDiskSpace(uint64_t bytes) { diskSpace_ = bytes; }
    void clearDiskSpace() { diskSpace_.reset(); }
    // By the overall call index (n from 1; see the top of this file).
    void failCall(uint64_t n, uint16_t code = dos::driveNotReady);
    void shortenCall(uint64_t n) { shortCall_ = n; }
    void fillDiskAtCall(uint64_t n) { diskFullFrom_ = n; }
    void cutPowerAfter(uint64_t k) { powerCutAfter_ = k; }
    void logCalls(bool on) { logCalls_ = on; }

    // ---- counters
    uint64_t calls(FsOp op) const { return calls_[static_cast<size_t>(op)]; }
    uint64_t failures(FsOp op) const { return failures_[static_cast<size_t>(op)]; }
    uint64_t bytesWritten() const { return bytesWritten_; }
    uint64_t bytesRead() const { return bytesRead_; }
    // Calls of every kind so far: the index of the last call.
    uint64_t totalCalls() const { return totalCalls_; }
    // The kind of each call since logCalls(true), in order.
    const std::vector<LoggedCall>& callLog() const { return callLog_; }
    // The path a handle was opened with (empty for an unknown handle).
    std::string pathOf(FileHandle handle) const;

private:
    struct ActiveFault {
        Fault fault;
        uint32_t seen = 0;    // matching calls so far
        uint32_t failed = 0;  // of them failed
    };

    // Counts the call and returns the fault that fails it, if any.
    const Fault* check(FsOp op, std::string_view path);
    const Fault* checkHandle(FsOp op, FileHandle handle);
    bool matches(const Fault& f, std::string_view path);
    // The fault checks of a read or a write: the fault's code, or 0 with
    // count cut to what may pass (transferLimit; for a write also the disk
    // space left).
    uint16_t admitRead(FileHandle handle, uint32_t& count);
    // offset: where a positioned write goes; none: the handle's position.
    uint16_t admitWrite(FileHandle handle, uint32_t& count, std::optional<uint32_t> offset = std::nullopt);
    // Books a write's bytes against the counters and the disk space.
    void written(uint32_t transferred);

    std::vector<ActiveFault> faults_;
    std::map<FileHandle, std::string> paths_;
    std::map<FileHandle, uint16_t> lockFailures_;  // handles whose last lock a fault refused
    std::optional<uint64_t> diskSpace_;
    uint64_t calls_[static_cast<size_t>(FsOp::count_)] = {};
    uint64_t failures_[static_cast<size_t>(FsOp::count_)] = {};
    uint64_t bytesWritten_ = 0;
    uint64_t bytesRead_ = 0;
    uint64_t totalCalls_ = 0;
    std::optional<uint64_t> failCall_;
    Fault callFault_{FsOp::count_, {}, 0, 1, dos::driveNotReady};
    std::optional<uint64_t> shortCall_;
    std::optional<uint64_t> diskFullFrom_;
    std::optional<uint64_t> powerCutAfter_;
    Fault powerCut_{FsOp::count_, {}, 0, 0, dos::driveNotReady};
    bool logCalls_ = false;
    std::vector<LoggedCall> callLog_;
};

}  // namespace vellox::platform
