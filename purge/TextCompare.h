// Duplicate text comparison: is the text of a later message L a copy of the
// text of an earlier message E, although the two may differ in punctuation,
// spacing, line breaks, some letter case, some accented letters, and in the
// taglines, origin lines and kludge lines that mail software adds at the end?
//
// Both texts are walked over their significant characters only (digits,
// letters and the accented CP437 letters of the equivalence table). Where
// they part, the pair is still a copy when the rest of one text consists
// only of tagline lines, starting with the line that holds the parting
// position. E is kept and L is removed, so the rules are not symmetric:
//  - case is folded one way: a lower-case letter in L matches its capital in
//    E, a capital in L only itself;
//  - an accented letter in E matches its plain letter in L, never the reverse;
//  - a line starting with the byte 254 is a tagline only in E, one starting
//    with the byte 15 only in L.
// Each text ends at textLength - 2 (its last two bytes are never reached);
// short texts give negative end positions, which simply end the text at once.
#pragma once

#include <cstdint>
#include <span>

namespace vellox::purge {

// True when L's text is a copy of E's. `earlier` and `later` are the text
// bytes (after the fixed part of each message). A textLength larger than the
// bytes given is cut to them, so a record shorter than its header claims is
// compared as what it holds; nothing outside the two spans is read. The
// caller advances the progress mark after a pair that is not a copy.
bool compareTexts(std::span<const uint8_t> earlier, uint16_t earlierTextLength,
                  std::span<const uint8_t> later, uint16_t laterTextLength);

}  // namespace vellox::purge
