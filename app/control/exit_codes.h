#pragma once
// The terminal's exit status: what a run came to, as one number a script can
// act on. Worked out from what the probe and the flash run returned (their
// outcomes), never from the event log's texts. The number is the status's
// only where a process ends or JSON carries it (exitNumber).
#include "app/control/flash_run_outcome.h"
#include "modem/probe.h"

#include <optional>
#include <ostream>

namespace vf::cli {

enum class ExitCode : int {
    Success = 0,         // the boot loader reported success and the modem's code started
                         // (--list: a modem found)
    RunError = 1,        // the run stopped on an unexpected error
    BadArguments = 2,    // nothing was opened
    PortUnavailable = 3, // the port could not be opened, failed while in use, or was lost
    NoModem = 4,         // no modem of the family on the port
    FlashModeRefused = 5,
    UploadFailed = 6,
    VerdictNotSuccessful = 7,
    NoVerdict = 8,
    FirmwareRejected = 9, // the firmware file failed its check; nothing was opened
    CodeNotStarted = 10,  // "Program was successful", but the restart did not start the code
    DidNotComeBack = 11,  // --verify: flashed and restarted, but the probe after it found no modem
                          // of the family in command mode
    // Ended by a signal where it was, as a shell reports a program that
    // signal ended: 128 + its number.
    InterruptedBySighup = 129,  // the terminal closed
    InterruptedBySigint = 130,  // Ctrl-C
    InterruptedBySigterm = 143,
};

// The number a shell, a parent process or JSON sees.
constexpr int exitNumber(ExitCode code) { return static_cast<int>(code); }
// The status a number stands for; none for a number no run ends with.
std::optional<ExitCode> exitCodeNumbered(int number);

// The status of a run a signal ended: SIGINT's, SIGHUP's, else SIGTERM's
// (the three that end a run).
ExitCode interruptedExitCode(int signal);
bool isInterruption(ExitCode code);
// The name of a signal that ends a run: "SIGINT", "SIGHUP", else "SIGTERM".
const char *signalName(int signal);

// The status of a port's probe when it did not find a modem to flash;
// Success when it did.
ExitCode exitCodeOfProbe(ProbeOutcome outcome);
// The status of a flash run: Success only when the boot loader's verdict was
// "Program was successful" and the restart's reply "Starting Modem Code";
// RunError when the run did not reach its end.
ExitCode exitCodeOfRun(const FlashRunOutcome &run);

// What the status means, in a few words ("the upload did not complete").
const char *describeExitCode(ExitCode code);

// Its number and what it means, for a test's message.
std::ostream &operator<<(std::ostream &os, ExitCode code);

} // namespace vf::cli
