#include "pty_endpoint.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>

namespace vf::sim {

namespace {

[[noreturn]] void fail(const char *what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

void closeFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

PtyEndpoint::PtyEndpoint()
{
    // A failed construction leaves nothing open: the guard closes whatever
    // the steps before the failing one had opened.
    struct Guard {
        PtyEndpoint *self;
        bool done = false;
        ~Guard()
        {
            if (!done) {
                closeFd(self->watch_);
                closeFd(self->ownSlave_);
                closeFd(self->master_);
            }
        }
    } guard{this};

    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0)
        fail("posix_openpt");
    if (::grantpt(master_) != 0)
        fail("grantpt");
    if (::unlockpt(master_) != 0)
        fail("unlockpt");
    char name[PATH_MAX];
    if (::ptsname_r(master_, name, sizeof name) != 0)
        fail("ptsname");
    slavePath_ = name;

    const int flags = ::fcntl(master_, F_GETFL);
    if (flags < 0 || ::fcntl(master_, F_SETFL, flags | O_NONBLOCK) != 0
        || ::fcntl(master_, F_SETFD, FD_CLOEXEC) != 0)
        fail("fcntl(master)");

    ownSlave_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (ownSlave_ < 0)
        fail("open(slave)");

    // Raw 8N1 with the receiver on: no echo, no line editing, no translation
    // of CR or LF, no signals from characters, every byte passed as it is.
    termios tio{};
    if (::tcgetattr(ownSlave_, &tio) != 0)
        fail("tcgetattr(slave)");
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB);
    tio.c_cflag |= CS8 | CREAD | CLOCAL;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, B115200);
    ::cfsetospeed(&tio, B115200);
    if (::tcsetattr(ownSlave_, TCSANOW, &tio) != 0)
        fail("tcsetattr(slave)");

    // The watch is a convenience (see handleSlaveEvents): without it the
    // endpoint still works for a privileged user, so its absence is no error.
    watch_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch_ >= 0
        && ::inotify_add_watch(watch_, name, IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0)
        closeFd(watch_);

    guard.done = true;
}

PtyEndpoint::~PtyEndpoint()
{
    unplug();
}

void PtyEndpoint::handleSlaveEvents()
{
    if (watch_ < 0)
        return;
    alignas(inotify_event) char buf[4096];
    bool closed = false;
    for (;;) {
        const ssize_t n = ::read(watch_, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto *ev = reinterpret_cast<const inotify_event *>(buf + at);
            closed = closed || (ev->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE));
            at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        }
    }
    if (closed && ownSlave_ >= 0)
        ::ioctl(ownSlave_, TIOCNXCL);
}

void PtyEndpoint::addLink(const std::string &path, const std::string &target)
{
    // A link left by an earlier run that was killed is replaced.
    ::unlink(path.c_str());
    if (::symlink((target.empty() ? slavePath_ : target).c_str(), path.c_str()) != 0)
        fail("symlink");
    links_.push_back(path);
}

void PtyEndpoint::unplug()
{
    for (const auto &l : links_)
        ::unlink(l.c_str());
    links_.clear();
    closeFd(watch_);
    closeFd(master_);
    closeFd(ownSlave_);
}

} // namespace vf::sim
