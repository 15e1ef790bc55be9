#include "isam/Files.h"

#include <algorithm>
#include <cstring>

#include "isam/ReadCache.h"
#include "isam/Status.h"

namespace vellox::isam {

namespace {

// Tells dosResult which call failed, since one DOS code can map to different statuses:
// fileNotFound has a status of its own for open and remove, but becomes undefinedError for create
// and other.
enum class Op { create, open, remove, other };

// Turns a platform result into the engine status. Returns true on success.
bool dosResult(Engine& e, uint16_t dos, Op op) {
    // The flag is set before checkCriticalError runs, so a drive that is not ready is dealt with
    // there and not in the switch. When checkCriticalError returns true the call fails, even where
    // dos itself is ok.
    if (dos == platform::dos::driveNotReady) e.driveNotReadyFlag = true;
    if (checkCriticalError(e)) return ++e.transferFailures, false;
    if (dos == platform::dos::ok) return true;
    ++e.transferFailures;
    // Codes without a case below keep this value; invalidHandle from a create is one example.
    int16_t c = code::undefinedError;
    switch (op) {
        case Op::create:
            if (dos == platform::dos::pathNotFound) c = code::invalidPathName;
            else if (dos == platform::dos::tooManyOpenFiles) c = code::tooManyOpenFiles;
            break;
        case Op::open:
            if (dos == platform::dos::fileNotFound || dos == platform::dos::pathNotFound)
                c = code::fileNotFound;
            else if (dos == platform::dos::tooManyOpenFiles) c = code::tooManyOpenFiles;
            else if (dos == platform::dos::invalidAccess) c = code::invalidAccessCode;
            break;
        case Op::remove:
            if (dos == platform::dos::fileNotFound || dos == platform::dos::pathNotFound)
                c = code::fileNotFound;
            break;
        case Op::other:
            if (dos == platform::dos::invalidHandle) c = code::invalidHandle;
            break;
    }
    setError(e, c);
    return false;
}

// Largest offset the platform's 32-bit file positions can name.
constexpr int64_t maxOffset = 0xFFFFFFFFll;

}  // namespace

// A name longer than maxFileNameLength is cut, which leaves room for the terminating zero. The
// handle is reset as well, so a file has to be closed before it is given a new name, or its handle
// is lost.
void initFileName(IsamFile& file, std::string_view name) {
    size_t n = std::min<size_t>(name.size(), maxFileNameLength);
    std::memcpy(file.name, name.data(), n);
    file.name[n] = '\0';
    file.handle = platform::invalidHandle;
}

bool createFile(Engine& e, IsamFile& file) {
    platform::FileHandle h = platform::invalidHandle;
    if (!dosResult(e, e.files.create(file.name, h), Op::create)) return false;
    file.handle = h;
    return true;
}

bool createFileBeside(Engine& e, IsamFile& file, std::string_view model) {
    platform::FileHandle h = platform::invalidHandle;
    if (!dosResult(e, e.files.createBeside(file.name, model, h), Op::create)) return false;
    file.handle = h;
    return true;
}

bool openFile(Engine& e, IsamFile& file, bool shared, bool readOnly) {
    platform::FileHandle h = platform::invalidHandle;
    uint16_t dos = e.files.open(file.name, readOnly ? platform::Access::readOnly : platform::Access::readWrite,
                                shared ? platform::Share::denyNone : platform::Share::compatibility, h);
    if (!dosResult(e, dos, Op::open)) return false;
    file.handle = h;
    return true;
}

bool closeFile(Engine& e, IsamFile& file) {
    dropCachedBlocks(e, file);
    if (!dosResult(e, e.files.close(file.handle), Op::other)) return false;
    file.handle = platform::invalidHandle;
    return true;
}

bool deleteFile(Engine& e, IsamFile& file) { return dosResult(e, e.files.remove(file.name), Op::remove); }

bool renameFile(Engine& e, IsamFile& file, std::string_view to) {
    if (!dosResult(e, e.files.rename(file.name, to), Op::other)) return false;
    initFileName(file, to);
    return true;
}

bool seekTo(Engine& e, IsamFile& file, int64_t offset) {
    // Checked before the cast below, which would drop the high bits: 0x100000010 would turn into a
    // seek to 0x10.
    if (offset < 0 || offset > maxOffset) {
        setError(e, code::undefinedError);
        return false;
    }
    return dosResult(e, e.files.seek(file.handle, static_cast<uint32_t>(offset)), Op::other);
}

bool fileSizeOf(Engine& e, IsamFile& file, uint32_t& bytes) {
    bytes = 0;
    if (!dosResult(e, e.files.size(file.handle, bytes), Op::other)) return false;
    return dosResult(e, e.files.seek(file.handle, bytes), Op::other);
}

// A short read counts as success here, so the caller has to compare transferred with count, as
// readExact does.
bool readRaw(Engine& e, IsamFile& file, uint8_t* buffer, uint32_t count, uint32_t& transferred) {
    transferred = 0;
    return dosResult(e, e.files.read(file.handle, buffer, count, transferred), Op::other);
}

bool readExact(Engine& e, IsamFile& file, uint8_t* buffer, uint32_t count) {
    uint32_t got = 0;
    if (!readRaw(e, file, buffer, count, got)) return false;
    if (got < count) {
        ++e.transferFailures;
        setError(e, code::readError);
        return false;
    }
    return true;
}

bool writeRaw(Engine& e, IsamFile& file, const uint8_t* buffer, uint32_t count) {
    // At the position, which the cache does not follow; 0 bytes truncate.
    dropCachedBlocks(e, file);
    if (count == 0) return dosResult(e, e.files.truncate(file.handle), Op::other);
    uint32_t put = 0;
    if (!dosResult(e, e.files.write(file.handle, buffer, count, put), Op::other)) return false;
    if (put > 0 && put < count) {
        // A write cut short is continued once from where it stopped (see
        // writePiece): only a second short transfer is a full disk.
        uint32_t more = 0;
        if (!dosResult(e, e.files.write(file.handle, buffer + put, count - put, more), Op::other)) return false;
        put += more;
    }
    if (put < count) {
        ++e.transferFailures;
        setError(e, code::writeError);
        return false;
    }
    return true;
}

namespace {

// A positioned transfer of one piece; a short one gives 10070 (read) or
// 10075 (write), as readExact and writeRaw do at the position.
bool readPiece(Engine& e, IsamFile& file, uint32_t offset, uint8_t* buffer, uint32_t count) {
    uint32_t got = 0;
    const uint16_t dos = readCacheServes(e, file) ? readThroughCache(e, file, offset, buffer, count, got)
                                                  : e.files.readAt(file.handle, offset, buffer, count, got);
    if (!dosResult(e, dos, Op::other)) return false;
    if (got < count) {
        ++e.transferFailures;
        setError(e, code::readError);
        return false;
    }
    return true;
}

// A write cut short after some bytes is continued once with the rest: a
// record or page whose first part reached the file and whose rest did not is
// a torn record that no check of the files' structure sees (the engine links
// records and keys by number only), so the rest is given a second chance
// before the call fails. A full disk cuts the second write short as well,
// and the call then fails with 10075 as before.
//
// The read cache takes the bytes of a write that reached the file whole;
// after any other outcome the file's content there is not known, and every
// block of the file is dropped.
bool writePiece(Engine& e, IsamFile& file, uint32_t offset, const uint8_t* buffer, uint32_t count) {
    uint32_t put = 0;
    auto failed = [&] {
        dropCachedBlocks(e, file);
        return false;
    };
    if (!dosResult(e, e.files.writeAt(file.handle, offset, buffer, count, put), Op::other)) return failed();
    if (put > 0 && put < count) {
        uint32_t more = 0;
        if (!dosResult(e, e.files.writeAt(file.handle, offset + put, buffer + put, count - put, more), Op::other))
            return failed();
        put += more;
    }
    if (put < count) {
        ++e.transferFailures;
        setError(e, code::writeError);
        return failed();
    }
    noteWritten(e, file, offset, buffer, count);
    return true;
}

}  // namespace

bool readAt(Engine& e, IsamFile& file, int64_t offset, uint32_t length, uint8_t* buffer) {
    // The sum is formed in 64 bits. Offset 0xFFFFFF00 with length 0x200 gives 0x100000100 and is
    // refused; in 32 bits it would wrap to 0x100 and pass. The check covers the whole range, so
    // nothing is transferred when only its end is out of reach.
    if (offset < 0 || offset + length > maxOffset) {
        setError(e, code::readError);
        return false;
    }
    // Nothing to transfer: the seek alone, which still reports a bad handle.
    if (length == 0) return seekTo(e, file, offset);
    uint32_t done = 0;
    while (done < length) {
        // 100000 bytes go as one piece of 65520 and one of 34480.
        uint32_t piece = std::min(length - done, transferPiece);
        if (!readPiece(e, file, static_cast<uint32_t>(offset + done), buffer + done, piece)) return false;
        done += piece;
    }
    return true;
}

bool writeAt(Engine& e, IsamFile& file, int64_t offset, uint32_t length, const uint8_t* buffer) {
    if (offset < 0 || offset + length > maxOffset) {
        setError(e, code::writeError);
        return false;
    }
    // The seek has to succeed first, because writeRaw with count 0 ends the file at whatever the
    // position is.
    if (length == 0) return seekTo(e, file, offset) && writeRaw(e, file, buffer, 0);
    uint32_t done = 0;
    while (done < length) {
        uint32_t piece = std::min(length - done, transferPiece);
        // Pieces already written stay in the file when a later one fails, so a false result can
        // mean a partly changed range.
        if (!writePiece(e, file, static_cast<uint32_t>(offset + done), buffer + done, piece)) return false;
        done += piece;
    }
    return true;
}

bool writeZerosAt(Engine& e, IsamFile& file, int64_t offset, uint32_t length) {
    if (offset < 0 || offset + length > maxOffset) {
        setError(e, code::writeError);
        return false;
    }
    // Unlike writeAt, a length of 0 does not truncate here.
    if (length == 0) return seekTo(e, file, offset);
    uint8_t zeros[1024] = {};
    uint32_t done = 0;
    while (done < length) {
        // The same block of zeros serves each piece: 2500 bytes are written as 1024, 1024 and 452.
        uint32_t piece = std::min<uint32_t>(length - done, sizeof zeros);
        if (!writePiece(e, file, static_cast<uint32_t>(offset + done), zeros, piece)) return false;
        done += piece;
    }
    return true;
}

bool flushFile(Engine& e, IsamFile& file, bool inNetwork, bool& flushed) {
    flushed = false;
    if (e.useCommitFunction) {
        uint16_t dos = e.files.commit(file.handle);
        // A drive that is not ready ends the call at once, without trying the fallback; any other
        // refusal of the commit goes on to it.
        if (dos == platform::dos::driveNotReady) {
            e.driveNotReadyFlag = true;
            checkCriticalError(e);
            return false;
        }
        if (dos == platform::dos::ok) {
            flushed = true;
            return true;
        }
    }
    // No handle duplication on this host: the path DOS takes when the
    // duplication fails.
    if (inNetwork) {
        // The fallback below reopens the file unshared, so a network file gets an error instead
        // and keeps its handle.
        setError(e, code::tooFewHandlesForFlush);
        return false;
    }
    // The order matters: openFile overwrites the handle, so the old one must be closed first. If
    // the reopen fails, the handle stays invalid. A result of true with flushed false tells the
    // caller that the file was reopened and its position is lost.
    if (!closeFile(e, file)) return false;
    return openFile(e, file, false, false);
}

std::string buildFileName(std::string_view base, std::string_view extension) {
    base = base.substr(0, std::min<size_t>(base.size(), maxFileNameLength));
    extension = extension.substr(0, std::min<size_t>(extension.size(), maxFileNameLength));
    size_t dot = std::string_view::npos;
    // Searches backwards and stops at the first '\', so a dot in a directory name is not taken for
    // the extension: "C:\A.B\MSG" with "IX" gives "C:\A.B\MSG.IX", while "MSG1.OLD" with "DAT"
    // gives "MSG1.DAT".
    for (size_t i = base.size(); i-- > 0;) {
        if (base[i] == '\\') break;
        if (base[i] == '.') {
            dot = i;
            break;
        }
    }
    std::string result;
    if (dot != std::string_view::npos) {
        result.assign(base.substr(0, dot + 1));
    } else {
        result.assign(base);
        result.push_back('.');
    }
    result.append(extension);
    // The limit applies to the finished name too: with a three-letter extension, a base without a
    // dot can have 60 characters before the extension is cut.
    if (result.size() > static_cast<size_t>(maxFileNameLength)) result.resize(maxFileNameLength);
    return result;
}

void splitNames(std::string_view names, std::string& first, std::string& second) {
    // The cut comes before the blanks are dropped, so blanks count towards the limit. They go from
    // inside names too: "A B;C" gives "AB" and "C".
    names = names.substr(0, std::min<size_t>(names.size(), maxOpenNameLength));
    std::string all;
    for (char c : names)
        if (c != ' ') all.push_back(c);
    size_t semi = all.find(';');
    if (semi == std::string::npos) {
        first = all;
        second = all;
    } else {
        first = all.substr(0, semi);
        second = all.substr(semi + 1);
    }
}

uint32_t millisecondsSinceMidnight(Engine& e) { return e.clock.millisecondsSinceMidnight(); }

// Works by polling: each pass measures the time gone by and sleeps for the remainder, so a sleep
// that ends early is simply followed by another. With ms 0 it returns on the first pass.
void waitMilliseconds(Engine& e, uint32_t ms) {
    constexpr uint64_t day = 86400000;
    uint64_t start = millisecondsSinceMidnight(e);
    uint64_t last = start;
    uint64_t dayOffset = 0;
    for (;;) {
        uint64_t now = millisecondsSinceMidnight(e);
        // A reading below the previous one means the clock started again at 0. With start
        // 86,399,900 and ms 300, a reading of 200 gives 200 + 86,400,000 - 86,399,900 = 300, and
        // the wait ends.
        if (now < last) dayOffset += day;  // midnight passed
        last = now;
        uint64_t elapsed = now + dayOffset - start;
        if (elapsed >= ms) return;
        e.clock.sleepMilliseconds(static_cast<uint32_t>(ms - elapsed));
    }
}

}  // namespace vellox::isam
