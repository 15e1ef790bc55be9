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
#include <string_view>

#include "platform/ForwardingFileSystem.h"

namespace vellox::platform {

class ChangeHookFileSystem : public ForwardingFileSystem {
public:
    using ForwardingFileSystem::ForwardingFileSystem;

    void setHook(std::function<void()> hook) { hook_ = std::move(hook); }

    uint16_t create(std::string_view path, FileHandle& handle) override {
        beforeChange();
        return inner_.create(path, handle);
    }
    uint16_t createBeside(std::string_view path, std::string_view model, FileHandle& handle) override {
        beforeChange();
        return inner_.createBeside(path, model, handle);
    }
    uint16_t write(FileHandle handle, const void* buffer, uint32_t count, uint32_t& transferred) override {
        beforeChange();
        return inner_.write(handle, buffer, count, transferred);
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
    uint16_t truncate(FileHandle handle) override {
        beforeChange();
        return inner_.truncate(handle);
    }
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

    std::function<void()> hook_;
    bool inHook_ = false;
};

}  // namespace vellox::platform
