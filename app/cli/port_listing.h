#pragma once
// What --list says about a port, and why a port could not be opened, in a
// few words for one line of a terminal (the window's tooltip says the same
// at length, with the fix).
#include "app/control/json_word.h"
#include "modem/probe.h"
#include "platform/com_driver.h"
#include "platform/port_finder.h"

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

// Each outcome's word for --json ("probe", and "result" of --list and
// --verify).
inline constexpr JsonWord<ProbeOutcome> kProbeResultWords[] = {
    {ProbeOutcome::ModemFound, "found"},
    {ProbeOutcome::RestartedFromBootLoader, "restarted"},
    {ProbeOutcome::CodeCorrupt, "code_corrupt"},
    {ProbeOutcome::NotOfTheFamily, "another_modem"},
    {ProbeOutcome::NoAnswer, "no_device"},
    {ProbeOutcome::CannotOpen, "cannot_open"},
    {ProbeOutcome::LineFailed, "line_failed"},
    {ProbeOutcome::BootLoaderSilent, "boot_loader_silent"},
};
inline const char *probeResultKey(ProbeOutcome outcome) { return jsonWordOf(kProbeResultWords, outcome); }
// --list's "result" for a port it left out, beside the probe's words.
inline constexpr const char *kLeftOutResult = "left_out";

// Why a port was left out, after "left out: ": "console", "in use by getty
// (pid 812)", "a folder, no serial device", ...
std::string leftOutText(const LeftOutPort &port);
// Its word for --json ("left_out").
inline constexpr JsonWord<LeftOutReason> kLeftOutWords[] = {
    {LeftOutReason::Console, "console"},
    {LeftOutReason::InUse, "in_use"},
    {LeftOutReason::Folder, "folder"},
    {LeftOutReason::File, "file"},
    {LeftOutReason::NotATerminal, "not_a_terminal"},
};
inline const char *leftOutKey(LeftOutReason reason) { return jsonWordOf(kLeftOutWords, reason); }

// Whose else a port taken by name is: "console", "in use by getty (pid
// 812)"; empty for a port that is nobody else's.
std::string claimText(const FoundPort &port);
// Its word for --json ("claim"); nullptr (null) for a port that is nobody
// else's.
inline constexpr JsonWord<PortClaim> kClaimWords[] = {
    {PortClaim::Console, "console"},
    {PortClaim::InUse, "in_use"},
};
inline const char *claimKey(PortClaim claim) { return claim == PortClaim::None ? nullptr : jsonWordOf(kClaimWords, claim); }

// What --list adds after a port's result, in parentheses: whose else it is
// and that a pin named it ("console; pinned by VINTRELLE_COM1"); empty for
// a port that is nobody else's.
std::string claimNote(const FoundPort &port);

// What --ports says about a port found, without opening it: the tty behind
// a link, its driver, the USB serial number, a pseudo-terminal, a link that
// leads nowhere, a pin, whose else it is ("ttyUSB0, ftdi_sio, serial number
// A50285BI").
std::string portDetailsText(const FoundPort &port);

} // namespace vf::cli
