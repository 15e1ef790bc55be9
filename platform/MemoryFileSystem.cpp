/*
 * Resolves DOS paths to nodes in per-drive trees and moves bytes between callers' buffers and the
 * files' vectors. Calls that take a path mostly go through lookUp, which yields the node, its
 * parent directory and the last name; calls that take a handle go through handleOf. A node and the
 * handles open on it share one FileData, so bytes, locks and the commit count are common to them.
 * Children are keyed by upper-case name, so an insert, find or erase must pass its key through
 * upperAscii. Locks are compared only with other locks; reads and writes do not consult them.
 */
#include "platform/MemoryFileSystem.h"

#include <algorithm>
#include <cstring>

namespace vellox::platform {

namespace {
// Treats both ranges as half-open, so ranges that merely touch do not overlap: offset 0 length 10
// and offset 10 length 5 fail on 10 < 10. The 64-bit parameters keep offset plus length from
// wrapping when 32-bit values near the top are passed.
bool overlaps(uint64_t a, uint64_t aLength, uint64_t b, uint64_t bLength) {
    return a < b + bLength && b < a + aLength;
}
}  // namespace

MemoryFileSystem::MemoryFileSystem() {
    // The drive has to exist for the current directory set next to resolve to a node.
    addDrive('C');
    current_ = DosPath{'C', {}};
}

MemoryFileSystem::~MemoryFileSystem() = default;

void MemoryFileSystem::addDrive(char letter) {
    char d = upperAscii(std::string(1, letter))[0];
    // An existing drive keeps its tree, which lets makeDirectories call this for a drive that may
    // already be there.
    if (drives_.count(d)) return;
    auto root = std::make_unique<Node>();
    root->name = std::string(1, d) + ":";
    root->directory = true;
    drives_[d] = std::move(root);
}

// The outputs depend on how far the walk got. A drive root gives its node with a null parent and
// an empty lastName. A missing last component gives fileNotFound with parent and lastName set,
// which is what create, makeDirectory and rename need to insert a node. With pathNotFound both
// node and parent stay null, so callers must return before using them.
uint16_t MemoryFileSystem::lookUp(std::string_view path, Node*& node, Node*& parent, std::string& lastName) {
    node = nullptr;
    parent = nullptr;
    lastName.clear();
    DosPath p;
    if (!resolveDosPath(path, current_ ? &*current_ : nullptr, p)) return dos::pathNotFound;
    auto drive = drives_.find(p.drive);
    if (drive == drives_.end()) return dos::pathNotFound;
    Node* at = drive->second.get();
    if (p.components.empty()) {
        node = at;
        return dos::ok;
    }
    // Walks all components but the last: for C:\A\B\F.TXT it steps into A and B, and F.TXT is
    // looked up afterwards. A file found in the middle of a path counts as a missing directory.
    for (size_t i = 0; i + 1 < p.components.size(); ++i) {
        auto it = at->children.find(upperAscii(p.components[i]));
        if (it == at->children.end() || !it->second->directory) return dos::pathNotFound;
        at = it->second.get();
    }
    parent = at;
    lastName = p.components.back();
    auto it = at->children.find(upperAscii(lastName));
    if (it == at->children.end()) return dos::fileNotFound;
    node = it->second.get();
    return dos::ok;
}

// The pointer refers to an entry of handles_ and holds until that entry is erased; other handles
// may be opened or closed meanwhile, since a std::map does not move its entries.
MemoryFileSystem::Handle* MemoryFileSystem::handleOf(FileHandle handle) {
    auto it = handles_.find(handle);
    return it == handles_.end() ? nullptr : &it->second;
}

// Expects a file node, because the new handle shares node.file and a directory has none. Numbers
// come from a counter that closing does not turn back, so a closed handle's number is not handed
// out by the next open. On failure the caller's handle is left as it was.
uint16_t MemoryFileSystem::openNode(Node& node, Access access, FileHandle& handle) {
    if (handles_.size() >= maxOpenFiles_) return dos::tooManyOpenFiles;
    handle = nextHandle_++;
    handles_[handle] = Handle{node.file, access, 0};
    return dos::ok;
}

// The share mode is ignored. The read-only flag is tested here and not in write, so setting it
// later does not affect handles that are already open.
uint16_t MemoryFileSystem::open(std::string_view path, Access access, Share, FileHandle& handle) {
    handle = invalidHandle;
    Node* node;
    Node* parent;
    std::string name;
    uint16_t rc = lookUp(path, node, parent, name);
    if (rc != dos::ok) return rc;
    if (node->directory) return dos::accessDenied;
    if (node->readOnly && access == Access::readWrite) return dos::accessDenied;
    return openNode(*node, access, handle);
}

uint16_t MemoryFileSystem::create(std::string_view path, FileHandle& handle) {
    handle = invalidHandle;
    Node* node;
    Node* parent;
    std::string name;
    uint16_t rc = lookUp(path, node, parent, name);
    // Past this point the result is ok or fileNotFound, and in the latter case parent is set.
    if (rc == dos::pathNotFound) return rc;
    if (rc == dos::ok) {
        if (node->directory || node->readOnly) return dos::accessDenied;
        // Tested before the bytes are cleared, although openNode tests it too, so that a create
        // refused for want of handles leaves the old contents in place.
        if (handles_.size() >= maxOpenFiles_) return dos::tooManyOpenFiles;
        // Empties the shared FileData rather than replacing it, so handles already open on the
        // file see it empty while keeping their positions.
        node->file->bytes.clear();
        return openNode(*node, Access::readWrite, handle);
    }
    // Tested before the node is inserted, so a refused create leaves no empty file behind.
    if (handles_.size() >= maxOpenFiles_) return dos::tooManyOpenFiles;
    auto created = std::make_unique<Node>();
    created->name = name;
    created->file = std::make_shared<FileData>();
    // Taken before the move. Moving a unique_ptr passes on ownership without moving the node, so
    // the reference stays good.
    Node& ref = *created;
    parent->children[upperAscii(name)] = std::move(created);
    return openNode(ref, Access::readWrite, handle);
}

uint16_t MemoryFileSystem::close(FileHandle handle) {
    Handle* h = handleOf(handle);
    if (h == nullptr) return dos::invalidHandle;
    // The locks live in the FileData, which may outlast this handle, so they must be taken out by
    // owner before the handle entry goes. Left behind, they would block that region for other
    // handles.
    auto& locks = h->file->locks;
    locks.erase(std::remove_if(locks.begin(), locks.end(), [&](const Lock& l) { return l.owner == handle; }),
                locks.end());
    handles_.erase(handle);
    return dos::ok;
}

// Starts again from the first entry each time because close erases from handles_, which would
// invalidate an iterator kept across the call.
void MemoryFileSystem::closeEveryHandle() {
    while (!handles_.empty()) close(handles_.begin()->first);
}

// Returns the bytes copied, which is less than count near the end: with 10 bytes in the file,
// offset 8 and count 5 give 2. At or past the end it gives 0, which read and readAt pass on with
// ok, so end of file is not an error.
uint32_t MemoryFileSystem::copyOut(const FileData& file, uint32_t offset, void* buffer, uint32_t count) {
    const auto& bytes = file.bytes;
    if (offset >= bytes.size()) return 0;
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count, bytes.size() - offset));
    std::memcpy(buffer, bytes.data() + offset, n);
    return n;
}

uint32_t MemoryFileSystem::copyIn(FileData& file, uint32_t offset, const void* buffer, uint32_t count) {
    // Nothing is written past the largest 32-bit position; a gap before
    // offset reads as zeros. Writing 0 bytes leaves the file as it is (the
    // end moves only through truncate).
    count = static_cast<uint32_t>(std::min<uint64_t>(count, UINT32_MAX - offset));
    if (count == 0) return 0;
    auto& bytes = file.bytes;
    // Grows only when the write passes the end; an overwrite inside the file keeps the tail. A
    // 4-byte file written at offset 6 with 2 bytes becomes 8 long, with bytes 4 and 5 zero.
    if (bytes.size() < static_cast<uint64_t>(offset) + count) bytes.resize(static_cast<size_t>(offset) + count);
    std::memcpy(bytes.data() + offset, buffer, count);
    return count;
}

uint16_t MemoryFileSystem::read(FileHandle handle, void* buffer, uint32_t count, uint32_t& transferred) {
    transferred = 0;
    Handle* h = handleOf(handle);
    if (h == nullptr) return dos::invalidHandle;
    transferred = copyOut(*h->file, h->position, buffer, count);
    h->position += transferred;
    return dos::ok;
}

// A write cut short at the largest position still returns ok, so the caller must look at
// transferred to learn how much was stored.
uint16_t MemoryFileSystem::write(FileHandle handle, const void* buffer, uint32_t count, uint32_t& transferred) {
    transferred = 0;
    Handle* h = handleOf(handle);
    if (h == nullptr) return dos::invalidHandle;
    if (h->access != Access::readWrite) return dos::accessDenied;
    transferred = copyIn(*h->file, h->position, buffer, count);
    h->position += transferred;
    return dos::ok;
}

uint16_t MemoryFileSystem::readAt(FileHandle handle, uint32_t offset, void* buffer, uint32_t count,
                                  uint32_t& transferred) {
    transferred = 0;
    Handle* h = handleOf(handle);
    if (h == nullptr) return dos::invalidHandle;
    transferred = copyOut(*h->file, offset, buffer, count);
    return dos::ok;
}

uint16_t MemoryFileSystem::writeAt(FileHandle handle, uint32_t offset, const void* buffer, uint32_t count,
                                   uint32_t& transferred) {
    transferred = 0;
    Handle* h = handleOf(handle);
    if (h == nullptr) return dos::invalidHandle;
    if (h->access != Access::readWrite) return dos::accessDenied;
    transferred = copyIn(*h->file, offset, buffer, count);
    return dos::ok;
}

// Any offset is accepted, also past the end. A later read there gives 0 bytes, and a write fills
// the gap with zeros.
uint16_t MemoryFileSystem::seek(FileHandle handle, uint32_t offset) {
    Handle* h = handleOf(handle);
    if (h == nullptr) return dos::invalidHandle;
    h->position = offset;
    return dos::ok;
}

uint16_t MemoryFileSystem::position(FileHandle handle, uint32_t& offset) {
    offset = 0;
    Handle* h = handleOf(handle);
    if (h == nullptr) return dos::invalidHandle;
    offset = h->position;
    return dos::ok;
}

uint16_t MemoryFileSystem::size(FileHandle handle, uint32_t& bytes) {
    bytes = 0;
    Handle* h = handleOf(handle);
    if (h == nullptr) return dos::invalidHandle;
    bytes = static_cast<uint32_t>(h->file->bytes.size());
    return dos::ok;
}

uint16_t MemoryFileSystem::truncate(FileHandle handle) {
    Handle* h = handleOf(handle);
    if (h == nullptr) return dos::invalidHandle;
    if (h->access != Access::readWrite) return dos::accessDenied;
    // A write of 0 bytes sets the end at the position, also beyond the end.
    h->file->bytes.resize(h->position);
    return dos::ok;
}

// The bytes are already in the file, so this only counts, per file and in total. The total keeps
// its value when the file is removed.
uint16_t MemoryFileSystem::commit(FileHandle handle) {
    Handle* h = handleOf(handle);
    if (h == nullptr) return dos::invalidHandle;
    ++h->file->commits;
    ++totalCommits_;
    return dos::ok;
}

bool MemoryFileSystem::lockRegion(FileHandle handle, uint32_t offset, uint32_t length) {
    Handle* h = handleOf(handle);
    if (h == nullptr) return false;
    // An empty region is granted without being stored; unlockRegion accepts it in the same way, so
    // the pair stays balanced.
    if (length == 0) return true;
    for (const Lock& l : h->file->locks)
        if (overlaps(offset, length, l.offset, l.length)) return false;
    h->file->locks.push_back(Lock{handle, offset, length});
    return true;
}

bool MemoryFileSystem::unlockRegion(FileHandle handle, uint32_t offset, uint32_t length) {
    Handle* h = handleOf(handle);
    if (h == nullptr) return false;
    if (length == 0) return true;
    auto& locks = h->file->locks;
    // At most one entry can match, since lockRegion admits no overlapping regions.
    auto it = std::find_if(locks.begin(), locks.end(), [&](const Lock& l) {
        return l.owner == handle && l.offset == offset && l.length == length;
    });
    if (it == locks.end()) return false;
    locks.erase(it);
    return true;
}

uint16_t MemoryFileSystem::remove(std::string_view path) {
    Node* node;
    Node* parent;
    std::string name;
    uint16_t rc = lookUp(path, node, parent, name);
    if (rc != dos::ok) return rc;
    if (node->directory || node->readOnly || parent == nullptr) return dos::accessDenied;
    // Destroys the node, but handles open on the file keep the FileData through their own
    // shared_ptr.
    parent->children.erase(upperAscii(name));
    return dos::ok;
}

// All checks come before the first change to the tree, so a refused rename leaves it as it was.
// Handles are unaffected, because they refer to the FileData and not to the node.
uint16_t MemoryFileSystem::rename(std::string_view from, std::string_view to) {
    Node* node;
    Node* parent;
    std::string name;
    uint16_t rc = lookUp(from, node, parent, name);
    if (rc != dos::ok) return rc;
    if (parent == nullptr) return dos::accessDenied;  // a drive's root

    DosPath fromPath, toPath;
    const DosPath* cur = current_ ? &*current_ : nullptr;
    // The result need not be tested, since lookUp has just resolved the same path against the same
    // current directory.
    resolveDosPath(from, cur, fromPath);
    if (!resolveDosPath(to, cur, toPath)) return dos::pathNotFound;
    if (fromPath.drive != toPath.drive) return dos::notSameDevice;

    Node* target;
    Node* targetParent;
    std::string targetName;
    uint16_t trc = lookUp(to, target, targetParent, targetName);
    if (trc == dos::pathNotFound) return trc;
    // Finding the source node itself is allowed, which makes a change of case alone possible, such
    // as readme.txt to README.TXT.
    if (trc == dos::ok && target != node) return dos::accessDenied;
    if (targetParent == nullptr) return dos::accessDenied;
    if (node->directory) {
        // A directory cannot move into itself or below itself.
        const auto& a = fromPath.components;
        const auto& b = toPath.components;
        // Moving C:\A to C:\A\B compares one component against the first of two, finds them equal
        // and is refused. Otherwise the directory would end up owned by its own subtree and be cut
        // off from the drive.
        if (b.size() > a.size() &&
            std::equal(a.begin(), a.end(), b.begin(), [](const std::string& x, const std::string& y) {
                return equalsIgnoringCase(x, y);
            }))
            return dos::accessDenied;
    }
    // The node is taken out first, since erasing the entry would destroy it with everything below.
    // The erase must come before the insert: in a rename that changes only case both keys are the
    // same, and erasing last would drop the node just stored.
    std::unique_ptr<Node> moved = std::move(parent->children[upperAscii(name)]);
    parent->children.erase(upperAscii(name));
    moved->name = targetName;
    targetParent->children[upperAscii(targetName)] = std::move(moved);
    return dos::ok;
}

// Makes one level only; a missing parent gives pathNotFound. An existing file or directory of that
// name gives accessDenied.
uint16_t MemoryFileSystem::makeDirectory(std::string_view path) {
    Node* node;
    Node* parent;
    std::string name;
    uint16_t rc = lookUp(path, node, parent, name);
    if (rc == dos::ok) return dos::accessDenied;
    if (rc != dos::fileNotFound) return rc;
    auto dir = std::make_unique<Node>();
    dir->name = name;
    dir->directory = true;
    parent->children[upperAscii(name)] = std::move(dir);
    return dos::ok;
}

uint16_t MemoryFileSystem::attributes(std::string_view path, FileAttributes& attributes) {
    attributes = FileAttributes{};
    Node* node;
    Node* parent;
    std::string name;
    uint16_t rc = lookUp(path, node, parent, name);
    if (rc != dos::ok) return rc;
    attributes.directory = node->directory;
    attributes.hidden = node->hidden;
    attributes.readOnly = node->readOnly;
    return dos::ok;
}

uint16_t MemoryFileSystem::currentDirectory(std::string& dosPath) {
    dosPath.clear();
    if (!current_) return dos::pathNotFound;
    dosPath = current_->text(true);
    return dos::ok;
}

// Works on the text of the path and the current directory alone, so the path need not exist.
std::string MemoryFileSystem::fullPath(std::string_view path) {
    return expandDosPath(path, current_ ? &*current_ : nullptr);
}

uint16_t MemoryFileSystem::setCurrentDirectory(std::string_view dosPath) {
    Node* node;
    Node* parent;
    std::string name;
    uint16_t rc = lookUp(dosPath, node, parent, name);
    // A missing last component and a file are both reported as pathNotFound, not as the code
    // lookUp gave.
    if (rc != dos::ok || !node->directory) return dos::pathNotFound;
    DosPath p;
    resolveDosPath(dosPath, current_ ? &*current_ : nullptr, p);
    // Keep the names' case as created, like the host's working directory.
    DosPath stored{p.drive, {}};
    // lookUp has found every component, so the indexing below meets existing entries and adds
    // none. If Data was created and DATA is asked for, Data is stored.
    Node* at = drives_[p.drive].get();
    for (const std::string& c : p.components) {
        at = at->children[upperAscii(c)].get();
        stored.components.push_back(at->name);
    }
    // Holds names and not a node, so if the directory is later renamed, relative paths fail with
    // pathNotFound until a new one is set.
    current_ = stored;
    return dos::ok;
}

void MemoryFileSystem::setCurrentDirectoryUnknown() { current_.reset(); }

// Also adds a missing drive. If a file stands in the way it returns false, and the directories
// made up to there remain.
bool MemoryFileSystem::makeDirectories(std::string_view path) {
    DosPath p;
    if (!resolveDosPath(path, current_ ? &*current_ : nullptr, p)) return false;
    addDrive(p.drive);
    Node* at = drives_[p.drive].get();
    for (const std::string& c : p.components) {
        // Indexing adds an empty entry for a new name, which must be filled at once because the
        // other methods dereference children without a null test.
        auto& slot = at->children[upperAscii(c)];
        if (!slot) {
            slot = std::make_unique<Node>();
            slot->name = c;
            slot->directory = true;
        } else if (!slot->directory) {
            return false;
        }
        at = slot.get();
    }
    return true;
}

bool MemoryFileSystem::writeFile(std::string_view path, std::string_view bytes) {
    return writeFile(path, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

bool MemoryFileSystem::writeFile(std::string_view path, const std::vector<uint8_t>& bytes) {
    DosPath p;
    if (!resolveDosPath(path, current_ ? &*current_ : nullptr, p) || p.components.empty()) return false;
    DosPath dir = p;
    dir.components.pop_back();
    // With the parent directories in place, the lookup below either finds the entry or leaves
    // parent set for a new one.
    if (!makeDirectories(dir.text(false))) return false;
    Node* node;
    Node* parent;
    std::string name;
    uint16_t rc = lookUp(p.text(false), node, parent, name);
    if (rc == dos::ok) {
        if (node->directory) return false;
        // Replaces the bytes in the shared FileData, so open handles see them. The read-only flag
        // is not tested, which lets set-up code change a protected file.
        node->file->bytes = bytes;
        return true;
    }
    auto created = std::make_unique<Node>();
    created->name = name;
    created->file = std::make_shared<FileData>();
    created->file->bytes = bytes;
    parent->children[upperAscii(name)] = std::move(created);
    return true;
}

uint16_t MemoryFileSystem::setHidden(std::string_view path, bool hidden) {
    Node* node;
    Node* parent;
    std::string name;
    uint16_t rc = lookUp(path, node, parent, name);
    if (rc != dos::ok) return rc;
    node->hidden = hidden;
    return dos::ok;
}

// Affects later calls: open for writing, create over the file, and remove then give accessDenied.
uint16_t MemoryFileSystem::setReadOnly(std::string_view path, bool readOnly) {
    Node* node;
    Node* parent;
    std::string name;
    uint16_t rc = lookUp(path, node, parent, name);
    if (rc != dos::ok) return rc;
    node->readOnly = readOnly;
    return dos::ok;
}

bool MemoryFileSystem::exists(std::string_view path) {
    FileAttributes a;
    return attributes(path, a) == dos::ok;
}

// Returns a copy and needs no handle, so it works at the open-file limit. A missing path or a
// directory gives nullopt, an empty file an empty vector.
std::optional<std::vector<uint8_t>> MemoryFileSystem::readFile(std::string_view path) {
    Node* node;
    Node* parent;
    std::string name;
    if (lookUp(path, node, parent, name) != dos::ok || node->directory) return std::nullopt;
    return node->file->bytes;
}

std::string MemoryFileSystem::fileText(std::string_view path) {
    auto bytes = readFile(path);
    if (!bytes) return {};
    return std::string(bytes->begin(), bytes->end());
}

// The order comes from the map's upper-case keys. Hidden entries are listed too, and a missing
// path gives the same empty list as an empty directory.
std::vector<std::string> MemoryFileSystem::listDirectory(std::string_view path) {
    std::vector<std::string> names;
    Node* node;
    Node* parent;
    std::string name;
    if (lookUp(path, node, parent, name) != dos::ok || !node->directory) return names;
    for (const auto& [key, child] : node->children) names.push_back(child->name);
    return names;
}

// The count sits in the FileData, so it follows the file through a rename.
unsigned MemoryFileSystem::commitCount(std::string_view path) {
    Node* node;
    Node* parent;
    std::string name;
    if (lookUp(path, node, parent, name) != dos::ok || node->directory) return 0;
    return node->file->commits;
}

size_t MemoryFileSystem::lockCount(std::string_view path) {
    Node* node;
    Node* parent;
    std::string name;
    if (lookUp(path, node, parent, name) != dos::ok || node->directory) return 0;
    return node->file->locks.size();
}

}  // namespace vellox::platform
