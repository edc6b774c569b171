#include "rack_run.h"

#include "modem_state_text.h"
#include "rack_view.h"
#include "visible_text.h"

#include "app/control/close_signals.h"
#include "app/control/exit_codes.h"
#include "app/control/firmware_problem_text.h"
#include "app/control/record_place.h"
#include "platform/files.h"
#include "platform/process_signals.h"
#include "upload/firmware_check.h"
#include "upload/transfer_progress.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>
#include <utility>


namespace vf::cli {

namespace {

// How often the live lines are redrawn on a terminal, at most; and how
// often a log (not a terminal) is told the ports' progress.
constexpr int kLiveRedrawMs = 200;
constexpr int kPlainPeriodMs = 5000;


bool exists(const std::string &path)
{
    files::Status status;
    return files::statusOf(path, status);
}

// A name that can be a folder's: the device's path without "/dev/", its
// slashes made underscores.
std::string folderSafe(std::string s)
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

RackPort portOf(const FoundPort &p)
{
    RackPort r;
    r.device = p.device;
    r.com = p.com;
    if (p.com != 0)
        r.name = "COM" + std::to_string(p.com);
    else if (!p.byIdName.empty())
        r.name = p.byIdName;
    else
        r.name = folderSafe(p.device);
    return r;
}

// The line a port's run that could not start says in its stead.
QByteArray errorLine(const QString &message)
{
    return QJsonDocument(QJsonObject{{"event", "error"}, {"message", message}}).toJson(QJsonDocument::Compact);
}

class ChildProcess final : public PortProcess {
public:
    ChildProcess(const QString &program, const QStringList &args, const RunFolder &folder, PortProcessEvents events)
        : events_(std::move(events))
    {
        process_.setProgram(program);
        process_.setArguments(args);
        // Its errors are in its JSON too; its standard error would only
        // scroll through the live lines.
        process_.setStandardErrorFile(QProcess::nullDevice());
        process_.setStandardInputFile(QProcess::nullDevice());
        // The run starts in a folder of its own: a serial root given relative
        // to the rack's folder is given to it from the root of the tree.
        if (const QByteArray root = qgetenv("VINTRELLE_SERIAL_ROOT"); !root.isEmpty()) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("VINTRELLE_SERIAL_ROOT"),
                               QString::fromLocal8Bit(files::absolutePath(root.toStdString()).c_str()));
            process_.setProcessEnvironment(environment);
        }
        // Started in the folder the rack checked, by its open descriptor:
        // a name that was swapped for a link since cannot send it elsewhere.
        const int handle = folder.handle;
        process_.setChildProcessModifier([handle] {
            superviseByParent();
            enterFolderOrEnd(handle);
        });
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] { readLines(); });
        QObject::connect(&process_, &QProcess::finished, [this](int code, QProcess::ExitStatus status) {
            readLines();
            if (!buffer_.isEmpty())
                events_.line(std::exchange(buffer_, QByteArray()));
            end(code, status == QProcess::CrashExit);
        });
        QObject::connect(&process_, &QProcess::errorOccurred, [this](QProcess::ProcessError error) {
            if (error != QProcess::FailedToStart || ended_)
                return;
            events_.line(errorLine(QStringLiteral("the port's run could not start: ") + process_.errorString()));
            // It never ran: no signal ended it.
            end(RunError, false);
        });
        process_.start();
    }

    ~ChildProcess() override
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    void signal(int signal) override
    {
        if (const qint64 pid = process_.processId(); pid > 0 && !ended_)
            signalProcess(pid, signal);
    }

private:
    void readLines()
    {
        buffer_ += process_.readAllStandardOutput();
        qsizetype start = 0;
        for (qsizetype nl = buffer_.indexOf('\n'); nl >= 0; nl = buffer_.indexOf('\n', start)) {
            events_.line(buffer_.mid(start, nl - start));
            start = nl + 1;
        }
        buffer_.remove(0, start);
    }
    void end(int code, bool crashed)
    {
        if (ended_)
            return;
        ended_ = true;
        events_.ended(code, crashed);
    }

    PortProcessEvents events_;
    QProcess process_;
    QByteArray buffer_;
    bool ended_ = false;
};

// While alive, what a port's run is started with tells it to name its
// flash record's line as the rack's (front end "rack", the rack's name of
// the port) and where the record is: a name relative to the current folder
// would be taken from the run's own folder. A run inherits the environment
// as it stands when it starts; the supervisor keeps no record itself.
class RecordedAs {
public:
    explicit RecordedAs(const std::string &port)
    {
        // A front end that runs the rack itself (a station) keeps its name.
        set(kRecordFrontEndVariable, frontEndName(recordedFrontEnd(FrontEnd::Rack)));
        set(kRecordPortVariable, port);
        if (const QByteArray named = qgetenv(kRecordVariable); !named.isEmpty())
            set(kRecordVariable, recordPlace().path);
    }
    ~RecordedAs()
    {
        for (const auto &[name, value] : saved_) {
            if (value)
                qputenv(name, *value);
            else
                qunsetenv(name);
        }
    }
    RecordedAs(const RecordedAs &) = delete;
    RecordedAs &operator=(const RecordedAs &) = delete;

private:
    void set(const char *name, const std::string &value)
    {
        saved_.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name))
                                                                  : std::nullopt);
        qputenv(name, QByteArray::fromStdString(value));
    }
    std::vector<std::pair<const char *, std::optional<QByteArray>>> saved_;
};

// The supervisor: one view of every port's run, the signals passed on.
class RackRun {
public:
    RackRun(const Options &options, const CliIo &io, std::vector<RackPort> ports)
        : options_(options), io_(io), out_(io, options.json), ports_(std::move(ports)),
          terminal_(out_.onTerminal() && options.verbosity != Verbosity::Quiet),
          plain_(!out_.onTerminal() && !options.json && options.verbosity != Verbosity::Quiet)
    {
        for (const RackPort &p : ports_) {
            RackPortView v;
            v.name = p.name;
            v.device = p.device;
            views_.push_back(std::move(v));
        }
        resultSent_.assign(ports_.size(), false);
        shownPlain_.assign(ports_.size(), std::string());
        for (const RackPortView &v : views_) {
            nameWidth_ = std::max(nameWidth_, visibleText(v.name).size());
            deviceWidth_ = std::max(deviceWidth_, visibleText(shortDevice(v.device)).size());
        }
        QObject::connect(&signals_, &CloseSignals::requested, [this](int s) { interrupt(s); });
    }

    int run(const QString &program, const std::string &file, const std::string &sha256, const PortProcessStarter &start);
    // Standard output refused some of what the rack wrote.
    bool outputFailed() const { return out_.outputFailed(); }
    int outputError() const { return out_.outputError(); }

private:
    void interrupt(int signal)
    {
        if (signal_ == 0) {
            signal_ = signal;
            // Said once the live lines are done with (the summary).
        }
        for (size_t k = 0; k < processes_.size(); ++k) {
            if (processes_[k] && !views_[k].exitCode)
                processes_[k]->signal(signal);
        }
    }
    void line(size_t k, const QByteArray &bytes);
    void ended(size_t k, int code, bool crashed);
    void sendResult(size_t k, QJsonObject result);
    void draw(bool force);
    void plainTick();
    // What a run said went wrong (it could not start, could not write its
    // diagnostic files, could not open its port), once its lines are done
    // with: the table has room for its result only. Not where it was said
    // already: in JSON, and on the plain line of a port that failed.
    void tellRunErrors()
    {
        if (options_.json)
            return;
        for (const RackPortView &v : views_) {
            const int code = v.exitCode.value_or(RunError);
            if (v.lastError.empty() || code == NoModem || (plain_ && code != Success))
                continue;
            out_.notice(v.name + ": " + v.lastError);
        }
    }
    QJsonObject tagged(size_t k, QJsonObject o) const
    {
        o.insert("port", localText(ports_[k].name));
        o.insert("device", localText(ports_[k].device));
        return o;
    }

    Options options_;
    CliIo io_;
    CliOutput out_;
    std::vector<RackPort> ports_;
    std::vector<RackPortView> views_;
    std::vector<std::unique_ptr<PortProcess>> processes_;
    std::vector<bool> resultSent_;
    std::vector<std::string> shownPlain_;
    CloseSignals signals_;
    QEventLoop loop_;
    bool terminal_; // live lines, redrawn in place
    bool plain_;    // plain lines prefixed with the port, for a log
    size_t nameWidth_ = 4;
    size_t deviceWidth_ = 1;
    size_t drawnLines_ = 0;
    bool dirty_ = false;
    size_t running_ = 0;
    int signal_ = 0;
};

void RackRun::line(size_t k, const QByteArray &bytes)
{
    if (bytes.trimmed().isEmpty())
        return;
    QJsonParseError error{};
    const QJsonObject o = QJsonDocument::fromJson(bytes, &error).object();
    if (error.error != QJsonParseError::NoError)
        return; // not one of the run's objects: nothing to show
    if (applyRunObject(views_[k], o))
        dirty_ = true;
    const QString event = o.value("event").toString();
    if (event == "result") {
        sendResult(k, o);
    } else if (options_.json) {
        out_.object(tagged(k, o));
    } else if (plain_ && event == "log") {
        out_.textLine(ports_[k].name + ": " + o.value("line").toString().toLocal8Bit().toStdString());
    }
}

void RackRun::sendResult(size_t k, QJsonObject result)
{
    if (resultSent_[k])
        return;
    resultSent_[k] = true;
    if (options_.json) {
        result.insert("folder", localText(ports_[k].name));
        out_.object(tagged(k, result));
    } else if (plain_) {
        shownPlain_[k] = rackPlainLine(views_[k]);
        out_.textLine(shownPlain_[k]);
    }
}

void RackRun::ended(size_t k, int code, bool crashed)
{
    applyRunEnd(views_[k], code, crashed);
    dirty_ = true;
    // A run that ended without its result (it crashed, was killed, or
    // could not start) still gets one: every port has its result object.
    if (!resultSent_[k]) {
        const RackPortView &v = views_[k];
        const QString error = !v.lastError.empty() ? localText(v.lastError)
            : crashed                              ? QStringLiteral("the port's run ended without a result")
                                                   : QStringLiteral("the port's run gave no result");
        QJsonObject o{{"event", "result"}, {"command", "flash"}, {"exit_code", *v.exitCode}, {"error", error},
                      {"result", QString::fromStdString(resultText(v))},
                      {"modem_state", v.modem ? QJsonValue(modemStateKey(*v.modem)) : QJsonValue()}};
        sendResult(k, o);
    }
    if (--running_ == 0)
        loop_.quit();
}

void RackRun::draw(bool force)
{
    if (!terminal_ || (!dirty_ && !force))
        return;
    dirty_ = false;
    std::string text;
    if (drawnLines_ > 0)
        text += "\x1b[" + std::to_string(drawnLines_) + "A";
    for (const RackPortView &v : views_)
        text += "\r" + rackLiveLine(v, nameWidth_, deviceWidth_, out_.columns() - 1) + "\x1b[K\n";
    drawnLines_ = views_.size();
    io_.out << text;
    io_.out.flush();
}

void RackRun::plainTick()
{
    if (!plain_)
        return;
    for (size_t k = 0; k < views_.size(); ++k) {
        if (views_[k].exitCode)
            continue;
        const std::string line = rackPlainLine(views_[k]);
        if (line != shownPlain_[k]) {
            out_.textLine(line);
            shownPlain_[k] = line;
        }
    }
}

int RackRun::run(const QString &program, const std::string &file, const std::string &sha256,
                 const PortProcessStarter &start)
{
    QElapsedTimer elapsed;
    elapsed.start();
    if (plain_)
        out_.textLine("Flashing " + options_.file + " at " + options_.speed + " bit/s on " + std::to_string(ports_.size())
                      + (ports_.size() == 1 ? " port" : " ports"));
    QTimer redraw;
    QObject::connect(&redraw, &QTimer::timeout, [this] { terminal_ ? draw(false) : plainTick(); });
    redraw.start(terminal_ ? kLiveRedrawMs : kPlainPeriodMs);
    draw(true);

    running_ = ports_.size();
    processes_.resize(ports_.size());
    for (size_t k = 0; k < ports_.size(); ++k) {
        if (plain_)
            out_.textLine(ports_[k].name + ": " + ports_[k].device);
        // Looked at again as the run starts, and held open until it has:
        // one descriptor at a time, however many ports.
        const std::unique_ptr<RunFolder> folder = prepareRunFolder(ports_[k].name);
        if (folder->handle < 0) {
            line(k, errorLine("the port's run could not start: its folder " + localText(ports_[k].name) + " "
                              + localText(folder->problem)));
            ended(k, RunError, true);
            continue;
        }
        const RecordedAs recordedAs(ports_[k].name);
        processes_[k] = start(program, portRunArguments(ports_[k], options_, file, sha256), *folder,
                              PortProcessEvents{[this, k](const QByteArray &l) { line(k, l); },
                                                [this, k](int code, bool crashed) { ended(k, code, crashed); }});
    }
    if (running_ > 0)
        loop_.exec();
    redraw.stop();
    draw(true);
    tellRunErrors();

    std::vector<RackOutcome> outcomes;
    for (const RackPortView &v : views_)
        outcomes.push_back(outcomeOf(v));
    const int code = rackExitCode(outcomes, signal_);
    const double seconds = elapsed.nsecsElapsed() / 1e9;
    if (signal_ != 0)
        out_.notice(std::string("interrupted by ") + signalName(signal_) + "; every port's run was ended where it was");
    if (options_.json) {
        out_.object(rackSummaryObject(views_, code, seconds, signal_));
        return code;
    }
    if (options_.verbosity != Verbosity::Quiet) {
        out_.textLine("");
        for (const std::string &l : rackSummaryTable(views_))
            out_.textLine(l);
    }
    out_.textLine(rackCountLine(views_));
    const std::string what = code == Success ? "every modem found was flashed"
        : code == NoModem                    ? "no Tarrowline Vintrelle modem on any port"
                                             : describeExitCode(code);
    out_.textLine("Result: " + what + " (exit code " + std::to_string(code) + ")");
    return code;
}

// The firmware file as each port's run, one folder down, reaches it: the
// shorter of its absolute path and its path from there, so that the
// transfer's limit on a name's length is met wherever it can be.
std::string fileForPortRuns(const std::string &file)
{
    std::error_code ec;
    const std::string absolute = std::filesystem::absolute(file, ec).lexically_normal().string();
    if (file.empty() || file.front() == '/' || ec)
        return ec ? file : absolute;
    const std::string relative = "../" + file;
    return relative.size() < absolute.size() ? relative : absolute;
}

// Why the ports' runs cannot have their folders here, or empty when they
// can. The current folder must not be one the port finder looks for
// devices in (a by-id folder: the next --all would take the runs' folders
// for ports), and every port's folder must be made, or be there already, as
// a folder of this user and no link.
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

} // namespace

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
                add(portOf(p));
        }
        return ports;
    }
    for (const std::string &device : options.devices) {
        const std::string target = files::resolvedPath(device);
        RackPort port{folderSafe(device), device, 0};
        if (const std::string byId = byIdNameOf(device); !byId.empty())
            port.name = folderSafe(byId);
        for (const FoundPort &p : found.ports) {
            if (p.device == device || (!target.empty() && p.target == target)) {
                port = portOf(p);
                port.device = device;
                break;
            }
        }
        add(port);
    }
    return ports;
}

QStringList portRunArguments(const RackPort &port, const Options &options, const std::string &file,
                             const std::string &sha256)
{
    // The run starts one folder down: a device named from here would be
    // looked for there.
    QStringList args{"--device", localText(files::absolutePath(port.device))};
    if (port.com >= 1 && port.com <= 4)
        args << "--port" << QString::number(port.com);
    args << "--file" << localText(file) << "--speed" << localText(options.speed) << "--json";
    // Its event lines say its name, not the COM1 it stands in for.
    if (port.com == 0)
        args << "--name" << localText(port.name);
    if (!sha256.empty())
        args << "--sha256" << localText(sha256);
    if (options.verify)
        args << "--verify";
    if (options.force)
        args << "--force";
    // Where the record is, when the command line said so: by its absolute
    // path, as each run starts in a folder of its own.
    if (options.noRecord)
        args << "--no-record";
    else if (options.record)
        args << "--record" << localText(recordPlace(options.record).path);
    return args;
}

std::string runFolderProblem(const files::Status &entry, unsigned user)
{
    using Kind = files::Status::Kind;
    if (entry.kind == Kind::Link)
        return "is a symbolic link";
    if (entry.kind != Kind::Directory)
        return "is there and is no folder";
    if (entry.owner != user)
        return "belongs to another user (uid " + std::to_string(entry.owner) + ")";
    return {};
}

RunFolder::~RunFolder()
{
    if (handle >= 0)
        files::closeFile(handle);
}

std::unique_ptr<RunFolder> prepareRunFolder(const std::string &path)
{
    auto folder = std::make_unique<RunFolder>();
    folder->path = localText(path);
    const auto failed = [&folder](std::string why) {
        folder->problem = std::move(why);
        return std::move(folder);
    };
    // Made where nothing is; whatever is there is looked at as it is, never
    // followed.
    if (!files::makeFolder(path) && errno != EEXIST)
        return failed("cannot be made: " + files::errorText(errno));
    files::Status entry;
    if (!files::entryStatusOf(path, entry))
        return failed("cannot be looked at: " + files::errorText(errno));
    if (std::string problem = runFolderProblem(entry, files::currentUser()); !problem.empty())
        return failed(std::move(problem));
    const int handle = files::openFolder(path);
    if (handle < 0)
        return failed("cannot be opened: " + files::errorText(errno));
    folder->handle = handle;
    // The folder opened is the one looked at: a name swapped between the
    // look and the open is caught on the open folder itself.
    files::Status opened;
    if (!files::statusOf(handle, opened) || opened.device != entry.device || opened.inode != entry.inode) {
        files::closeFile(handle);
        folder->handle = -1;
        return failed("was replaced while it was looked at");
    }
    return folder;
}

std::unique_ptr<PortProcess> startPortProcess(const QString &program, const QStringList &args, const RunFolder &folder,
                                              PortProcessEvents events)
{
    return std::make_unique<ChildProcess>(program, args, folder, std::move(events));
}

int runRack(const Options &options, const CliIo &io, const std::function<PortAssignment()> &findPorts,
            const QString &program, const PortProcessStarter &start)
{
    CliOutput out(io, options.json);
    // Refused before any port is touched: the summary object says why.
    const auto refuse = [&out](int code) {
        out.object(QJsonObject{{"event", "summary"}, {"command", "all"}, {"exit_code", code}});
        return code;
    };
    // The file is checked once, here, before any port is touched; each
    // port's run checks it again as it reads it (it is sent from there).
    const std::string file = fileForPortRuns(options.file);
    if (file.size() > static_cast<size_t>(transfer::kMaxNameLength)) {
        out.notice("firmware file '" + options.file + "': its path from a port's folder is longer than "
                   + std::to_string(transfer::kMaxNameLength) + " characters; give a shorter path");
        return refuse(BadArguments);
    }
    const FirmwareCheckResult check = checkFirmwareFile(options.file, FirmwareCheckOptions{.sha256 = true});
    if (check.sha256.empty()) {
        out.notice("firmware file '" + options.file + "': " + check.first.text);
        return refuse(BadArguments);
    }
    if (!check.passed) {
        const QStringList lines = firmwareProblemText(localText(options.file), check).split(QLatin1Char('\n'));
        for (const QString &l : lines)
            out.notice(l.toLocal8Bit().toStdString());
        if (!options.force) {
            out.notice("the file was not sent; --force sends it as it is");
            return refuse(FirmwareRejected);
        }
        out.notice("--force: sending it as it is");
    }
    if (!options.sha256.empty() && check.sha256 != options.sha256) {
        out.notice("firmware file '" + options.file + "' is not the file expected: its SHA-256 is " + check.sha256
                   + ", not " + options.sha256);
        return refuse(BadArguments);
    }

    const PortAssignment found = findPorts ? findPorts() : PortAssignment{};
    const std::vector<RackPort> ports = rackPorts(options, found);
    if (ports.empty())
        out.notice(options.all ? "no serial port found" : "none of the devices named is there");
    // Every port's folder, before any port is touched: a rack that cannot
    // keep its runs apart (or would keep them among the devices) starts none.
    if (const std::string problem = runFoldersProblem(ports, found); !problem.empty()) {
        out.notice(problem);
        return refuse(RunError);
    }
    RackRun rack(options, io, ports);
    // Each run is given the SHA-256 checked here: it sends these very bytes
    // or nothing, wherever its path to the file leads.
    const int code = rack.run(program, file, check.sha256, start);
    if (rack.outputFailed() || out.outputFailed())
        return reportLostOutput(io.err, rack.outputFailed() ? rack.outputError() : out.outputError(), code);
    return code;
}

} // namespace vf::cli
