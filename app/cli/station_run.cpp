#include "station_run.h"

#include "rack_run.h"
#include "rack_view.h"
#include "runs_view.h"

#include "app/control/close_signals.h"
#include "app/control/exit_codes.h"
#include "app/control/station_ports.h"
#include "platform/files.h"
#include "platform/port_watcher.h"

#include <QElapsedTimer>
#include <QJsonObject>

#include <cstdlib>
#include <map>
#include <utility>

namespace vf::cli {

namespace {

// The longest the station sleeps without an event; every event wakes it.
constexpr int kStationIdleWaitMs = 60000;

// How a run came out, as the station counts it.
StationRunEnd stationEndOf(const RackPortView &v, bool closing)
{
    const ExitCode code = v.exitCode.value_or(ExitCode::RunError);
    if (code == ExitCode::Success)
        return StationRunEnd::Flashed;
    if (code == ExitCode::NoModem)
        return StationRunEnd::NotThisFamily;
    if (closing && (v.interrupted || isInterruption(code)))
        return StationRunEnd::Interrupted;
    return StationRunEnd::Failed;
}

class Station {
public:
    Station(const Options &options, const CliIo &io, const StationSetup &setup, const FirmwareForRuns &firmware)
        : options_(options), clock_(setup.clock), out_(io, options.json),
          runs_(options, PortRuns::Setup{setup.program, firmware.file, firmware.sha256, FrontEnd::Station,
                                         setup.start}),
          view_(io, out_, runsDisplayFor(options, out_, terminalType()), setup.clock, runs_, [this] { return frame(); }),
          watcher_(setup.folders, setup.findPorts, setup.clock)
    {
        QObject::connect(&runs_, &PortRuns::ended, [this](size_t run) { runEnded(run); });
        QObject::connect(&watcher_, &PortWatcher::changed, [this](const PortChange &change) { changed(change); });
        QObject::connect(&signals_, &CloseSignals::requested, [this](int s) { interrupt(s); });
    }

    ExitCode run();
    bool outputFailed() const { return out_.outputFailed(); }
    int outputError() const { return out_.outputError(); }

private:
    RunsView::Frame frame() const
    {
        RunsView::Frame f;
        for (const StationPorts::Line &line : ports_.lines()) {
            if (const auto k = runOf_.find(line.run); k != runOf_.end())
                f.lines.push_back(&runs_.at(k->second).view);
        }
        f.below.push_back(ports_.countLine());
        return f;
    }
    void changed(const PortChange &change);
    void startRun(StationPorts::RunId id, const FoundPort &found);
    void runEnded(size_t run);
    void interrupt(int signal)
    {
        if (signal_ == 0)
            signal_ = signal;
        runs_.signalRuns(signal);
    }
    // The port as last found at `device`; one made of the path alone when
    // the watcher no longer knows it.
    FoundPort foundAt(const std::string &device) const
    {
        for (const FoundPort &p : watcher_.ports()) {
            if (p.device == device)
                return p;
        }
        FoundPort p;
        p.device = device;
        p.byIdName = byIdNameOf(device);
        return p;
    }
    QJsonObject portEvent(const char *event, const FoundPort &found) const
    {
        return QJsonObject{{"event", event},
                           {"port", localText(stationPortOf(found).name)},
                           {"device", localText(found.device)}};
    }

    Options options_;
    Clock &clock_;
    CliOutput out_;
    PortRuns runs_;
    RunsView view_;
    PortWatcher watcher_;
    StationPorts ports_;
    std::map<StationPorts::RunId, size_t> runOf_; // the station's run -> its PortRuns number
    std::map<size_t, StationPorts::RunId> idOf_;
    CloseSignals signals_;
    int signal_ = 0;
    bool cutShort_ = false; // a run ended interrupted after the close signal
};

void Station::changed(const PortChange &change)
{
    // Ending: no more runs, and the lines stay as they are for the summary.
    if (signal_ != 0)
        return;
    const FoundPort &found = change.port;
    switch (change.kind) {
    case PortChangeKind::Plugged: {
        // A pin to a device that is not there is no port plugged in.
        files::Status st;
        if (found.pinned && !files::statusOf(found.device, st))
            return;
        out_.object(portEvent("plugged", found));
        view_.textLine(stationPortOf(found).name + ": plugged in (" + found.device + ")");
        if (const std::optional<StationPorts::RunId> id = ports_.plugged(found.device))
            startRun(*id, found);
        break;
    }
    case PortChangeKind::Unplugged:
        out_.object(portEvent("unplugged", found));
        view_.textLine(stationPortOf(found).name + ": unplugged");
        ports_.unplugged(found.device);
        break;
    case PortChangeKind::Renamed:
        // The same adapter under its lasting name: a run going on it goes on.
        ports_.renamed(change.formerDevice, found.device);
        break;
    }
    view_.changed();
}

void Station::startRun(StationPorts::RunId id, const FoundPort &found)
{
    const size_t k = runs_.start(stationPortOf(found));
    runOf_[id] = k;
    idOf_[k] = id;
}

void Station::runEnded(size_t run)
{
    const auto id = idOf_.find(run);
    if (id == idOf_.end())
        return;
    const RackPortView &v = runs_.at(run).view;
    const StationRunEnd end = stationEndOf(v, signal_ != 0);
    if (end == StationRunEnd::Interrupted)
        cutShort_ = true;
    const std::string device = [&] {
        const StationPorts::Line *line = ports_.lineOf(id->second);
        return line ? line->device : std::string();
    }();
    const std::optional<StationPorts::RunId> next = ports_.runEnded(id->second, end);
    // The count after every run, for a log (the journal keeps the last).
    view_.textLine(ports_.countLine());
    if (signal_ != 0)
        return;
    // Plugged in again while this run was ending: its next run starts now.
    if (next)
        startRun(*next, foundAt(device));
    // A port another program held when it appeared (ModemManager probing a
    // fresh adapter) is found once it is let go; letting go changes no
    // folder, so the station looks again now.
    watcher_.rescan();
    view_.changed();
}

ExitCode Station::run()
{
    QElapsedTimer elapsed;
    elapsed.start();
    view_.textLine("Flashing " + options_.file + " at " + options_.speed
                   + " bit/s on every port plugged in, once per plug-in; Ctrl-C ends");
    // The ports there now are reported at once, each as plugged in.
    if (!watcher_.start()) {
        out_.notice("cannot watch for ports plugged in: " + watcher_.error());
        writeRefusedSummary(out_, "watch", ExitCode::RunError);
        return ExitCode::RunError;
    }
    view_.drawNow();
    while (signal_ == 0 || runs_.going() > 0) {
        clock_.waitForEvents(kStationIdleWaitMs);
        runs_.releaseEnded();
    }
    view_.finish();
    view_.sayRunErrors();

    const std::vector<RackPortView> views = runs_.views();
    const ExitCode code = stationExitCode(outcomesOf(views), signal_, cutShort_);
    const double seconds = elapsed.nsecsElapsed() / 1e9;
    if (cutShort_)
        out_.notice(std::string("interrupted by ") + signalName(signal_)
                    + "; the runs going were ended where they were");
    if (options_.json) {
        QJsonObject summary = rackSummaryObject(views, code, seconds, cutShort_ ? signal_ : 0);
        summary.insert("command", "watch");
        summary.insert("count", QString::fromStdString(ports_.countLine()));
        out_.object(summary);
        return code;
    }
    if (options_.verbosity != Verbosity::Quiet) {
        out_.textLine("");
        if (!views.empty()) {
            for (const std::string &l : rackSummaryTable(views))
                out_.textLine(l);
        }
    }
    out_.textLine(ports_.countLine());
    const StationPorts::Count count = ports_.count();
    const std::string what = code != ExitCode::Success ? describeExitCode(code)
        : count.flashed == 0                 ? "no Tarrowline Vintrelle modem was plugged in"
                                             : "every modem of the family plugged in was flashed";
    out_.textLine("Result: " + what + " (exit code " + std::to_string(exitNumber(code)) + ")");
    return code;
}

// Why the station cannot start its runs here: the ports' folders would be
// among the devices it watches.
std::string stationFolderProblem(const DeviceFolders &folders, const PortAssignment &found)
{
    const std::string here = files::resolvedPath(".");
    for (const std::string &watched : {folders.devices, folders.byId}) {
        if (!here.empty() && files::resolvedPath(watched) == here)
            return "cannot make the ports' folders in " + files::currentFolder() + ": it is where serial devices are "
                "looked for; start the station in another folder";
    }
    std::vector<RackPort> ports;
    for (const FoundPort &p : found.ports)
        ports.push_back(stationPortOf(p));
    return runFoldersProblem(ports, found);
}

} // namespace

RackPort stationPortOf(const FoundPort &found)
{
    if (found.pinned && found.com != 0)
        return rackPortOf(found);
    RackPort port;
    port.device = found.device;
    port.name = portFolderName(found.byIdName.empty() ? found.device : found.byIdName);
    return port;
}

ExitCode runStation(const Options &options, const CliIo &io, const StationSetup &setup)
{
    CliOutput out(io, options.json);
    const FirmwareForRuns firmware = firmwareForRuns(options, out, "watch");
    if (firmware.refused)
        return *firmware.refused;
    if (const std::string problem = stationFolderProblem(setup.folders, setup.findPorts()); !problem.empty()) {
        out.notice(problem);
        writeRefusedSummary(out, "watch", ExitCode::RunError);
        return ExitCode::RunError;
    }
    Station station(options, io, setup, firmware);
    const ExitCode code = station.run();
    if (station.outputFailed() || out.outputFailed())
        return reportLostOutput(io.err, station.outputFailed() ? station.outputError() : out.outputError(), code);
    return code;
}

} // namespace vf::cli
