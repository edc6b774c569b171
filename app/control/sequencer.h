#pragma once
// The sequencer: one state of RunState per tick of its 200 ms timer (stepTimer),
// the discovery run, the flash run, Start Over and the FLASH! rule. It reads
// and changes the control panel, runs the modem dialogue on the line and
// starts the transfer; it never touches a widget.
#include "control_panel.h"
#include "firmware_question.h"
#include "flash_run_outcome.h"
#include "modem/discovery_state.h"
#include "modem/probe.h"
#include "modem/record_files_error.h"
#include "modem/serial_line.h"
#include "platform/clock.h"
#include "platform/com_table.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace vf {

class AsciiTransfer;
class FileFirmwareSource;
struct CheckedFirmware;
enum class FlashStage;

// The sequencer's states, in the order a run goes through them. Discovery
// steps from one to the next (Scan to Summary); a probe state's value is the
// number of the port it probes.
enum class RunState : uint16_t {
    Scan,          // list the firmware files
    ProbeCom1,     // probe COM1..COM4
    ProbeCom2,
    ProbeCom3,
    ProbeCom4,
    Summary,       // tell what discovery found
    Idle,          // modems found: wait for the user
    FlashChecks,   // check speed and file, enter the boot loader, announce the file
    Upload,        // the transfer runs; its events move on
    Verdict,       // read the boot loader's verdict, restart the modem code
    Completion,    // close the line, give the controls back
};
static_assert(static_cast<int>(RunState::ProbeCom1) == 1);

// Discovery probes the ports in the order of the table, a state per port.
static_assert(static_cast<int>(RunState::ProbeCom4) - static_cast<int>(RunState::ProbeCom1) + 1 == kComPorts);

// Discovery has reached its summary or gone beyond it.
constexpr bool discoveryFinished(RunState s) { return s > RunState::ProbeCom4; }

class Sequencer final {
public:
    static constexpr int kTickMs = 200;

    Sequencer(Clock &clock, ControlPanel &panel, DiscoveryState &discovery, SerialLine &line,
              AsciiTransfer &transfer);

    RunState runState() const { return runState_; }
    // stepTimer: every tick runs tick(). The owner connects its timeout.
    ClockTimer &stepTimer() { return stepTimer_; }
    const ClockTimer &stepTimer() const { return stepTimer_; }
    // What the last probe of each port found (index = COM number).
    ProbeOutcome probeOutcome(int port) const;
    // Why the last probe of a port could not open it (ok() when it could).
    const OpenResult &openFailure(int port) const;
    // What the last flash run came to, so far (reset by FLASH!).
    const FlashRunOutcome &runOutcome() const { return run_; }
    // The flash run's boot loader took the file's announcement and the run
    // has not yet read its verdict and restarted the modem: a run stopped
    // now leaves the modem in its boot loader.
    bool holdsBootLoader() const
    {
        return run_.started && run_.programming == AnnounceReply::ProgHex && !run_.verdict
            && run_.end == FlashRunEnd::NotEnded;
    }

    // The front end is shown for the first time: the first log line and the
    // state reset; the running timer's first tick starts discovery.
    void start();
    // stepTimer's tick: runs the state RunState names.
    void tick();
    // Start Over.
    void startOver();
    // FLASH!
    void flash();
    // Port n's selection has just changed (whoever changed it).
    void portSelectionChanged(int port);
    // The file box's text was edited or picked.
    void fileEdited();
    // The transfer's two events.
    void uploadFinished(TransferResult result);
    void uploadFailed(TransferResult result);

    // Who is asked whether a firmware file that failed its check goes out
    // all the same; without one it does not. Must outlive the sequencer or
    // be taken back.
    void setFirmwareQuestion(FirmwareQuestion *question) { firmwareQuestion_ = question; }
    // The transfer's file source: the file checked before the modem is
    // touched is kept open in it for the upload, so that the bytes sent are
    // the bytes checked. Without one the transfer opens the name again.
    void setFirmwareSource(FileFirmwareSource *source) { firmwareSource_ = source; }
    // A check a front end already ran on the file it will flash (the
    // terminal, before the probe): the next flash run of that same path
    // keeps it instead of reading the file again.
    void useCheckedFirmware(std::shared_ptr<CheckedFirmware> checked);

    // Told each stage a flash run reaches (flash_stage.h), as it reaches it:
    // in the middle of a tick too, before the dialogue's next wait.
    void setStageObserver(std::function<void(FlashStage)> observer) { stageObserver_ = std::move(observer); }

    // FLASH! may be pressed := a port is selected, the file box has text,
    // discovery is done.
    void updateFlashButton();

    // A discovery of port n alone, for front ends that serve one modem:
    // what discovery learned is reset, then port n is probed exactly as
    // discovery's probe state does it, the close after it included (an
    // error of the close is noted in the log as there and thrown once the
    // outcome is kept). The sequence itself does not run; call it while the
    // sequence rests. The outcome is also probeOutcome(n).
    ProbeOutcome probeOnePort(int port);

private:
    void runCurrentState();
    void startTimer();
    void stopTimer();
    void scanFlashFiles();
    void probe(int port);
    void summary();
    void completion();
    void flashChecks();
    // The file the transfer will send, checked before the modem is touched:
    // true when it passed or the front end said to send it anyway.
    bool firmwareCleared();
    // Refuses the file before the modem is touched: a log line naming it
    // and the reason.
    void refuseFirmware(const QString &file, const QString &reason);
    // Lets go of the file kept for the run.
    void releaseFirmware();
    void upload();
    void verdict();
    // The transfer's event came because the device went away: the first
    // time, says so in the log and sends the run to its completion. True
    // when the port was lost.
    bool portLostDuringUpload();
    // The diagnostic files could not be written: says so in the log, once
    // in a run.
    void noteRecordFiles(const RecordFilesError &error);
    // Keeps what the probe of `port` found.
    void keepProbe(int port, ProbeOutcome outcome);
    // The run's state or outcome changed: its observer hears of a new stage.
    void noteStage();

    ControlPanel &panel_;
    DiscoveryState &discovery_;
    SerialLine &line_;
    AsciiTransfer &transfer_;
    ClockTimer stepTimer_;
    RunState runState_ = RunState::Scan;
    ComTable<ProbeOutcome> outcomes_{};
    ComTable<OpenResult> openFailures_{};
    FlashRunOutcome run_;
    bool recordFilesNoted_ = false;
    FirmwareQuestion *firmwareQuestion_ = nullptr;
    FileFirmwareSource *firmwareSource_ = nullptr;
    std::shared_ptr<CheckedFirmware> checkedFirmware_; // kept from the check to the end of the run
    std::function<void(FlashStage)> stageObserver_;
    std::optional<FlashStage> stageTold_; // the last stage its observer heard of in this run
};

} // namespace vf
