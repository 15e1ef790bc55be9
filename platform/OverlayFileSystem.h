// A file system that changes nothing: every write, creation, truncation,
// rename and removal lands in memory, in a layer over the files of another
// file system, which are only ever opened read-only and shared. Reads see
// the layer's changes over the underlying bytes, so a program working on
// it behaves exactly as it would on the real files, and the real files
// keep every byte.
//
// The layer of a file holds its logical size and the 512-byte blocks that
// were written; every other block is read from the underlying file when it
// is needed. Byte-range locks are taken on the underlying file itself, so
// that other processes that share the files still see them. Files whose
// full path the write-through test accepts are worked on directly (the
// log of an error that must not be lost).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ForwardingFileSystem.h"

namespace vellox::platform {

class OverlayFileSystem : public ForwardingFileSystem {
public:
    explicit OverlayFileSystem(FileSystem& inner) : ForwardingFileSystem(inner) {}
    ~OverlayFileSystem() override;
    OverlayFileSystem(const OverlayFileSystem&) = delete;
    OverlayFileSystem& operator=(const OverlayFileSystem&) = delete;

    uint16_t open(std::string_view path, Access access, Share share, FileHandle& handle) override;
    uint16_t create(std::string_view path, FileHandle& handle) override;
    // A file made beside another is made in the layer like any other.
    uint16_t createBeside(std::string_view path, std::string_view, FileHandle& handle) override {
        return create(path, handle);
    }
    uint16_t close(FileHandle handle) override;
    uint16_t read(FileHandle handle, void* buffer, uint32_t count, uint32_t& transferred) override;
    uint16_t write(FileHandle handle, const void* buffer, uint32_t count, uint32_t& transferred) override;
    uint16_t readAt(FileHandle handle, uint32_t offset, void* buffer, uint32_t count, uint32_t& transferred) override;
    uint16_t writeAt(FileHandle handle, uint32_t offset, const void* buffer, uint32_t count,
                     uint32_t& transferred) override;
    // A file worked on directly appends there; a layered one at its size.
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

    // Files whose full path (as fullPath gives it) this accepts are opened,
    // written and removed on the underlying file system directly, and
    // renamed there when both names are accepted.
    void setWriteThrough(std::function<bool(std::string_view)> accepts) { writeThrough_ = std::move(accepts); }

    // Whether anything was changed in the layer (a write, a creation, a
    // truncation, a rename or a removal).
    bool changed() const { return changed_; }

private:
    static constexpr uint32_t blockSize = 512;

    // The changed view of one file.
    struct Layer {
        std::string innerPath;   // the underlying file; empty for a file created here
        FileHandle inner = invalidHandle;
        int openCount = 0;
        uint32_t size = 0;
        std::map<uint32_t, std::vector<uint8_t>> blocks;  // written blocks by index
    };
    struct Open {
        std::shared_ptr<Layer> layer;  // null for a write-through file
        FileHandle direct = invalidHandle;
        uint32_t position = 0;
        bool writable = false;
    };

    Open* openOf(FileHandle handle);
    uint16_t attach(Layer& layer);  // opens the underlying file of a layer
    void detach(Layer& layer);
    uint16_t readLayer(Layer& layer, uint32_t offset, uint8_t* out, uint32_t count, uint32_t& transferred);
    uint16_t writeLayer(Layer& layer, uint32_t offset, const uint8_t* in, uint32_t count);
    FileHandle newHandle(Open open);

    std::function<bool(std::string_view)> writeThrough_;
    std::map<std::string, std::shared_ptr<Layer>> layers_;  // by full path
    std::set<std::string> removed_;                        // full paths removed here
    std::set<std::string> directories_;                    // full paths made here
    std::map<FileHandle, Open> handles_;
    FileHandle nextHandle_ = 1;
    bool changed_ = false;
};

}  // namespace vellox::platform
