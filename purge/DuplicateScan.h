// The walk over the author index that removes old messages and finds the
// duplicates among each author's new messages.
#pragma once

namespace vellox::purge {

class MaintenanceRun;

// Run by the conference pass when run.current.oldCheckDue or
// duplicateCheckDue holds.
//
// This build does not have the scan yet: it changes nothing, so no message
// is removed as old or as a duplicate.
void scanDuplicatesAndOld(MaintenanceRun& run);

}  // namespace vellox::purge
