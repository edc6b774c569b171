/*
 * Maps a run's exit status, with two facts the status cannot carry, to a RunResult, and a
 * RunResult to the text a person reads. Both steps are plain switches without state. The texts for
 * most failures come from describeExitCode(), so a summary and the exit status are worded alike.
 */
#include "run_result.h"

namespace vf::cli {

RunResult runResult(ExitCode code, bool verified, bool leftInBootLoader)
{
    switch (code) {
    // `verified` matters for Success alone: with DidNotComeBack it is ignored.
    case ExitCode::Success: return verified ? RunResult::FlashedVerified : RunResult::Flashed;
    case ExitCode::NoModem: return RunResult::NotThisFamily;
    // The three signals share one result, since what matters afterwards is where the modem was
    // left: SIGTERM with `leftInBootLoader` set gives InterruptedInBootLoader, without it
    // Interrupted.
    case ExitCode::InterruptedBySighup:
    case ExitCode::InterruptedBySigint:
    case ExitCode::InterruptedBySigterm:
        return leftInBootLoader ? RunResult::InterruptedInBootLoader : RunResult::Interrupted;
    case ExitCode::RunError: return RunResult::RunError;
    case ExitCode::BadArguments: return RunResult::BadArguments;
    case ExitCode::PortUnavailable: return RunResult::PortUnavailable;
    case ExitCode::FlashModeRefused: return RunResult::FlashModeRefused;
    case ExitCode::UploadFailed: return RunResult::UploadFailed;
    case ExitCode::VerdictNotSuccessful: return RunResult::VerdictNotSuccessful;
    case ExitCode::NoVerdict: return RunResult::NoVerdict;
    case ExitCode::FirmwareRejected: return RunResult::FirmwareRejected;
    case ExitCode::CodeNotStarted: return RunResult::CodeNotStarted;
    case ExitCode::DidNotComeBack: return RunResult::DidNotComeBack;
    }
    // Reached only by a value outside the cases above, which then reads as an error and not as a
    // flash that worked.
    return RunResult::RunError;
}

const char *resultText(RunResult result)
{
    // A value added to RunResult needs a case here and a row in kRunResultWords: jsonWordOf()
    // answers with the table's first word, "flashed", for a value it does not list.
    switch (result) {
    case RunResult::Flashed: return "flashed";
    case RunResult::FlashedVerified: return "flashed, verified";
    case RunResult::NotThisFamily: return "not this family";
    case RunResult::Interrupted: return "interrupted";
    case RunResult::InterruptedInBootLoader: return "interrupted during the upload, left in its boot loader";
    case RunResult::RunError: return describeExitCode(ExitCode::RunError);
    case RunResult::BadArguments: return describeExitCode(ExitCode::BadArguments);
    case RunResult::PortUnavailable: return describeExitCode(ExitCode::PortUnavailable);
    case RunResult::FlashModeRefused: return describeExitCode(ExitCode::FlashModeRefused);
    case RunResult::UploadFailed: return describeExitCode(ExitCode::UploadFailed);
    case RunResult::VerdictNotSuccessful: return describeExitCode(ExitCode::VerdictNotSuccessful);
    case RunResult::NoVerdict: return describeExitCode(ExitCode::NoVerdict);
    case RunResult::FirmwareRejected: return describeExitCode(ExitCode::FirmwareRejected);
    case RunResult::CodeNotStarted: return describeExitCode(ExitCode::CodeNotStarted);
    case RunResult::DidNotComeBack: return describeExitCode(ExitCode::DidNotComeBack);
    }
    return describeExitCode(ExitCode::RunError);
}

} // namespace vf::cli
