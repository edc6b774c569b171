// Plain words for a port that could not be opened. Shown as the row's
// tooltip only: the row itself and the event log keep their fixed texts.
#include "probe.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <grp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace vf {

namespace {

QString local(const std::string &s) { return QString::fromLocal8Bit(s.c_str()); }

// "name (pid N)", or the bare pid when the process has gone meanwhile.
QString processName(const QString &pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return QStringLiteral("pid ") + pid;
    return QString::fromLocal8Bit(comm.readAll()).trimmed() + QStringLiteral(" (pid ") + pid + QLatin1Char(')');
}

bool isOwnPid(const QString &pid)
{
    return pid.toLongLong() == QCoreApplication::applicationPid();
}

// The process holding a flock() on the device. /proc/locks names the locker's
// pid for every user, unlike /proc/<pid>/fd which only shows our own
// processes to a normal user. Lines look like
//   "3: FLOCK  ADVISORY  WRITE 4242 00:05:87 0 EOF"
// with the device of the file system in hex and the inode in decimal.
QString lockHolderOf(const struct stat &st)
{
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return QString();
    const QString wanted = QStringLiteral("%1:%2:%3")
                               .arg(major(st.st_dev), 2, 16, QLatin1Char('0'))
                               .arg(minor(st.st_dev), 2, 16, QLatin1Char('0'))
                               .arg(static_cast<qulonglong>(st.st_ino));
    const QStringList lines = QString::fromLatin1(locks.readAll()).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const QStringList f = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // Blocked waiters are listed as "3: -> FLOCK ..."; only holders count.
        if (f.size() < 6 || f[1] != QLatin1String("FLOCK"))
            continue;
        if (f[5].compare(wanted, Qt::CaseInsensitive) == 0 && !isOwnPid(f[4]))
            return processName(f[4]);
    }
    return QString();
}

// A process that merely has the device open (a program that set TIOCEXCL
// without flock), found through its open descriptors.
QString openerOf(const QString &target)
{
    const QDir proc(QStringLiteral("/proc"));
    const QStringList pids = proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pid : pids) {
        bool numeric = false;
        pid.toLongLong(&numeric);
        if (!numeric || isOwnPid(pid))
            continue;
        const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
        const QFileInfoList entries = fds.entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot);
        for (const QFileInfo &fd : entries) {
            if (fd.symLinkTarget() == target)
                return processName(pid);
        }
    }
    return QString();
}

QString holderOf(const std::string &device)
{
    struct stat st {};
    if (::stat(device.c_str(), &st) != 0)
        return QString();
    if (QString holder = lockHolderOf(st); !holder.isEmpty())
        return holder;
    const QString target = QFileInfo(local(device)).canonicalFilePath();
    return target.isEmpty() ? QString() : openerOf(target);
}

QString permissionAdvice(const std::string &device)
{
    const QString dev = local(device);
    struct stat st {};
    if (::stat(device.c_str(), &st) != 0)
        return QStringLiteral("Permission denied on %1. Ask for access to it: membership of the group "
                              "that owns it (usually dialout), or a udev rule.").arg(dev);
    const group *g = ::getgrgid(st.st_gid);
    const QString name = g ? QString::fromLocal8Bit(g->gr_name) : QString::number(st.st_gid);
    const bool groupMayUse = st.st_gid != 0 && (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    if (groupMayUse)
        return QStringLiteral("Permission denied on %1: it belongs to the group \"%2\". Add your user to "
                              "that group (sudo usermod -aG %2 $USER) and log in again, or give access "
                              "with a udev rule.").arg(dev, name);
    // Joining the group would not help (root's group, or no group access):
    // only a rule that changes the device's mode or group does.
    return QStringLiteral("Permission denied on %1 (group \"%2\", mode %3). Give access with a udev "
                          "rule, for example GROUP=\"dialout\", MODE=\"0660\", and join that group.")
        .arg(dev, name, QString::number(st.st_mode & 07777, 8).rightJustified(4, QLatin1Char('0')));
}

} // namespace

QString permissionCommand(const std::string &device)
{
    struct stat st {};
    if (::stat(device.c_str(), &st) != 0)
        return QString();
    if (st.st_gid == 0 || (st.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP))
        return QString();
    const group *g = ::getgrgid(st.st_gid);
    const QString name = g ? QString::fromLocal8Bit(g->gr_name) : QString::number(st.st_gid);
    return QStringLiteral("sudo usermod -aG %1 $USER").arg(name);
}

QString programHoldingPort(const std::string &device)
{
    return holderOf(device);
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
        const QString holder = holderOf(device);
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
