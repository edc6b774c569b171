/*
 * Maps what a probe or a flash run came to onto the exit status the program ends with, and a
 * status back onto words. The mappings share no state; each reads only its argument.
 */
#include "exit_codes.h"

namespace vf::cli {

ExitCode exitCodeOfProbe(ProbeOutcome outcome)
{
    switch (outcome) {
    case ProbeOutcome::ModemFound:
    case ProbeOutcome::RestartedFromBootLoader:
    case ProbeOutcome::CodeCorrupt:
        // A modem with corrupt code was still found on the port, so this counts as success.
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

// The first match wins, so the order matters: if the missing verdict were tested first, a run
// stopped by a refused flash mode could come out as a plain RunError.
ExitCode exitCodeOfRun(const FlashRunOutcome &run)
{
    // The arguments were checked before the port was opened; a file that
    // went away since is still the argument's fault.
    if (run.speedAccepted == false || run.fileFound == false)
        return BadArguments;
    // A failed check that was sent anyway goes on to the tests below and gets the status they
    // give.
    if (run.firmwarePassed == false && run.sentAnyway != true)
        return FirmwareRejected;
    if (run.flashMode == FlashModeResult::LineFailed)
        return PortUnavailable;
    if (run.flashMode == FlashModeResult::Refused || run.programming == false)
        return FlashModeRefused;
    if (run.uploadError || (run.uploadResult && *run.uploadResult != 0))
        return UploadFailed;
    // Without a verdict the run stopped somewhere on its way.
    if (!run.verdict)
        return RunError;
    switch (run.verdict->verdict) {
    case 1:
        return Success;
    case 2:
        return VerdictNotSuccessful;
    default:
        return NoVerdict;
    }
}

const char *describeExitCode(int code)
{
    switch (code) {
    case Success: return "success";
    case RunError: return "the run stopped on an unexpected error";
    case BadArguments: return "bad arguments";
    case PortUnavailable: return "the port could not be opened";
    case NoModem: return "no Tarrowline Vintrelle modem on the port";
    case FlashModeRefused: return "the modem refused flash mode";
    case UploadFailed: return "the upload did not complete";
    case VerdictNotSuccessful: return "the boot loader reported the flash not successful";
    case NoVerdict: return "no verdict from the boot loader within 10 seconds";
    case FirmwareRejected: return "the firmware file is not valid Intel HEX";
    default: break;
    }
    // By the shell's convention a status above 128 is 128 plus a signal number, as 130 for SIGINT
    // (2); 128 itself stays "unknown".
    if (code > 128)
        return "interrupted";
    return "unknown";
}

} // namespace vf::cli
