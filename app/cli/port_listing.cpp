/*
 * Builds the short texts for ports from results that callers pass in. Failed opens, probe
 * outcomes, ports left out and claims each have a switch that picks the words, and the details of
 * a found port are gathered piece by piece. A holder is worded in one place, inUseText(),
 * whichever path leads to it. Only a busy port makes the code look up its holder here; the other
 * texts take the holder from the port they are given.
 */
#include "port_listing.h"

#include "platform/device_owners.h"

#include <cerrno>
#include <vector>

namespace vf::cli {

namespace {

// "in use by getty (pid 812)"; ModemManager with where to read about it.
std::string inUseText(const DeviceHolder &holder)
{
    std::string text = "in use by " + holderText(holder);
    if (isModemManager(holder))
        text += " (see \"ModemManager\" under \"Troubleshooting\" in the README)";
    return text;
}

} // namespace

std::string cannotOpenText(const std::string &device, const OpenResult &failure)
{
    switch (failure.failure) {
    case OpenFailure::None:
        break;
    case OpenFailure::NoDevice:
        // An empty path means there was no device to try, so the text speaks of a missing port
        // instead of a missing node.
        return device.empty() ? "no serial port found for it" : "no such device";
    case OpenFailure::Permission: {
        const QString command = permissionCommand(device);
        // Without a command to suggest, the text stops at the bare cause and leaves out the advice
        // to log in again.
        if (command.isEmpty())
            return "permission denied";
        return "permission denied (" + command.toLocal8Bit().toStdString() + ", then log in again)";
    }
    case OpenFailure::Busy: {
        // Asked about this one device, so the first entry is its holder. The lookup runs after the
        // open has failed and may find nobody, hence the wording without a name.
        const auto held = devicesHeld({device});
        if (held.empty())
            return "busy, in use by another program";
        return "busy, " + inUseText(held.begin()->second);
    }
    case OpenFailure::NotATerminal:
        return "not a serial device";
    case OpenFailure::BadSettings:
        return "refused the line settings (" + failure.text + ")";
    case OpenFailure::Other:
        // A /dev/ttyS node without a UART behind it opens with EIO.
        if (failure.err == EIO)
            return "no serial port behind the device node";
        return failure.text;
    }
    // Reached for None, when the result carries no cause to tell.
    return "could not be opened";
}

std::string probeResultText(ProbeOutcome outcome, const std::string &device, const OpenResult &failure)
{
    switch (outcome) {
    case ProbeOutcome::CannotOpen:
        return "cannot open: " + cannotOpenText(device, failure);
    case ProbeOutcome::LineFailed:
        return "the port failed or was lost during the probe";
    case ProbeOutcome::NoAnswer:
        return "no device";
    case ProbeOutcome::NotOfTheFamily:
        return "another modem";
    case ProbeOutcome::ModemFound:
        return "Tarrowline Vintrelle modem found";
    case ProbeOutcome::RestartedFromBootLoader:
        return "in boot loader, restarted";
    case ProbeOutcome::CodeCorrupt:
        return "code corrupt";
    case ProbeOutcome::BootLoaderSilent:
        return "in boot loader, no answer to the restart";
    }
    return "unknown";
}

std::string listedPortText(const std::string &result, const std::string &identification)
{
    return identification.empty() ? result : result + ": " + identification;
}

std::string listLine(const std::string &name, const std::string &device, size_t width, const std::string &text)
{
    // Pads but never cuts: "COM1" fills its four columns exactly, "-" gets three spaces, and a
    // longer name pushes the rest of its line to the right.
    const auto padded = [](const std::string &s, size_t w) {
        return s.size() >= w ? s : s + std::string(w - s.size(), ' ');
    };
    return padded(name, 4) + "  " + padded(device, width) + "  " + text;
}

std::string leftOutText(const LeftOutPort &port)
{
    // Empty without a target, so the same return gives "a folder, no serial device" or "leads to
    // /srv/x, a folder, no serial device".
    const std::string leadsTo = port.target.empty() ? std::string() : "leads to " + port.target + ", ";
    switch (port.reason) {
    case LeftOutReason::Console:
        return "console";
    case LeftOutReason::InUse:
        return inUseText(port.holder);
    case LeftOutReason::Folder:
        return leadsTo + "a folder, no serial device";
    case LeftOutReason::File:
        return leadsTo + "a file, no serial device";
    case LeftOutReason::NotATerminal:
        return leadsTo + "no serial device";
    }
    return "no serial device";
}

std::string claimText(const FoundPort &port)
{
    switch (port.claim) {
    case PortClaim::None: break;
    case PortClaim::Console: return "console";
    case PortClaim::InUse: return inUseText(port.holder);
    }
    return std::string();
}

std::string claimNote(const FoundPort &port)
{
    std::string note = claimText(port);
    // A pin is added only to a claim, so a pinned port that is nobody else's gets no note.
    // portDetailsText() lists the pin either way.
    if (!note.empty() && port.pinned)
        note += "; pinned by VINTRELLE_COM" + std::to_string(port.com);
    return note;
}

std::string portDetailsText(const FoundPort &port)
{
    std::vector<std::string> parts;
    if (!port.byIdName.empty() && port.target.empty())
        parts.push_back("leads nowhere");
    // Names the node only when the device's last path part differs: "/dev/ttyUSB0" with node
    // "ttyUSB0" adds nothing, while a link under another name adds "ttyUSB0". Without a slash,
    // rfind() gives npos, and adding 1 wraps to 0, so the whole name is compared.
    if (!port.node.empty() && port.device.substr(port.device.rfind('/') + 1) != port.node)
        parts.push_back(port.node);
    if (!port.driver.empty())
        parts.push_back(port.driver);
    if (!port.usbSerial.empty())
        parts.push_back("serial number " + port.usbSerial);
    if (port.pseudoTerminal)
        parts.push_back("pseudo-terminal");
    if (port.pinned)
        parts.push_back("pinned by VINTRELLE_COM" + std::to_string(port.com));
    if (const std::string claim = claimText(port); !claim.empty())
        parts.push_back(claim);
    std::string text;
    for (const std::string &part : parts)
        text += (text.empty() ? "" : ", ") + part;
    // A dash keeps the column filled when nothing is known about the port.
    return text.empty() ? "-" : text;
}

} // namespace vf::cli
