#include "device_owners.h"

#include "files.h"

#include <QFile>
#include <QStringList>

#include <dirent.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <set>

namespace vf {

namespace {

// The process's name as the system gives it; empty when it has gone.
std::string programOf(long long pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return std::string();
    return comm.readAll().trimmed().toStdString();
}

bool isNumber(const char *s, long long &value)
{
    if (*s == '\0')
        return false;
    char *end = nullptr;
    value = std::strtoll(s, &end, 10);
    return *end == '\0';
}

// The device of a file system and a file's inode as /proc/locks writes them:
// "00:05:87" (major and minor in hex, the inode in decimal).
QString lockKey(const struct stat &st)
{
    return QStringLiteral("%1:%2:%3")
        .arg(major(st.st_dev), 2, 16, QLatin1Char('0'))
        .arg(minor(st.st_dev), 2, 16, QLatin1Char('0'))
        .arg(static_cast<qulonglong>(st.st_ino));
}

// The processes holding a flock() on a file, by the file's lock key.
// /proc/locks names the locker's pid for every user, unlike /proc/<pid>/fd
// which only shows our own processes to a normal user. Lines look like
//   "3: FLOCK  ADVISORY  WRITE 4242 00:05:87 0 EOF"
std::map<QString, long long> flockHolders()
{
    std::map<QString, long long> holders;
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return holders;
    const QStringList lines = QString::fromLatin1(locks.readAll()).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const QStringList f = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // Blocked waiters are listed as "3: -> FLOCK ..."; only holders count.
        if (f.size() < 6 || f[1] != QLatin1String("FLOCK"))
            continue;
        const long long pid = f[4].toLongLong();
        if (pid > 0 && pid != static_cast<long long>(::getpid()))
            holders.emplace(f[5].toLower(), pid);
    }
    return holders;
}

std::string linkTarget(const std::string &link)
{
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// The pseudo-terminal whose master the descriptor is ("/dev/pts/7"), from
// the kernel's "tty-index:" line of its fdinfo; empty for anything else.
std::string slaveOfMaster(const std::string &proc, const char *fd)
{
    QFile info(QString::fromStdString(proc + "/fdinfo/" + fd));
    if (!info.open(QIODevice::ReadOnly))
        return std::string();
    for (const QByteArray &line : info.readAll().split('\n')) {
        if (line.startsWith("tty-index:"))
            return "/dev/pts/" + line.mid(10).trimmed().toStdString();
    }
    return std::string();
}

// The processes that have one of `wanted` open, by the device's resolved
// path, through their open descriptors: one pass over /proc for them all.
std::map<std::string, long long> openers(const std::set<std::string> &wanted)
{
    std::map<std::string, long long> found;
    DIR *proc = ::opendir("/proc");
    if (proc == nullptr)
        return found;
    const long long self = ::getpid();
    while (const dirent *entry = ::readdir(proc)) {
        long long pid = 0;
        if (!isNumber(entry->d_name, pid) || pid == self)
            continue;
        const std::string dir = std::string("/proc/") + entry->d_name;
        DIR *fds = ::opendir((dir + "/fd").c_str());
        if (fds == nullptr)
            continue; // gone, or not ours to look into
        std::set<std::string> held;
        std::set<std::string> masters;
        while (const dirent *fd = ::readdir(fds)) {
            if (fd->d_name[0] == '.')
                continue;
            const std::string target = linkTarget(dir + "/fd/" + fd->d_name);
            if (wanted.count(target))
                held.insert(target);
            else if (target == "/dev/ptmx" || target == "/dev/pts/ptmx")
                masters.insert(slaveOfMaster(dir, fd->d_name));
        }
        ::closedir(fds);
        for (const std::string &target : held) {
            // The far end of a pseudo-terminal is the modem, not a user of it.
            if (!masters.count(target))
                found.emplace(target, pid);
        }
    }
    ::closedir(proc);
    return found;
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

std::string holderText(const DeviceHolder &holder)
{
    const std::string pid = "pid " + std::to_string(holder.pid);
    return holder.program.empty() ? pid : holder.program + " (" + pid + ")";
}

bool isModemManager(const DeviceHolder &holder)
{
    return holder.program == "ModemManager";
}

std::map<std::string, DeviceHolder> devicesHeld(const std::vector<std::string> &devices)
{
    std::map<std::string, DeviceHolder> result;
    if (devices.empty())
        return result;
    const std::map<QString, long long> locks = flockHolders();
    std::map<std::string, std::vector<std::string>> byTarget; // resolved path -> devices given
    for (const std::string &device : devices) {
        struct stat st {};
        if (::stat(device.c_str(), &st) != 0)
            continue;
        if (const auto lock = locks.find(lockKey(st)); lock != locks.end()) {
            result[device] = DeviceHolder{programOf(lock->second), lock->second};
            continue;
        }
        if (const std::string target = files::resolvedPath(device); !target.empty())
            byTarget[target].push_back(device);
    }
    if (byTarget.empty())
        return result;
    std::set<std::string> wanted;
    for (const auto &[target, given] : byTarget)
        wanted.insert(target);
    for (const auto &[target, pid] : openers(wanted)) {
        const DeviceHolder holder{programOf(pid), pid};
        for (const std::string &device : byTarget[target])
            result[device] = holder;
    }
    return result;
}

QString programHoldingDevice(const std::string &device)
{
    const auto held = devicesHeld({device});
    if (held.empty())
        return QString();
    return QString::fromLocal8Bit(holderText(held.begin()->second).c_str());
}

} // namespace vf
