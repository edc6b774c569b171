#pragma once
// Whether a firmware file, read and checked before any port is touched, is
// sent: the one place where a single run and a rack say why not, in the
// same words and in the same order.
#include "cli_output.h"

#include "app/control/exit_codes.h"
#include "upload/intel_hex_check.h"

#include <QString>

#include <optional>
#include <string>

namespace vf::cli {

// Says on `out` why the file `file` (as typed), checked as `check`, is not
// sent, and returns the status to end with: it could not be read
// (BadArguments), its SHA-256 is not `expectedSha256` when one is given
// (BadArguments), it failed its check without `force` (FirmwareRejected).
// Nothing when it goes out; a failed check sent because of `force` is said
// so first.
std::optional<ExitCode> refusalOfCheckedFirmware(CliOutput &out, const std::string &file,
                                                 const FirmwareCheckResult &check, const std::string &expectedSha256,
                                                 bool force);

// A firmware file's problems as firmwareProblemText gives them: the first
// is an error; the summary after it ("2 further problems.") is none, and
// JSON does not call it one.
void tellFirmwareProblems(CliOutput &out, const QString &text);

} // namespace vf::cli
