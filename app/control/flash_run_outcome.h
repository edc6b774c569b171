#pragma once
// What one flash run came to, step by step, as the sequencer ran it: what
// bringing the modem into its boot loader and announcing the file met, the
// transfer's codes, the replies of the verdict and of the restart, and where
// the run ended. A front end that reports outcomes (the terminal's exit codes
// and its result object) reads this, never the event log's texts.
#include "modem/flash_dialogue.h"
#include "upload/transfer_result.h"

#include <cstdint>
#include <optional>
#include <string>

namespace vf {

// Where a flash run ended, and why. The sequencer sets it where it decides
// that the run goes to its completion; a run stopped before (a close, an
// error) keeps NotEnded.
enum class FlashRunEnd {
    NotEnded,             // still running, or stopped before its end
    InvalidSpeed,         // the speed box held none of the four speeds
    FileMissing,          // the file box named no ordinary file
    FirmwareNotSent,      // the file failed its check and was not sent
    PortUnavailable,      // the port could not be opened, or failed in use
    PortLost,             // the device went away during the dialogue or the upload
    FlashModeRefused,     // the modem refused the boot loader or the file, or fell silent
    UploadFailed,         // the transfer did not send the whole file (also Cancel)
    VerdictNotSuccessful, // "No RX data timeout"
    NoVerdict,            // no verdict within 10 seconds
    CodeNotStarted,       // "Program was successful", but the restart did not start the code
    CodeStarted,          // "Program was successful" and "Starting Modem Code"
};

// The boot loader answered during the upload: it had stopped taking the
// file, and the rest of it was not sent.
struct LoaderAnswer {
    std::string reply;     // what it said, as the reply list spells it
    int64_t bytesHad = 0;  // bytes of the file the device had by then: the most it can have
    int64_t fileSize = 0;
};

// The firmware file a run went on to send, as its check read it.
struct RunFirmware {
    std::string path;   // absolute, as bytes
    uint64_t size = 0;
    std::string sha256; // 64 lower-case hex digits
};

struct FlashRunOutcome {
    bool started = false;                        // FLASH! was pressed
    int port = 0;                                // the COM number flashed, once chosen
    int32_t speed = 0;                           // the port speed of the run, once checked
    std::optional<RunFirmware> firmware;         // the file cleared for sending
    std::optional<FlashModeResult> flashMode;    // bringing the modem into its boot loader, when it ran
    std::optional<AnnounceReply> programming;    // announcing the file, when it ran
    std::optional<RestartReply> restartAfterRefusal; // the restart after the boot loader refused the file
    bool uploadStarted = false;                  // the transfer was started
    std::optional<TransferResult> uploadError;   // the transfer's error event, when one came
    std::optional<TransferResult> uploadResult;  // the transfer's finish event
    std::optional<LoaderAnswer> loaderAnswer;    // the boot loader answered during the upload
    std::optional<VerdictReplies> verdict;       // the verdict wait and the restart, when they ran
    FlashRunEnd end = FlashRunEnd::NotEnded;
    bool completed = false;                      // the completion state ran

    // The transfer was started and its finish event has not come yet: the
    // sequence moves on when it comes.
    bool awaitingUpload() const { return uploadStarted && !uploadResult; }
    // The transfer reported a failure (or a Cancel).
    bool uploadFailed() const { return uploadError || (uploadResult && *uploadResult != TransferResult::Sent); }
    // The reply to the restart ("ATGM") that ended the boot loader's part of
    // the run, after its verdict or after it refused the file; none when no
    // restart was sent.
    std::optional<RestartReply> restart() const
    {
        return verdict ? std::optional<RestartReply>(verdict->restart) : restartAfterRefusal;
    }
    // The flash-mode dialogue began on an open port: from its first command
    // on, the modem may be changed, whatever came of it.
    bool touchedModem() const { return flashMode && *flashMode != FlashModeResult::LineFailed; }
};

// What a flash run left the modem in, as far as its answers tell.
enum class ModemState {
    Untouched,           // the flash sent it nothing: as the probe found it
    RunningItsCode,      // in command mode: it refused the boot loader, or the restart started its code
    InBootLoader,        // its boot loader has it: the restart was answered "Corrupt", or none was sent
    InBootLoaderPartial, // ...and the upload stopped before the whole file was sent
    Unknown,             // no answer told: silence, a lost port, a wait a close cut short
};

// The state a run's outcome leaves the modem in: the restart's reply when
// one was sent, else how far the run got.
ModemState modemStateAfter(const FlashRunOutcome &run);
// Whether its boot loader has the modem, with the whole file or part of it.
inline bool inBootLoader(ModemState state)
{
    return state == ModemState::InBootLoader || state == ModemState::InBootLoaderPartial;
}

} // namespace vf
