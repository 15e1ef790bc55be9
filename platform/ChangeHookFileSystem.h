// A FileSystem over another that runs a hook before every call that may
// change a file: create, createBeside, write, writeAt, append, truncate,
// remove, rename and makeDirectory. Reads, locks, commits and queries pass
// straight through. Calls that the hook itself makes pass through without
// running it again.
//
// The run sets it over its files so that its gathered log lines are
// appended before anything else changes: the log then never lags behind
// the files, whatever moment a kill or a power cut chooses.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/FileSystem.h"

namespace vellox::platform {

class ChangeHookFileSystem : public FileSystem {
public:
    explicit ChangeHookFileSystem(FileSystem& inner) : inner_(inner) {}

    void setHook(std::function<void()> hook) { hook_ = std::move(hook); }

    uint16_t open(std::string_view path, Access access, Share share, FileHandle& handle) override {
        return inner_.open(path, access, share, handle);
    }
    uint16_t create(std::string_view path, FileHandle& handle) override {
        beforeChange();
        return inner_.create(path, handle);
    }
    uint16_t createBeside(std::string_view path, std::string_view model, FileHandle& handle) override {
        beforeChange();
        return inner_.createBeside(path, model, handle);
    }
    uint16_t close(FileHandle handle) override { return inner_.close(handle); }

    uint16_t read(FileHandle handle, void* buffer, uint32_t count, uint32_t& transferred) override {
        return inner_.read(handle, buffer, count, transferred);
    }
    uint16_t write(FileHandle handle, const void* buffer, uint32_t count, uint32_t& transferred) override {
        beforeChange();
        return inner_.write(handle, buffer, count, transferred);
    }
    uint16_t readAt(FileHandle handle, uint32_t offset, void* buffer, uint32_t count,
                    uint32_t& transferred) override {
        return inner_.readAt(handle, offset, buffer, count, transferred);
    }
    uint16_t writeAt(FileHandle handle, uint32_t offset, const void* buffer, uint32_t count,
                     uint32_t& transferred) override {
        beforeChange();
        return inner_.writeAt(handle, offset, buffer, count, transferred);
    }
    uint16_t append(FileHandle handle, const void* buffer, uint32_t count, uint32_t& transferred) override {
        beforeChange();
        return inner_.append(handle, buffer, count, transferred);
    }
    uint16_t seek(FileHandle handle, uint32_t offset) override { return inner_.seek(handle, offset); }
    uint16_t position(FileHandle handle, uint32_t& offset) override { return inner_.position(handle, offset); }
    uint16_t size(FileHandle handle, uint32_t& bytes) override { return inner_.size(handle, bytes); }
    uint16_t truncate(FileHandle handle) override {
        beforeChange();
        return inner_.truncate(handle);
    }
    uint16_t commit(FileHandle handle) override { return inner_.commit(handle); }

    bool lockRegion(FileHandle handle, uint32_t offset, uint32_t length) override {
        return inner_.lockRegion(handle, offset, length);
    }
    bool unlockRegion(FileHandle handle, uint32_t offset, uint32_t length) override {
        return inner_.unlockRegion(handle, offset, length);
    }
    uint16_t lockFailure(FileHandle handle) override { return inner_.lockFailure(handle); }

    uint16_t remove(std::string_view path) override {
        beforeChange();
        return inner_.remove(path);
    }
    uint16_t rename(std::string_view from, std::string_view to) override {
        beforeChange();
        return inner_.rename(from, to);
    }
    uint16_t makeDirectory(std::string_view path) override {
        beforeChange();
        return inner_.makeDirectory(path);
    }
    uint16_t attributes(std::string_view path, FileAttributes& attributes) override {
        return inner_.attributes(path, attributes);
    }

    uint16_t currentDirectory(std::string& dosPath) override { return inner_.currentDirectory(dosPath); }
    std::string fullPath(std::string_view path) override { return inner_.fullPath(path); }
    std::string unmappedDriveNote(std::string_view path) override { return inner_.unmappedDriveNote(path); }
    std::string hostPathOf(std::string_view path) override { return inner_.hostPathOf(path); }
    std::optional<std::string> dosPathOf(std::string_view hostPath) override { return inner_.dosPathOf(hostPath); }
    bool permissionDenied(std::string_view path, Access access) override {
        return inner_.permissionDenied(path, access);
    }

private:
    // The hook may end the run by throwing (a log that cannot be written
    // is a fatal error); the guard is reset either way.
    void beforeChange() {
        if (!hook_ || inHook_) return;
        struct Guard {
            bool& on;
            ~Guard() { on = false; }
        } guard{inHook_ = true};
        hook_();
    }

    FileSystem& inner_;
    std::function<void()> hook_;
    bool inHook_ = false;
};

}  // namespace vellox::platform
