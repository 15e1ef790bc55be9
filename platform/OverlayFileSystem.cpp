/*
 * Lets callers change files while the inner file system's data stays as it is, except for paths
 * that writeThrough_ accepts. Each open handle is either direct, forwarding to an inner handle, or
 * refers to a Layer that is shared by the opens of one path. A layer holds the changed blocks and
 * the current size, and reads other blocks from the inner file. Layers stay in layers_ after the
 * last close, so changes are seen on reopening. Paths are keyed by inner_.fullPath, and removed_
 * and directories_ record what the layers cannot express.
 */
#include "platform/OverlayFileSystem.h"

#include <algorithm>
#include <cstring>

namespace vellox::platform {

// Direct handles and layers own separate inner handles, so both maps are walked. A layer that
// create replaced is no longer in layers_, but its inner handle was closed at that time.
OverlayFileSystem::~OverlayFileSystem() {
    for (auto& [handle, open] : handles_) {
        if (open.direct != invalidHandle) inner_.close(open.direct);
    }
    for (auto& [path, layer] : layers_) {
        if (layer->inner != invalidHandle) inner_.close(layer->inner);
    }
}

OverlayFileSystem::Open* OverlayFileSystem::openOf(FileHandle handle) {
    auto it = handles_.find(handle);
    return it == handles_.end() ? nullptr : &it->second;
}

FileHandle OverlayFileSystem::newHandle(Open open) {
    const FileHandle h = nextHandle_++;
    handles_.emplace(h, std::move(open));
    return h;
}

// Opens the inner file for reading only, whatever access the caller wants, since writes go to
// blocks. An empty innerPath marks a layer that has no inner file beneath it, and an attached
// layer keeps its one handle; both return ok at once.
uint16_t OverlayFileSystem::attach(Layer& layer) {
    if (layer.innerPath.empty() || layer.inner != invalidHandle) return dos::ok;
    return inner_.open(layer.innerPath, Access::readOnly, Share::denyNone, layer.inner);
}

// Resetting the handle makes a second call harmless and lets attach open the file again later.
void OverlayFileSystem::detach(Layer& layer) {
    if (layer.inner != invalidHandle) inner_.close(layer.inner);
    layer.inner = invalidHandle;
}

uint16_t OverlayFileSystem::open(std::string_view path, Access access, Share share, FileHandle& handle) {
    handle = invalidHandle;
    const std::string key = inner_.fullPath(path);
    // The rule is applied to the full path, while the inner file system gets the path as the
    // caller gave it.
    if (writeThrough_ && writeThrough_(key)) {
        Open direct;
        const uint16_t rc = inner_.open(path, access, share, direct.direct);
        if (rc != dos::ok) return rc;
        direct.writable = access == Access::readWrite;
        handle = newHandle(std::move(direct));
        return dos::ok;
    }
    if (removed_.count(key)) return dos::fileNotFound;
    // Indexing adds an empty entry when the path is new. The failure paths below must erase it,
    // because attributes takes any entry in layers_ for an existing file.
    std::shared_ptr<Layer>& layer = layers_[key];
    if (!layer) {
        layer = std::make_shared<Layer>();
        layer->innerPath = std::string(path);
        if (const uint16_t rc = attach(*layer); rc != dos::ok) {
            layers_.erase(key);
            return rc;
        }
        // Read only when the layer is made. From then on the layer's own size counts, as writes
        // and truncation may have moved it away from the inner one.
        if (const uint16_t rc = inner_.size(layer->inner, layer->size); rc != dos::ok) {
            // The layer must let go of its inner handle before it is dropped, or that handle would
            // stay open with no owner.
            detach(*layer);
            layers_.erase(key);
            return rc;
        }
    } else if (const uint16_t rc = attach(*layer); rc != dos::ok) {
        return rc;
    }
    // Counted only once nothing can fail any more, so that close brings the count back to zero
    // exactly.
    ++layer->openCount;
    Open o;
    o.layer = layer;
    o.writable = access == Access::readWrite;
    handle = newHandle(std::move(o));
    return dos::ok;
}

uint16_t OverlayFileSystem::create(std::string_view path, FileHandle& handle) {
    handle = invalidHandle;
    const std::string key = inner_.fullPath(path);
    if (writeThrough_ && writeThrough_(key)) {
        Open direct;
        const uint16_t rc = inner_.create(path, direct.direct);
        if (rc != dos::ok) return rc;
        direct.writable = true;
        handle = newHandle(std::move(direct));
        return dos::ok;
    }
    auto layer = std::make_shared<Layer>();  // new or truncated: nothing of the old bytes shows
    // Handles still open on the old layer keep it alive and count down its own openCount, so
    // closing them does not disturb the new layer.
    if (auto old = layers_.find(key); old != layers_.end()) detach(*old->second);
    layers_[key] = layer;
    // Needed when the path was removed earlier: open tests removed_ before it looks for a layer.
    removed_.erase(key);
    layer->openCount = 1;
    changed_ = true;
    Open o;
    o.layer = layer;
    o.writable = true;
    handle = newHandle(std::move(o));
    return dos::ok;
}

uint16_t OverlayFileSystem::close(FileHandle handle) {
    Open* o = openOf(handle);
    if (!o) return dos::invalidHandle;
    uint16_t rc = dos::ok;
    if (o->direct != invalidHandle) {
        rc = inner_.close(o->direct);
    } else if (--o->layer->openCount == 0) {
        detach(*o->layer);
    }
    // The entry goes even if the inner close failed, so the number is invalid afterwards in either
    // case.
    handles_.erase(handle);
    return rc;
}

// Gathers the range block by block, from the layer where a block is stored and from the inner file
// otherwise. On an inner error, transferred tells how many bytes were complete before the failing
// piece.
uint16_t OverlayFileSystem::readLayer(Layer& layer, uint32_t offset, uint8_t* out, uint32_t count,
                                      uint32_t& transferred) {
    transferred = 0;
    if (offset >= layer.size) return dos::ok;
    // The test above keeps the subtraction from going below zero.
    count = std::min(count, layer.size - offset);
    while (transferred < count) {
        const uint32_t at = offset + transferred;
        const uint32_t index = at / blockSize, within = at % blockSize;
        // Ends each piece at a block boundary: a read that starts 10 bytes before one takes at
        // most 10 bytes first and goes on at the start of the next block.
        const uint32_t piece = std::min(count - transferred, blockSize - within);
        if (auto b = layer.blocks.find(index); b != layer.blocks.end()) {
            std::memcpy(out + transferred, b->second.data() + within, piece);
        } else {
            // Cleared before the inner read because that read may come up short, for instance
            // where a write has extended the file past the inner file's end. The whole piece
            // counts as read, with zeros for what is missing.
            std::memset(out + transferred, 0, piece);
            if (layer.inner != invalidHandle) {
                uint32_t got = 0;
                const uint16_t rc = inner_.readAt(layer.inner, at, out + transferred, piece, got);
                if (rc != dos::ok) return rc;
            }
        }
        transferred += piece;
    }
    return dos::ok;
}

// Copies a block on its first write and changes only the copy. The layer's size is updated last,
// so readLayer still sees the old size while blocks are being filled.
uint16_t OverlayFileSystem::writeLayer(Layer& layer, uint32_t offset, const uint8_t* in, uint32_t count) {
    changed_ = true;
    uint32_t done = 0;
    while (done < count) {
        const uint32_t at = offset + done;
        const uint32_t index = at / blockSize, within = at % blockSize;
        const uint32_t piece = std::min(count - done, blockSize - within);
        auto b = layer.blocks.find(index);
        if (b == layer.blocks.end()) {
            // The block's other bytes are the file's as it stands.
            std::vector<uint8_t> block(blockSize, 0);
            uint32_t got = 0;
            const uint32_t start = index * blockSize;
            // A block that starts at or past the end has nothing to fetch and stays zero. In the
            // last block only the bytes up to the size are fetched, so the rest of it is zero too.
            if (start < layer.size) {
                const uint16_t rc = readLayer(layer, start, block.data(), std::min(blockSize, layer.size - start), got);
                if (rc != dos::ok) return rc;
            }
            // Stored only after the fetch succeeded; a block kept after a failure would hide the
            // inner bytes behind zeros.
            b = layer.blocks.emplace(index, std::move(block)).first;
        }
        std::memcpy(b->second.data() + within, in + done, piece);
        done += piece;
    }
    // Overwriting inside the file leaves the size alone. Writing 10 bytes at 200 in a 100-byte
    // file makes it 210.
    layer.size = std::max(layer.size, offset + count);
    return dos::ok;
}

uint16_t OverlayFileSystem::read(FileHandle handle, void* buffer, uint32_t count, uint32_t& transferred) {
    Open* o = openOf(handle);
    transferred = 0;
    if (!o) return dos::invalidHandle;
    // A direct handle's position is kept by the inner file system, so o->position is used for
    // layered handles only.
    if (o->direct != invalidHandle) return inner_.read(o->direct, buffer, count, transferred);
    const uint16_t rc = readLayer(*o->layer, o->position, static_cast<uint8_t*>(buffer), count, transferred);
    // Also moves on after an error, by the bytes that did arrive.
    o->position += transferred;
    return rc;
}

uint16_t OverlayFileSystem::write(FileHandle handle, const void* buffer, uint32_t count, uint32_t& transferred) {
    Open* o = openOf(handle);
    transferred = 0;
    if (!o) return dos::invalidHandle;
    if (o->direct != invalidHandle) return inner_.write(o->direct, buffer, count, transferred);
    // Direct handles are not tested here, since the inner handle was opened with the caller's
    // access.
    if (!o->writable) return dos::accessDenied;
    const uint16_t rc = writeLayer(*o->layer, o->position, static_cast<const uint8_t*>(buffer), count);
    if (rc != dos::ok) return rc;
    transferred = count;
    o->position += count;
    return dos::ok;
}

uint16_t OverlayFileSystem::readAt(FileHandle handle, uint32_t offset, void* buffer, uint32_t count,
                                   uint32_t& transferred) {
    Open* o = openOf(handle);
    transferred = 0;
    if (!o) return dos::invalidHandle;
    if (o->direct != invalidHandle) return inner_.readAt(o->direct, offset, buffer, count, transferred);
    return readLayer(*o->layer, offset, static_cast<uint8_t*>(buffer), count, transferred);
}

uint16_t OverlayFileSystem::writeAt(FileHandle handle, uint32_t offset, const void* buffer, uint32_t count,
                                    uint32_t& transferred) {
    Open* o = openOf(handle);
    transferred = 0;
    if (!o) return dos::invalidHandle;
    if (o->direct != invalidHandle) return inner_.writeAt(o->direct, offset, buffer, count, transferred);
    if (!o->writable) return dos::accessDenied;
    const uint16_t rc = writeLayer(*o->layer, offset, static_cast<const uint8_t*>(buffer), count);
    if (rc == dos::ok) transferred = count;
    return rc;
}

// The base class version is given this object's handle, while a direct handle must first be
// translated to the inner one.
uint16_t OverlayFileSystem::append(FileHandle handle, const void* buffer, uint32_t count, uint32_t& transferred) {
    Open* o = openOf(handle);
    transferred = 0;
    if (!o) return dos::invalidHandle;
    if (o->direct != invalidHandle) return inner_.append(o->direct, buffer, count, transferred);
    return FileSystem::append(handle, buffer, count, transferred);
}

uint16_t OverlayFileSystem::seek(FileHandle handle, uint32_t offset) {
    Open* o = openOf(handle);
    if (!o) return dos::invalidHandle;
    if (o->direct != invalidHandle) return inner_.seek(o->direct, offset);
    o->position = offset;
    return dos::ok;
}

uint16_t OverlayFileSystem::position(FileHandle handle, uint32_t& offset) {
    Open* o = openOf(handle);
    offset = 0;
    if (!o) return dos::invalidHandle;
    if (o->direct != invalidHandle) return inner_.position(o->direct, offset);
    offset = o->position;
    return dos::ok;
}

uint16_t OverlayFileSystem::size(FileHandle handle, uint32_t& bytes) {
    Open* o = openOf(handle);
    bytes = 0;
    if (!o) return dos::invalidHandle;
    if (o->direct != invalidHandle) return inner_.size(o->direct, bytes);
    // The inner file's size would miss writes past its end and truncation.
    bytes = o->layer->size;
    return dos::ok;
}

uint16_t OverlayFileSystem::truncate(FileHandle handle) {
    Open* o = openOf(handle);
    if (!o) return dos::invalidHandle;
    if (o->direct != invalidHandle) return inner_.truncate(o->direct);
    if (!o->writable) return dos::accessDenied;
    Layer& layer = *o->layer;
    changed_ = true;
    const uint32_t end = o->position;
    if (end < layer.size) {
        // The bytes below the new end move into the layer, and the
        // underlying file is let go: what lay beyond the end must read as
        // zeros when the file grows again, as on a real file.
        const uint32_t kept = (end + blockSize - 1) / blockSize;
        for (uint32_t index = 0; index < kept; ++index) {
            if (layer.blocks.count(index)) continue;
            std::vector<uint8_t> block(blockSize, 0);
            uint32_t got = 0;
            const uint32_t start = index * blockSize;
            // The old size is still in force, and start lies below it, so the length is above
            // zero. If this fails, the blocks copied so far equal the inner bytes and the file
            // reads as before.
            if (const uint16_t rc = readLayer(layer, start, block.data(), std::min(blockSize, layer.size - start), got);
                rc != dos::ok) {
                return rc;
            }
            layer.blocks.emplace(index, std::move(block));
        }
        layer.blocks.erase(layer.blocks.lower_bound(kept), layer.blocks.end());
        // Clears the tail of the last kept block. With end at 3 past a boundary, its first 3 bytes
        // stay. The loop above has made sure that block is stored, so the indexing adds nothing.
        if (end % blockSize != 0) {
            std::vector<uint8_t>& last = layer.blocks[kept - 1];
            std::fill(last.begin() + end % blockSize, last.end(), uint8_t{0});
        }
        detach(layer);
        // Without this, the next open would attach the inner file again and its old bytes would
        // show in blocks the layer does not hold.
        layer.innerPath.clear();
    }
    // When the file grows, only the size changes; readLayer supplies zeros for the part that has
    // no bytes.
    layer.size = end;
    return dos::ok;
}

// Layered changes live in memory, so there is nothing to pass on for them.
uint16_t OverlayFileSystem::commit(FileHandle handle) {
    Open* o = openOf(handle);
    if (!o) return dos::invalidHandle;
    return o->direct != invalidHandle ? inner_.commit(o->direct) : dos::ok;
}

bool OverlayFileSystem::lockRegion(FileHandle handle, uint32_t offset, uint32_t length) {
    Open* o = openOf(handle);
    if (!o) return false;
    if (o->direct != invalidHandle) return inner_.lockRegion(o->direct, offset, length);
    // The lock is taken on the layer's shared inner handle, so to the inner file system all opens
    // of the layer are one owner. With no inner file attached the lock is granted without a
    // record, and unlockRegion likewise succeeds.
    return o->layer->inner == invalidHandle || inner_.lockRegion(o->layer->inner, offset, length);
}

bool OverlayFileSystem::unlockRegion(FileHandle handle, uint32_t offset, uint32_t length) {
    Open* o = openOf(handle);
    if (!o) return false;
    if (o->direct != invalidHandle) return inner_.unlockRegion(o->direct, offset, length);
    return o->layer->inner == invalidHandle || inner_.unlockRegion(o->layer->inner, offset, length);
}

uint16_t OverlayFileSystem::lockFailure(FileHandle handle) {
    Open* o = openOf(handle);
    if (!o) return dos::invalidHandle;
    if (o->direct != invalidHandle) return inner_.lockFailure(o->direct);
    // With no inner file attached, lockRegion does not refuse a layered handle, so there is no
    // reason to report.
    return o->layer->inner == invalidHandle ? dos::ok : inner_.lockFailure(o->layer->inner);
}

uint16_t OverlayFileSystem::remove(std::string_view path) {
    const std::string key = inner_.fullPath(path);
    if (writeThrough_ && writeThrough_(key)) return inner_.remove(path);
    FileAttributes a;
    if (attributes(path, a) != dos::ok || a.directory) return dos::fileNotFound;
    if (auto it = layers_.find(key); it != layers_.end()) {
        // A file with open handles is refused here. With none open, close has already detached the
        // layer, so erasing it loses only the stored changes.
        if (it->second->openCount > 0) return dos::accessDenied;
        layers_.erase(it);
    }
    // Hides the inner file, which itself stays where it is.
    removed_.insert(key);
    changed_ = true;
    return dos::ok;
}

uint16_t OverlayFileSystem::rename(std::string_view from, std::string_view to) {
    const std::string fromKey = inner_.fullPath(from), toKey = inner_.fullPath(to);
    // Passed on only if both names are written through; otherwise the rename is recorded in this
    // object's maps.
    if (writeThrough_ && writeThrough_(fromKey) && writeThrough_(toKey)) return inner_.rename(from, to);
    FileAttributes a;
    if (attributes(from, a) != dos::ok) return dos::fileNotFound;
    if (attributes(to, a) == dos::ok) return dos::accessDenied;
    std::shared_ptr<Layer> layer;
    if (auto it = layers_.find(fromKey); it != layers_.end()) {
        // Open handles hold the same layer, so they carry on under the new name. Its innerPath
        // still names the original file, where the unchanged blocks are.
        layer = it->second;
        layers_.erase(it);
    } else {
        // An untouched file gets a layer that reads from the old path. Its size has to be taken
        // now, because open asks for it only when it makes a layer itself. No handle is open yet,
        // so the layer is detached again.
        layer = std::make_shared<Layer>();
        layer->innerPath = std::string(from);
        if (const uint16_t rc = attach(*layer); rc != dos::ok) return rc;
        inner_.size(layer->inner, layer->size);
        detach(*layer);
    }
    layers_[toKey] = layer;
    // The new name may have been removed earlier and must become visible again, while the old one
    // is hidden so that lookups do not fall through to the inner file.
    removed_.erase(toKey);
    removed_.insert(fromKey);
    changed_ = true;
    return dos::ok;
}

uint16_t OverlayFileSystem::makeDirectory(std::string_view path) {
    FileAttributes a;
    if (attributes(path, a) == dos::ok) return dos::accessDenied;
    // Only the name is recorded, for attributes to report; the inner file system gets no
    // directory.
    directories_.insert(inner_.fullPath(path));
    changed_ = true;
    return dos::ok;
}

uint16_t OverlayFileSystem::attributes(std::string_view path, FileAttributes& attributes) {
    attributes = FileAttributes{};
    const std::string key = inner_.fullPath(path);
    // The order of the tests matters: what this object has recorded comes before the inner file
    // system, so that removed files stay hidden and new ones are found. A layered path answers
    // with default attributes.
    if (removed_.count(key) && !layers_.count(key)) return dos::fileNotFound;
    if (directories_.count(key)) {
        attributes.directory = true;
        return dos::ok;
    }
    if (layers_.count(key)) return dos::ok;
    return inner_.attributes(path, attributes);
}

}  // namespace vellox::platform
