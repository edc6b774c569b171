// Plain words about a port. Shown as the row's tooltip (and by the terminal
// on standard error) only: the row itself and the event log keep their
// fixed texts.
#include "port_explanation.h"

#include "platform/device_owners.h"

#include <cerrno>

namespace vf {

namespace {

// Decoding follows the user's locale, since device paths and system texts come as 8-bit strings.
// Going through c_str() ends the text at the first NUL byte.
QString local(const std::string &s) { return QString::fromLocal8Bit(s.c_str()); }

// Picks one of three texts by what deviceAccess() can tell: nothing, a group whose members may use
// the device, or a group that would not help.
QString permissionAdvice(const std::string &device)
{
    const QString dev = local(device);
    const std::optional<DeviceAccess> access = deviceAccess(device);
    // Without access data neither the group nor the mode can be named, so the general advice is
    // given.
    if (!access)
        return QStringLiteral("Permission denied on %1. Ask for access to it: membership of the group "
                              "that owns it (usually dialout), or a udev rule.").arg(dev);
    const QString &name = access->groupName;
    // permissionCommand() makes the same test; keep the two in step, or the command offered and
    // this advice would contradict each other. Both values go into one arg() call, so a percent
    // sign in the device path is not taken for a place marker.
    if (access->groupMayUse())
        return QStringLiteral("Permission denied on %1: it belongs to the group \"%2\". Add your user to "
                              "that group (sudo usermod -aG %2 $USER) and log in again, or give access "
                              "with a udev rule.").arg(dev, name);
    // Joining the group would not help (root's group, or no group access):
    // only a rule that changes the device's mode or group does.
    return QStringLiteral("Permission denied on %1 (group \"%2\", mode %3). Give access with a udev "
                          "rule, for example GROUP=\"dialout\", MODE=\"0660\", and join that group.")
        .arg(dev, name, QString::number(access->mode, 8).rightJustified(4, QLatin1Char('0')));
}

// What to do once the cause is gone: the window looks again on Start Over,
// the terminal when the command runs again.
QString tryAgain(ExplanationFor reader)
{
    // A lower-case fragment without a full stop, because busyAdvice() sets it into the middle of
    // its sentences.
    return reader == ExplanationFor::Window ? QStringLiteral("press Start Over")
                                            : QStringLiteral("run the command again");
}

QString busyAdvice(const std::string &device, ExplanationFor reader)
{
    const QString dev = local(device);
    // The search can come back empty although the open reported the port as busy; the text then
    // names no program.
    const auto held = devicesHeld({device});
    if (held.empty())
        return QStringLiteral("%1 is in use by another program. Close it (a terminal program, a modem "
                              "manager) and %2.").arg(dev, tryAgain(reader));
    // Only one device was asked about, so the first entry is the one wanted. The reference points
    // into `held`, which has to outlive it.
    const DeviceHolder &holder = held.begin()->second;
    const QString who = local(holderText(holder));
    // The advice is a whole sentence with its own full stop, hence "Then" starts a new one after
    // it.
    if (isModemManager(holder))
        return QStringLiteral("%1 is in use by %2. %3 Then %4.").arg(dev, who, modemManagerAdvice(), tryAgain(reader));
    return QStringLiteral("%1 is in use by %2. Close that program and %3.").arg(dev, who, tryAgain(reader));
}

} // namespace

QString modemManagerAdvice()
{
    return QStringLiteral("ModemManager probes new serial ports with AT commands of its own; a udev rule "
                          "makes it leave the adapter alone: see \"ModemManager\" under \"Troubleshooting\" "
                          "in the README.");
}

QString permissionCommand(const std::string &device)
{
    const std::optional<DeviceAccess> access = deviceAccess(device);
    // The order matters: `access` may be empty and must be tested before it is dereferenced.
    if (!access || !access->groupMayUse())
        return QString();
    return QStringLiteral("sudo usermod -aG %1 $USER").arg(access->groupName);
}

QString programHoldingPort(const std::string &device)
{
    return programHoldingDevice(device);
}

// Each case returns its own text, except an Other failure whose error is not EIO: that one leaves
// the switch for the general sentence at the end.
QString explainOpenFailure(const std::string &device, const OpenResult &failure, ExplanationFor reader)
{
    const QString dev = local(device);
    const bool window = reader == ExplanationFor::Window;
    switch (failure.failure) {
    case OpenFailure::None:
        return QString();
    case OpenFailure::NoDevice:
        if (window) {
            // An empty path means no device is assigned to the port; the text below would then
            // read "No such device: ." with nothing named.
            if (dev.isEmpty())
                return QStringLiteral("No serial port was found for this port. Plug an adapter in and press "
                                      "Start Over, or point it at a device with VINTRELLE_COMn.");
            return QStringLiteral("No such device: %1. Plug the adapter in and press Start Over, or point this "
                                  "port at its device with VINTRELLE_COMn (stable names are in "
                                  "/dev/serial/by-id/).").arg(dev);
        }
        if (dev.isEmpty())
            return QStringLiteral("No serial port was found for this port. Plug an adapter in and run the "
                                  "command again, or name a device with --device; vintrelle-flash --ports "
                                  "lists the ports found.");
        return QStringLiteral("No such device: %1. Plug the adapter in and run the command again, or name "
                              "its device with --device; vintrelle-flash --ports lists the ports found "
                              "(stable names are in /dev/serial/by-id/).").arg(dev);
    // `reader` is not passed on: the advice on groups and udev rules is the same for the window
    // and the terminal.
    case OpenFailure::Permission:
        return permissionAdvice(device);
    case OpenFailure::Busy:
        return busyAdvice(device, reader);
    case OpenFailure::NotATerminal:
        return QStringLiteral("%1 is not a serial device.").arg(dev);
    case OpenFailure::BadSettings:
        return QStringLiteral("%1 refused the line settings (%2).").arg(dev, local(failure.text));
    case OpenFailure::Other:
        // A /dev/ttyS node without a UART behind it opens with EIO.
        if (failure.err == EIO)
            return QStringLiteral("No serial port answers at %1: the device node exists but no hardware "
                                  "is behind it. %2").arg(dev, window
                                      ? QStringLiteral("Point this port at the adapter with VINTRELLE_COMn.")
                                      : QStringLiteral("Name the adapter's device with --device; "
                                                       "vintrelle-flash --ports lists the ports found."));
        break;
    }
    return QStringLiteral("%1 could not be opened: %2.").arg(dev, local(failure.text));
}

QString explainPortClaim(const FoundPort &port)
{
    // Starts with a space so that it can be appended to a finished sentence, and stays empty for a
    // port that is not pinned. With com 2 it names VINTRELLE_COM2.
    const QString pinned = port.pinned
        ? QStringLiteral(" It is used because VINTRELLE_COM%1 names it.").arg(port.com)
        : QString();
    switch (port.claim) {
    // An unclaimed port gets an empty text even when it is pinned; the pinned sentence only ever
    // follows a claim.
    case PortClaim::None:
        break;
    case PortClaim::Console:
        return QStringLiteral("This is the machine's console: the kernel writes its messages there, and "
                              "the AT commands of a probe go into them.") + pinned;
    case PortClaim::InUse: {
        // arg() fills in the holder before `pinned` is appended, so the sentences run: who holds
        // the port, why it is used, then any ModemManager advice.
        QString text = QStringLiteral("%1 holds it open as well: both read what the port receives.")
                           .arg(local(holderText(port.holder))) + pinned;
        if (isModemManager(port.holder))
            text += QLatin1Char(' ') + modemManagerAdvice();
        return text;
    }
    }
    return QString();
}

} // namespace vf
