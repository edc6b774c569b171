#include "sequencer.h"

#include "background_check.h"
#include "firmware_problem_text.h"
#include "flash_stage.h"

#include "modem/flash_dialogue.h"
#include "upload/file_firmware_source.h"
#include "upload/firmware_check.h"
#include "platform/dir_search.h"
#include "platform/files.h"
#include "upload/ascii_transfer.h"

#include <exception>
#include <limits>

namespace vf {

namespace {

RunState next(RunState s) { return static_cast<RunState>(static_cast<uint16_t>(s) + 1); }

// Where a run ends once the verdict wait and the restart ran. The modem runs
// its new code only when the boot loader reported success and the restart
// started it: anything else leaves it in its boot loader or in its old code.
FlashRunEnd endAfterVerdict(const FlashRunOutcome &run)
{
    const VerdictReplies replies = run.verdict.value_or(VerdictReplies{});
    if (replies.verdict == VerdictReply::PortLost)
        return FlashRunEnd::PortLost;
    if (run.uploadFailed())
        return FlashRunEnd::UploadFailed;
    switch (replies.verdict) {
    case VerdictReply::Successful:
        return replies.restart == RestartReply::StartingModemCode ? FlashRunEnd::CodeStarted
                                                                  : FlashRunEnd::CodeNotStarted;
    case VerdictReply::NotSuccessful:
        return FlashRunEnd::VerdictNotSuccessful;
    case VerdictReply::None:
    case VerdictReply::PortLost:
        break;
    }
    return FlashRunEnd::NoVerdict;
}

FlashRunEnd endOfFlashMode(FlashModeResult result)
{
    switch (result) {
    case FlashModeResult::LineFailed: return FlashRunEnd::PortUnavailable;
    case FlashModeResult::PortLost: return FlashRunEnd::PortLost;
    case FlashModeResult::Refused:
    case FlashModeResult::NoReply: return FlashRunEnd::FlashModeRefused;
    case FlashModeResult::BootLoader: break;
    }
    return FlashRunEnd::NotEnded;
}

} // namespace

Sequencer::Sequencer(Clock &clock, ControlPanel &panel, DiscoveryState &discovery, SerialLine &line,
                     AsciiTransfer &transfer)
    : panel_(panel), discovery_(discovery), line_(line), transfer_(transfer), stepTimer_(clock)
{
    stepTimer_.setInterval(kTickMs);
    outcomes_.fill(ProbeOutcome::CannotOpen);
}

ProbeOutcome Sequencer::probeOutcome(int port) const
{
    return outcomes_[isComPort(port) ? static_cast<size_t>(port) : 0];
}

const OpenResult &Sequencer::openFailure(int port) const
{
    return openFailures_[isComPort(port) ? static_cast<size_t>(port) : 0];
}

void Sequencer::keepProbe(int port, ProbeOutcome outcome)
{
    if (!isComPort(port))
        return;
    outcomes_[static_cast<size_t>(port)] = outcome;
    // Read now: the next open of the line forgets it.
    openFailures_[static_cast<size_t>(port)] =
        outcome == ProbeOutcome::CannotOpen ? line_.lastOpenFailure() : OpenResult{};
}

void Sequencer::startTimer()
{
    // Starting a running timer changes nothing; stop then start restarts it.
    if (!stepTimer_.isActive())
        stepTimer_.start();
}

void Sequencer::stopTimer()
{
    stepTimer_.stop();
}

void Sequencer::noteStage()
{
    const std::optional<FlashStage> stage = flashStageOf(runState_, run_);
    if (!stage || stage == stageTold_)
        return;
    stageTold_ = stage;
    if (stageObserver_)
        stageObserver_(*stage);
}

void Sequencer::start()
{
    panel_.appendEvent(QStringLiteral("Vintrelle Flash Utility Initialized..."));
    runState_ = RunState::Scan;
    discovery_.reset();
}

void Sequencer::tick()
{
    try {
        runCurrentState();
    } catch (const RecordFilesError &e) {
        // The error is still reported (the stop box); the log keeps a line
        // that outlasts the box.
        noteRecordFiles(e);
        throw;
    }
}

void Sequencer::noteRecordFiles(const RecordFilesError &error)
{
    if (recordFilesNoted_)
        return;
    recordFilesNoted_ = true;
    panel_.appendEvent(QString::fromLocal8Bit(error.describe().c_str()));
}

void Sequencer::runCurrentState()
{
    switch (runState_) {
    case RunState::Scan:
        scanFlashFiles();
        break;
    case RunState::ProbeCom1:
    case RunState::ProbeCom2:
    case RunState::ProbeCom3:
    case RunState::ProbeCom4:
        probe(static_cast<int>(runState_));
        break;
    case RunState::Summary:
        summary();
        break;
    case RunState::Idle:
        stopTimer();
        break;
    case RunState::FlashChecks:
        flashChecks();
        break;
    case RunState::Upload:
        upload();
        break;
    case RunState::Verdict:
        verdict();
        break;
    case RunState::Completion:
        completion();
        break;
    }
}

void Sequencer::scanFlashFiles()
{
    stopTimer();
    uint32_t latest = 0;
    panel_.appendEvent(QStringLiteral("Reading HEX files in current directory..."));
    DirSearch search;
    DirEntry entry;
    QList<QByteArray> names;
    QByteArray newest;
    for (int rc = search.findFirst("*.hex", fattr::kAnyFile, entry); rc == 0; rc = search.findNext(entry)) {
        // The name's own bytes: a name that is not valid text must still
        // open the very file that was listed.
        names.append(QByteArray::fromStdString(entry.name));
        if (entry.dosDateTime > latest) {
            newest = names.last();
            latest = entry.dosDateTime;
        }
    }
    // The list is filled once, whole: a folder of thousands of files costs
    // one sort, not a refill of the list per file.
    if (!names.isEmpty())
        panel_.setFileList(std::move(names));
    if (latest > 0)
        panel_.setFileName(newest);
    runState_ = next(runState_);
    startTimer();
}

void Sequencer::probe(int port)
{
    stopTimer();
    keepProbe(port, probePort(static_cast<uint16_t>(port), line_, discovery_, panel_));
    // Control goes on to the next state before the line closes, so that an
    // error of the close is reported while discovery moves on.
    runState_ = next(runState_);
    startTimer();
    line_.closePort();
}

ProbeOutcome Sequencer::probeOnePort(int port)
{
    discovery_.reset();
    const ProbeOutcome outcome = probePort(static_cast<uint16_t>(port), line_, discovery_, panel_);
    keepProbe(port, outcome);
    try {
        line_.closePort();
    } catch (const RecordFilesError &e) {
        noteRecordFiles(e);
        throw;
    }
    return outcome;
}

void Sequencer::summary()
{
    stopTimer();
    if (discovery_.modemsFound > 0) {
        panel_.setEnabled(Action::StartOver, true);
        panel_.setEnabled(Action::Browse, true);
        updateFlashButton();
        runState_ = RunState::Idle;
        for (int n : comNumbers()) {
            if (discovery_.portIdentified[n])
                panel_.setSelectable(n, true);
        }
        if (discovery_.modemsFound == 1)
            panel_.appendEvent(
                QStringLiteral("Press the FLASH! button to begin flashing the currently selected modem!"));
        else
            panel_.appendEvent(QStringLiteral("Ensure that the correct modem is selected, and press FLASH!"));
    } else {
        panel_.appendEvent(QStringLiteral("No modems found to FLASH."));
        panel_.appendEvent(
            QStringLiteral("Ensure you have your Vintrelle installed and press the Start Over button."));
        runState_ = RunState::Completion;
        startTimer();
    }
}

void Sequencer::completion()
{
    // Diagnostic files that cannot be written do not end the run here: the
    // port is let go all the same, so the controls come back and the run
    // completes; the error is reported at the end.
    std::exception_ptr recordFilesFailed;
    try {
        line_.closePort();
    } catch (const RecordFilesError &e) {
        noteRecordFiles(e);
        recordFilesFailed = std::current_exception();
    }
    stopTimer();
    releaseFirmware();
    panel_.setEnabled(Action::StartOver, true);
    panel_.setEnabled(Action::Quit, true);
    panel_.setEnabled(Action::EditSpeed, true);
    panel_.setEnabled(Action::EditFile, true);
    run_.completed = run_.started;
    panel_.appendEvent(QStringLiteral("Complete!"));
    if (recordFilesFailed)
        std::rethrow_exception(recordFilesFailed);
}

void Sequencer::startOver()
{
    runState_ = RunState::Scan;
    discovery_.reset();
    startTimer();
    for (int n : comNumbers())
        panel_.setRow(n, QString());
    panel_.clearEvents();
    panel_.clearFileList();
    panel_.setEnabled(Action::Flash, false);
    panel_.setEnabled(Action::Browse, false);
    panel_.setEnabled(Action::StartOver, false);
    for (int n : comNumbers())
        panel_.setSelected(n, false);
    for (int n : comNumbers())
        panel_.setSelectable(n, false);
    panel_.setFileText(QString());
    panel_.setSpeedText(QString::number(kDefaultPortSpeed));
}

void Sequencer::flash()
{
    run_ = FlashRunOutcome{};
    run_.started = true;
    stageTold_.reset();
    runState_ = RunState::FlashChecks;
    startTimer();
}

void Sequencer::portSelectionChanged(int port)
{
    if (panel_.isSelected(port)) {
        for (int n : comNumbers()) {
            if (n != port)
                panel_.setSelected(n, false);
        }
    }
    updateFlashButton();
}

void Sequencer::fileEdited()
{
    if (panel_.fileText().isEmpty())
        panel_.setEnabled(Action::Flash, false);
    updateFlashButton();
}

void Sequencer::updateFlashButton()
{
    bool anySelected = false;
    for (int n : comNumbers())
        anySelected = anySelected || panel_.isSelected(n);
    panel_.setEnabled(Action::Flash, anySelected && !panel_.fileText().isEmpty() && discoveryFinished(runState_));
}

void Sequencer::flashChecks()
{
    stopTimer();
    for (Action a : {Action::Quit, Action::Flash, Action::Browse, Action::StartOver, Action::EditSpeed,
                     Action::EditFile})
        panel_.setEnabled(a, false);
    for (int n : comNumbers())
        panel_.setSelectable(n, false);
    for (int n : comNumbers()) {
        if (panel_.isSelected(n))
            discovery_.selectedPort = static_cast<uint8_t>(n);
    }
    run_.port = discovery_.selectedPort;

    const int32_t speed = portSpeedNamed(panel_.speedText().toStdString());
    if (speed != 0) {
        run_.speed = speed;
        line_.setPortSpeed(speed);
    } else {
        run_.end = FlashRunEnd::InvalidSpeed;
        panel_.appendEvent(QStringLiteral("Invalid Port Speed entered!"));
        runState_ = RunState::Completion;
        startTimer();
    }
    if (!ordinaryFileExists(panel_.fileName().toStdString())) {
        if (run_.end == FlashRunEnd::NotEnded)
            run_.end = FlashRunEnd::FileMissing;
        panel_.appendEvent(QStringLiteral("Flash file does not exist!"));
        runState_ = RunState::Completion;
        startTimer();
    }
    if (runState_ == RunState::Completion)
        return;
    if (!firmwareCleared()) {
        run_.end = FlashRunEnd::FirmwareNotSent;
        runState_ = RunState::Completion;
        startTimer();
        return;
    }

    run_.flashMode = bringIntoBootLoader(line_, discovery_, panel_);
    run_.end = endOfFlashMode(*run_.flashMode);
    noteStage();
    if (*run_.flashMode == FlashModeResult::BootLoader) {
        run_.programming = announceFirmware(line_, discovery_, panel_);
        switch (*run_.programming) {
        case AnnounceReply::ProgHex: break;
        case AnnounceReply::PortLost: run_.end = FlashRunEnd::PortLost; break;
        case AnnounceReply::Refused:
        case AnnounceReply::NoReply:
            // The boot loader still has the modem: it is restarted, as at
            // the end of every other run that reached it, or it would stay
            // there with no code running. The completion closes the line.
            run_.end = FlashRunEnd::FlashModeRefused;
            run_.restartAfterRefusal = startModemCode(line_, discovery_, panel_);
            noteStage();
            break;
        }
    }
    const bool ok = run_.programming == AnnounceReply::ProgHex;
    runState_ = ok ? RunState::Upload : RunState::Completion;
    startTimer();
}

void Sequencer::useCheckedFirmware(std::shared_ptr<CheckedFirmware> checked)
{
    checkedFirmware_ = std::move(checked);
}

void Sequencer::releaseFirmware()
{
    if (firmwareSource_ != nullptr)
        firmwareSource_->keep(nullptr);
    checkedFirmware_.reset();
}

void Sequencer::refuseFirmware(const QString &file, const QString &reason)
{
    panel_.appendEvent(QStringLiteral("Flash file \"") + file + QStringLiteral("\" cannot be sent: ") + reason);
}

bool Sequencer::firmwareCleared()
{
    // The name found as the transfer's search finds it: the file checked is
    // the file sent. What the transfer would refuse is refused here, with
    // its reason, while the modem still runs its own code.
    // The name's own bytes: one that is not valid text must still find
    // the file listed.
    const QByteArray nameBytes = panel_.fileName();
    const QString name = QString::fromLocal8Bit(nameBytes);
    const std::string mask = nameBytes.toStdString();
    std::string path;
    if (mask.size() > static_cast<size_t>(transfer::kMaxNameLength)) {
        refuseFirmware(name, QStringLiteral("the name is longer than %1 characters, the most the transfer takes.")
                                 .arg(transfer::kMaxNameLength));
        return false;
    }
    if (findFirmwareFile(mask, path)) {
        refuseFirmware(name, QStringLiteral("the transfer's search does not find it."));
        return false;
    }
    // One opening for the check and the transfer: a check made earlier of
    // this very path is kept (the terminal's), else the file is checked now,
    // off this thread (seconds for a large file; the window stays usable).
    std::shared_ptr<CheckedFirmware> checked = std::move(checkedFirmware_);
    if (!checked || checked->path != path) {
        // The SHA-256 lets the transfer tell a file rewritten in place that
        // its stamp does not show (same size, same clock tick).
        FirmwareCheckOptions options;
        options.sha256 = true;
        options.largest = std::numeric_limits<int32_t>::max();
        checked = checkInBackground(path, options, line_.waits());
        if (!checked) // a close came while the check ran
            return false;
    }
    const QString file = QString::fromLocal8Bit(path.c_str());
    // A file that could not be read to its end, or that the transfer would
    // not open, is never sent: asking about it would be pointless.
    if (checked->fd < 0 || (checked->result.first.line == 0 && !checked->result.passed)) {
        refuseFirmware(file, QString::fromLocal8Bit(checked->result.first.text.c_str()));
        return false;
    }
    if (!checked->result.passed) {
        const bool sendAnyway = firmwareQuestion_ != nullptr
            && firmwareQuestion_->sendAnyway(firmwareProblemText(file, checked->result));
        // The log outlasts the question: it says why the run ends with
        // nothing sent, which "Complete!" alone does not.
        if (!sendAnyway) {
            panel_.appendEvent(firmwareNotSentLine(file, checked->result));
            return false;
        }
    }
    checkedFirmware_ = checked;
    if (firmwareSource_ != nullptr)
        firmwareSource_->keep(checked);
    // Where the file is, whatever the current folder becomes later.
    run_.firmware = RunFirmware{files::normalAbsolutePath(path), checked->result.size, checked->result.sha256};
    return true;
}

void Sequencer::upload()
{
    stopTimer();
    // The transfer of the file the file box names; its events move on.
    const std::string name = panel_.fileName().toStdString();
    transfer_.setFileMask(name);
    transfer_.startSending();
    // Its finish event is queued, never sent from inside startSending.
    run_.uploadStarted = true;
    noteStage();
}

void Sequencer::verdict()
{
    stopTimer();
    run_.verdict = awaitFlashVerdict(line_, discovery_, panel_);
    run_.end = endAfterVerdict(run_);
    runState_ = RunState::Completion;
    noteStage();
    startTimer();
}

void Sequencer::uploadFinished(TransferResult result)
{
    run_.uploadResult = result;
    if (result == TransferResult::Sent)
        panel_.appendEvent(QStringLiteral("Flash file upload sent successfully!"));
    else if (result == TransferResult::Cancelled)
        panel_.appendEvent(QStringLiteral("Flash file upload cancelled!"));
    if (!portLostDuringUpload())
        runState_ = RunState::Verdict;
    noteStage();
    startTimer();
    panel_.setEnabled(Action::Quit, true);
}

void Sequencer::uploadFailed(TransferResult result)
{
    if (!run_.uploadError)
        run_.uploadError = result;
    if (result == TransferResult::ReceiverAnswered) {
        const TransferProgress &progress = transfer_.progress();
        run_.loaderAnswer = LoaderAnswer{progress.receiverAnswer, progress.bytesSent, progress.fileSize};
        panel_.appendEvent(QStringLiteral("The boot loader stopped listening with at most %1 of %2 bytes: it answered \"%3\"; "
                                          "the rest of the file was not sent.")
                               .arg(progress.bytesSent)
                               .arg(progress.fileSize)
                               .arg(QString::fromLatin1(progress.receiverAnswer.c_str())));
    }
    if (result == TransferResult::ChangedAfterCheck && checkedFirmware_) {
        panel_.appendEvent(QStringLiteral("Flash file \"") + QString::fromLocal8Bit(checkedFirmware_->path.c_str())
                           + QStringLiteral("\" was changed after its check; the rest of it was not sent."));
    }
    panel_.appendEvent(QStringLiteral("Flash file upload did not complete successfully!"));
    if (!portLostDuringUpload())
        runState_ = RunState::Verdict;
    noteStage();
    startTimer();
}

bool Sequencer::portLostDuringUpload()
{
    if (run_.end == FlashRunEnd::PortLost)
        return true;
    if (!line_.hungUp())
        return false;
    // No verdict can come over a port that is gone: the run ends here,
    // and says why.
    panel_.appendEvent(portLostEvent(panel_, discovery_.selectedPort));
    run_.end = FlashRunEnd::PortLost;
    runState_ = RunState::Completion;
    return true;
}

} // namespace vf
