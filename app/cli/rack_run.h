#pragma once
// The rack run (--all, or several --device): the program runs itself once
// per port, each run in a process and a folder of its own (port_runs.h), and
// supervises them: one modem's refusal, time-out, unplugging or crash cannot
// stop, slow or corrupt another's run, and each port's APD.TRC and APD.LOG
// stay apart. The rack shows one view of all ports (runs_view.h) and ends
// with one summary and one exit status (rack_view.h).
#include "cli_options.h"
#include "cli_output.h"
#include "port_runs.h"

#include "platform/clock.h"
#include "platform/port_finder.h"

#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vf::cli {

// A name that can be a folder's, for a device without a COM number or by-id
// name: its path without "/dev/", its slashes made underscores.
std::string portFolderName(std::string device);
// A port as --all names it: COMn, else its by-id name, else its device's.
RackPort rackPortOf(const FoundPort &found);

// The ports to flash: with --all every port in `found` whose device is
// there (pinned VINTRELLE_COMn included), else the devices named, each once
// (named after the COM number or by-id name the finder gives it).
std::vector<RackPort> rackPorts(const Options &options, const PortAssignment &found);

// The firmware file for runs in folders of their own, checked once before
// any port is touched.
struct FirmwareForRuns {
    std::optional<ExitCode> refused; // the exit status when the runs must not start
    std::string file;           // as each run, one folder down, reaches it
    std::string sha256;         // as checked: each run sends these bytes or nothing
};
// Checks `options.file` as Intel HEX (9 unless --force), its SHA-256 against
// --sha256 and its path's length from a port's folder; says what is wrong
// on `out` and, refused, writes the summary object of `command`.
FirmwareForRuns firmwareForRuns(const Options &options, CliOutput &out, const char *command);

// The summary object of a rack or station (`command`: "all", "watch")
// refused before any port was touched; the notice before it says why.
void writeRefusedSummary(CliOutput &out, const char *command, ExitCode code);

// Why the ports' runs cannot have their folders here, or empty when they
// can: the current folder must not be one the port finder looks for
// devices in (the next look would take the runs' folders for ports), and
// every port's folder must be made, or be there already, as a folder of
// this user and no link.
std::string runFoldersProblem(const std::vector<RackPort> &ports, const PortAssignment &found);

// Runs the rack for `options` (Command::Rack) on `clock` and returns the
// exit status. `program` is what each port's run starts (this program's
// own file); `findPorts` the machine's ports (for --all, and to name the
// devices given).
ExitCode runRack(const Options &options, const CliIo &io, Clock &clock, const std::function<PortAssignment()> &findPorts,
                 const QString &program, const PortProcessStarter &start = startPortProcess);

} // namespace vf::cli
