// The two purges that run first in a conference: messages already marked
// deleted, and messages from the names on the block list.
#pragma once

#include <string>
#include <string_view>

namespace vellox::purge {

class MaintenanceRun;

// Queues every message listed in the marked-deleted index (key 6) for
// deletion, lowest number first; counts markedPurged. Marked messages are
// not active, so remainingMessages stays.
void purgeMarkedMessages(MaintenanceRun& run);

// Deletes or marks (blockedDeleteMode) every message whose author is on the
// block list, found name by name through the author index (key 2); counts
// blockedDeleted (and markedOnly when marking) and lowers
// remainingMessages. Already marked messages are passed over; empty lines
// and lines of spaces are skipped.
void purgeBlockedMessages(MaintenanceRun& run);

// A block-list line as the purge uses it: its first 25 characters in upper
// case, padded with spaces to 25.
std::string prepareBlockedName(std::string_view line);

// The name as an author key can hold it: packed and unpacked again, so that
// characters the key cannot store read as the space they are stored as.
std::string asKeyed(std::string_view preparedName);

}  // namespace vellox::purge
