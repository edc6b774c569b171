#include "tmpfs_folder.h"

#include <QDir>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace vf::test {

namespace {

// Whatever this thread mounts from now on stays its own (and its child
// processes'): a namespace of its own, its mounts kept from the machine's.
// False (errno set) when it cannot be had: nothing is then mounted, so no
// test's tmpfs ever shows up in the machine's own tree.
bool ownMountNamespace()
{
    static thread_local bool done = false;
    if (!done && ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
        done = true;
    return done;
}

std::string failed(const char *what) { return std::string(what) + ": " + std::strerror(errno); }

} // namespace

TmpfsFolder::TmpfsFolder(Kind kind)
{
    path_ = QDir(base_.path()).filePath(QStringLiteral("tmpfs"));
    QDir().mkpath(path_);
    const std::string path = path_.toStdString();
    const unsigned long flags = MS_NOSUID | MS_NODEV | (kind == Kind::ReadOnly ? MS_RDONLY : 0);
    if (!ownMountNamespace() || ::mount("vintrelle-test", path.c_str(), "tmpfs", flags, "size=64k,mode=0777") != 0) {
        // EPERM from either call: the caller lacks the privilege (a regular
        // user, a container without CAP_SYS_ADMIN).
        notPermitted_ = errno == EPERM;
        problem_ = failed(notPermitted_ ? "mounting a tmpfs needs root" : "cannot mount a tmpfs");
        return;
    }
    mounted_ = true;
    if (kind != Kind::Full)
        return;
    const std::string filler = path + "/.filler";
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        problem_ = failed("cannot fill it");
        return;
    }
    static const char block[4096] = {};
    while (::write(fd, block, sizeof block) > 0) {
    }
    if (errno != ENOSPC)
        problem_ = failed("filling it ended");
    ::close(fd);
}

bool TmpfsFolder::bindOver(const std::string &target)
{
    if (!mounted_)
        return false;
    const std::string source = file(".bound") + std::to_string(bound_.size());
    for (const std::string &path : {source, target}) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) {
            problem_ = failed("cannot make a file to bind");
            return false;
        }
        ::close(fd);
    }
    if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        problem_ = failed("cannot bind a file of the folder");
        return false;
    }
    bound_.push_back(target);
    return true;
}

TmpfsFolder::~TmpfsFolder()
{
    for (const std::string &target : bound_)
        ::umount2(target.c_str(), MNT_DETACH);
    if (mounted_)
        ::umount2(path_.toStdString().c_str(), MNT_DETACH);
}

} // namespace vf::test
