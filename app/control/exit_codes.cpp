#include "exit_codes.h"

#include <csignal>

namespace vf::cli {

const char *signalName(int signal)
{
    switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return "SIGTERM";
    }
}

ExitCode exitCodeOfProbe(ProbeOutcome outcome)
{
    switch (outcome) {
    case ProbeOutcome::ModemFound:
    case ProbeOutcome::RestartedFromBootLoader:
    case ProbeOutcome::CodeCorrupt:
        return Success;
    case ProbeOutcome::CannotOpen:
    case ProbeOutcome::LineFailed:
        return PortUnavailable;
    case ProbeOutcome::NoAnswer:
    case ProbeOutcome::NotOfTheFamily:
    case ProbeOutcome::BootLoaderSilent:
        break;
    }
    return NoModem;
}

ExitCode exitCodeOfRun(const FlashRunOutcome &run)
{
    switch (run.end) {
    case FlashRunEnd::CodeStarted:
        return Success;
    case FlashRunEnd::NotEnded:
        return RunError;
    // The arguments were checked before the port was opened; a file that
    // went away since is still the argument's fault.
    case FlashRunEnd::InvalidSpeed:
    case FlashRunEnd::FileMissing:
        return BadArguments;
    case FlashRunEnd::FirmwareNotSent:
        return FirmwareRejected;
    case FlashRunEnd::PortUnavailable:
    case FlashRunEnd::PortLost:
        return PortUnavailable;
    case FlashRunEnd::FlashModeRefused:
        return FlashModeRefused;
    case FlashRunEnd::UploadFailed:
        return UploadFailed;
    case FlashRunEnd::VerdictNotSuccessful:
        return VerdictNotSuccessful;
    case FlashRunEnd::NoVerdict:
        return NoVerdict;
    case FlashRunEnd::CodeNotStarted:
        return CodeNotStarted;
    }
    return RunError;
}

const char *describeExitCode(int code)
{
    switch (code) {
    case Success: return "success";
    case RunError: return "the run stopped on an unexpected error";
    case BadArguments: return "bad arguments";
    case PortUnavailable: return "the port could not be opened or was lost";
    case NoModem: return "no Tarrowline Vintrelle modem on the port";
    case FlashModeRefused: return "the modem refused flash mode";
    case UploadFailed: return "the upload did not complete";
    case VerdictNotSuccessful: return "the boot loader reported the flash not successful";
    case NoVerdict: return "no verdict from the boot loader within 10 seconds";
    case FirmwareRejected: return "the firmware file is not valid Intel HEX";
    case CodeNotStarted: return "flashed, but the modem's code did not start";
    case DidNotComeBack: return "flashed, but the modem did not come back";
    default: break;
    }
    if (code > 128)
        return "interrupted";
    return "unknown";
}

std::string resultWords(int code, bool verified, bool leftInBootLoader)
{
    if (code == Success)
        return verified ? "flashed, verified" : "flashed";
    if (code == NoModem)
        return "not this family";
    if (code > 128)
        return leftInBootLoader ? "interrupted during the upload, left in its boot loader" : "interrupted";
    return describeExitCode(code);
}

} // namespace vf::cli
