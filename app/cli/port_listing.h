#pragma once
// What --list says about a port, and why a port could not be opened, in a
// few words for one line of a terminal (the window's tooltip says the same
// at length, with the fix).
#include "modem/probe.h"
#include "platform/com_driver.h"

#include <string>

namespace vf::cli {

// "Tarrowline Vintrelle modem found", "in boot loader, restarted", "code
// corrupt", "another modem", "no device", ... For a port that could not be
// opened, "cannot open: " and the cause (cannotOpenText).
std::string probeResultText(ProbeOutcome outcome, const std::string &device, const OpenResult &failure);

// The cause of a failed open: "no such device", "permission denied", "busy,
// in use by picocom (pid 4242)", ...
std::string cannotOpenText(const std::string &device, const OpenResult &failure);

// What --list says after the device: the probe's result, then what the
// modem called itself when it gave its identification ("Tarrowline
// Vintrelle modem found: Tarrowline Vintrelle 33.6 Data/Fax V1.07").
std::string listedPortText(const std::string &result, const std::string &identification);

// One line of --list: the port's name ("COM1", or "-" for a port found
// beyond COM4) padded to four characters, two spaces, the device padded to
// `width` characters, two spaces, and `text`.
std::string listLine(const std::string &name, const std::string &device, size_t width, const std::string &text);

// A short key for each outcome, for --json ("found", "no-device", ...).
const char *probeResultKey(ProbeOutcome outcome);

} // namespace vf::cli
