// Plain words for a port that could not be opened. Shown as the row's
// tooltip only: the row itself and the event log keep their fixed texts.
#include "probe.h"

#include "platform/device_owners.h"

#include <cerrno>

namespace vf {

namespace {

QString local(const std::string &s) { return QString::fromLocal8Bit(s.c_str()); }

QString permissionAdvice(const std::string &device)
{
    const QString dev = local(device);
    const std::optional<DeviceAccess> access = deviceAccess(device);
    if (!access)
        return QStringLiteral("Permission denied on %1. Ask for access to it: membership of the group "
                              "that owns it (usually dialout), or a udev rule.").arg(dev);
    const QString &name = access->groupName;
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

} // namespace

QString permissionCommand(const std::string &device)
{
    const std::optional<DeviceAccess> access = deviceAccess(device);
    if (!access || !access->groupMayUse())
        return QString();
    return QStringLiteral("sudo usermod -aG %1 $USER").arg(access->groupName);
}

QString programHoldingPort(const std::string &device)
{
    return programHoldingDevice(device);
}

QString explainOpenFailure(const std::string &device, const OpenResult &failure)
{
    const QString dev = local(device);
    switch (failure.failure) {
    case OpenFailure::None:
        return QString();
    case OpenFailure::NoDevice:
        if (dev.isEmpty())
            return QStringLiteral("No serial port was found for this port. Plug an adapter in and press "
                                  "Start Over, or point it at a device with VINTRELLE_COMn.");
        return QStringLiteral("No such device: %1. Plug the adapter in and press Start Over, or point this "
                              "port at its device with VINTRELLE_COMn (stable names are in "
                              "/dev/serial/by-id/).").arg(dev);
    case OpenFailure::Permission:
        return permissionAdvice(device);
    case OpenFailure::Busy: {
        const QString holder = programHoldingDevice(device);
        if (holder.isEmpty())
            return QStringLiteral("%1 is in use by another program. Close it (a terminal program, a "
                                  "modem manager) and press Start Over.").arg(dev);
        return QStringLiteral("%1 is in use by %2. Close that program and press Start Over.").arg(dev, holder);
    }
    case OpenFailure::NotATerminal:
        return QStringLiteral("%1 is not a serial device.").arg(dev);
    case OpenFailure::BadSettings:
        return QStringLiteral("%1 refused the line settings (%2).").arg(dev, local(failure.text));
    case OpenFailure::Other:
        // A /dev/ttyS node without a UART behind it opens with EIO.
        if (failure.err == EIO)
            return QStringLiteral("No serial port answers at %1: the device node exists but no hardware "
                                  "is behind it. Point this port at the adapter with VINTRELLE_COMn.").arg(dev);
        break;
    }
    return QStringLiteral("%1 could not be opened: %2.").arg(dev, local(failure.text));
}

} // namespace vf
