/*
 * Supplies the default positioned transfers and append, built from the seek, read, write and size
 * that an implementation provides, and a search for a plain file along a list of directories. Both
 * forms of the search and isPlainFile rest on one attribute check.
 */
#include "platform/FileSystem.h"

namespace vellox::platform {

// The position is left wherever the seek and the read put it. A failed seek returns its code with
// transferred at 0.
uint16_t FileSystem::readAt(FileHandle handle, uint32_t offset, void* buffer, uint32_t count,
                            uint32_t& transferred) {
    transferred = 0;
    uint16_t rc = seek(handle, offset);
    if (rc != dos::ok) return rc;
    return read(handle, buffer, count, transferred);
}

uint16_t FileSystem::writeAt(FileHandle handle, uint32_t offset, const void* buffer, uint32_t count,
                             uint32_t& transferred) {
    transferred = 0;
    uint16_t rc = seek(handle, offset);
    if (rc != dos::ok) return rc;
    return write(handle, buffer, count, transferred);
}

uint16_t FileSystem::append(FileHandle handle, const void* buffer, uint32_t count, uint32_t& transferred) {
    transferred = 0;
    uint32_t end = 0;
    const uint16_t rc = size(handle, end);
    if (rc != dos::ok) return rc;
    // Finding the end and writing are two calls, so another process can extend the file in
    // between.
    return writeAt(handle, end, buffer, count, transferred);
}

namespace {

bool plainFile(FileSystem& fs, std::string_view path, uint16_t& failure) {
    if (path.empty()) return false;
    FileAttributes a;
    const uint16_t code = fs.attributes(path, a);
    if (code != dos::ok) {
        // Codes 2 and 3 simply mean absent. Of the others the first is kept, as failure is written
        // while it is still 0.
        if (code != dos::fileNotFound && code != dos::pathNotFound && failure == 0) failure = code;
        return false;
    }
    return !a.directory && !a.volumeLabel;
}

}  // namespace

bool isPlainFile(FileSystem& fs, std::string_view path) {
    uint16_t ignored = 0;
    return plainFile(fs, path, ignored);
}

std::string searchAlongPath(FileSystem& fs, std::string_view name, std::string_view searchPath) {
    uint16_t ignored = 0;
    return searchAlongPath(fs, name, searchPath, ignored);
}

std::string searchAlongPath(FileSystem& fs, std::string_view name, std::string_view searchPath, uint16_t& failure) {
    failure = 0;
    if (name.empty()) return {};
    // A match may still come after a failed look, so failure can be nonzero beside a found path.
    if (plainFile(fs, name, failure)) return std::string(name);
    size_t start = 0;
    while (start <= searchPath.size()) {
        size_t end = searchPath.find(';', start);
        if (end == std::string_view::npos) end = searchPath.size();
        std::string_view dir = searchPath.substr(start, end - start);
        if (!dir.empty()) {
            std::string candidate(dir);
            char last = dir.back();
            // "C:\WC" gives "C:\WC\A.DAT", while "D:" gives "D:A.DAT".
            if (last != '\\' && last != ':') candidate.push_back('\\');
            candidate.append(name);
            if (plainFile(fs, candidate, failure)) return candidate;
        }
        // For the last entry end is the size of the text, so start passes it and the loop ends.
        start = end + 1;
    }
    return {};
}

}  // namespace vellox::platform
