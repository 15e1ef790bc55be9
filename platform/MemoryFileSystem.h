// A DOS file system held in memory, for tests.
//
// Drives hold trees of directories; names are matched without regard to
// case and keep the case in which they were created. Files are byte vectors
// shared by every handle open on them; each handle has its own position and
// access mode. As on the host, a file that is removed or renamed while open
// lives on for the handles that have it open.
//
// Byte-range locks belong to the handle that took them, as the host's
// open-file-description locks do: two opens of the same file are two
// workstations, and their locks conflict even within one process. As under
// DOS, a handle cannot lock a region overlapping one it already holds, and an
// unlock must name exactly a region that the handle holds. Closing a handle
// releases its locks.
//
// Drive C: exists from the start and the current directory is C:\. The
// current directory can be made unknown (as on a host whose working
// directory lies under no mapped drive): currentDirectory() then gives 3 and
// relative paths cannot be resolved.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DosPath.h"
#include "platform/FileSystem.h"

namespace vellox::platform {

class MemoryFileSystem : public FileSystem {
public:
    MemoryFileSystem();
    ~MemoryFileSystem() override;

    // ---- FileSystem
    uint16_t open(std::string_view path, Access access, Share share, FileHandle& handle) override;
    uint16_t create(std::string_view path, FileHandle& handle) override;
    uint16_t close(FileHandle handle) override;
    uint16_t read(FileHandle handle, void* buffer, uint32_t count, uint32_t& transferred) override;
    uint16_t write(FileHandle handle, const void* buffer, uint32_t count, uint32_t& transferred) override;
    // Positioned transfers leave the handle's position where it was.
    uint16_t readAt(FileHandle handle, uint32_t offset, void* buffer, uint32_t count,
                    uint32_t& transferred) override;
    uint16_t writeAt(FileHandle handle, uint32_t offset, const void* buffer, uint32_t count,
                     uint32_t& transferred) override;
    uint16_t seek(FileHandle handle, uint32_t offset) override;
    uint16_t position(FileHandle handle, uint32_t& offset) override;
    uint16_t size(FileHandle handle, uint32_t& bytes) override;
    uint16_t truncate(FileHandle handle) override;
    uint16_t commit(FileHandle handle) override;
    bool lockRegion(FileHandle handle, uint32_t offset, uint32_t length) override;
    bool unlockRegion(FileHandle handle, uint32_t offset, uint32_t length) override;
    uint16_t remove(std::string_view path) override;
    uint16_t rename(std::string_view from, std::string_view to) override;
    uint16_t makeDirectory(std::string_view path) override;
    uint16_t attributes(std::string_view path, FileAttributes& attributes) override;
    uint16_t currentDirectory(std::string& dosPath) override;
    std::string fullPath(std::string_view path) override;

    // ---- set-up
    void addDrive(char letter);
    // The directory must exist; 3 otherwise.
    uint16_t setCurrentDirectory(std::string_view dosPath);
    void setCurrentDirectoryUnknown();
    // Creates every missing directory on the way (true on success).
    bool makeDirectories(std::string_view path);
    // Creates or replaces a file with these bytes, making its directories.
    bool writeFile(std::string_view path, std::string_view bytes);
    bool writeFile(std::string_view path, const std::vector<uint8_t>& bytes);
    uint16_t setHidden(std::string_view path, bool hidden);
    uint16_t setReadOnly(std::string_view path, bool readOnly);
    // More open handles than this give 4 (too many open files).
    void setMaxOpenFiles(size_t count) { maxOpenFiles_ = count; }
    // Every open handle closed, and with it every lock, as the end of a
    // process that could not close its files (a power cut, a kill) leaves
    // them.
    void closeEveryHandle();

    // ---- inspection
    bool exists(std::string_view path);
    std::optional<std::vector<uint8_t>> readFile(std::string_view path);
    std::string fileText(std::string_view path);  // empty when absent
    // Names in a directory as created, sorted without regard to case.
    std::vector<std::string> listDirectory(std::string_view path);
    // Commits made on handles of this file since it was created.
    unsigned commitCount(std::string_view path);
    unsigned totalCommits() const { return totalCommits_; }
    size_t openHandleCount() const { return handles_.size(); }
    // Locks held on the file by all of its handles.
    size_t lockCount(std::string_view path);

private:
    struct Lock {
        FileHandle owner;
        uint32_t offset;
        uint32_t length;
    };
    struct FileData {
        std::vector<uint8_t> bytes;
        std::vector<Lock> locks;
        unsigned commits = 0;
    };
    struct Node {
        std::string name;  // as created
        bool directory = false;
        bool hidden = false;
        bool readOnly = false;
        std::shared_ptr<FileData> file;                       // files
        std::map<std::string, std::unique_ptr<Node>> children;  // directories, by upper-case name
    };
    struct Handle {
        std::shared_ptr<FileData> file;
        Access access;
        uint32_t position = 0;
    };

    // Finds the node of a path; parent gets the directory that holds (or
    // would hold) the last component. Returns 0, 2 (last component missing)
    // or 3 (a directory on the way missing, or a malformed path).
    uint16_t lookUp(std::string_view path, Node*& node, Node*& parent, std::string& lastName);
    Handle* handleOf(FileHandle handle);
    // The transfers of read/write and readAt/writeAt at a given offset.
    static uint32_t copyOut(const FileData& file, uint32_t offset, void* buffer, uint32_t count);
    static uint32_t copyIn(FileData& file, uint32_t offset, const void* buffer, uint32_t count);
    uint16_t openNode(Node& node, Access access, FileHandle& handle);

    std::map<char, std::unique_ptr<Node>> drives_;
    std::optional<DosPath> current_;
    std::map<FileHandle, Handle> handles_;
    FileHandle nextHandle_ = 5;  // 0 to 4 are the standard devices under DOS
    size_t maxOpenFiles_ = 250;
    unsigned totalCommits_ = 0;
};

}  // namespace vellox::platform
