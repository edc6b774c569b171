#pragma once
// The state a flash run left the modem in, as the terminal and the rack say
// it: one word for JSON ("modem_state") and a few for a line.
#include "app/control/exit_codes.h"
#include "app/control/flash_run_outcome.h"
#include "app/control/json_word.h"

#include <QString>

#include <optional>

namespace vf::cli {

// The JSON words ("modem_state").
inline constexpr JsonWord<ModemState> kModemStateWords[] = {
    {ModemState::Untouched, "untouched"},
    {ModemState::RunningItsCode, "running_its_code"},
    {ModemState::InBootLoader, "boot_loader"},
    {ModemState::InBootLoaderPartial, "boot_loader_with_part_of_the_firmware"},
    {ModemState::Unknown, "unknown"},
};
inline QString modemStateKey(ModemState state) { return QString::fromLatin1(jsonWordOf(kModemStateWords, state)); }
// The state a JSON word names; none for anything else.
inline std::optional<ModemState> modemStateFromKey(const QString &key)
{
    return valueOfJsonWord(kModemStateWords, key.toStdString());
}
// A few words for a line: "left in its boot loader with part of the firmware".
const char *describeModemState(ModemState state);
// The modem is not back in command mode as the run found it: someone has to
// see to it.
bool modemNeedsAttention(ModemState state);
// A line that tells a run's end with exit status `code` adds the modem's
// state: it needs attention and the status does not say so already (11,
// the modem did not come back).
bool stateSaidBeside(ExitCode code, ModemState state);

} // namespace vf::cli
