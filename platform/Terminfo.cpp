// Kept apart: <term.h> defines macros such as `columns` and `lines` that
// would collide with names elsewhere.
#include "platform/Terminfo.h"

#include <curses.h>
#include <term.h>
#include <unistd.h>

namespace vellox::platform {

int terminalColours(const char* term) {
    if (term == nullptr || *term == '\0') return -1;
    TERMINAL* saved = cur_term;
    int error = 0;
    // With an error return set, setupterm reports failure instead of
    // printing and exiting.
    if (setupterm(const_cast<char*>(term), STDOUT_FILENO, &error) != OK) {
        set_curterm(saved);
        return -1;
    }
    int colours = tigetnum(const_cast<char*>("colors"));
    TERMINAL* ours = set_curterm(saved);
    if (ours != nullptr && ours != saved) del_curterm(ours);
    return colours < 0 ? -1 : colours;
}

}  // namespace vellox::platform
