#include "port_listing.h"

#include <cerrno>

namespace vf::cli {

std::string cannotOpenText(const std::string &device, const OpenResult &failure)
{
    switch (failure.failure) {
    case OpenFailure::None:
        break;
    case OpenFailure::NoDevice:
        return device.empty() ? "no serial port found for it" : "no such device";
    case OpenFailure::Permission: {
        const QString command = permissionCommand(device);
        if (command.isEmpty())
            return "permission denied";
        return "permission denied (" + command.toLocal8Bit().toStdString() + ", then log in again)";
    }
    case OpenFailure::Busy: {
        const QString holder = programHoldingPort(device);
        if (holder.isEmpty())
            return "busy, in use by another program";
        return "busy, in use by " + holder.toLocal8Bit().toStdString();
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
    const auto padded = [](const std::string &s, size_t w) {
        return s.size() >= w ? s : s + std::string(w - s.size(), ' ');
    };
    return padded(name, 4) + "  " + padded(device, width) + "  " + text;
}

const char *probeResultKey(ProbeOutcome outcome)
{
    switch (outcome) {
    case ProbeOutcome::CannotOpen: return "cannot-open";
    case ProbeOutcome::LineFailed: return "line-failed";
    case ProbeOutcome::NoAnswer: return "no-device";
    case ProbeOutcome::NotOfTheFamily: return "another-modem";
    case ProbeOutcome::ModemFound: return "found";
    case ProbeOutcome::RestartedFromBootLoader: return "restarted";
    case ProbeOutcome::CodeCorrupt: return "code-corrupt";
    case ProbeOutcome::BootLoaderSilent: return "boot-loader-silent";
    }
    return "unknown";
}

} // namespace vf::cli
