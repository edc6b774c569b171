#pragma once
// What one flash run came to, step by step, as the sequencer ran it: the
// checks of the speed and the file, what bringing the modem into its boot
// loader and announcing the file returned, the transfer's codes, and the
// replies of the verdict and of the restart. A front end that reports
// outcomes (the terminal's exit codes and its result object) reads this,
// never the event log's texts.
#include "modem/flash_dialogue.h"

#include <cstdint>
#include <optional>

namespace vf {

struct FlashRunOutcome {
    bool started = false;       // FLASH! was pressed
    std::optional<bool> speedAccepted; // the speed box held one of the four speeds
    std::optional<bool> fileFound;     // the file box named an ordinary file
    std::optional<bool> firmwarePassed; // the file to be sent passed its check, when it ran
    std::optional<bool> sentAnyway;     // the front end's answer to a failed check
    std::optional<FlashModeResult> flashMode; // bringing the modem into its boot loader, when it ran
    std::optional<bool> programming;          // StartProgramming, when it ran
    bool uploadStarted = false;               // the transfer was started
    std::optional<int16_t> uploadError;       // the transfer's error event, when one came
    std::optional<int16_t> uploadResult;      // the transfer's finish event: 0 = sent completely
    std::optional<VerdictReplies> verdict;    // the verdict wait and the restart, when they ran
    bool completed = false;                   // the completion state ran

    // The transfer was started and its finish event has not come yet: the
    // sequence moves on when it comes.
    bool awaitingUpload() const { return uploadStarted && !uploadResult; }
};

} // namespace vf
