/*
 * Runs modem discovery and the flash as a state machine: a timer tick looks at state_.RunState and
 * runs the step for it. Steps stop the timer before working, then store the next state and start
 * the timer again, so the number left in RunState decides what the next tick does. Discovery goes
 * from the file scan through ports 1 to 4 to the summary. A press of FLASH! enters the checks,
 * then upload, verdict and completion, with failures cutting straight to completion. The upload is
 * the exception to the timer: its two protocol events move the state on.
 */
#include "sequencer.h"

#include "modem/flash_dialogue.h"
#include "modem/probe.h"
#include "platform/dir_search.h"

#include <exception>

namespace vf {

const char *const Sequencer::kSpeeds[4] = {"19200", "38400", "57600", "115200"};

Sequencer::Sequencer(SharedState &state, SerialLine &line, SequencerView &view)
    : state_(state), line_(line), view_(view)
{
}

void Sequencer::FormShow()
{
    view_.AppendEvent(QStringLiteral("Vintrelle Flash Utility Initialized..."));
    state_.resetDiscovery();
}

void Sequencer::Timer1Timer()
{
    try {
        runState();
    } catch (const RecordFilesError &e) {
        // The stop box still reports it (the window's handler); the log
        // keeps a line that outlasts the box.
        noteRecordFiles(e);
        throw;
    }
}

void Sequencer::noteRecordFiles(const RecordFilesError &error)
{
    // One log line per Sequencer, however many ticks fail. The flag goes up before the append, so
    // an append that throws is not tried again.
    if (recordFilesNoted_)
        return;
    recordFilesNoted_ = true;
    view_.AppendEvent(QString::fromLocal8Bit(error.describe().c_str()));
}

void Sequencer::runState()
{
    switch (state_.RunState) {
    case rs::Scan:
        ScanFlashFiles();
        break;
    case 1: case 2: case 3: case 4:
        // The modem dialogue can wait while window events are still handled, so a tick left
        // running could start the same probe a second time inside the first. The view's handBack
        // sets the next state and restarts the timer.
        view_.stopTimer();
        ProbePort(state_.RunState, line_, state_, view_);
        break;
    case rs::Summary:
        summary();
        break;
    case rs::Idle:
        view_.stopTimer();
        break;
    case rs::FlashChecks:
        flashChecks();
        break;
    case rs::Upload:
        upload();
        break;
    case rs::Verdict:
        verdict();
        break;
    case rs::Completion:
        completion();
        break;
    default:
        break; // an unknown state does nothing, not even stop the timer
    }
}

void Sequencer::ScanFlashFiles()
{
    view_.stopTimer();
    uint32_t latest = 0;
    view_.AppendEvent(QStringLiteral("Reading HEX files in current directory..."));
    DirSearch search;
    DirEntry entry;
    for (int rc = search.findFirst("*.hex", fattr::AnyFile, entry); rc == 0; rc = search.findNext(entry)) {
        // The name's own bytes: a name that is not valid text must still
        // open the very file that was listed.
        const QByteArray name = QByteArray::fromStdString(entry.name);
        // Listing comes before selecting, because the window's setFileName looks the name up in
        // the list to make that item current.
        view_.addFileToList(name);
        // The newest file becomes the selection. The comparison is strict, so with times 10, 30
        // and 30 the second file is chosen and the third, a tie, leaves it alone.
        if (entry.dosDateTime > latest) {
            view_.setFileName(name);
            latest = entry.dosDateTime;
        }
    }
    state_.RunState = state_.RunState + 1;
    view_.startTimer();
}

void Sequencer::summary()
{
    view_.stopTimer();
    if (state_.ModemsFound > 0) {
        view_.setControlEnabled(Ctl::Button4, true);
        view_.setControlEnabled(Ctl::Button3, true);
        UpdateFlashButton();
        state_.RunState = rs::Idle;
        for (int n = 1; n <= 4; ++n) {
            if (state_.PortIdentified[n])
                view_.setControlEnabled(checkBoxCtl(n), true);
        }
        if (state_.ModemsFound == 1)
            view_.AppendEvent(QStringLiteral("Press the FLASH! button to begin flashing the currently selected modem!"));
        else
            view_.AppendEvent(QStringLiteral("Ensure that the correct modem is selected, and press FLASH!"));
    } else {
        view_.AppendEvent(QStringLiteral("No modems found to FLASH."));
        view_.AppendEvent(QStringLiteral("Ensure you have your Vintrelle installed and press the Start Over button."));
        state_.RunState = rs::Completion;
        view_.startTimer();
    }
}

void Sequencer::completion()
{
    // Diagnostic files that cannot be written do not end the run here: the
    // port is let go all the same, so the controls come back and the run
    // completes; the error is reported at the end.
    std::exception_ptr recordFilesFailed;
    try {
        line_.ClosePort();
    } catch (const RecordFilesError &e) {
        // Log it here, because Timer1Timer sees the error only after "Complete!" has been
        // appended; its own call then finds the flag set and adds nothing.
        noteRecordFiles(e);
        recordFilesFailed = std::current_exception();
    }
    view_.stopTimer();
    view_.setControlEnabled(Ctl::Button4, true);
    view_.setControlEnabled(Ctl::Button1, true);
    view_.setControlEnabled(Ctl::ComboBox1, true);
    view_.setControlEnabled(Ctl::ComboBox2, true);
    view_.AppendEvent(QStringLiteral("Complete!"));
    if (recordFilesFailed)
        std::rethrow_exception(recordFilesFailed);
}

void Sequencer::Button4Click()
{
    state_.resetDiscovery();
    view_.startTimer();
    for (int n = 1; n <= 4; ++n)
        view_.setPortRow(n, QString());
    // Clearing the list keeps the file box's text in place, which is why the text is emptied
    // separately further down.
    view_.clearLog();
    view_.clearFileList();
    view_.setControlEnabled(Ctl::Button2, false);
    view_.setControlEnabled(Ctl::Button3, false);
    view_.setControlEnabled(Ctl::Button4, false);
    for (int n = 1; n <= 4; ++n)
        view_.setBoxChecked(n, false);
    for (int n = 1; n <= 4; ++n)
        view_.setControlEnabled(checkBoxCtl(n), false);
    view_.setFileText(QString());
    view_.setSpeedText(QStringLiteral("115200"));
}

void Sequencer::Button2Click()
{
    state_.RunState = rs::FlashChecks;
    view_.startTimer();
}

void Sequencer::CheckBoxClick(int port)
{
    if (view_.isBoxChecked(port)) {
        // Keeps at most one port ticked. Unticking a box fires its own toggle and re-enters this
        // method, but that box is now unchecked, so the nested call skips the loop. With box 1
        // ticked, ticking 3 clears 1, and the nested call for 1 just refreshes the FLASH! button.
        for (int n = 1; n <= 4; ++n) {
            if (n != port)
                view_.setBoxChecked(n, false);
        }
    }
    UpdateFlashButton();
}

void Sequencer::ComboBox2Change()
{
    if (view_.fileText().isEmpty())
        view_.setControlEnabled(Ctl::Button2, false);
    UpdateFlashButton();
}

void Sequencer::UpdateFlashButton()
{
    bool anyChecked = false;
    for (int n = 1; n <= 4; ++n)
        anyChecked = anyChecked || view_.isBoxChecked(n);
    // States 1 to 4 are the port probes, so a box ticked during discovery does not enable FLASH!
    // yet: with port 2 ticked and a file named, RunState 3 still gives false.
    view_.setControlEnabled(Ctl::Button2, anyChecked && !view_.fileText().isEmpty() && state_.RunState > 4);
}

void Sequencer::flashChecks()
{
    view_.stopTimer();
    for (Ctl c : {Ctl::Button1, Ctl::Button2, Ctl::Button3, Ctl::Button4, Ctl::ComboBox1, Ctl::ComboBox2,
                  Ctl::CheckBox1, Ctl::CheckBox2, Ctl::CheckBox3, Ctl::CheckBox4})
        view_.setControlEnabled(c, false);
    for (int n = 1; n <= 4; ++n) {
        if (view_.isBoxChecked(n))
            state_.SelectedPort = static_cast<uint8_t>(n);
    }

    const QString speed = view_.speedText();
    bool speedOk = false;
    for (const char *s : kSpeeds) {
        // The text must equal a listed speed exactly: "115200" sets 115200, while "9600" or
        // "115200 " with a trailing space is refused.
        if (speed == QLatin1String(s)) {
            line_.SetPortSpeed(QByteArray(s).toInt());
            speedOk = true;
            break;
        }
    }
    if (!speedOk) {
        view_.AppendEvent(QStringLiteral("Invalid Port Speed entered!"));
        state_.RunState = rs::Completion;
        view_.startTimer();
    }
    // Checked even after a bad speed, so one press can report both problems.
    if (!ordinaryFileExists(view_.fileName().toStdString())) {
        view_.AppendEvent(QStringLiteral("Flash file does not exist!"));
        state_.RunState = rs::Completion;
        view_.startTimer();
    }
    if (state_.RunState == rs::Completion)
        return;

    // StartProgramming runs only if EnterFlashMode succeeded; a failure of either skips the upload
    // and goes to completion.
    const bool ok = EnterFlashMode(line_, state_, view_) && StartProgramming(line_, state_, view_);
    state_.RunState = ok ? rs::Upload : rs::Completion;
    view_.startTimer();
}

void Sequencer::upload()
{
    view_.stopTimer();
    // RunState stays at Upload with the timer stopped until a protocol event sets Verdict.
    view_.StartUpload();
}

void Sequencer::verdict()
{
    view_.stopTimer();
    AwaitFlashVerdict(line_, state_, view_);
    state_.RunState = rs::Completion;
    view_.startTimer();
}

void Sequencer::ApdProtocol1ProtocolFinish(int16_t errorCode)
{
    if (errorCode == 0)
        view_.AppendEvent(QStringLiteral("Flash file upload sent successfully!"));
    // A nonzero code also leads to the verdict, just without the success line.
    state_.RunState = rs::Verdict;
    view_.startTimer();
    view_.setControlEnabled(Ctl::Button1, true);
}

void Sequencer::ApdProtocol1ProtocolError(int16_t)
{
    view_.AppendEvent(QStringLiteral("Flash file upload did not complete successfully!"));
    state_.RunState = rs::Verdict;
    view_.startTimer();
}

} // namespace vf
