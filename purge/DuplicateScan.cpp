#include "purge/DuplicateScan.h"

namespace vellox::purge {

void scanDuplicatesAndOld(MaintenanceRun&) {}

}  // namespace vellox::purge
