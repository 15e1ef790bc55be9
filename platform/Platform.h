// The operating-system services of one process, gathered so that the run and
// the engine receive them as one value. Tests build a Platform from in-memory,
// scripted or fault-injecting implementations.
#pragma once

#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/Environment.h"
#include "platform/FileSystem.h"

namespace vellox::platform {

struct Platform {
    FileSystem& files;
    Clock& clock;
    Random& random;
    Environment& environment;
    Console& console;
};

}  // namespace vellox::platform
