// The spinning progress mark of long scans, and the display check.
#pragma once

#include <cstdint>

#include "platform/Console.h"

namespace vellox::bbs {

class RunServices;

// State of the progress mark. The run resets it at start: no calls counted,
// phase 1.
struct ProgressMark {
    uint16_t calls = 0;
    int phase = 1;  // 1..4, shown as CP437 "│", "/", "─", "\"

    void reset() {
        calls = 0;
        phase = 1;
    }
};

// Counts one call. While fewer than `every` calls have been counted since the
// last write nothing is shown; the next call sets the count to 1, advances the
// phase (1 -> 2 -> 3 -> 4 -> 1), writes the phase's character at the cursor
// and puts the cursor back to column 1 of the same row. From a reset,
// every = 5 writes "/" on call 6 and "─" on call 11.
void advanceProgress(ProgressMark& mark, platform::Console& console, uint16_t every);
void advanceProgress(RunServices& ctx, uint16_t every);

// The video-mode check: true on a monochrome display.
bool detectMonochrome(platform::Console& console);

}  // namespace vellox::bbs
