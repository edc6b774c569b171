#include "port_runs.h"

#include "cli_output.h"
#include "modem_state_text.h"

#include "app/control/exit_codes.h"
#include "app/control/record_place.h"
#include "platform/com_table.h"
#include "platform/files.h"

#include <QJsonDocument>

#include <optional>
#include <utility>

namespace vf::cli {

namespace {

// While alive, what a port's run is started with tells it to name its
// flash record's line as its supervisor's (the front end, the supervisor's
// name of the port) and where the record is: a name relative to the current
// folder would be taken from the run's own folder. A run inherits the
// environment as it stands when it starts; the supervisor keeps no record
// itself.
class RecordedAs {
public:
    RecordedAs(FrontEnd frontEnd, const std::string &port)
    {
        // A front end that runs the supervisor itself keeps its name.
        set(kRecordFrontEndVariable, frontEndName(recordedFrontEnd(frontEnd)));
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

} // namespace

QStringList portRunArguments(const RackPort &port, const Options &options, const std::string &file,
                             const std::string &sha256)
{
    // The run starts one folder down: a device named from here would be
    // looked for there.
    QStringList args{"--device", localText(files::absolutePath(port.device))};
    if (isComPort(port.com))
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

PortRuns::PortRuns(const Options &options, Setup setup, QObject *parent)
    : QObject(parent), options_(options), setup_(std::move(setup))
{
}

PortRuns::~PortRuns() = default;

size_t PortRuns::start(const RackPort &port)
{
    const size_t k = runs_.size();
    PortRun &run = runs_.emplace_back();
    run.port = port;
    run.view.name = port.name;
    run.view.device = port.device;
    ++going_;
    emit started(k);
    // Looked at again as the run starts, and held open until it has: one
    // descriptor at a time, however many ports.
    const std::unique_ptr<RunFolder> folder = prepareRunFolder(port.name);
    if (folder->handle < 0) {
        line(k, runErrorLine("the port's run could not start: its folder " + localText(port.name) + " "
                             + localText(folder->problem)));
        end(k, exitNumber(ExitCode::RunError), true);
        return k;
    }
    const RecordedAs recordedAs(setup_.frontEnd, port.name);
    run.process = setup_.start(setup_.program, portRunArguments(port, options_, setup_.file, setup_.sha256), *folder,
                               PortProcessEvents{[this, k](const QByteArray &l) { line(k, l); },
                                                 [this, k](int code, bool crashed) { end(k, code, crashed); }});
    return k;
}

void PortRuns::signalRuns(int signal)
{
    for (PortRun &run : runs_) {
        if (run.process && !run.view.exitCode)
            run.process->signal(signal);
    }
}

void PortRuns::releaseEnded()
{
    for (const size_t k : std::exchange(ended_, {}))
        runs_[k].process.reset();
}

std::vector<RackPortView> PortRuns::views() const
{
    std::vector<RackPortView> views;
    views.reserve(runs_.size());
    for (const PortRun &run : runs_)
        views.push_back(run.view);
    return views;
}

void PortRuns::line(size_t k, const QByteArray &bytes)
{
    if (bytes.trimmed().isEmpty())
        return;
    QJsonParseError error{};
    const QJsonObject o = QJsonDocument::fromJson(bytes, &error).object();
    if (error.error != QJsonParseError::NoError)
        return; // not one of the run's objects: nothing to show
    applyRunObject(runs_[k].view, o);
    if (o.value("event").toString() == "result")
        tellResult(k, o);
    else
        emit told(k, o);
}

void PortRuns::tellResult(size_t k, const QJsonObject &result)
{
    if (std::exchange(runs_[k].resultTold, true))
        return;
    emit resultReady(k, result);
}

void PortRuns::end(size_t k, int code, bool crashed)
{
    PortRun &run = runs_[k];
    applyRunEnd(run.view, code, crashed);
    // A run that ended without its result (it crashed, was killed, or
    // could not start) still gets one: every port has its result object.
    if (!run.resultTold) {
        const RackPortView &v = run.view;
        const QString error = !v.lastError.empty() ? localText(v.lastError)
            : crashed                              ? QStringLiteral("the port's run ended without a result")
                                                   : QStringLiteral("the port's run gave no result");
        tellResult(k, QJsonObject{{"event", "result"},
                                  {"command", "flash"},
                                  {"exit_code", exitNumber(*v.exitCode)},
                                  {"error", error},
                                  {"result", QString::fromLatin1(resultWord(runResultOf(v)))},
                                  {"text", QString::fromStdString(resultText(v))},
                                  {"modem_state", v.modem ? QJsonValue(modemStateKey(*v.modem)) : QJsonValue()}});
    }
    --going_;
    // The process goes once whatever told its end is done with it
    // (releaseEnded): a station runs all day, and an ended run keeps only
    // its view.
    if (run.process)
        ended_.push_back(k);
    emit ended(k);
}

} // namespace vf::cli
