#include "rack_run.h"

#include "runs_view.h"
#include "visible_text.h"

#include "app/control/close_signals.h"
#include "app/control/exit_codes.h"
#include "firmware_refusal.h"
#include "platform/files.h"
#include "upload/firmware_check.h"
#include "upload/transfer_progress.h"

#include <QElapsedTimer>
#include <QJsonObject>

#include <cstdlib>
#include <set>
#include <utility>

namespace vf::cli {

namespace {

// The longest the supervisor sleeps without an event; every event wakes it.
constexpr int kRackIdleWaitMs = 60000;

bool exists(const std::string &path)
{
    files::Status status;
    return files::statusOf(path, status);
}

// The firmware file as each port's run, one folder down, reaches it: the
// shorter of its absolute path and its path from there, so that the
// transfer's limit on a name's length is met wherever it can be.
std::string fileForPortRuns(const std::string &file)
{
    const std::string absolute = files::normalAbsolutePath(file);
    if (file.empty() || file.front() == '/')
        return absolute;
    const std::string relative = "../" + file;
    return relative.size() < absolute.size() ? relative : absolute;
}

// The supervisor: one view of every port's run, the signals passed on.
class RackRun {
public:
    RackRun(const Options &options, const CliIo &io, Clock &clock, std::vector<RackPort> ports, PortRuns::Setup setup)
        : options_(options), clock_(clock), out_(io, options.json), ports_(std::move(ports)),
          runs_(options, std::move(setup)),
          view_(io, out_, runsDisplayFor(options, out_, terminalType()), clock, runs_, [this] {
              RunsView::Frame frame;
              for (size_t k = 0; k < runs_.size(); ++k)
                  frame.lines.push_back(&runs_.at(k).view);
              return frame;
          })
    {
        QObject::connect(&signals_, &CloseSignals::requested, [this](int s) { interrupt(s); });
    }

    ExitCode run();
    // Standard output refused some of what the rack wrote.
    bool outputFailed() const { return out_.outputFailed(); }
    int outputError() const { return out_.outputError(); }

private:
    void interrupt(int signal)
    {
        // Said once the live lines are done with (the summary).
        if (signal_ == 0)
            signal_ = signal;
        runs_.signalRuns(signal);
    }
    Options options_;
    Clock &clock_;
    CliOutput out_;
    std::vector<RackPort> ports_;
    PortRuns runs_;
    RunsView view_;
    CloseSignals signals_;
    int signal_ = 0;
};

ExitCode RackRun::run()
{
    QElapsedTimer elapsed;
    elapsed.start();
    view_.textLine("Flashing " + options_.file + " at " + options_.speed + " bit/s on " + std::to_string(ports_.size())
                   + (ports_.size() == 1 ? " port" : " ports"));
    for (const RackPort &port : ports_) {
        view_.textLine(port.name + ": " + port.device);
        runs_.start(port);
    }
    view_.drawNow();
    while (runs_.going() > 0) {
        clock_.waitForEvents(kRackIdleWaitMs);
        runs_.releaseEnded();
    }
    view_.finish();
    view_.sayRunErrors();

    const std::vector<RackPortView> views = runs_.views();
    const ExitCode code = rackExitCode(outcomesOf(views), signal_);
    const double seconds = elapsed.nsecsElapsed() / 1e9;
    if (signal_ != 0)
        out_.notice(std::string("interrupted by ") + signalName(signal_) + "; every port's run was ended where it was");
    if (options_.json) {
        out_.object(rackSummaryObject(views, code, seconds, signal_));
        return code;
    }
    if (options_.verbosity != Verbosity::Quiet) {
        out_.textLine("");
        for (const std::string &l : rackSummaryTable(views))
            out_.textLine(l);
    }
    out_.textLine(rackCountLine(views));
    const std::string what = code == ExitCode::Success ? "every modem found was flashed"
        : code == ExitCode::NoModem                    ? "no Tarrowline Vintrelle modem on any port"
                                                       : describeExitCode(code);
    out_.textLine("Result: " + what + " (exit code " + std::to_string(exitNumber(code)) + ")");
    return code;
}

} // namespace

// A name that can be a folder's: the device's path without "/dev/", its
// slashes made underscores.
std::string portFolderName(std::string s)
{
    if (s.rfind("/dev/", 0) == 0)
        s = s.substr(5);
    while (!s.empty() && s.front() == '/')
        s.erase(s.begin());
    for (char &c : s) {
        if (c == '/')
            c = '_';
    }
    if (s.empty() || s == "." || s == "..")
        s = "port";
    return s;
}

RackPort rackPortOf(const FoundPort &p)
{
    RackPort r;
    r.device = p.device;
    r.com = p.com;
    if (p.com != 0)
        r.name = "COM" + std::to_string(p.com);
    else if (!p.byIdName.empty())
        r.name = p.byIdName;
    else
        r.name = portFolderName(p.device);
    return r;
}

std::vector<RackPort> rackPorts(const Options &options, const PortAssignment &found)
{
    std::vector<RackPort> ports;
    std::set<std::string> seenTargets;
    std::set<std::string> names;
    auto add = [&](RackPort p) {
        const std::string target = files::resolvedPath(p.device);
        if (!seenTargets.insert(target.empty() ? p.device : target).second)
            return;
        // Two ports never share a folder.
        std::string name = p.name;
        for (int n = 2; !names.insert(name).second; ++n)
            name = p.name + "-" + std::to_string(n);
        p.name = name;
        ports.push_back(std::move(p));
    };
    if (options.all) {
        for (const FoundPort &p : found.ports) {
            if (exists(p.device))
                add(rackPortOf(p));
        }
        return ports;
    }
    for (const std::string &device : options.devices) {
        const std::string target = files::resolvedPath(device);
        RackPort port{portFolderName(device), device, 0};
        if (const std::string byId = byIdNameOf(device); !byId.empty())
            port.name = portFolderName(byId);
        for (const FoundPort &p : found.ports) {
            if (p.device == device || (!target.empty() && p.target == target)) {
                port = rackPortOf(p);
                port.device = device;
                break;
            }
        }
        add(port);
    }
    return ports;
}

std::string runFoldersProblem(const std::vector<RackPort> &ports, const PortAssignment &found)
{
    const std::string here = files::currentFolder();
    const std::string resolvedHere = files::resolvedPath(".");
    for (const FoundPort &p : found.ports) {
        if (p.pinned)
            continue;
        const std::string device = files::absolutePath(p.device);
        const std::string folder = files::resolvedPath(device.substr(0, device.rfind('/') + 1));
        if (!resolvedHere.empty() && folder == resolvedHere)
            return "cannot make the ports' folders in " + here + ": it holds the serial device " + p.device
                + "; start the rack in another folder";
    }
    for (const RackPort &p : ports) {
        const std::unique_ptr<RunFolder> folder = prepareRunFolder(p.name);
        if (folder->handle < 0)
            return "cannot make the ports' folders in " + here + ": " + p.name + " " + folder->problem;
    }
    return {};
}

void writeRefusedSummary(CliOutput &out, const char *command, ExitCode code)
{
    out.object(QJsonObject{{"event", "summary"}, {"command", command}, {"exit_code", exitNumber(code)}});
}

FirmwareForRuns firmwareForRuns(const Options &options, CliOutput &out, const char *command)
{
    FirmwareForRuns firmware;
    // Refused before any port is touched: the summary object says why.
    const auto refuse = [&](ExitCode code) {
        writeRefusedSummary(out, command, code);
        firmware.refused = code;
        return firmware;
    };
    // The file is checked once, here, before any port is touched; each
    // port's run checks it again as it reads it (it is sent from there).
    firmware.file = fileForPortRuns(options.file);
    if (firmware.file.size() > static_cast<size_t>(transfer::kMaxNameLength)) {
        out.notice("firmware file '" + options.file + "': its path from a port's folder is longer than "
                   + std::to_string(transfer::kMaxNameLength) + " characters; give a shorter path");
        return refuse(ExitCode::BadArguments);
    }
    const FirmwareCheckResult check = checkFirmwareFile(options.file, FirmwareCheckOptions{.sha256 = true});
    if (const std::optional<ExitCode> refused = refusalOfCheckedFirmware(out, options.file, check, options.sha256,
                                                                          options.force))
        return refuse(*refused);
    firmware.sha256 = check.sha256;
    return firmware;
}

ExitCode runRack(const Options &options, const CliIo &io, Clock &clock, const std::function<PortAssignment()> &findPorts,
                 const QString &program, const PortProcessStarter &start)
{
    CliOutput out(io, options.json);
    const FirmwareForRuns firmware = firmwareForRuns(options, out, "all");
    if (firmware.refused)
        return *firmware.refused;

    const PortAssignment found = findPorts ? findPorts() : PortAssignment{};
    const std::vector<RackPort> ports = rackPorts(options, found);
    if (ports.empty())
        out.notice(options.all ? "no serial port found" : "none of the devices named is there");
    // Every port's folder, before any port is touched: a rack that cannot
    // keep its runs apart (or would keep them among the devices) starts none.
    if (const std::string problem = runFoldersProblem(ports, found); !problem.empty()) {
        out.notice(problem);
        writeRefusedSummary(out, "all", ExitCode::RunError);
        return ExitCode::RunError;
    }
    // Each run is given the SHA-256 checked here: it sends these very bytes
    // or nothing, wherever its path to the file leads.
    RackRun rack(options, io, clock, ports,
                 PortRuns::Setup{program, firmware.file, firmware.sha256, FrontEnd::Rack, start});
    const ExitCode code = rack.run();
    if (rack.outputFailed() || out.outputFailed())
        return reportLostOutput(io.err, rack.outputFailed() ? rack.outputError() : out.outputError(), code);
    return code;
}

} // namespace vf::cli
