/*
 * Puts a modem state into words and decides whether a run's closing line has to mention it.
 */
#include "modem_state_text.h"

#include "app/control/exit_codes.h"

namespace vf::cli {

const char *describeModemState(ModemState state)
{
    switch (state) {
    case ModemState::Untouched: return "the modem untouched";
    case ModemState::RunningItsCode: return "the modem running its code";
    case ModemState::InBootLoader: return "left in its boot loader";
    case ModemState::InBootLoaderPartial: return "left in its boot loader with part of the firmware";
    case ModemState::Unknown: break;
    }
    // Unknown and a value outside the enumerators both end here, so the caller never gets a null
    // pointer.
    return "the modem's state unknown";
}

bool modemNeedsAttention(ModemState state)
{
    switch (state) {
    case ModemState::Untouched:
    case ModemState::RunningItsCode:
        return false;
    case ModemState::InBootLoader:
    case ModemState::InBootLoaderPartial:
    // A state that is not known counts as needing attention, as does a value no case names.
    case ModemState::Unknown:
        break;
    }
    return true;
}

bool stateSaidBeside(ExitCode code, ModemState state)
{
    return modemNeedsAttention(state) && code != ExitCode::DidNotComeBack;
}

} // namespace vf::cli
