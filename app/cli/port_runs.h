#pragma once
// The supervision of port runs: the program runs itself once per port, each
// run in a process and a folder of its own, and this component starts them,
// reads each run's JSON lines into its view, passes signals on and tells who
// shows them (a rack, a station) what each run says, its result and its end.
// A run that ends without its result gets one made for it. One modem's
// refusal, time-out, unplugging or crash ends only its own run.
#include "cli_options.h"
#include "port_process.h"
#include "rack_view.h"

#include "app/control/flash_record.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace vf::cli {

// One port a run goes to.
struct RackPort {
    std::string name;   // COMn, or the by-id name, or the device's name: also its folder's name
    std::string device; // what its run opens
    unsigned com = 0;   // 1..4 when a COM number stands for it, else 0
};

// The arguments of one port's run: the single-port run with --json, its
// device from the root (the run starts in its own folder), the firmware
// file as given and the SHA-256 the supervisor checked it to have; a port
// with no COM number named in the event lines by its name.
QStringList portRunArguments(const RackPort &port, const Options &options, const std::string &file,
                             const std::string &sha256 = {});

// One port's run, as its supervisor keeps it.
struct PortRun {
    RackPort port;
    RackPortView view;                    // what its lines have told so far
    std::unique_ptr<PortProcess> process; // until its run has ended
    bool resultTold = false;              // its result went out
    std::string plainShown;               // its plain line as last shown (a log's progress)
};

class PortRuns final : public QObject {
    Q_OBJECT
public:
    struct Setup {
        QString program;     // what each run starts: this program's own file
        std::string file;    // the firmware file as each run, one folder down, reaches it
        std::string sha256;  // the file's as checked: each run sends these bytes or nothing
        FrontEnd frontEnd = FrontEnd::Rack; // what each run's line in the flash record names
        PortProcessStarter start = startPortProcess;
    };

    PortRuns(const Options &options, Setup setup, QObject *parent = nullptr);
    ~PortRuns() override;

    // Starts a run on `port`, in its folder (made ready as it starts);
    // returns the run's number. A run that cannot start ends at once, its
    // result saying why.
    size_t start(const RackPort &port);
    // Passes `signal` on to every run still going.
    void signalRuns(int signal);
    // Lets go of the processes of runs that ended. Called where no handler
    // of theirs is under way: between the supervisor's waits.
    void releaseEnded();

    size_t size() const { return runs_.size(); }
    PortRun &at(size_t run) { return runs_[run]; }
    const PortRun &at(size_t run) const { return runs_[run]; }
    // Runs started and not ended.
    size_t going() const { return going_; }
    // Every run's view, in the order they started.
    std::vector<RackPortView> views() const;

signals:
    // A run was added (its process about to start).
    void started(size_t run);
    // One object of a run, its result aside, once its view has taken it.
    void told(size_t run, const QJsonObject &object);
    // A run's result: its own, or the one made for a run that ended
    // without one. Once per run, before `ended`.
    void resultReady(size_t run, const QJsonObject &result);
    // A run's process has ended.
    void ended(size_t run);

private:
    void line(size_t run, const QByteArray &bytes);
    void end(size_t run, int code, bool crashed);
    void tellResult(size_t run, const QJsonObject &result);

    Options options_;
    Setup setup_;
    std::deque<PortRun> runs_; // references stay put as runs are added
    size_t going_ = 0;
    std::vector<size_t> ended_; // runs whose processes ended and are still held
};

} // namespace vf::cli
