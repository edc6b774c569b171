#pragma once
// --ports (--list --no-probe): what the port finder found, said without
// opening anything, for a technician who first wants to see what is plugged
// in; and the JSON objects --list shares with it.
#include "cli_options.h"
#include "cli_output.h"

#include "platform/port_finder.h"

#include <QJsonObject>

#include <functional>

namespace vf::cli {

// Asks `findPorts` once and prints the COM ports, every other port found
// and what was left out, one line each (one object each with --json, then
// the result). Returns the exit status.
ExitCode listPortsFound(const Options &options, const CliIo &io, const std::function<PortAssignment()> &findPorts);

// A port found, as an object ("event": "port"): its number, name, device,
// by-id name, the tty, driver and USB serial number behind it, whether it
// is pinned, and whose else it is ("claim": null, "console", "in_use";
// "holder").
QJsonObject foundPortObject(const FoundPort &port);
// A port left out, as an object ("event": "port", "port": null): its
// device, by-id name, "left_out" (the reason's key), "holder" and "text".
QJsonObject leftOutObject(const LeftOutPort &port);

} // namespace vf::cli
