// Run-time faults: an exception that escapes the run, or a fatal signal.
//
// A fault is reported in the log as the stamp line and
//   "  VELLOX Error N at address SSSS:OOOO"
// with N one of the classic run-time error numbers:
//   200  division by zero               SIGFPE
//   201  range check error              std::out_of_range
//   203  heap overflow                  std::bad_alloc
//   215  arithmetic overflow            std::overflow_error
//   216  general protection fault       SIGSEGV, SIGBUS, SIGILL
//   217  unhandled exception            any other exception
//   227  assertion failed               SIGABRT (abort, failed assert)
// and the location, for a signal, the faulting instruction's offset from the
// start of the program's image, its high 16 bits as SSSS and its low 16 bits
// as OOOO (so that `addr2line -e vellox 0xSSSSOOOO` names the line of a
// position-independent build). An exception carries no code location and
// reports 0000:0000. The process exit code is N's low 8 bits.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace vellox::app {

struct RunContext;

struct RunFault {
    int errorNumber = 0;
    uint32_t location = 0;
};

namespace runtimeError {
constexpr int divisionByZero = 200, rangeCheck = 201, heapOverflow = 203, arithmeticOverflow = 215,
              generalProtection = 216, unhandledException = 217, assertionFailed = 227;
}

// The fault for an exception that escaped the run.
RunFault faultOfException(std::exception_ptr exception);
// The run-time error number of a fatal signal.
int errorNumberOfSignal(int signal);
// "  VELLOX Error N at address SSSS:OOOO".
std::string faultLine(const RunFault& fault);

// Installs handlers for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT (on an
// alternate stack, so that a stack overflow is reported too). On a fault the
// handler restores the terminal through restoreTerminal (which must be
// async-signal-safe; may be null), writes the stamp and the fault line to
// ctx's log as best it can, and ends the process with _exit. A fault while
// doing so ends the process at once with the same code.
//
// The handler reaches ctx through one process-wide pointer, the only state a
// signal handler can find; it is set here and cleared by
// removeFatalSignalHandlers, which runMain calls before its exit procedure.
void installFatalSignalHandlers(RunContext& ctx, void (*restoreTerminal)());
void removeFatalSignalHandlers();

}  // namespace vellox::app
