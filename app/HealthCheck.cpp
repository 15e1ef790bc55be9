#include "app/HealthCheck.h"

#include "app/Output.h"
#include "app/RunContext.h"

namespace vellox::app {

void runHealthCheck(RunContext& ctx) {
    printLine(ctx, "CHECK is not in this build yet.");
    throw RunTermination{0};
}

}  // namespace vellox::app
