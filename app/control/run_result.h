#pragma once
// What a flash run came to, in one word for JSON and a few for a person: the
// result of a rack's summary row and of the flash record's line, made by
// the one function below from the run's exit status, so that both say the
// same of the same run.
#include "exit_codes.h"
#include "json_word.h"

#include <optional>
#include <string_view>

namespace vf::cli {

enum class RunResult {
    Flashed,              // exit status 0
    FlashedVerified,      // ...and the modem named itself after its restart (--verify)
    NotThisFamily,        // 4: no modem of the family on the port
    Interrupted,          // ended by a signal
    InterruptedInBootLoader, // ...with the modem left in its boot loader
    RunError,             // each other status, by its name
    BadArguments,
    PortUnavailable,
    FlashModeRefused,
    UploadFailed,
    VerdictNotSuccessful,
    NoVerdict,
    FirmwareRejected,
    CodeNotStarted,
    DidNotComeBack,
};

// The words of JSON ("result"): "flashed", "flashed_verified", "not_this_family", ...
inline constexpr JsonWord<RunResult> kRunResultWords[] = {
    {RunResult::Flashed, "flashed"},
    {RunResult::FlashedVerified, "flashed_verified"},
    {RunResult::NotThisFamily, "not_this_family"},
    {RunResult::Interrupted, "interrupted"},
    {RunResult::InterruptedInBootLoader, "interrupted_in_boot_loader"},
    {RunResult::RunError, "run_error"},
    {RunResult::BadArguments, "bad_arguments"},
    {RunResult::PortUnavailable, "port_unavailable"},
    {RunResult::FlashModeRefused, "flash_mode_refused"},
    {RunResult::UploadFailed, "upload_failed"},
    {RunResult::VerdictNotSuccessful, "verdict_not_successful"},
    {RunResult::NoVerdict, "no_verdict"},
    {RunResult::FirmwareRejected, "firmware_rejected"},
    {RunResult::CodeNotStarted, "code_not_started"},
    {RunResult::DidNotComeBack, "did_not_come_back"},
};

// What a run with exit status `code` came to: `verified` when the modem
// named itself after its restart, `leftInBootLoader` when the run left it
// in its boot loader.
RunResult runResult(ExitCode code, bool verified, bool leftInBootLoader);

inline const char *resultWord(RunResult result) { return jsonWordOf(kRunResultWords, result); }
inline std::optional<RunResult> runResultWorded(std::string_view word) { return valueOfJsonWord(kRunResultWords, word); }

// The same for a person, as a rack's table and --history show it:
// "flashed", "flashed, verified", "not this family", "interrupted during
// the upload, left in its boot loader", else what the status means.
const char *resultText(RunResult result);

} // namespace vf::cli
