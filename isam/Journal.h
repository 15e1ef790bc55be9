// The undo journal of save mode.
//
// A Fileblock opened in save mode protects every structural change with an
// undo journal kept in its dialog file: before a header or an index page is
// changed for the first time in an operation its old image is appended, the
// journal reaches the disk before any changed page does, a successful
// operation truncates the journal to 1 byte and a failed one (or a journal
// found at open) is replayed.
//
// The journal is not available yet. Its places in the engine are marked
// where they fall (addRec, deleteRec, addKey, deleteKey, writePage, open);
// until it exists:
//  - openFileblock refuses save mode with journalUnavailable, before any file
//    is touched, so no Fileblock is ever in save mode;
//  - openFileblock refuses a dialog file that holds a journal with
//    journalUnavailable (class 4) instead of replaying it, so files that
//    another program left half-changed are never read.
#pragma once

#include "isam/Status.h"

namespace vellox::isam {

// "Attempt to repair Fileblock failed": the replay that a left-over journal
// needs cannot be done.
constexpr int16_t journalUnavailable = code::repairFailed;

}  // namespace vellox::isam
