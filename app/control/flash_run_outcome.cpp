#include "flash_run_outcome.h"

namespace vf {

ModemState modemStateAfter(const FlashRunOutcome &run)
{
    const bool partial = run.uploadStarted && (run.uploadFailed() || !run.uploadResult);
    if (const std::optional<RestartReply> restart = run.restart()) {
        switch (*restart) {
        // "OK": the boot loader had let it go already; its code runs.
        case RestartReply::StartingModemCode:
        case RestartReply::StillInCommandMode:
            return ModemState::RunningItsCode;
        case RestartReply::Corrupt:
            return partial ? ModemState::InBootLoaderPartial : ModemState::InBootLoader;
        case RestartReply::NoReply:
        case RestartReply::PortLost:
            return ModemState::Unknown;
        }
        return ModemState::Unknown;
    }
    // No restart was sent: the run stopped on its way (a signal, a lost
    // port), wherever it had got to.
    if (run.uploadStarted)
        return partial ? ModemState::InBootLoaderPartial : ModemState::InBootLoader;
    if (!run.flashMode)
        return ModemState::Untouched;
    switch (*run.flashMode) {
    case FlashModeResult::BootLoader:
        return run.programming == AnnounceReply::PortLost ? ModemState::Unknown : ModemState::InBootLoader;
    case FlashModeResult::Refused:
        return ModemState::RunningItsCode;
    case FlashModeResult::LineFailed:
        return ModemState::Untouched;
    case FlashModeResult::NoReply:
    case FlashModeResult::PortLost:
        break;
    }
    return ModemState::Unknown;
}

} // namespace vf
