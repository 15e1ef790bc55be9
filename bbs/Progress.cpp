/*
 * Animates a one-character mark by overwriting a single screen cell, with its state kept in the
 * caller's ProgressMark.
 */
#include "bbs/Progress.h"

#include "bbs/RunServices.h"

namespace vellox::bbs {

namespace {

// CP437: 0xB3 box vertical, 0xC4 box horizontal.
constexpr char phaseCharacters[4] = {'\xB3', '/', '\xC4', '\\'};

}  // namespace

void advanceProgress(ProgressMark& mark, platform::Console& console, uint16_t every) {
    if (mark.calls < every) {
        ++mark.calls;
        return;
    }
    // Restarts at 1, not 0, because this call already counts towards the next write; later writes
    // thus come exactly `every` calls apart.
    mark.calls = 1;
    mark.phase = mark.phase % 4 + 1;
    console.write(std::string_view(&phaseCharacters[mark.phase - 1], 1));
    console.gotoXY(1, console.whereY());
}

void advanceProgress(RunServices& ctx, uint16_t every) {
    advanceProgress(ctx.progress, ctx.platform.console, every);
}

bool detectMonochrome(platform::Console& console) { return console.isMonochrome(); }

}  // namespace vellox::bbs
