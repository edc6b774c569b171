#include "device_owners.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <grp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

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

bool isOwnPid(const QString &pid) { return pid.toLongLong() == static_cast<long long>(::getpid()); }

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

} // namespace

std::optional<DeviceAccess> deviceAccess(const std::string &device)
{
    struct stat st {};
    if (::stat(device.c_str(), &st) != 0)
        return std::nullopt;
    DeviceAccess access;
    access.groupId = st.st_gid;
    const group *g = ::getgrgid(st.st_gid);
    access.groupName = g ? QString::fromLocal8Bit(g->gr_name) : QString::number(st.st_gid);
    access.mode = st.st_mode & 07777;
    return access;
}

QString programHoldingDevice(const std::string &device)
{
    struct stat st {};
    if (::stat(device.c_str(), &st) != 0)
        return QString();
    if (QString holder = lockHolderOf(st); !holder.isEmpty())
        return holder;
    const QString target = QFileInfo(local(device)).canonicalFilePath();
    return target.isEmpty() ? QString() : openerOf(target);
}

} // namespace vf
