#include "app/Fault.h"

#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdio>
#include <new>
#include <stdexcept>

#include "app/Output.h"
#include "app/RunContext.h"

// Start of the program's image, provided by the GNU linker for every
// executable.
extern "C" char __executable_start;

namespace vellox::app {

RunFault faultOfException(std::exception_ptr exception) {
    RunFault fault{runtimeError::unhandledException, 0};
    try {
        // A null pointer throws nothing here, so the fault keeps the preset 217, as it does for
        // exceptions that reach the last catch.
        if (exception) std::rethrow_exception(exception);
    } catch (const std::bad_alloc&) {
        fault.errorNumber = runtimeError::heapOverflow;
    } catch (const std::out_of_range&) {
        fault.errorNumber = runtimeError::rangeCheck;
    } catch (const std::overflow_error&) {
        fault.errorNumber = runtimeError::arithmeticOverflow;
    } catch (...) {
    }
    return fault;
}

int errorNumberOfSignal(int signal) {
    switch (signal) {
    case SIGFPE:
        return runtimeError::divisionByZero;
    case SIGABRT:
        return runtimeError::assertionFailed;
    default:
        return runtimeError::generalProtection;
    }
}

std::string faultLine(const RunFault& fault) {
    char location[16];
    // Location 0x0001A2B4 gives "0001:A2B4": nine characters and the terminator, well within the
    // buffer.
    std::snprintf(location, sizeof location, "%04X:%04X", static_cast<unsigned>(fault.location >> 16),
                  static_cast<unsigned>(fault.location & 0xFFFF));
    return "  VELLOX Error " + std::to_string(fault.errorNumber) + " at address " + location;
}

namespace {

constexpr int fatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr size_t signalCount = sizeof fatalSignals / sizeof fatalSignals[0];

// What the signal handler needs, in the one place it can reach. `entered`
// guards against a second fault while the first is being reported.
struct FaultHandlerState {
    RunContext* context = nullptr;
    void (*restoreTerminal)() = nullptr;
    volatile sig_atomic_t entered = 0;
    bool installed = false;
    struct sigaction previous[signalCount];
    stack_t previousStack{};
    alignas(16) char alternateStack[64 * 1024];
};

FaultHandlerState faultState;

// Takes the interrupted instruction's address from the saved registers. If that is zero or the
// processor is another one, si_addr stands in, which for a memory fault is the address accessed,
// not the code. With the image at 0x555555554000, a fault at 0x555555555234 gives 0x1234, printed
// as 0000:1234. An address below the image start is not made relative, and only the low 32 bits
// are kept.
uint32_t faultLocation(const siginfo_t* info, void* context) {
    uintptr_t pc = 0;
    const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    if (uc) pc = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    if (uc) pc = static_cast<uintptr_t>(uc->uc_mcontext.pc);
#else
    (void)uc;
#endif
    if (pc == 0 && info) pc = reinterpret_cast<uintptr_t>(info->si_addr);
    const uintptr_t base = reinterpret_cast<uintptr_t>(&__executable_start);
    if (pc >= base) pc -= base;
    return static_cast<uint32_t>(pc);
}

void onFatalSignal(int signal, siginfo_t* info, void* context) {
    const int number = errorNumberOfSignal(signal);
    if (faultState.entered) _exit(number & 0xFF);
    faultState.entered = 1;
    // The lines that the run gathered for its log go first: they are the
    // record of what it did.
    if (RunContext* ctx = faultState.context) writeGatheredLog(*ctx);
    if (faultState.restoreTerminal) faultState.restoreTerminal();
    if (RunContext* ctx = faultState.context) {
        // Not async-signal-safe: the log is written through the run's own
        // log file, which is the best this can do. A fault on the way
        // comes back to the guard above and ends the process.
        const RunFault fault{number, faultLocation(info, context)};
        logErrorStamp(*ctx);
        logLine(*ctx, faultLine(fault));
        closeLog(*ctx);
    }
    _exit(number & 0xFF);
}

}  // namespace

void installFatalSignalHandlers(RunContext& ctx, void (*restoreTerminal)()) {
    faultState.context = &ctx;
    faultState.restoreTerminal = restoreTerminal;
    faultState.entered = 0;
    // A repeated call only replaces the context and callback. Registering again would save our own
    // handler as the previous one, and removal could then no longer bring back the original.
    if (faultState.installed) return;

    stack_t stack{};
    stack.ss_sp = faultState.alternateStack;
    stack.ss_size = sizeof faultState.alternateStack;
    stack.ss_flags = 0;
    sigaltstack(&stack, &faultState.previousStack);

    struct sigaction action {};
    action.sa_sigaction = onFatalSignal;
    // SA_NODEFER lets the same signal arrive again while the handler runs, so a second fault
    // reaches the `entered` guard instead of killing the process with the signal's default action.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < signalCount; ++i) sigaction(fatalSignals[i], &action, &faultState.previous[i]);
    faultState.installed = true;
}

void removeFatalSignalHandlers() {
    if (faultState.installed) {
        // The old handlers return before the context is cleared, so a fault in between does not
        // enter our handler with half its state gone.
        for (size_t i = 0; i < signalCount; ++i) sigaction(fatalSignals[i], &faultState.previous[i], nullptr);
        sigaltstack(&faultState.previousStack, nullptr);
        faultState.installed = false;
    }
    faultState.context = nullptr;
    faultState.restoreTerminal = nullptr;
}

}  // namespace vellox::app
