#pragma once
// The program's terminal face: the same controller as the window's (the same
// probe, flash run, waits, pauses, verdict and restart), driven by the
// command line instead of clicks, shown as lines instead of widgets.
#include "cli_output.h"

#include "app/control/exit_codes.h"

#include "platform/clock.h"
#include "platform/com_driver.h"
#include "platform/port_finder.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vf::cli {

// Reads `args` (the arguments after the program's name, as bytes), does what
// they ask and returns the exit status. Runs on the thread of
// a Q(Core)Application, on `clock` and through `driver`; blocks in the
// clock's waits until it is done. While it runs, SIGINT, SIGTERM and SIGHUP
// end a run where it is, as they end the window's: a running wait ends, the
// transfer stops, the line is closed and restored. `findPorts` looks for the machine's serial
// ports once, before the run; without it only $VINTRELLE_COMn names devices. `watched` are the
// folders it looks in, which a station (--watch) watches for ports plugged in; without them
// --watch cannot run.
ExitCode runTerminal(const std::vector<std::string> &args, const CliIo &io, Clock &clock,
                     std::unique_ptr<ComDriver> driver, const std::function<PortAssignment()> &findPorts = {},
                     const std::optional<DeviceFolders> &watched = std::nullopt);

} // namespace vf::cli
