// A FileSystem that passes every call to another one: the base of the
// layers that stand between the program and the host's files (a change
// hook, fault injection, the dry run's overlay), each overriding only the
// calls it has something to do with.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/FileSystem.h"

namespace vellox::platform {

// Hands each call to the method of the same name on inner_ and returns its result unchanged, so a
// layer that overrides nothing behaves just like the file system below it. The class keeps no
// state beyond that reference: handles, file positions and result codes are those of inner_.
// Layers can be stacked, since inner may itself be a forwarding one; a call then travels down
// until some layer answers it without passing it on.
class ForwardingFileSystem : public FileSystem {
public:
    // Only a reference is kept, so inner must outlive this object.
    explicit ForwardingFileSystem(FileSystem& inner) : inner_(inner) {}

    uint16_t open(std::string_view path, Access access, Share share, FileHandle& handle) override {
        return inner_.open(path, access, share, handle);
    }
    uint16_t create(std::string_view path, FileHandle& handle) override { return inner_.create(path, handle); }
    // Goes straight to inner_.createBeside, not through create() here, so a layer that watches new
    // files must override both.
    uint16_t createBeside(std::string_view path, std::string_view model, FileHandle& handle) override {
        return inner_.createBeside(path, model, handle);
    }
    // The handle passes through untranslated. A layer that gives out handles of its own must
    // override this and the other calls that take one.
    uint16_t close(FileHandle handle) override { return inner_.close(handle); }

    uint16_t read(FileHandle handle, void* buffer, uint32_t count, uint32_t& transferred) override {
        return inner_.read(handle, buffer, count, transferred);
    }
    uint16_t write(FileHandle handle, const void* buffer, uint32_t count, uint32_t& transferred) override {
        return inner_.write(handle, buffer, count, transferred);
    }
    uint16_t readAt(FileHandle handle, uint32_t offset, void* buffer, uint32_t count,
                    uint32_t& transferred) override {
        return inner_.readAt(handle, offset, buffer, count, transferred);
    }
    uint16_t writeAt(FileHandle handle, uint32_t offset, const void* buffer, uint32_t count,
                     uint32_t& transferred) override {
        return inner_.writeAt(handle, offset, buffer, count, transferred);
    }
    // Does not pass through write() or writeAt() of this object: a layer that overrides write()
    // alone would miss the bytes appended here. Changes to content also arrive by truncate().
    uint16_t append(FileHandle handle, const void* buffer, uint32_t count, uint32_t& transferred) override {
        return inner_.append(handle, buffer, count, transferred);
    }
    uint16_t seek(FileHandle handle, uint32_t offset) override { return inner_.seek(handle, offset); }
    uint16_t position(FileHandle handle, uint32_t& offset) override { return inner_.position(handle, offset); }
    uint16_t size(FileHandle handle, uint32_t& bytes) override { return inner_.size(handle, bytes); }
    uint16_t truncate(FileHandle handle) override { return inner_.truncate(handle); }
    uint16_t commit(FileHandle handle) override { return inner_.commit(handle); }

    bool lockRegion(FileHandle handle, uint32_t offset, uint32_t length) override {
        return inner_.lockRegion(handle, offset, length);
    }
    bool unlockRegion(FileHandle handle, uint32_t offset, uint32_t length) override {
        return inner_.unlockRegion(handle, offset, length);
    }
    // A layer that refuses a lock itself must override this as well, because inner_ never saw the
    // refused lockRegion().
    uint16_t lockFailure(FileHandle handle) override { return inner_.lockFailure(handle); }

    uint16_t remove(std::string_view path) override { return inner_.remove(path); }
    uint16_t rename(std::string_view from, std::string_view to) override { return inner_.rename(from, to); }
    uint16_t makeDirectory(std::string_view path) override { return inner_.makeDirectory(path); }
    uint16_t attributes(std::string_view path, FileAttributes& attributes) override {
        return inner_.attributes(path, attributes);
    }

    uint16_t currentDirectory(std::string& dosPath) override { return inner_.currentDirectory(dosPath); }
    std::string fullPath(std::string_view path) override { return inner_.fullPath(path); }
    std::string unmappedDriveNote(std::string_view path) override { return inner_.unmappedDriveNote(path); }
    // Answers for the place inner_ would use; a layer that keeps a file elsewhere must override
    // the path queries to match.
    std::string hostPathOf(std::string_view path) override { return inner_.hostPathOf(path); }
    std::optional<std::string> dosPathOf(std::string_view hostPath) override { return inner_.dosPathOf(hostPath); }
    bool permissionDenied(std::string_view path, Access access) override {
        return inner_.permissionDenied(path, access);
    }

protected:
    // Protected so that an override can reach the layer below. Calling the same method on this
    // object instead would re-enter the override.
    FileSystem& inner_;
};

}  // namespace vellox::platform
