#pragma once
// The flashing station (--watch): every modem of the family plugged in is
// flashed, once per plug-in, all day. The firmware file is checked once;
// then each port there at the start, and each port that appears later
// (PortWatcher: a new by-id link, or a new ttyUSB/ttyACM node that gets
// none), gets one port's run as --all gives it (its own process and folder,
// signals passed on, "station" in the flash record). StationPorts decides
// which plug-in gets a run and which lines stay; the runs' supervision and
// display are the rack's (PortRuns, RunsView). Ctrl-C, SIGTERM or SIGHUP
// end it: the runs going end as --all's do, then the summary of every run
// of the session and the count.
#include "cli_options.h"
#include "cli_output.h"
#include "port_runs.h"

#include "platform/clock.h"
#include "platform/port_finder.h"

#include <QString>

#include <functional>

namespace vf::cli {

struct StationSetup {
    // What the station waits on; its watcher settles names on it.
    Clock &clock;
    // Where the port finder looks: the folders the station watches.
    DeviceFolders folders;
    // The machine's ports now.
    std::function<PortAssignment()> findPorts;
    // What each port's run starts: this program's own file.
    QString program;
    PortProcessStarter start = startPortProcess;
};

// A port as the station names it: a pinned VINTRELLE_COMn port COMn, else
// its by-id name (it carries the adapter's serial number, the same however
// the adapters come and go), else its device's. COM1 to COM4 are
// discovery's numbering of the ports there at one moment; a station's ports
// come and go.
RackPort stationPortOf(const FoundPort &found);

// Runs the station for `options` (Command::Station) until a close signal
// and returns the exit status.
ExitCode runStation(const Options &options, const CliIo &io, const StationSetup &setup);

} // namespace vf::cli
