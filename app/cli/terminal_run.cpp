#include "terminal_run.h"

#include "cli_options.h"
#include "firmware_argument.h"
#include "firmware_refusal.h"
#include "flash_stage_text.h"
#include "history.h"
#include "json_words.h"
#include "line_echo.h"
#include "modem_state_text.h"
#include "port_listing.h"
#include "ports_command.h"
#include "progress_report.h"
#include "rack_run.h"
#include "restart_check.h"
#include "station_run.h"
#include "visible_text.h"

#include "app/control/background_check.h"
#include "app/control/close_signals.h"
#include "app/control/exit_codes.h"
#include "app/control/flash_controller.h"
#include "platform/com_ports.h"
#include "app/control/flash_record.h"
#include "app/control/record_place.h"
#include "platform/files.h"
#include "upload/firmware_check.h"
#include "upload/transfer_progress.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonValue>

#include <csignal>
#include <cmath>
#include <new>

namespace vf::cli {

namespace {

// The longest the run sleeps without an event; every event wakes it anyway.
constexpr int kIdleWaitMs = 1000;

constexpr const char *kOutOfMemory = "out of memory (is a limit such as 'ulimit -v' set too low?)";


std::string comName(int port) { return "COM" + std::to_string(port); }

// A step's word, or null when the step did not run.
template <class Words, class Value>
QJsonValue wordOrNull(const Words &table, const std::optional<Value> &value)
{
    return value ? QJsonValue(QString::fromLatin1(jsonWordOf(table, *value))) : QJsonValue();
}

// What the boot loader said when it stopped taking the file during the
// upload, and how much of it the device had by then.
QJsonValue loaderAnswerValue(const FlashRunOutcome &run)
{
    if (!run.loaderAnswer)
        return QJsonValue::Null;
    return QJsonObject{{"reply", QString::fromLatin1(run.loaderAnswer->reply.c_str())},
                       {"bytes_at_most", static_cast<qint64>(run.loaderAnswer->bytesHad)},
                       {"file_size", static_cast<qint64>(run.loaderAnswer->fileSize)}};
}

// Whether the boot loader took the announcement of the file.
QJsonValue programmingValue(const FlashRunOutcome &run)
{
    if (!run.programming)
        return QJsonValue::Null;
    return *run.programming == AnnounceReply::ProgHex;
}

// One run of the terminal face: the controller, the display of its
// progress, the signals that end it, and what it came to.
class TerminalRun final : public QObject, public FirmwareQuestion {
public:
    TerminalRun(const Options &options, CliOutput &output, Clock &clock, std::unique_ptr<ComDriver> driver,
                const std::function<PortAssignment()> &findPorts, std::ostream *lineEcho)
        : options_(options), out_(output), clock_(clock), controller_(std::move(driver), clock),
          progress_(controller_.transfer(), clock, output),
          portName_(options.portName.empty() ? comName(options.port) : options.portName)
    {
        if (lineEcho) {
            echo_.emplace(*lineEcho);
            controller_.line().recorder().setTap(
                [this](bool sent, const uint8_t *chars, size_t n) { echo_->add(sent, chars, n); });
        }
        if (!options.device.empty()) {
            PortMap ports;
            ports.pointAt(static_cast<unsigned>(options.port), options.device);
            controller_.setPortMap(std::move(ports));
        }
        if (!options.portName.empty())
            controller_.panel().setPortName(options.port, localText(options.portName));
        // One look at the machine's ports serves the whole run.
        if (findPorts)
            controller_.line().setFoundPorts(findPorts());
        if (options.verbosity != Verbosity::Quiet)
            controller_.transfer().setStatusDisplay(&progress_);
        controller_.setFirmwareQuestion(this);
        // The diagnostic files' failure in full here: which file, where and
        // why (the window's stop box has room for the DOS text only).
        connect(&controller_, &FlashController::errorRaised, this,
                [this](const QString &message, const QString &explanation) {
                    out_.error(explanation.isEmpty() ? message : explanation);
                });
        // The close orchestration of the window: a close asked for while a
        // wait ran goes ahead once it has unwound.
        connect(&controller_, &FlashController::closeReady, this, [this] {
            if (controller_.requestClose(CloseRequest::Signal))
                closeNow_ = true;
        });
        connect(&signals_, &CloseSignals::requested, this, [this](int signal) { interrupt(signal); });
        // Whoever reads the run from afar (a rack) hears its stages from the
        // run's own state, never from its event lines.
        controller_.sequencer().setStageObserver([this](FlashStage stage) { tellStage(stage); });
    }

    ~TerminalRun() override
    {
        controller_.sequencer().setStageObserver(nullptr);
        controller_.transfer().setStatusDisplay(nullptr);
        controller_.line().recorder().setTap(nullptr);
    }

    ExitCode list();
    ExitCode flash();

    // The run's own check stopped a failing file before the probe unless
    // --force was given; asked again (the file changed since), --force
    // answers.
    bool sendAnyway(const QString &problems) override
    {
        if (!options_.force)
            tellFirmwareProblems(out_, problems);
        return options_.force;
    }

private:
    void interrupt(int signal);
    // --list cut short by a signal: its result, and the status to end with.
    ExitCode listInterrupted();
    // Handles events until `done` holds or the run is to end now. Once
    // interrupted, only the end counts: the controller says when (a wait
    // unwinding, a command leaving the wire).
    template <class Done>
    void waitUntil(Done done)
    {
        while (!closeNow_ && (signal_ != 0 || !done()))
            clock_.waitForEvents(kIdleWaitMs);
    }
    double seconds() const { return std::round((clock_.micros() - startUs_) / 1000.0) / 1000.0; }
    ExitCode exitCode(ExitCode code) const { return signal_ != 0 ? interruptedExitCode(signal_) : code; }
    // Before the modem is touched: the place where what the firmware file
    // holds can stop the run. Returns the exit status to end with, or
    // nothing to go on to the probe.
    std::optional<ExitCode> examineFirmware();
    // --verify, after a run whose code started: probes the port again until
    // the modem is back or the probes are spent. Returns the exit status.
    ExitCode verifyRestart();
    // Lets `ms` of the clock pass, handling events; false when a signal
    // ended the wait.
    bool pause(int ms);
    void tellVerify(const std::string &line, const QJsonObject &object);
    // With --json: the stage reached, and what a run cut off now would
    // leave the modem in.
    void tellStage(FlashStage stage)
    {
        out_.object(QJsonObject{{"event", "stage"},
                                {"stage", stageKey(stage)},
                                {"modem_state", modemStateKey(modemStateAfter(controller_.runOutcome()))}});
    }
    ExitCode finishFlash(ExitCode code);
    // Adds the run's line to the flash record when the run touched the
    // modem. Returns whether it was written; nothing when none was due.
    std::optional<bool> record(ExitCode code, bool leftInBootLoader, double seconds);
    // One port's line of --list (and its object with --json).
    void listPort(const std::string &name, const QJsonValue &port, const std::string &device,
                  const FoundPort *found, size_t width, ProbeOutcome outcome, const OpenResult &failure,
                  const QString &identification);
    // A flash of a port that is the console or another program's: said
    // before it is probed, as asked.
    void noteClaim();

    Options options_;
    CliOutput &out_;
    Clock &clock_;
    FlashController controller_;
    std::optional<LineEcho> echo_; // -v
    ProgressReport progress_;
    CloseSignals signals_;
    int64_t startUs_ = 0;
    QDateTime startedAt_;  // the run's start on the calendar, for its record
    int signal_ = 0;       // the first SIGINT or SIGTERM that came
    bool closeNow_ = false;
    std::string portName_; // "COMn", or the name --name gave the port
    std::string device_;
    std::optional<ProbeOutcome> probe_;
    FirmwareCheckResult firmware_;
    QMetaObject::Connection eventLines_;
    int32_t probeSpeed_ = 0;              // the line's speed at the probe before the flash
    QString identificationBefore_;        // as the probe before the flash read it
    // --verify: whether the modem came back, and its identification then.
    VerifyResult verified_ = VerifyResult::NotVerified;
    QString identificationAfter_;
};

void TerminalRun::interrupt(int signal)
{
    if (signal_ == 0) {
        signal_ = signal;
        out_.notice(std::string("interrupted by ") + signalName(signal)
                    + "; ending the run where it is");
    }
    if (controller_.requestClose(CloseRequest::Signal))
        closeNow_ = true;
}

ExitCode TerminalRun::list()
{
    startUs_ = clock_.micros();
    // Discovery itself, from the scan to its rest: its event lines are the
    // window's business, the table below is this one's.
    controller_.start();
    waitUntil([this] { return controller_.atRest(); });
    if (signal_ != 0)
        return listInterrupted();
    const Sequencer &sequencer = controller_.sequencer();
    const PortMap &ports = controller_.line().portMap();
    // Beyond COM1..COM4: every other port found, each probed as discovery
    // probes a port (standing in for COM1 meanwhile, as --device does).
    std::vector<FoundPort> others;
    if (ports.found()) {
        for (const FoundPort &p : ports.found()->ports) {
            if (p.com == 0)
                others.push_back(p);
        }
    }
    size_t width = 1; // "-" stands for no device
    for (int n : comNumbers())
        width = std::max(width, ports.deviceFor(static_cast<unsigned>(n)).size());
    for (const FoundPort &p : others)
        width = std::max(width, p.device.size());
    const std::vector<LeftOutPort> leftOut = ports.found() ? ports.found()->leftOut : std::vector<LeftOutPort>();
    for (const LeftOutPort &p : leftOut)
        width = std::max(width, p.device.size());
    auto foundAs = [&ports](const std::string &device) -> const FoundPort * {
        if (ports.found()) {
            for (const FoundPort &p : ports.found()->ports) {
                if (p.device == device)
                    return &p;
            }
        }
        return nullptr;
    };
    int found = 0;
    for (int n : comNumbers()) {
        const std::string device = ports.deviceFor(static_cast<unsigned>(n));
        const ProbeOutcome outcome = sequencer.probeOutcome(n);
        if (exitCodeOfProbe(outcome) == ExitCode::Success)
            ++found;
        listPort(comName(n), n, device, foundAs(device), width, outcome, sequencer.openFailure(n),
                 controller_.panel().identification(n));
    }
    const PortMap comPorts = ports;
    for (const FoundPort &p : others) {
        if (signal_ != 0)
            break;
        PortMap pointed = comPorts;
        pointed.pointAt(1, p.device);
        controller_.setPortMap(std::move(pointed));
        const ProbeOutcome outcome = controller_.probeOnePort(1);
        if (signal_ != 0)
            break;
        if (exitCodeOfProbe(outcome) == ExitCode::Success)
            ++found;
        listPort("-", QJsonValue(), p.device, &p, width, outcome, sequencer.openFailure(1),
                 controller_.panel().identification(1));
    }
    controller_.setPortMap(comPorts);
    // What was not probed, and why: the technician sees why a port is missing.
    if (signal_ == 0) {
        for (const LeftOutPort &p : leftOut) {
            QJsonObject o = leftOutObject(p);
            o.insert("result", kLeftOutResult);
            o.insert("identification", QJsonValue());
            out_.object(o);
            out_.textLine(listLine("-", p.device, width, "left out: " + leftOutText(p)));
        }
    }
    if (signal_ != 0)
        return listInterrupted();
    const ExitCode code = found > 0 ? ExitCode::Success : ExitCode::NoModem;
    out_.object(QJsonObject{{"event", "result"}, {"command", "list"}, {"modems", found}, {"seconds", seconds()},
                            {"interrupted", false}, {"exit_code", exitNumber(code)}});
    return code;
}

ExitCode TerminalRun::listInterrupted()
{
    // Ends once the controller has unwound what it was doing.
    waitUntil([] { return true; });
    const ExitCode code = interruptedExitCode(signal_);
    out_.object(QJsonObject{{"event", "result"}, {"command", "list"}, {"seconds", seconds()},
                            {"interrupted", true}, {"exit_code", exitNumber(code)}});
    out_.textLine("Result: interrupted (exit code " + std::to_string(exitNumber(code)) + ")");
    return code;
}

void TerminalRun::listPort(const std::string &name, const QJsonValue &port, const std::string &device,
                           const FoundPort *found, size_t width, ProbeOutcome outcome,
                           const OpenResult &failure, const QString &identification)
{
    const std::string result = probeResultText(outcome, device, failure);
    const std::string byIdName = found ? found->byIdName : std::string();
    const PortClaim claim = found ? found->claim : PortClaim::None;
    const char *claimValue = claimKey(claim);
    out_.object(QJsonObject{{"event", "port"}, {"port", port}, {"name", localText(name)}, {"device", localText(device)},
                            {"by_id", byIdName.empty() ? QJsonValue() : QJsonValue(localText(byIdName))},
                            {"result", probeResultKey(outcome)}, {"text", localText(result)},
                            {"identification", identification.isEmpty() ? QJsonValue() : QJsonValue(identification)},
                            {"claim", claimValue ? QJsonValue(claimValue) : QJsonValue()},
                            {"holder", claim == PortClaim::InUse ? QJsonValue(localText(holderText(found->holder)))
                                                                 : QJsonValue()}});
    std::string text = listedPortText(result, identification.toLocal8Bit().toStdString());
    if (const std::string note = found ? claimNote(*found) : std::string(); !note.empty())
        text += " (" + note + ")";
    out_.textLine(listLine(name, device.empty() ? "-" : device, width, text));
}

void TerminalRun::noteClaim()
{
    const std::optional<PortAssignment> &found = controller_.line().portMap().found();
    if (!found)
        return;
    std::string whose;
    if (const FoundPort *port = found->portFor(device_); port && port->claim != PortClaim::None)
        whose = claimText(*port);
    else if (const LeftOutPort *left = found->leftOutFor(device_);
             left && (left->reason == LeftOutReason::Console || left->reason == LeftOutReason::InUse))
        whose = leftOutText(*left);
    if (whose.empty())
        return;
    const std::string text = comName(options_.port) + " (" + device_ + ") is not only ours: "
        + (whose == "console" ? std::string("it is the machine's console") : whose) + "; probing it as asked";
    if (out_.json())
        out_.object(QJsonObject{{"event", "notice"}, {"message", localText(text)}});
    else
        out_.notice(text);
}

ExitCode TerminalRun::flash()
{
    startUs_ = clock_.micros();
    startedAt_ = QDateTime::currentDateTimeUtc();
    device_ = controller_.line().portMap().deviceFor(static_cast<unsigned>(options_.port));
    if (options_.verbosity != Verbosity::Quiet)
        eventLines_ = connect(&controller_.panel(), &ControlPanel::eventAppended, this,
                              [this](const QString &l) { out_.eventLine(l); });

    if (const std::optional<ExitCode> stop = examineFirmware())
        return finishFlash(*stop);

    noteClaim();
    tellStage(FlashStage::Probing);
    probeSpeed_ = controller_.line().baud();
    probe_ = controller_.probeOnePort(options_.port);
    identificationBefore_ = controller_.panel().identification(options_.port);
    if (signal_ != 0) {
        waitUntil([] { return true; });
        return finishFlash(ExitCode::RunError);
    }
    if (const ExitCode code = exitCodeOfProbe(*probe_); code != ExitCode::Success) {
        const OpenResult &failure = controller_.sequencer().openFailure(options_.port);
        out_.notice(portName_ + " (" + device_ + "): " + probeResultText(*probe_, device_, failure));
        // What the window's row says about such a port, with the fix.
        if (*probe_ == ProbeOutcome::CannotOpen)
            out_.notice(explainOpenFailure(device_, failure, ExplanationFor::Terminal).toLocal8Bit().toStdString());
        return finishFlash(code);
    }

    // FLASH!, with the speed and the file the window's boxes would hold.
    controller_.editSpeed(localText(options_.speed));
    controller_.pickFile(QByteArray::fromStdString(options_.file));
    controller_.flash();
    waitUntil([this] { return controller_.atRest(); });
    const ExitCode code = exitCodeOfRun(controller_.runOutcome());
    if (options_.verify && code == ExitCode::Success && signal_ == 0)
        return finishFlash(verifyRestart());
    return finishFlash(code);
}

ExitCode TerminalRun::verifyRestart()
{
    const std::string &port = portName_;
    // The probe's own event lines are discovery's; here each probe is told
    // in one line of its own.
    disconnect(eventLines_);
    tellStage(FlashStage::Verifying);
    // As the probe before the flash ran, not at the flash's speed.
    controller_.line().setPortSpeed(probeSpeed_);
    tellVerify("waiting " + std::to_string(kVerifySettleMs / 1000) + " s for the modem's code to start on " + port,
               QJsonObject{{"event", "verify"}, {"port", options_.port}, {"waiting_s", kVerifySettleMs / 1000.0}});
    if (!pause(kVerifySettleMs))
        return ExitCode::RunError;
    for (int attempt = 1;; ++attempt) {
        const ProbeOutcome outcome = controller_.probeOnePort(options_.port);
        if (signal_ != 0) {
            waitUntil([] { return true; });
            return ExitCode::RunError;
        }
        const QString identification = controller_.panel().identification(options_.port);
        const std::string result = probeResultText(outcome, device_, controller_.sequencer().openFailure(options_.port));
        const bool again = worthProbingAgain(outcome) && attempt < kVerifyProbes;
        std::string line = port + ": " + listedPortText(result, identification.toLocal8Bit().toStdString());
        if (again)
            line += "; probing again in " + std::to_string(kVerifyRetryMs / 1000) + " s (probe "
                + std::to_string(attempt + 1) + " of " + std::to_string(kVerifyProbes) + ")";
        tellVerify(line, QJsonObject{{"event", "verify"},
                                     {"port", options_.port},
                                     {"probe", attempt},
                                     {"result", probeResultKey(outcome)},
                                     {"text", localText(result)},
                                     {"identification", identification.isEmpty() ? QJsonValue() : identification}});
        if (!again) {
            verified_ = verifyResultOf(outcome);
            // What a modem found in its boot loader said once the probe had
            // restarted it is no identification of a modem that came back.
            if (verified_ == VerifyResult::CameBack)
                identificationAfter_ = identification;
            break;
        }
        if (!pause(kVerifyRetryMs))
            return ExitCode::RunError;
    }
    tellVerify("identification " + identificationChange(identificationBefore_, identificationAfter_), {});
    return verified_ == VerifyResult::CameBack ? ExitCode::Success : ExitCode::DidNotComeBack;
}

bool TerminalRun::pause(int ms)
{
    ClockTimer timer(clock_);
    timer.setSingleShot(true);
    timer.start(ms);
    waitUntil([&timer] { return !timer.isActive(); });
    return signal_ == 0;
}

void TerminalRun::tellVerify(const std::string &line, const QJsonObject &object)
{
    if (options_.verbosity == Verbosity::Quiet)
        return;
    if (!object.isEmpty())
        out_.object(object);
    out_.textLine("Verify: " + line);
}

std::optional<ExitCode> TerminalRun::examineFirmware()
{
    // One read of the file, for its size and SHA-256 (the result names what
    // was sent); the file's own check comes in the same pass, off this
    // thread so that Ctrl-C is heard. The file stays open for the run: the
    // transfer sends these very bytes.
    // A check of more than a moment shows in the progress line.
    files::Status st;
    const uint64_t total = files::statusOf(options_.file, st) ? static_cast<uint64_t>(st.size) : 0;
    bool shown = false;
    std::shared_ptr<CheckedFirmware> checked = checkInBackground(
        options_.file, FirmwareCheckOptions{.sha256 = true}, controller_.waits(), [&](uint64_t done) {
            shown = true;
            progress_.showCheck(done, total, false);
        });
    if (shown)
        progress_.showCheck(checked ? checked->result.size : 0, total, true);
    if (!checked) // interrupted
        return ExitCode::RunError;
    firmware_ = checked->result;
    controller_.useCheckedFirmware(checked);
    return refusalOfCheckedFirmware(out_, options_.file, firmware_, options_.sha256, options_.force);
}

ExitCode TerminalRun::finishFlash(ExitCode code)
{
    code = exitCode(code);
    const FlashRunOutcome &run = controller_.runOutcome();
    // A modem the probe after the restart did not find again is wherever it
    // went; nothing the run saw says where.
    const ModemState modem = verified_ == VerifyResult::DidNotComeBack ? ModemState::Unknown : modemStateAfter(run);
    const bool leftInBootLoader = inBootLoader(modem);
    // The figures describe the bytes sent: not so once the file was written
    // to after its check (the transfer stopped there).
    const bool described = !firmware_.sha256.empty() && run.uploadError != TransferResult::ChangedAfterCheck;
    // One figure for the result and the record: the record's write is no
    // part of the run.
    const double runSeconds = seconds();
    const std::optional<bool> recorded = record(code, leftInBootLoader, runSeconds);
    out_.object(QJsonObject{
        {"event", "result"},
        {"command", "flash"},
        {"port", options_.port},
        {"device", localText(device_)},
        {"file", localText(options_.file)},
        {"size", described ? QJsonValue(static_cast<qint64>(firmware_.size)) : QJsonValue()},
        {"sha256", described ? QJsonValue(localText(firmware_.sha256)) : QJsonValue()},
        {"intel_hex_valid", described ? QJsonValue(firmware_.passed) : QJsonValue()},
        {"speed", std::stoi(options_.speed)},
        {"seconds", runSeconds},
        {"probe", probe_ ? QJsonValue(probeResultKey(*probe_)) : QJsonValue()},
        {"flash_mode", wordOrNull(kFlashModeWords, run.flashMode)},
        {"programming", programmingValue(run)},
        {"upload_result", run.uploadResult ? QJsonValue(transferResultCode(*run.uploadResult)) : QJsonValue()},
        {"boot_loader_answer", loaderAnswerValue(run)},
        {"verdict", wordOrNull(kVerdictWords, run.verdict ? std::optional(run.verdict->verdict) : std::nullopt)},
        {"restart", wordOrNull(kRestartWords, run.restart())},
        {"identification_before", identificationBefore_.isEmpty() ? QJsonValue() : identificationBefore_},
        {"identification_after", identificationAfter_.isEmpty() ? QJsonValue() : identificationAfter_},
        {"came_back", verified_ == VerifyResult::NotVerified ? QJsonValue() : QJsonValue(verified_ == VerifyResult::CameBack)},
        {"interrupted", signal_ != 0},
        {"left_in_boot_loader", leftInBootLoader},
        {"modem_state", modemStateKey(modem)},
        {"recorded", recorded ? QJsonValue(*recorded) : QJsonValue()},
        {"exit_code", exitNumber(code)},
    });
    // A modem not back in its code is said in the last line, beside what
    // the status means; ended in the middle of the upload, the modem keeps
    // part of the file and waits in its boot loader: the line says what
    // happens next.
    std::string what = describeExitCode(code);
    if (signal_ != 0 && modem == ModemState::InBootLoaderPartial)
        what = "interrupted during the upload: the modem was left in its boot loader with part of the firmware; "
               "the next probe restarts it";
    else if (stateSaidBeside(code, modem))
        what += std::string(": ") + describeModemState(modem);
    out_.textLine("Result: " + what + " (exit code " + std::to_string(exitNumber(code)) + ")");
    return code;
}

// The ports as the finder sees them; without one, only the pins.
PortAssignment portsFound(const std::function<PortAssignment()> &findPorts)
{
    if (findPorts)
        return findPorts();
    DeviceLayout pins;
    for (unsigned com : comNumbers()) {
        if (const std::string device = devicePathForPort(com); !device.empty())
            pins.pins[com] = {device, files::resolvedPath(device)};
    }
    return assignPorts(pins);
}

std::optional<bool> TerminalRun::record(ExitCode code, bool leftInBootLoader, double seconds)
{
    const FlashRunOutcome &run = controller_.runOutcome();
    const RecordPlace place = recordPlace(options_.record, options_.noRecord);
    if (!run.touchedModem() || place.none())
        return std::nullopt;
    FlashRecord r = recordOfRun(run);
    r.started = startedAt_;
    r.ended = QDateTime::currentDateTimeUtc();
    r.frontEnd = recordedFrontEnd(FrontEnd::Terminal);
    r.port = recordedPortName();
    if (r.port.empty())
        r.port = comName(options_.port);
    r.device = device_;
    r.adapter = adapterOf(controller_.line().portMap(), device_);
    r.identificationBefore = identificationBefore_;
    r.identificationAfter = identificationAfter_;
    r.exitCode = code;
    r.result = runResult(code, code == ExitCode::Success && !identificationAfter_.isEmpty(), leftInBootLoader);
    r.seconds = seconds;
    const files::AppendResult appended = appendRecord(place.path, r, place.folderMode);
    if (!appended.ok())
        out_.notice(recordFailureText(place.path, appended).toLocal8Bit().toStdString());
    return appended.ok();
}

} // namespace

ExitCode runTerminal(const std::vector<std::string> &args, const CliIo &io, Clock &clock,
                     std::unique_ptr<ComDriver> driver, const std::function<PortAssignment()> &findPorts,
                     const std::optional<DeviceFolders> &watched)
{
    const ParsedArguments parsed = parseArguments(args);
    const bool json = parsed.problem.empty() ? parsed.options.json : asksForJson(args);
    const auto refuse = [&io, json](const std::string &problem) {
        if (json) {
            io.out << QJsonDocument(QJsonObject{{"event", "result"}, {"error", localText(problem)},
                                                {"exit_code", exitNumber(ExitCode::BadArguments)}})
                          .toJson(QJsonDocument::Compact)
                          .toStdString()
                   << "\n";
            io.out.flush();
        }
        io.err << "vintrelle-flash: " << visibleText(problem) << ". " << usageHint() << "\n";
        io.err.flush();
        return ExitCode::BadArguments;
    };
    // What only prints: a reader that cannot take it (a full disk, a closed
    // pipe) makes the run fail, as it would leave the user with nothing.
    const auto printed = [&io](const std::string &text) {
        io.out << text;
        return printedStatus(io);
    };
    if (!parsed.problem.empty())
        return refuse(parsed.problem);
    const Options &options = parsed.options;
    switch (options.command) {
    case Command::Help:
        return printed(usageText());
    case Command::Version:
        return printed(versionText());
    case Command::List:
        break;
    case Command::Ports:
        // Nothing is opened: the finder's look at the folders is all.
        return listPortsFound(options, io, [&findPorts] { return portsFound(findPorts); });
    case Command::Flash:
        if (const std::string problem = firmwareFileProblem(options.file); !problem.empty())
            return refuse(problem);
        break;
    case Command::Rack:
        if (const std::string problem = firmwareFileProblem(options.file); !problem.empty())
            return refuse(problem);
        // Each port's run is this very program, in a process of its own.
        return runRack(options, io, clock, findPorts, QCoreApplication::applicationFilePath());
    case Command::Station:
        if (const std::string problem = firmwareFileProblem(options.file); !problem.empty())
            return refuse(problem);
        if (!watched || !findPorts)
            return refuse("--watch needs the folders where serial ports are found");
        return runStation(options, io,
                          StationSetup{clock, *watched, findPorts, QCoreApplication::applicationFilePath()});
    case Command::History:
        return showHistory(options, io);
    }
    CliOutput output(io, options.json);
    ExitCode code = ExitCode::RunError;
    // Too little memory, or no thread to be had, ends the run with one line
    // (and, with --json, its error object), the port closed and restored on
    // the way out.
    try {
        TerminalRun run(options, output, clock, std::move(driver), findPorts,
                        options.verbosity == Verbosity::Verbose ? &io.err : nullptr);
        code = options.command == Command::Flash ? run.flash() : run.list();
    } catch (const std::bad_alloc &) {
        output.error(QString::fromLatin1(kOutOfMemory));
    } catch (const std::exception &e) {
        output.error(QString::fromLocal8Bit(e.what()));
    }
    // What the run printed is what a script or a log keeps of it: lost, the
    // run failed, whatever the modem's result (which standard error says).
    if (output.outputFailed())
        return reportLostOutput(io.err, output.outputError(), code);
    return code;
}

} // namespace vf::cli
