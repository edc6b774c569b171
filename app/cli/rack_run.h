#pragma once
// The rack run (--all, or several --device): the program runs itself once
// per port, each run in a process and a folder of its own, and supervises
// them: one modem's refusal, time-out, unplugging or crash cannot stop, slow
// or corrupt another's run, and each port's APD.TRC and APD.LOG stay apart.
// The supervisor reads each run's JSON lines (the single-port run's own
// --json), shows one view of all ports and ends with one summary and one
// exit status (rack_view.h).
#include "cli_options.h"
#include "cli_output.h"

#include "platform/files.h"
#include "platform/port_finder.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vf::cli {

// One port of the rack.
struct RackPort {
    std::string name;   // COMn, or the by-id name, or the device's name: also its folder's name
    std::string device; // what its run opens
    unsigned com = 0;   // 1..4 when a COM number stands for it, else 0
};

// The ports to flash: with --all every port in `found` whose device is
// there (pinned VINTRELLE_COMn included), else the devices named, each once
// (named after the COM number or by-id name the finder gives it).
std::vector<RackPort> rackPorts(const Options &options, const PortAssignment &found);

// The arguments of one port's run: the single-port run with --json, its
// device from the root (the run starts in its own folder), the firmware
// file as given and the SHA-256 the rack checked it to have; a port with no
// COM number named in the event lines by its name.
QStringList portRunArguments(const RackPort &port, const Options &options, const std::string &file,
                             const std::string &sha256 = {});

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

// A port's run as the supervisor sees it: started once, told a signal,
// heard through the events it was made with. The real one is a process
// (startPortProcess); tests give scripted ones.
class PortProcess {
public:
    virtual ~PortProcess() = default;
    virtual void signal(int signal) = 0;
};
struct PortProcessEvents {
    std::function<void(const QByteArray &line)> line;          // one line of the run's standard output
    std::function<void(int exitStatus, bool crashed)> ended;   // once, after the last line: the process's status
};
using PortProcessStarter = std::function<std::unique_ptr<PortProcess>(
    const QString &program, const QStringList &args, const RunFolder &folder, PortProcessEvents events)>;

// The program in a process of its own group (a Ctrl-C on the terminal
// reaches the supervisor alone, which passes it on), ended with SIGTERM if
// the supervisor dies first, started in the open `folder`. A process that
// cannot start says why in an "error" line before it ends.
std::unique_ptr<PortProcess> startPortProcess(const QString &program, const QStringList &args, const RunFolder &folder,
                                              PortProcessEvents events);

// Runs the rack for `options` (Command::Rack) and returns the exit status.
// `program` is what each port's run starts (this program's own file);
// `findPorts` the machine's ports (for --all, and to name the devices given).
ExitCode runRack(const Options &options, const CliIo &io, const std::function<PortAssignment()> &findPorts,
                 const QString &program, const PortProcessStarter &start = startPortProcess);

} // namespace vf::cli
