// RESET and HIGH: the marks of what the duplicate scan has covered,
// rewritten for every conference of the configuration at once.
#pragma once

namespace vellox::setup {

class SetupRun;

// Every conference record gets lastNumberChecked 0 and no old-check date,
// so that the next run scans every conference from its first message and
// checks old messages again. Reads no conference database. Ends the program
// with exit code 0.
[[noreturn]] void resetMessageNumbers(SetupRun& run);

// Every conference whose record has the marked, duplicate or old function
// on, and whose database exists, gets lastNumberChecked = the database's
// highest message number, so that the next run takes everything present as
// checked (for a base that was renumbered). The old-check date stays. Ends
// the program with exit code 0.
[[noreturn]] void setMessageNumbersHigh(SetupRun& run);

}  // namespace vellox::setup
