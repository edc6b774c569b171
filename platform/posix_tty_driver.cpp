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
    events_ = 0;
    msrDelta_ = 0;
    fd_ = guard.release();
    return OpenResult{};
}

void PosixTtyDriver::close()
{
    if (fd_ < 0)
        return;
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

void PosixTtyDriver::flush(bool input, bool output)
{
    if (fd_ < 0 || (!input && !output))
        return;
    ::tcflush(fd_, input && output ? TCIOFLUSH : input ? TCIFLUSH : TCOFLUSH);
}

size_t PosixTtyDriver::outputQueue() const
{
    int queued = 0;
    if (fd_ < 0 || ::ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued < 0)
        return 0;
    return static_cast<size_t>(queued);
}

// The event word is built from what the device offers: on a real UART the
// TIOCGICOUNT counters tell of breaks, line errors and every change of CTS,
// DSR, DCD and RI since the last look (so short pulses are not missed); with
// only TIOCMGET, changes are seen by comparing the lines with the last look.
// A pseudo-terminal has neither and never reports an event.
void PosixTtyDriver::pollLineChanges()
{
    if (fd_ < 0)
        return;
    int lines = lastLines_;
    const bool haveLines = caps_.modemLines && ::ioctl(fd_, TIOCMGET, &lines) == 0;
    if (caps_.lineCounters) {
        serial_icounter_struct ic{};
        if (::ioctl(fd_, TIOCGICOUNT, &ic) == 0) {
            const Counters now{ic.cts, ic.dsr, ic.rng, ic.dcd, ic.brk, ic.frame + ic.overrun + ic.parity + ic.buf_overrun};
            if (now.cts != counters_.cts) { events_ |= ev::Cts; msrDelta_ |= 0x01; }
            if (now.dsr != counters_.dsr) { events_ |= ev::Dsr; msrDelta_ |= 0x02; }
            if (now.rng != counters_.rng) { events_ |= ev::Ring | ev::RingTe; msrDelta_ |= 0x04; }
            if (now.dcd != counters_.dcd) { events_ |= ev::Rlsd; msrDelta_ |= 0x08; }
            if (now.brk != counters_.brk) events_ |= ev::Break;
            if (now.errs != counters_.errs) events_ |= ev::Err;
            counters_ = now;
        }
    } else if (haveLines) {
        const int changed = lines ^ lastLines_;
        if (changed & TIOCM_CTS) { events_ |= ev::Cts; msrDelta_ |= 0x01; }
        if (changed & TIOCM_DSR) { events_ |= ev::Dsr; msrDelta_ |= 0x02; }
        if ((changed & TIOCM_RNG) && !(lines & TIOCM_RNG)) { events_ |= ev::RingTe; msrDelta_ |= 0x04; }
        if (changed & TIOCM_RNG) events_ |= ev::Ring;
        if (changed & TIOCM_CD) { events_ |= ev::Rlsd; msrDelta_ |= 0x08; }
    }
    if (haveLines)
        lastLines_ = lines;
}

uint16_t PosixTtyDriver::takeEvents(uint16_t clearMask)
{
    pollLineChanges();
    const uint16_t before = events_;
    events_ &= static_cast<uint16_t>(~clearMask);
    return before;
}

uint8_t PosixTtyDriver::modemStatus()
{
    if (!caps_.modemLines)
        return 0;
    uint8_t msr = msrDelta_;
    msrDelta_ = 0;
    if (lastLines_ & TIOCM_CTS) msr |= 0x10;
    if (lastLines_ & TIOCM_DSR) msr |= 0x20;
    if (lastLines_ & TIOCM_RNG) msr |= 0x40;
    if (lastLines_ & TIOCM_CD) msr |= 0x80;
    return msr;
}

} // namespace vf
