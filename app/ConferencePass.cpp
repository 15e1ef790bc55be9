#include "app/ConferencePass.h"

#include "app/RunContext.h"

namespace vellox::app {

// The conference pass is not part of this build yet: the message database
// access it needs (conference access, deletion, the purges) has not landed.
// Until then the run's loop calls here for every configuration record and no
// conference is touched: no database is opened and no settings record is
// rewritten, so a later build finds every conference as this run left it.
void processConference(RunContext&) {}

}  // namespace vellox::app
