// Typed files of fixed-length records and buffered text files on top of the
// DOS file services, with the run-time result codes that the program's file
// checks sort (0 on success):
//   the DOS codes of FileSystem.h (2, 3, 4, 5, 6, 12, 152), and
//   100 read error: a record read that delivers fewer bytes than a record,
//   101 write error: a write that transfers fewer bytes (disk full),
//   103 file not open: an operation on a file that is not open,
//   104 file not open for input: a text file written to is read from,
//   105 file not open for output: a text file read from is written to.
// Nothing here throws.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileSystem.h"

namespace vellox::platform {

namespace io {
constexpr uint16_t readError = 100;
constexpr uint16_t writeError = 101;
constexpr uint16_t fileNotOpen = 103;
constexpr uint16_t notOpenForInput = 104;
constexpr uint16_t notOpenForOutput = 105;
}  // namespace io

// A file of records of one size, addressed by record number from 0.
class RecordFile {
public:
    RecordFile(FileSystem& fs, uint32_t recordSize);
    ~RecordFile();  // closes the file if it is still open, ignoring errors
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;

    uint16_t open(std::string_view path, Access access, Share share);
    // New or truncated, read/write; a new file with the owner and mode of
    // the existing file model when one is given (FileSystem::createBeside).
    uint16_t create(std::string_view path, std::string_view model = {});
    uint16_t close();

    uint16_t seek(uint32_t record);
    uint16_t read(uint8_t* record);         // one record at the current position
    uint16_t write(const uint8_t* record);  // one record at the current position
    uint16_t recordCount(uint32_t& records);  // whole records in the file
    uint16_t truncate();                       // ends the file at the current position

    bool isOpen() const { return handle_ != invalidHandle; }
    const std::string& name() const { return name_; }
    uint32_t recordSize() const { return recordSize_; }

private:
    FileSystem& fs_;
    uint32_t recordSize_;
    FileHandle handle_ = invalidHandle;
    std::string name_;
};

// A text file read line by line, or written line by line. Lines are CP437
// bytes; on reading, a line ends at CR LF, LF or CR, and a ^Z (26) ends the
// text. On writing, every line ends with CR LF, and a whole line (what
// write() gathered and writeLine() ended) goes to the end of the file in
// one append, so that programs writing to one file at the same time never
// overwrite or tear each other's lines; text without a line end waits in
// the buffer until the line ends, flush() or close(). Lines ended by
// addLine() wait too, and go in one append with the others gathered, each
// of them whole, at flushLines(), flush() or close().
class TextFile {
public:
    // bufferSize: the read block, and the room kept for a line (a longer
    // line makes it grow).
    TextFile(FileSystem& fs, uint32_t bufferSize);
    ~TextFile();  // flushes and closes if still open, ignoring errors
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;

    // The file to work on; nothing is opened yet.
    void assign(std::string_view path);
    uint16_t openForReading();  // from the beginning
    uint16_t openForAppend();   // existing file, positioned at its end
    uint16_t createNew();       // new or truncated file

    // Reads the next line without its end; atEnd is set when there was no
    // line left to read (then line is empty).
    uint16_t readLine(std::string& line, bool& atEnd);

    uint16_t write(std::string_view text);
    // The text, CR LF, and the append of the whole line.
    uint16_t writeLine(std::string_view text);
    // The text and CR LF, gathered for a later append.
    uint16_t addLine(std::string_view text);
    // Appends the whole lines gathered so far, if any, in one append; a
    // begun line stays gathered.
    uint16_t flushLines();
    // Appends the text gathered so far, if any.
    uint16_t flush();
    // Bytes gathered for writing and not yet appended.
    size_t gathered() const { return writing_ ? bufferPos_ : 0; }
    uint16_t close();  // writes out the buffer first

    bool isOpen() const { return handle_ != invalidHandle; }
    const std::string& name() const { return name_; }

private:
    uint16_t fill();
    void resetBuffer(bool writing);
    uint16_t appendGathered(size_t count);

    FileSystem& fs_;
    uint32_t bufferSize_;
    FileHandle handle_ = invalidHandle;
    std::string name_;
    bool writing_ = false;
    std::vector<uint8_t> buffer_;
    size_t bufferPos_ = 0;
    size_t bufferEnd_ = 0;
    bool endOfText_ = false;
    bool appending_ = false;
};

}  // namespace vellox::platform
