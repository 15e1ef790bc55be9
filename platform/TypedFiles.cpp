#include "platform/TypedFiles.h"

#include <algorithm>
#include <limits>

namespace vellox::platform {

namespace {

// Seeking to a record whose offset does not fit the 32-bit file positions of
// DOS cannot succeed; it is reported as a read error like any other failed
// transfer of the record.
bool recordOffset(uint32_t record, uint32_t recordSize, uint32_t& offset) {
    uint64_t bytes = static_cast<uint64_t>(record) * recordSize;
    if (bytes > std::numeric_limits<uint32_t>::max()) return false;
    offset = static_cast<uint32_t>(bytes);
    return true;
}

constexpr uint8_t ctrlZ = 26;
constexpr uint8_t cr = 13;
constexpr uint8_t lf = 10;

// An editor or the BBS may have ended the text with ^Z; the run time appends
// in front of the first ^Z of the last 128-byte block so that readers that
// stop at ^Z see the appended lines.
constexpr uint32_t ctrlZWindow = 128;

}  // namespace

// ---------------------------------------------------------------- RecordFile

RecordFile::RecordFile(FileSystem& fs, uint32_t recordSize)
    : fs_(fs), recordSize_(recordSize == 0 ? 1 : recordSize) {}

RecordFile::~RecordFile() {
    if (isOpen()) close();
}

uint16_t RecordFile::open(std::string_view path, Access access, Share share) {
    if (isOpen()) close();
    name_ = std::string(path);
    FileHandle h = invalidHandle;
    uint16_t rc = fs_.open(path, access, share, h);
    if (rc != dos::ok) return rc;
    handle_ = h;
    return dos::ok;
}

uint16_t RecordFile::create(std::string_view path, std::string_view model) {
    if (isOpen()) close();
    name_ = std::string(path);
    FileHandle h = invalidHandle;
    uint16_t rc = model.empty() ? fs_.create(path, h) : fs_.createBeside(path, model, h);
    if (rc != dos::ok) return rc;
    handle_ = h;
    return dos::ok;
}

uint16_t RecordFile::close() {
    if (!isOpen()) return io::fileNotOpen;
    // The handle is given up whatever the close reports: a host descriptor
    // is released even by a failing close, so retrying it could only hit
    // another file.
    uint16_t rc = fs_.close(handle_);
    handle_ = invalidHandle;
    return rc;
}

uint16_t RecordFile::seek(uint32_t record) {
    if (!isOpen()) return io::fileNotOpen;
    uint32_t offset = 0;
    if (!recordOffset(record, recordSize_, offset)) return io::readError;
    return fs_.seek(handle_, offset);
}

uint16_t RecordFile::read(uint8_t* record) {
    if (!isOpen()) return io::fileNotOpen;
    uint32_t got = 0;
    uint16_t rc = fs_.read(handle_, record, recordSize_, got);
    if (rc != dos::ok) return rc;
    return got == recordSize_ ? dos::ok : io::readError;
}

uint16_t RecordFile::write(const uint8_t* record) {
    if (!isOpen()) return io::fileNotOpen;
    uint32_t put = 0;
    uint16_t rc = fs_.write(handle_, record, recordSize_, put);
    if (rc != dos::ok) return rc;
    if (put > 0 && put < recordSize_) {
        // A record whose first part was written is torn: its rest is
        // written once more before the write counts as failed (a full disk
        // cuts that one short too).
        uint32_t more = 0;
        rc = fs_.write(handle_, record + put, recordSize_ - put, more);
        if (rc != dos::ok) return rc;
        put += more;
    }
    return put == recordSize_ ? dos::ok : io::writeError;
}

uint16_t RecordFile::recordCount(uint32_t& records) {
    records = 0;
    if (!isOpen()) return io::fileNotOpen;
    uint32_t bytes = 0;
    uint16_t rc = fs_.size(handle_, bytes);
    if (rc != dos::ok) return rc;
    records = bytes / recordSize_;
    return dos::ok;
}

uint16_t RecordFile::truncate() {
    if (!isOpen()) return io::fileNotOpen;
    return fs_.truncate(handle_);
}

// ------------------------------------------------------------------ TextFile

TextFile::TextFile(FileSystem& fs, uint32_t bufferSize)
    : fs_(fs), bufferSize_(bufferSize == 0 ? 1 : bufferSize) {}

TextFile::~TextFile() {
    if (isOpen()) close();
}

void TextFile::assign(std::string_view path) {
    if (isOpen()) close();
    name_ = std::string(path);
}

void TextFile::resetBuffer(bool writing) {
    writing_ = writing;
    buffer_.assign(bufferSize_, 0);
    bufferPos_ = 0;
    bufferEnd_ = 0;
    endOfText_ = false;
}

uint16_t TextFile::openForReading() {
    if (isOpen()) close();
    FileHandle h = invalidHandle;
    uint16_t rc = fs_.open(name_, Access::readOnly, Share::denyNone, h);
    if (rc != dos::ok) return rc;
    handle_ = h;
    resetBuffer(false);
    return dos::ok;
}

uint16_t TextFile::openForAppend() {
    if (isOpen()) close();
    FileHandle h = invalidHandle;
    uint16_t rc = fs_.open(name_, Access::readWrite, Share::compatibility, h);
    if (rc != dos::ok) return rc;
    uint32_t size = 0;
    rc = fs_.size(h, size);
    uint32_t end = size;
    if (rc == dos::ok && size > 0) {
        // Find the first ^Z of the last block and drop it and what follows.
        uint32_t start = size > ctrlZWindow ? size - ctrlZWindow : 0;
        uint8_t tail[ctrlZWindow];
        uint32_t got = 0;
        rc = fs_.seek(h, start);
        if (rc == dos::ok) rc = fs_.read(h, tail, size - start, got);
        if (rc == dos::ok) {
            for (uint32_t i = 0; i < got; ++i) {
                if (tail[i] == ctrlZ) {
                    end = start + i;
                    break;
                }
            }
        }
    }
    if (rc == dos::ok) rc = fs_.seek(h, end);
    if (rc == dos::ok && end < size) rc = fs_.truncate(h);
    if (rc != dos::ok) {
        fs_.close(h);
        return rc;
    }
    handle_ = h;
    resetBuffer(true);
    return dos::ok;
}

uint16_t TextFile::createNew() {
    if (isOpen()) close();
    FileHandle h = invalidHandle;
    uint16_t rc = fs_.create(name_, h);
    if (rc != dos::ok) return rc;
    handle_ = h;
    resetBuffer(true);
    return dos::ok;
}

uint16_t TextFile::fill() {
    bufferPos_ = 0;
    bufferEnd_ = 0;
    uint32_t got = 0;
    uint16_t rc = fs_.read(handle_, buffer_.data(), bufferSize_, got);
    if (rc != dos::ok) return rc;
    bufferEnd_ = got;
    return dos::ok;
}

uint16_t TextFile::readLine(std::string& line, bool& atEnd) {
    line.clear();
    atEnd = false;
    if (!isOpen()) return io::fileNotOpen;
    if (writing_) return io::notOpenForInput;

    bool any = false;  // a byte of this line (or its end) was consumed
    while (!endOfText_) {
        if (bufferPos_ == bufferEnd_) {
            uint16_t rc = fill();
            if (rc != dos::ok) return rc;
            if (bufferEnd_ == 0) {
                endOfText_ = true;
                break;
            }
        }
        uint8_t c = buffer_[bufferPos_];
        if (c == ctrlZ) {
            endOfText_ = true;
            break;
        }
        ++bufferPos_;
        if (c == lf) return dos::ok;
        if (c == cr) {
            // CR LF counts as one line end; look at the next byte, which may
            // lie in the next block.
            if (bufferPos_ == bufferEnd_) {
                uint16_t rc = fill();
                if (rc != dos::ok) return rc;
                if (bufferEnd_ == 0) endOfText_ = true;
            }
            if (bufferPos_ < bufferEnd_ && buffer_[bufferPos_] == lf) ++bufferPos_;
            return dos::ok;
        }
        line.push_back(static_cast<char>(c));
        any = true;
    }
    if (!any) atEnd = true;
    return dos::ok;
}

uint16_t TextFile::write(std::string_view text) {
    if (!isOpen()) return io::fileNotOpen;
    if (!writing_) return io::notOpenForOutput;
    // The line grows in the buffer, which grows with it: a line is never
    // written in parts.
    if (bufferPos_ + text.size() > buffer_.size()) buffer_.resize(std::max(buffer_.size() * 2, bufferPos_ + text.size()));
    std::copy(text.begin(), text.end(), buffer_.begin() + static_cast<std::ptrdiff_t>(bufferPos_));
    bufferPos_ += text.size();
    return dos::ok;
}

uint16_t TextFile::writeLine(std::string_view text) {
    uint16_t rc = write(text);
    if (rc == dos::ok) rc = write("\r\n");
    if (rc != dos::ok) return rc;
    return flush();
}

uint16_t TextFile::addLine(std::string_view text) {
    uint16_t rc = write(text);
    return rc == dos::ok ? write("\r\n") : rc;
}

uint16_t TextFile::flushLines() {
    if (!isOpen()) return io::fileNotOpen;
    if (!writing_) return dos::ok;
    size_t end = bufferPos_;
    while (end > 0 && buffer_[end - 1] != lf) --end;
    return appendGathered(end);
}

uint16_t TextFile::flush() {
    if (!isOpen()) return io::fileNotOpen;
    if (!writing_) return dos::ok;
    return appendGathered(bufferPos_);
}

// Appends the first count gathered bytes and keeps the rest. A flush that
// the append itself sets off (a file system that runs a hook before every
// change, Output.h) appends nothing: those bytes are on their way.
uint16_t TextFile::appendGathered(size_t count) {
    if (count == 0 || appending_) return dos::ok;
    uint32_t put = 0;
    appending_ = true;
    uint16_t rc = fs_.append(handle_, buffer_.data(), static_cast<uint32_t>(count), put);
    appending_ = false;
    // The bytes are given up even after a failure: a full disk would refuse
    // the same bytes again, and a later line must not drag them along.
    std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(count),
              buffer_.begin() + static_cast<std::ptrdiff_t>(bufferPos_), buffer_.begin());
    bufferPos_ -= count;
    if (rc != dos::ok) return rc;
    return put == count ? dos::ok : io::writeError;
}

uint16_t TextFile::close() {
    if (!isOpen()) return io::fileNotOpen;
    uint16_t rc = flush();
    uint16_t closeRc = fs_.close(handle_);
    handle_ = invalidHandle;
    writing_ = false;
    bufferPos_ = bufferEnd_ = 0;
    return rc != dos::ok ? rc : closeRc;
}

}  // namespace vellox::platform
