#pragma once
// The program without its face: one object that owns what discovering and
// flashing a modem takes (what discovery learned, the waits, the serial line,
// the firmware transfer, the control panel and the sequencer), wires them
// together and runs every handler the way the program's handlers run. A
// front end (the window, the terminal) shows the panel, hands the user's
// intents to it and reports the errors it raises.
#include "control_panel.h"
#include "sequencer.h"

#include "modem/discovery_state.h"
#include "modem/serial_line.h"
#include "modem/wait_context.h"
#include "platform/clock.h"
#include "platform/com_driver.h"
#include "upload/ascii_transfer.h"
#include "upload/file_firmware_source.h"

#include <QObject>

#include <functional>
#include <memory>

namespace vf {

// Who asks the program to end, which decides what happens to a flash run
// under way.
enum class CloseRequest {
    // The user closed the window (its close button, Alt+F4, Quit): a run
    // whose boot loader has the modem ends first as after Cancel, with its
    // verdict wait and restart ("ATGM").
    User,
    // SIGINT, SIGTERM or SIGHUP: the run stops where it is (a wait unwinds,
    // the transfer goes with the program).
    Signal,
};

class FlashController final : public QObject {
    Q_OBJECT
public:
    // `clock` must outlive the controller.
    FlashController(std::unique_ptr<ComDriver> driver, Clock &clock, QObject *parent = nullptr);
    ~FlashController() override;

    ControlPanel &panel() { return panel_; }
    Sequencer &sequencer() { return sequencer_; }
    SerialLine &line() { return line_; }
    AsciiTransfer &transfer() { return transfer_; }
    DiscoveryState &discovery() { return discovery_; }
    WaitContext &waits() { return waits_; }
    Clock &clock() const { return clock_; }

    // Which device each port number opens. The line keeps it; without one
    // each port opens what the machine's mapping says (com_ports.h). Set it
    // while the line is closed.
    void setPortMap(PortMap map) { line_.setPortMap(std::move(map)); }
    // Looks for the serial ports the machine has: asked afresh by start(),
    // startOver() and probeOnePort(), so that an adapter plugged in later is
    // found by Start Over. Without one, only $VINTRELLE_COMn names devices.
    void setPortFinder(std::function<PortAssignment()> finder) { portFinder_ = std::move(finder); }

    // The front end's answer when the firmware file about to be sent fails
    // its check (before the modem is touched). Without one, such a file is
    // not sent. `question` must outlive the controller or be taken back.
    void setFirmwareQuestion(FirmwareQuestion *question) { sequencer_.setFirmwareQuestion(question); }
    // A check the front end already ran on the file it flashes next: the
    // run keeps that open file instead of reading the name again
    // (Sequencer::useCheckedFirmware).
    void useCheckedFirmware(std::shared_ptr<CheckedFirmware> checked)
    {
        sequencer_.useCheckedFirmware(std::move(checked));
    }

    // --- the user's intents; each runs as a handler (see errorRaised)
    // The front end is shown for the first time: the first log line, and
    // discovery starts with the next tick.
    void start();
    void startOver();
    void flash();
    void selectPort(int port, bool selected);
    void editSpeed(const QString &text);
    // Text typed into the file box.
    void editFile(const QString &text);
    // A file's own name picked from the list.
    void pickFile(const QByteArray &name);
    // Browse confirmed a file: its folder becomes the current directory and
    // the file box names the file.
    void browsedTo(const QString &absolutePath);
    // A front end that serves one modem probes only its port, exactly as
    // discovery probes it (Sequencer::probeOnePort), and flashes it next.
    ProbeOutcome probeOnePort(int port);

    // --- what a front end that reports outcomes reads
    // What the last flash run came to so far.
    const FlashRunOutcome &runOutcome() const { return sequencer_.runOutcome(); }
    // Nothing is left that would move the sequence on by itself: stepTimer is
    // stopped, no wait of the dialogue runs, no transfer runs or owes its
    // finish event. After a completed run, after discovery's rest, and when
    // an error left the run standing in its state.
    bool atRest() const;

    // --- ending the program
    // The longest a close waits for output already handed to the line (the
    // restart command of a run the close cut short) to leave the wire.
    static constexpr int kCloseDrainMs = 200;
    // The front end wants to end. True: it may end now; the sequence is
    // stopped. False: a wait of the modem dialogue runs below, or a command
    // it sent is still on its way to the modem; the wait has been asked to
    // end, and closeReady follows once it has unwound and the command has
    // left the wire (at most kCloseDrainMs later). Asked by the user while
    // the boot loader has the modem and no wait runs, the run is taken to
    // its own end first (the transfer cancelled, the verdict read, the modem
    // restarted) and closeReady follows its completion; asked again
    // meanwhile, every wait left makes one pass.
    bool requestClose(CloseRequest who);

    // Runs `handler` as every handler of the program runs: an error that
    // escapes it is reported through errorRaised and the rest of the handler
    // is skipped. Returns false when it failed.
    bool guarded(const std::function<void()> &handler);

signals:
    // An error escaped a handler: `message` is the error's text followed by
    // "." (shown in a stop box under the application title). `explanation`
    // says more for a front end with room for it (the diagnostic files: which
    // file, where and why, in the system's words); empty when the message
    // says all there is.
    void errorRaised(const QString &message, const QString &explanation = QString());
    // FLASH! started a flash run; its completion state ran (once a run,
    // whatever the run came to: runOutcome() says).
    void flashRunStarted();
    void flashRunCompleted();
    // A close asked for while a wait ran can go ahead now.
    void closeReady();

private:
    void onTick();
    // After every handler: a pending close goes ahead once no wait runs
    // and no command is on its way.
    void settleClose();
    // The port finder's answer, into the line's map (the line is closed).
    void findPorts();
    // The open line still carries output that is not firmware: closing the
    // port now would drop it (the close discards what the device holds).
    bool commandInFlight() const;

    Clock &clock_;
    WaitContext waits_;
    DiscoveryState discovery_;
    SerialLine line_;
    FileFirmwareSource firmware_;
    AsciiTransfer transfer_;
    ControlPanel panel_;
    Sequencer sequencer_;
    std::function<PortAssignment()> portFinder_;
    bool closePending_ = false;
    bool finishingRun_ = false; // a user's close waits for the flash run's own end
    bool completionTold_ = true; // flashRunCompleted was emitted for the last run
    ClockTimer drainLimit_;
    bool drainExpired_ = false;
};

} // namespace vf
