#pragma once
// One port's run as a process of its own, in a folder of its own: the
// folder made ready without following links, and the process that runs the
// program there, heard through its standard output's lines and its end.
#include "platform/files.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>

namespace vf::cli {

// Why a port's run cannot start in the folder whose entry (not followed) is
// `entry`: a symbolic link (which could lead anywhere), something that is
// no folder, or a folder of another user (who could plant links in it);
// empty when it can. `user` is the one this program runs as.
std::string runFolderProblem(const files::Status &entry, unsigned user);

// A port's folder, made or taken, ready for its run: looked at on the open
// folder itself, so that the folder checked is the folder the run starts
// in, whatever happens to the name meanwhile.
struct RunFolder {
    QString path;
    int handle = -1; // open; -1 when it could not be made ready
    std::string problem; // why not, when handle is -1
    RunFolder() = default;
    RunFolder(const RunFolder &) = delete;
    RunFolder &operator=(const RunFolder &) = delete;
    ~RunFolder();
};
std::unique_ptr<RunFolder> prepareRunFolder(const std::string &path);

// A port's run as its supervisor sees it: started once, told a signal,
// heard through the events it was made with. The real one is a process
// (startPortProcess); tests give scripted ones.
class PortProcess {
public:
    virtual ~PortProcess() = default;
    virtual void signal(int signal) = 0;
};
struct PortProcessEvents {
    std::function<void(const QByteArray &line)> line;          // one line of the run's standard output
    std::function<void(int exitCode, bool crashed)> ended;     // once, after the last line
};
using PortProcessStarter = std::function<std::unique_ptr<PortProcess>(
    const QString &program, const QStringList &args, const RunFolder &folder, PortProcessEvents events)>;

// The program in a process of its own group (a Ctrl-C on the terminal
// reaches the supervisor alone, which passes it on), ended with SIGTERM if
// the supervisor dies first, started in the open `folder`. A process that
// cannot start says why in an "error" line before it ends.
std::unique_ptr<PortProcess> startPortProcess(const QString &program, const QStringList &args, const RunFolder &folder,
                                              PortProcessEvents events);

// The line a port's run that could not start says in its stead.
QByteArray runErrorLine(const QString &message);

} // namespace vf::cli
