// What the terminal description (terminfo) says about a terminal type.
#pragma once

namespace vellox::platform {

// The number of colours of the terminal type, or -1 when terminfo does not
// know the type or gives no colour count.
int terminalColours(const char* term);

}  // namespace vellox::platform
