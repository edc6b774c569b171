#pragma once
// How far a flash run has got, as the sequencer's state and the run's
// outcome tell it: what a front end that shows runs from afar (a rack's
// line per port) needs to know of a run it cannot see, and what a run cut
// off without its result leaves behind.
#include "flash_run_outcome.h"
#include "sequencer.h"

#include <optional>

namespace vf {

enum class FlashStage {
    Probing,   // the port is probed (the front end's own step before FLASH!)
    FlashMode, // the boot loader has the modem
    Uploading, // the boot loader took the file's announcement and the transfer runs
    Verdict,   // the upload has ended; the boot loader's verdict is awaited
    Restarted, // the restart started the modem's code
    Verifying, // probed again after the restart (the front end's own step)
};

// The stage the flash run has reached in `state`; nothing before the boot
// loader has the modem (the checks, a refused flash mode), and nothing for a
// sequencer that has no run going or ended.
std::optional<FlashStage> flashStageOf(RunState state, const FlashRunOutcome &run);

} // namespace vf
