#pragma once
// The flash record of a front end that flashes through a controller's
// intents (the window): at the end of each flash run that touched the
// modem, one line (flash_record.h); a run the end of the program cut short
// still gets its line. A line that cannot be written does not change the
// run: the event log says so, as it says that the diagnostic files could
// not be written.
#include "flash_controller.h"
#include "flash_record.h"
#include "record_place.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>

namespace vf {

class FlashRecordKeeper final : public QObject {
public:
    // `controller` must outlive the keeper.
    FlashRecordKeeper(FlashController &controller, FrontEnd frontEnd, RecordPlace place, QObject *parent = nullptr);

    // The program ends (the window closed, a signal came): a run that
    // touched the modem and did not reach its completion is recorded as
    // interrupted, with the status 128 + `signal` (0: closed by the user,
    // which counts as Ctrl-C). Returns why the line could not be written,
    // empty when it was or none was due.
    QString programEnding(int signal);

    // What became of the last line due; nothing when none was due yet.
    const std::optional<files::AppendResult> &lastAppend() const { return lastAppend_; }

private:
    void started();
    void completed();
    // Writes the run's line; returns the failure's text, empty when written.
    QString record(cli::ExitCode exitCode, bool leftInBootLoader);

    FlashController &controller_;
    FrontEnd frontEnd_;
    RecordPlace place_;
    QDateTime started_;
    int64_t startedUs_ = 0;
    bool due_ = false; // a run started and has no line yet
    std::optional<files::AppendResult> lastAppend_;
};

} // namespace vf
