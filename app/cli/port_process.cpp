#include "port_process.h"

#include "cli_output.h"
#include "app/control/exit_codes.h"
#include "platform/process_signals.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>

#include <cerrno>
#include <utility>

namespace vf::cli {

QByteArray runErrorLine(const QString &message)
{
    return QJsonDocument(QJsonObject{{"event", "error"}, {"message", message}}).toJson(QJsonDocument::Compact);
}

namespace {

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
            events_.line(runErrorLine(QStringLiteral("the port's run could not start: ") + process_.errorString()));
            // It never ran: no signal ended it.
            end(exitNumber(ExitCode::RunError), false);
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

} // namespace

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

} // namespace vf::cli
