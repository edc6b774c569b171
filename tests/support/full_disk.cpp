/*
 * Mounts a small tmpfs over a temporary folder and writes zeros until the kernel says ENOSPC; the
 * destructor detaches it. A failed mount, open or fill leaves its reason in problem_, so look at
 * problem() before using the folder.
 */
#include "full_disk.h"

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
void ownMountNamespace()
{
    // Namespaces belong to threads, so the flag does too; after a failure it stays false and the
    // next FullFolder tries again.
    static thread_local bool done = false;
    if (done)
        return;
    if (::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
        done = true;
}

} // namespace

FullFolder::FullFolder()
{
    path_ = QDir(base_.path()).filePath(QStringLiteral("full"));
    QDir().mkpath(path_);
    ownMountNamespace();
    const std::string path = path_.toStdString();
    if (::mount("vintrelle-full", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0777") != 0) {
        problem_ = std::string("cannot mount a tmpfs (root is needed): ") + std::strerror(errno);
        return;
    }
    mounted_ = true;
    const std::string filler = path + "/.filler";
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        problem_ = std::string("cannot fill it: ") + std::strerror(errno);
        return;
    }
    static const char block[4096] = {};
    while (::write(fd, block, sizeof block) > 0) {
    }
    // Saved before close() can overwrite it.
    const int err = errno;
    ::close(fd);
    if (err != ENOSPC)
        problem_ = std::string("filling it ended with: ") + std::strerror(err);
}

FullFolder::~FullFolder()
{
    // Detaching works even with files still open there, and happens before base_ removes its
    // folder.
    if (mounted_)
        ::umount2(path_.toStdString().c_str(), MNT_DETACH);
}

} // namespace vf::test
