// The engine's file layer: DOS-style file operations over the platform's
// FileSystem that report through the engine status instead of returning
// codes, block transfers at 32-bit offsets, flushing, and the names of a
// Fileblock's files.
//
// Each operation sets isamOk false and an isamError on failure and leaves the
// status untouched on success (callers clear it at the start of an engine
// call), and returns true on success.
//
// DOS error to isamError:
//   create:  3 -> 9900, 4 -> 9901
//   open:    2, 3 -> 9903, 4 -> 9901, 12 -> 9908
//   delete:  2, 3 -> 9903
//   close, seek, read, write: 6 -> 9904
//   any:     152 (drive not ready) -> 10110 before anything else is looked
//            at; every other error -> 10140
//   read:    fewer bytes than asked -> 10070
//   write:   fewer bytes than asked -> 10075
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "isam/Engine.h"

namespace vellox::isam {

constexpr uint32_t transferPiece = 65520;  // largest single read or write

void initFileName(IsamFile& file, std::string_view name);
bool createFile(Engine& e, IsamFile& file);
// Creates a file that belongs with the existing file `model` and takes its
// owner and mode (a Fileblock's dialog file beside its data file).
bool createFileBeside(Engine& e, IsamFile& file, std::string_view model);
bool openFile(Engine& e, IsamFile& file, bool shared, bool readOnly);
bool closeFile(Engine& e, IsamFile& file);
bool deleteFile(Engine& e, IsamFile& file);
// Renames the (closed) file to `to`; its name becomes `to`.
bool renameFile(Engine& e, IsamFile& file, std::string_view to);
bool seekTo(Engine& e, IsamFile& file, int64_t offset);
// Size of the file; leaves the position at the end, as DOS 4202h does.
bool fileSizeOf(Engine& e, IsamFile& file, uint32_t& bytes);
// Transfers at the file position (after a seekTo).
bool readRaw(Engine& e, IsamFile& file, uint8_t* buffer, uint32_t count, uint32_t& transferred);
bool readExact(Engine& e, IsamFile& file, uint8_t* buffer, uint32_t count);
// A count of 0 ends the file at the current position.
bool writeRaw(Engine& e, IsamFile& file, const uint8_t* buffer, uint32_t count);
// Transfers at an offset: one positioned platform call per piece of at most
// transferPiece bytes (1024 for the zeros), at increasing offsets; a read
// of a Fileblock's data or index file may instead be served, whole or in
// part, by the read cache (ReadCache.h), and a write always reaches the
// file. They leave the file position unspecified; a position-based call
// afterwards needs a seekTo first. Offsets are taken as 64-bit values so that a
// damaged record or page number can never wrap around: an offset beyond
// what a file can hold gives 10070 for a read and 10075 for a write. A
// length of 0 transfers nothing and only seeks to offset.
bool readAt(Engine& e, IsamFile& file, int64_t offset, uint32_t length, uint8_t* buffer);
// length 0 seeks to offset and ends the file there.
bool writeAt(Engine& e, IsamFile& file, int64_t offset, uint32_t length, const uint8_t* buffer);
bool writeZerosAt(Engine& e, IsamFile& file, int64_t offset, uint32_t length);
// Forces the file to disk. When the platform refuses the commit, a handle
// cannot be duplicated on this host, so the fallback is the one DOS takes
// when duplication fails: 10150 in a network, else close and reopen the file
// (position 0 afterwards, flushed = false).
bool flushFile(Engine& e, IsamFile& file, bool inNetwork, bool& flushed);

// base with the extension put on or replaced: a '.' counts as the extension
// dot only when no '\' follows it. All parts cut to 64 characters.
std::string buildFileName(std::string_view base, std::string_view extension);
// Removes all blanks (after cutting to 192 characters) and splits at the
// first ';'; without one both parts are the whole text.
void splitNames(std::string_view names, std::string& first, std::string& second);

uint32_t millisecondsSinceMidnight(Engine& e);
// Lets at least ms milliseconds pass on the engine's clock, counting a
// passage of midnight as the same day plus 86,400,000 ms. Sleeps through the
// clock instead of spinning, so a test clock that moves only while the
// program waits still ends the wait.
void waitMilliseconds(Engine& e, uint32_t ms);

}  // namespace vellox::isam
