/*
 * Maps what a port probe, a flash run or an ending signal came to onto one exit status, and a
 * status back onto its number and words. Each outcome is sorted by a switch; in the two outcome
 * mappings a value that no case names ends in a failure status after the switch, so it never
 * passes for success. The functions keep no state and can be called in any order. The signal
 * functions and the stream output share the same enum values, so a new status touches several of
 * the lists here.
 */
#include "exit_codes.h"

#include <csignal>

namespace vf::cli {

// The header writes these numbers as literals, while the signal numbers come from the platform.
// With SIGHUP 1, SIGINT 2 and SIGTERM 15 they are 129, 130 and 143; a platform that numbers them
// otherwise fails to build.
static_assert(exitNumber(ExitCode::InterruptedBySighup) == 128 + SIGHUP);
static_assert(exitNumber(ExitCode::InterruptedBySigint) == 128 + SIGINT);
static_assert(exitNumber(ExitCode::InterruptedBySigterm) == 128 + SIGTERM);

namespace {

// Every status, in the order of its number.
constexpr ExitCode kExitCodes[] = {
    ExitCode::Success,          ExitCode::RunError,       ExitCode::BadArguments,         ExitCode::PortUnavailable,
    ExitCode::NoModem,          ExitCode::FlashModeRefused, ExitCode::UploadFailed,       ExitCode::VerdictNotSuccessful,
    ExitCode::NoVerdict,        ExitCode::FirmwareRejected, ExitCode::CodeNotStarted,     ExitCode::DidNotComeBack,
    ExitCode::InterruptedBySighup, ExitCode::InterruptedBySigint, ExitCode::InterruptedBySigterm,
};

} // namespace

// Searches the table, not the enum, so a status left out of kExitCodes would come back as none. 9
// gives FirmwareRejected, 12 gives none.
std::optional<ExitCode> exitCodeNumbered(int number)
{
    for (const ExitCode code : kExitCodes) {
        if (exitNumber(code) == number)
            return code;
    }
    return std::nullopt;
}

ExitCode interruptedExitCode(int signal)
{
    switch (signal) {
    case SIGINT: return ExitCode::InterruptedBySigint;
    case SIGHUP: return ExitCode::InterruptedBySighup;
    default: return ExitCode::InterruptedBySigterm;
    }
}

// Has to list every status interruptedExitCode can return.
bool isInterruption(ExitCode code)
{
    return code == ExitCode::InterruptedBySighup || code == ExitCode::InterruptedBySigint
        || code == ExitCode::InterruptedBySigterm;
}

// Its cases must stay in step with interruptedExitCode, or the name and the status would tell of
// different signals.
const char *signalName(int signal)
{
    switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return "SIGTERM";
    }
}

// A modem with corrupt code, or one restarted from its boot loader, still counts as found.
ExitCode exitCodeOfProbe(ProbeOutcome outcome)
{
    switch (outcome) {
    case ProbeOutcome::ModemFound:
    case ProbeOutcome::RestartedFromBootLoader:
    case ProbeOutcome::CodeCorrupt:
        return ExitCode::Success;
    case ProbeOutcome::CannotOpen:
    case ProbeOutcome::LineFailed:
        return ExitCode::PortUnavailable;
    case ProbeOutcome::NoAnswer:
    case ProbeOutcome::NotOfTheFamily:
    case ProbeOutcome::BootLoaderSilent:
        break;
    }
    return ExitCode::NoModem;
}

// Reads only run.end; the verdict and upload error held in the outcome are not consulted.
ExitCode exitCodeOfRun(const FlashRunOutcome &run)
{
    switch (run.end) {
    case FlashRunEnd::CodeStarted:
        return ExitCode::Success;
    case FlashRunEnd::NotEnded:
        return ExitCode::RunError;
    // The arguments were checked before the port was opened; a file that
    // went away since is still the argument's fault.
    case FlashRunEnd::InvalidSpeed:
    case FlashRunEnd::FileMissing:
        return ExitCode::BadArguments;
    // Kept apart from a missing file: a file that failed its check gives 9, one that is gone gives
    // 2.
    case FlashRunEnd::FirmwareNotSent:
        return ExitCode::FirmwareRejected;
    case FlashRunEnd::PortUnavailable:
    case FlashRunEnd::PortLost:
        return ExitCode::PortUnavailable;
    case FlashRunEnd::FlashModeRefused:
        return ExitCode::FlashModeRefused;
    case FlashRunEnd::UploadFailed:
        return ExitCode::UploadFailed;
    case FlashRunEnd::VerdictNotSuccessful:
        return ExitCode::VerdictNotSuccessful;
    case FlashRunEnd::NoVerdict:
        return ExitCode::NoVerdict;
    case FlashRunEnd::CodeNotStarted:
        return ExitCode::CodeNotStarted;
    }
    return ExitCode::RunError;
}

const char *describeExitCode(ExitCode code)
{
    switch (code) {
    case ExitCode::Success: return "success";
    case ExitCode::RunError: return "the run stopped on an unexpected error";
    case ExitCode::BadArguments: return "bad arguments";
    case ExitCode::PortUnavailable: return "the port could not be opened or was lost";
    case ExitCode::NoModem: return "no Tarrowline Vintrelle modem on the port";
    case ExitCode::FlashModeRefused: return "the modem refused flash mode";
    case ExitCode::UploadFailed: return "the upload did not complete";
    case ExitCode::VerdictNotSuccessful: return "the boot loader reported the flash not successful";
    case ExitCode::NoVerdict: return "no verdict from the boot loader within 10 seconds";
    case ExitCode::FirmwareRejected: return "the firmware file is not valid Intel HEX";
    case ExitCode::CodeNotStarted: return "flashed, but the modem's code did not start";
    case ExitCode::DidNotComeBack: return "flashed, but the modem did not come back";
    case ExitCode::InterruptedBySighup:
    case ExitCode::InterruptedBySigint:
    case ExitCode::InterruptedBySigterm: return "interrupted";
    }
    return "interrupted";
}

std::ostream &operator<<(std::ostream &os, ExitCode code)
{
    // UploadFailed prints as "6 (the upload did not complete)".
    return os << exitNumber(code) << " (" << describeExitCode(code) << ")";
}

} // namespace vf::cli
