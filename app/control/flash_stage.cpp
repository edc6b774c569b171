#include "flash_stage.h"

namespace vf {

std::optional<FlashStage> flashStageOf(RunState state, const FlashRunOutcome &run)
{
    if (!run.started)
        return std::nullopt;
    // A restart that started the code ends the boot loader's part, also
    // after a refused file.
    if (run.restart() == RestartReply::StartingModemCode)
        return FlashStage::Restarted;
    if (state == RunState::Verdict || run.verdict)
        return FlashStage::Verdict;
    if (run.uploadStarted)
        return FlashStage::Uploading;
    if (run.flashMode == FlashModeResult::BootLoader)
        return FlashStage::FlashMode;
    return std::nullopt;
}

} // namespace vf
