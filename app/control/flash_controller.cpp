#include "flash_controller.h"

#include "app/control/file_box_name.h"
#include "modem/record_files_error.h"
#include "modem/modem_commands.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <new>

namespace vf {

FlashController::FlashController(std::unique_ptr<ComDriver> driver, Clock &clock, QObject *parent)
    : QObject(parent),
      clock_(clock),
      waits_(clock),
      line_(std::move(driver), waits_),
      transfer_(clock, line_, firmware_),
      sequencer_(clock, panel_, discovery_, line_, transfer_),
      drainLimit_(clock)
{
    // The line records its first open period into APD.TRC and APD.LOG.
    line_.recorder().setTracing(RecordState::On, false);
    line_.recorder().setLogging(RecordState::On, false);

    sequencer_.setFirmwareSource(&firmware_);
    transfer_.setStopReplies(std::string(cmd::kLoaderStoppedReplies));
    connect(&transfer_, &AsciiTransfer::protocolFinished, this, [this](TransferResult result) {
        guarded([this, result] { sequencer_.uploadFinished(result); });
        settleClose();
    });
    connect(&transfer_, &AsciiTransfer::protocolError, this, [this](TransferResult result) {
        guarded([this, result] { sequencer_.uploadFailed(result); });
    });

    // The handlers that run on every change, whoever made it.
    connect(&panel_, &ControlPanel::selectionChanged, this,
            [this](int port) { guarded([this, port] { sequencer_.portSelectionChanged(port); }); });
    connect(&panel_, &ControlPanel::fileTextChanged, this,
            [this] { guarded([this] { sequencer_.fileEdited(); }); });

    connect(&sequencer_.stepTimer(), &ClockTimer::timeout, this, [this] { onTick(); });

    // A close that waits for a command to leave the wire goes ahead when it
    // has, or when the limit says the device will not let it go.
    connect(&line_, &TransferLine::transmitQueueEmpty, this, [this] { settleClose(); });
    drainLimit_.setSingleShot(true);
    drainLimit_.setInterval(kCloseDrainMs);
    connect(&drainLimit_, &ClockTimer::timeout, this, [this] {
        drainExpired_ = true;
        settleClose();
    });
}

// The transfer goes before the line it watches (members end in reverse
// order); the line is closed, its records written, when it goes.
FlashController::~FlashController() = default;

bool FlashController::guarded(const std::function<void()> &handler)
{
    QString message;
    QString explanation;
    try {
        handler();
        return true;
    } catch (const std::bad_alloc &) {
        message = QStringLiteral("Insufficient memory.");
    } catch (const RecordFilesError &e) {
        message = QString::fromLocal8Bit(e.what()) + QLatin1Char('.');
        explanation = QString::fromLocal8Bit(e.explain().c_str());
    } catch (const std::exception &e) {
        message = QString::fromLocal8Bit(e.what()) + QLatin1Char('.');
    }
    emit errorRaised(message, explanation);
    return false;
}

void FlashController::onTick()
{
    const bool done = guarded([this] { sequencer_.tick(); });
    // A completion that fails before it has stopped the timer (the log
    // refusing its line) would repeat every tick, each time with a new error
    // box nested inside the last one: the run stands still in its state
    // instead, as after any other failed tick.
    if (!done && sequencer_.runState() == RunState::Completion)
        sequencer_.stepTimer().stop();
    if (!completionTold_ && sequencer_.runOutcome().completed) {
        completionTold_ = true;
        emit flashRunCompleted();
    }
    settleClose();
}

void FlashController::findPorts()
{
    if (portFinder_ && !line_.isOpen())
        line_.setFoundPorts(portFinder_());
}

void FlashController::start()
{
    guarded([this] {
        findPorts();
        sequencer_.start();
    });
    if (!sequencer_.stepTimer().isActive())
        sequencer_.stepTimer().start();
}

void FlashController::startOver()
{
    guarded([this] {
        findPorts();
        sequencer_.startOver();
    });
}

void FlashController::flash()
{
    if (guarded([this] { sequencer_.flash(); })) {
        completionTold_ = false;
        emit flashRunStarted();
    }
}

void FlashController::selectPort(int port, bool selected)
{
    // The selection rule runs from the panel's change signal.
    panel_.setSelected(port, selected);
}

void FlashController::editSpeed(const QString &text)
{
    panel_.setSpeedText(text);
}

void FlashController::editFile(const QString &text)
{
    panel_.setFileText(text);
}

void FlashController::pickFile(const QByteArray &name)
{
    panel_.setFileName(name);
}

void FlashController::browsedTo(const QString &absolutePath)
{
    guarded([&] {
        const QFileInfo info(absolutePath);
        QDir::setCurrent(info.absolutePath());
        // The name's bytes as the file system knows them.
        panel_.setFileName(QFile::encodeName(info.fileName()));
        sequencer_.updateFlashButton();
    });
}

ProbeOutcome FlashController::probeOnePort(int port)
{
    guarded([this, port] {
        findPorts();
        sequencer_.probeOnePort(port);
    });
    settleClose();
    return sequencer_.probeOutcome(port);
}

bool FlashController::atRest() const
{
    return !sequencer_.stepTimer().isActive() && waits_.activeWaits() == 0 && !transfer_.isRunning()
        && !sequencer_.runOutcome().awaitingUpload();
}

bool FlashController::requestClose(CloseRequest who)
{
    // Closed in the middle of a flash, the modem would stay in its boot
    // loader with part of the file: the run ends as Cancel ends it, with
    // the boot loader's verdict and the restart, and then the program.
    if (finishingRun_ || (who == CloseRequest::User && waits_.activeWaits() == 0 && sequencer_.holdsBootLoader())) {
        if (finishingRun_)
            waits_.requestQuit(); // asked again: what is left of the run hurries
        finishingRun_ = true;
        closePending_ = true;
        settleClose();
        return false;
    }
    if (waits_.activeWaits() > 0) {
        // Let the wait unwind first; the tick ends what it was doing.
        waits_.requestQuit();
        closePending_ = true;
        return false;
    }
    sequencer_.stepTimer().stop();
    if (commandInFlight() && !drainExpired_) {
        closePending_ = true;
        settleClose();
        return false;
    }
    return true;
}

bool FlashController::commandInFlight() const
{
    // A running transfer's firmware is dropped by the close, as it should be.
    return line_.isOpen() && !transfer_.isRunning() && line_.txCount() > 0;
}

void FlashController::settleClose()
{
    if (!closePending_)
        return;
    if (finishingRun_) {
        if (transfer_.isRunning()) {
            // As the status window's Cancel: its finish event takes the run
            // on to the verdict. A transfer in the middle of a step takes
            // it once the step has returned.
            transfer_.cancelTransfer();
            if (transfer_.isRunning())
                QMetaObject::invokeMethod(this, [this] { settleClose(); }, Qt::QueuedConnection);
            return;
        }
        if (!atRest())
            return;
        finishingRun_ = false;
    }
    if (waits_.activeWaits() > 0)
        return;
    // The restart sent by a verdict wait that the close cut short must reach
    // the modem, or it stays in its boot loader.
    if (commandInFlight() && !drainExpired_) {
        sequencer_.stepTimer().stop();
        if (!drainLimit_.isActive())
            drainLimit_.start();
        return;
    }
    closePending_ = false;
    drainLimit_.stop();
    QMetaObject::invokeMethod(this, [this] { emit closeReady(); }, Qt::QueuedConnection);
}

} // namespace vf
