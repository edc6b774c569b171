/*
 * Writes at most one record line for each run the controller starts. The start signal stamps the
 * times and marks a line as due; the completion signal or programEnding(), whichever comes first,
 * takes that mark, so the other finds nothing to do. Both read the controller's outcome at that
 * moment, drop a run that never touched the modem, and hand the rest to record().
 */
#include "flash_record_keeper.h"

#include "exit_codes.h"

#include <csignal>

namespace vf {

FlashRecordKeeper::FlashRecordKeeper(FlashController &controller, FrontEnd frontEnd, RecordPlace place,
                                     QObject *parent)
    : QObject(parent), controller_(controller), frontEnd_(frontEnd), place_(std::move(place))
{
    connect(&controller_, &FlashController::flashRunStarted, this, [this] { started(); });
    connect(&controller_, &FlashController::flashRunCompleted, this, [this] { completed(); });
}

void FlashRecordKeeper::started()
{
    started_ = QDateTime::currentDateTimeUtc();
    startedUs_ = controller_.clock().micros();
    due_ = true;
}

void FlashRecordKeeper::completed()
{
    if (!due_)
        return;
    // Cleared before the write, so a line that fails to be written is not tried again when the
    // program ends.
    due_ = false;
    const FlashRunOutcome &run = controller_.runOutcome();
    if (!run.touchedModem())
        return;
    const QString failure = record(cli::exitCodeOfRun(run), false);
    if (!failure.isEmpty())
        controller_.guarded([&] { controller_.panel().appendEvent(failure); });
}

QString FlashRecordKeeper::programEnding(int signal)
{
    if (!due_)
        return {};
    due_ = false;
    const FlashRunOutcome &run = controller_.runOutcome();
    if (!run.touchedModem())
        return {};
    // Stopped where it was: after the boot loader took the modem and before
    // a restart, the modem waits there (with part of the file, or all).
    const bool leftInBootLoader = inBootLoader(modemStateAfter(run));
    // A close by the user (0) becomes SIGINT, so its status is 128 + 2 = 130.
    return record(cli::interruptedExitCode(signal != 0 ? signal : SIGINT), leftInBootLoader);
}

QString FlashRecordKeeper::record(cli::ExitCode exitCode, bool leftInBootLoader)
{
    if (place_.none())
        return {};
    const FlashRunOutcome &run = controller_.runOutcome();
    FlashRecord r = recordOfRun(run);
    r.started = started_;
    r.ended = QDateTime::currentDateTimeUtc();
    r.frontEnd = frontEnd_;
    r.port = "COM" + std::to_string(run.port);
    r.device = controller_.line().portMap().deviceFor(static_cast<unsigned>(run.port));
    r.adapter = adapterOf(controller_.line().portMap(), r.device);
    r.identificationBefore = controller_.panel().identification(run.port);
    r.exitCode = exitCode;
    // No probe follows the restart here, so `verified` is false and a success is recorded as
    // Flashed, not FlashedVerified.
    r.result = cli::runResult(exitCode, false, leftInBootLoader);
    // Microseconds to seconds: 2,500,000 gives 2.5.
    r.seconds = static_cast<double>(controller_.clock().micros() - startedUs_) / 1e6;
    lastAppend_ = appendRecord(place_.path, r, place_.folderMode);
    return lastAppend_->ok() ? QString() : recordFailureText(place_.path, *lastAppend_);
}

} // namespace vf
