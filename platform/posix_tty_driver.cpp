#include "posix_tty_driver.h"

#include "dos_errors.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace vf {

namespace {

OpenResult failure(OpenFailure kind, int err)
{
    return OpenResult{kind, err, err ? std::strerror(err) : std::string()};
}

// Closes a descriptor unless released: every later step of open() must
// succeed before the driver keeps it.
struct FdGuard {
    int fd;
    ~FdGuard() { if (fd >= 0) ::close(fd); }
    int release() { int f = fd; fd = -1; return f; }
};

} // namespace

speed_t termiosSpeed(int32_t baud)
{
    switch (baud) {
    case 300: return B300;
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    // Beyond the speeds of the speed box: tests that are about the bytes, not
    // the pace, run the line (and the simulated modem) this fast.
    case 230400: return B230400;
    case 460800: return B460800;
    case 921600: return B921600;
    case 1000000: return B1000000;
    case 2000000: return B2000000;
    case 4000000: return B4000000;
    default: return 0;
    }
}

PosixTtyDriver::~PosixTtyDriver()
{
    close();
}

OpenResult PosixTtyDriver::open(const std::string &device, const LineSettings &settings)
{
    if (fd_ >= 0)
        return OpenResult{OpenFailure::Busy, EBUSY, "the line is already open"};
    if (device.empty())
        return OpenResult{OpenFailure::NoDevice, ENOENT, "no device for this port"};
    const speed_t speed = termiosSpeed(settings.baud);
    if (speed == 0)
        return OpenResult{OpenFailure::BadSettings, EINVAL, "unsupported speed"};

    FdGuard guard{::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)};
    if (guard.fd < 0) {
        const int err = errno;
        return failure(openFailureForErrno(err), err);
    }
    if (!::isatty(guard.fd))
        return OpenResult{OpenFailure::NotATerminal, ENOTTY, "not a terminal device"};
    // Both locks: flock() is what terminal programs and our second instance
    // honour, and root bypasses TIOCEXCL; TIOCEXCL keeps out programs that
    // only check exclusivity by opening.
    if (::flock(guard.fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        return failure(err == EWOULDBLOCK ? OpenFailure::Busy : OpenFailure::Other, err);
    }
    if (::ioctl(guard.fd, TIOCEXCL) != 0 && errno == EBUSY)
        return failure(OpenFailure::Busy, EBUSY);

    termios saved{};
    if (::tcgetattr(guard.fd, &saved) != 0) {
        const int err = errno;
        return failure(err == ENOTTY ? OpenFailure::NotATerminal : OpenFailure::Other, err);
    }
    termios raw = saved;
    // Raw 8N1: no input translation (IGNBRK BRKINT PARMRK ISTRIP INLCR IGNCR
    // ICRNL IXON IXOFF IXANY), no output processing (OPOST), no echo, no
    // canonical lines, no signals (ECHO ECHONL ICANON ISIG IEXTEN).
    raw.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
    raw.c_oflag &= ~OPOST;
    raw.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    raw.c_cflag |= CS8 | CREAD | CLOCAL;
    if (settings.rtsCtsFlow)
        raw.c_cflag |= CRTSCTS;
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    cfsetispeed(&raw, speed);
    cfsetospeed(&raw, speed);
    if (::tcsetattr(guard.fd, TCSANOW, &raw) != 0) {
        const int err = errno;
        return failure(OpenFailure::BadSettings, err);
    }

    caps_ = DriverCaps{};
    int lines = 0;
    // A pseudo-terminal has no modem lines: ENOTTY here means "no
    // information", not a failed open.
    if (::ioctl(guard.fd, TIOCMGET, &lines) == 0) {
        caps_.modemLines = true;
        int raise = (settings.raiseDtr ? TIOCM_DTR : 0) | (settings.raiseRts ? TIOCM_RTS : 0);
        if (raise)
            ::ioctl(guard.fd, TIOCMBIS, &raise);
        ::ioctl(guard.fd, TIOCMGET, &lines);
    }
    serial_icounter_struct ic{};
    if (::ioctl(guard.fd, TIOCGICOUNT, &ic) == 0) {
        caps_.lineCounters = true;
        counters_ = {ic.cts, ic.dsr, ic.rng, ic.dcd, ic.brk, ic.frame + ic.overrun + ic.parity + ic.buf_overrun};
    }
    ::tcflush(guard.fd, TCIOFLUSH);

    saved_ = saved;
    lastLines_ = lines;
    fd_ = guard.release();
    return OpenResult{};
}

void PosixTtyDriver::close()
{
    if (fd_ < 0)
        return;
    // What the device still holds would make close() wait for it, for as
    // long as flow control or a lost modem keeps it there: drop it. Only
    // then, though: when the device reports nothing queued, a flush could
    // only drop what a pseudo-terminal's far end has not read yet, such as
    // the last command of a run (close() does not wait on a pty).
    if (outputQueue() > 0)
        ::tcflush(fd_, TCOFLUSH);
    ::tcsetattr(fd_, TCSANOW, &saved_);
    ::ioctl(fd_, TIOCNXCL);
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
}

bool PosixTtyDriver::setBaud(int32_t baud)
{
    const speed_t speed = termiosSpeed(baud);
    if (fd_ < 0 || speed == 0)
        return false;
    termios t{};
    if (::tcgetattr(fd_, &t) != 0)
        return false;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    return ::tcsetattr(fd_, TCSANOW, &t) == 0;
}

IoResult PosixTtyDriver::read(uint8_t *buf, size_t max)
{
    if (fd_ < 0)
        return IoResult{0, EBADF, true};
    for (;;) {
        const ssize_t n = ::read(fd_, buf, max);
        if (n > 0)
            return IoResult{static_cast<size_t>(n), 0, false};
        if (n == 0) {
            // In raw mode (VMIN 0, VTIME 0) an empty read is "no data now",
            // not end of file; only the hang-up flag tells that the device
            // (or the far end of a pty) is gone.
            pollfd p{fd_, POLLIN, 0};
            const bool gone = ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
            return IoResult{0, gone ? EIO : 0, gone};
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return IoResult{};
        return IoResult{0, errno, errno == EIO || errno == ENXIO || errno == ENODEV};
    }
}

IoResult PosixTtyDriver::write(const uint8_t *buf, size_t len)
{
    if (fd_ < 0)
        return IoResult{0, EBADF, true};
    for (;;) {
        const ssize_t n = ::write(fd_, buf, len);
        if (n >= 0)
            return IoResult{static_cast<size_t>(n), 0, false};
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return IoResult{};
        return IoResult{0, errno, errno == EIO || errno == ENXIO || errno == ENODEV};
    }
}

void PosixTtyDriver::flush(FlushQueue queue)
{
    if (fd_ < 0)
        return;
    ::tcflush(fd_, queue == FlushQueue::Both ? TCIOFLUSH : queue == FlushQueue::Input ? TCIFLUSH : TCOFLUSH);
}

size_t PosixTtyDriver::outputQueue() const
{
    int queued = 0;
    if (fd_ < 0 || ::ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued < 0)
        return 0;
    return static_cast<size_t>(queued);
}

namespace {

uint32_t countsSince(int now, int before)
{
    return static_cast<uint32_t>(now - before);
}

} // namespace

// On a real UART the TIOCGICOUNT counters tell of breaks, line errors and
// every change of CTS, DSR, DCD and RI since the last look (so short pulses
// are not missed); with only TIOCMGET, changes are seen by comparing the
// lines with the last look. A pseudo-terminal has neither and never reports
// a change.
LineChanges PosixTtyDriver::takeLineChanges()
{
    LineChanges changes;
    if (fd_ < 0)
        return changes;
    int lines = lastLines_;
    const bool haveLines = caps_.modemLines && ::ioctl(fd_, TIOCMGET, &lines) == 0;
    if (caps_.lineCounters) {
        serial_icounter_struct ic{};
        if (::ioctl(fd_, TIOCGICOUNT, &ic) == 0) {
            const Counters now{ic.cts, ic.dsr, ic.rng, ic.dcd, ic.brk, ic.frame + ic.overrun + ic.parity + ic.buf_overrun};
            changes.cts = countsSince(now.cts, counters_.cts);
            changes.dsr = countsSince(now.dsr, counters_.dsr);
            changes.rng = countsSince(now.rng, counters_.rng);
            changes.riChanges = changes.rng;
            changes.dcd = countsSince(now.dcd, counters_.dcd);
            changes.brk = countsSince(now.brk, counters_.brk);
            changes.errors = countsSince(now.errors, counters_.errors);
            counters_ = now;
        }
    } else if (haveLines) {
        const int changed = lines ^ lastLines_;
        changes.cts = (changed & TIOCM_CTS) ? 1 : 0;
        changes.dsr = (changed & TIOCM_DSR) ? 1 : 0;
        changes.rng = ((changed & TIOCM_RNG) && !(lines & TIOCM_RNG)) ? 1 : 0;
        changes.riChanges = (changed & TIOCM_RNG) ? 1 : 0;
        changes.dcd = (changed & TIOCM_CD) ? 1 : 0;
    }
    if (haveLines)
        lastLines_ = lines;
    return changes;
}

ModemLines PosixTtyDriver::modemLines() const
{
    if (!caps_.modemLines)
        return ModemLines{};
    return ModemLines{(lastLines_ & TIOCM_CTS) != 0, (lastLines_ & TIOCM_DSR) != 0, (lastLines_ & TIOCM_RNG) != 0,
                      (lastLines_ & TIOCM_CD) != 0};
}

} // namespace vf
