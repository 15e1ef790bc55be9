// The setup editor: a full-screen editor of the configuration file on the
// 80 x 25 text screen, in two screens:
//
//   runSetup            builds the conference table from CONFDESC.DAT, opens
//                       the configuration file (creating it in the current
//                       directory when it is found nowhere), runs the master
//                       settings screen, then the conference grid, and saves
//   the master settings (MasterSettings.h): the ten fields of the header;
//                       F10 or F2 writes the header and returns, a confirmed
//                       quit ends the program
//   the conference grid (ConferenceGrid.h): the settings of every conference;
//                       its F2 comes back here for the master settings, and
//                       the grid then goes on where it was
//
// The two screens share the editor's state, key reading and drawing helpers
// (EditorScreen.h) and do not call each other.
//
// What is written when:
//   record 0 (the header)      when the master screen is left with F10 or F2
//   records 1..conferenceCount when the grid is left with F10; the file is
//                              then cut after the last of them
// A file the editor created and never wrote to is deleted again when the
// editor is left without saving.
//
// The editor ends the program: exit code 0 after a save or a quit, 1 when the
// console cannot switch to full-screen mode (nothing is touched) or the
// terminal hangs up (nothing more is written), and through fatalError when
// CONFDESC.DAT lists more conferences than the table holds or a file
// operation fails.
#pragma once

#include "setup/EditorScreen.h"

namespace vellox::setup {

// The editor; never returns.
[[noreturn]] void runSetup(SetupRun& run);

}  // namespace vellox::setup
