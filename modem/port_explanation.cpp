// Plain words for a port that could not be opened. Shown as the row's
// tooltip only: the row itself and the event log keep their fixed texts.
#include "probe.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <grp.h>
#include <sys/stat.h>

namespace vf {

namespace {

QString groupOf(const std::string &device)
{
    struct stat st {};
    if (::stat(device.c_str(), &st) != 0)
        return QString();
    if (const group *g = ::getgrgid(st.st_gid))
        return QString::fromLocal8Bit(g->gr_name);
    return QString::number(st.st_gid);
}

// Finds a process that has the device open, by its /proc entries. Only
// processes of the same user (or all, as root) can be seen.
QString holderOf(const std::string &device)
{
    const QString target = QFileInfo(QString::fromLocal8Bit(device.c_str())).canonicalFilePath();
    if (target.isEmpty())
        return QString();
    const QDir proc(QStringLiteral("/proc"));
    const QStringList pids = proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pid : pids) {
        bool numeric = false;
        const qint64 id = pid.toLongLong(&numeric);
        if (!numeric || id == QCoreApplication::applicationPid())
            continue;
        const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
        const QFileInfoList entries = fds.entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot);
        for (const QFileInfo &fd : entries) {
            if (fd.symLinkTarget() == target) {
                QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
                QString name = pid;
                if (comm.open(QIODevice::ReadOnly))
                    name = QString::fromLocal8Bit(comm.readAll()).trimmed() + QStringLiteral(" (pid ") + pid + QLatin1Char(')');
                return name;
            }
        }
    }
    return QString();
}

} // namespace

QString explainOpenFailure(const std::string &device, const OpenResult &failure)
{
    const QString dev = QString::fromLocal8Bit(device.c_str());
    switch (failure.failure) {
    case OpenFailure::None:
        return QString();
    case OpenFailure::NoDevice:
        if (dev.isEmpty())
            return QStringLiteral("There is no device for this port.");
        return QStringLiteral("No such device: %1. Plug the adapter in, or point this port at its "
                              "device (see /dev/serial/by-id/).").arg(dev);
    case OpenFailure::Permission: {
        const QString group = groupOf(device);
        return QStringLiteral("Permission denied on %1. Add your user to the group \"%2\" that owns the "
                              "device (then log in again), or give access with a udev rule.")
            .arg(dev, group.isEmpty() ? QStringLiteral("dialout") : group);
    }
    case OpenFailure::Busy: {
        const QString holder = holderOf(device);
        if (holder.isEmpty())
            return QStringLiteral("%1 is in use by another program. Close it (a terminal program, a "
                                  "modem manager) and press Start Over.").arg(dev);
        return QStringLiteral("%1 is in use by %2. Close it and press Start Over.").arg(dev, holder);
    }
    case OpenFailure::NotATerminal:
        return QStringLiteral("%1 is not a serial device.").arg(dev);
    case OpenFailure::BadSettings:
        return QStringLiteral("%1 refused the line settings (%2).").arg(dev, QString::fromLocal8Bit(failure.text.c_str()));
    case OpenFailure::Other:
        break;
    }
    return QStringLiteral("%1 could not be opened: %2.").arg(dev, QString::fromLocal8Bit(failure.text.c_str()));
}

} // namespace vf
