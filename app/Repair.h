// REPAIR: every message base that CHECK finds damaged, rebuilt from its
// data file.
#pragma once

namespace vellox::app {

struct RunContext;

// Checks every conference's message base as CHECK does; a sound base is
// not opened for writing. Each base that needs repair is backed up and
// rebuilt (msgbase/Rebuild.h), then checked again, with its lines: the
// findings, the backup folder, "repaired:" with what was done, a line per
// message cut or left out, and the verdict. The user bases are checked, and
// one that is damaged is named for the BBS's own repair: their layout is
// the BBS's. A closing line sums it up; the lines go to the log as a run's
// do. Ends the program: exit code 0 when every base is sound at the end, 1
// when a message was left out or a base is still not sound, and the code of
// the first I/O failure otherwise.
[[noreturn]] void runRepair(RunContext& ctx);

}  // namespace vellox::app
