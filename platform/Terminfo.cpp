/*
 * Answers the colour query by loading the whole description for one number.
 */
#include "platform/Terminfo.h"

#include "platform/Terminal.h"

namespace vellox::platform {

int terminalColours(const char* term) { return TerminalStrings::load(term).colours(); }

}  // namespace vellox::platform
