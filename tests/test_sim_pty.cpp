// The threaded simulator seen from the program's side of the pty, with plain
// POSIX calls: answers, the boot loader's idle verdict, the line's pace and
// back-pressure, exclusive mode released at close, and unplugging.
#include "sim/sim_modem.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

using namespace vf::sim;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// The program's end of the line, opened the way a serial driver opens it.
class Port {
public:
    explicit Port(const std::string &path)
    {
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0)
            return;
        termios tio{};
        ::tcgetattr(fd_, &tio);
        ::cfmakeraw(&tio);
        tio.c_cflag |= CLOCAL | CREAD;
        ::tcsetattr(fd_, TCSANOW, &tio);
    }
    ~Port() { close(); }
    Port(const Port &) = delete;
    Port &operator=(const Port &) = delete;

    int fd() const { return fd_; }
    void close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

    // Writes everything, waiting for room; false if the deadline passes.
    bool writeAll(const std::string &bytes, Clock::duration limit = 10s)
    {
        const auto deadline = Clock::now() + limit;
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return false;
            if (!waitFor(POLLOUT, deadline))
                return false;
        }
        return true;
    }

    // Collects what arrives until it contains `text`; returns all collected.
    std::string readUntil(const std::string &text, Clock::duration limit = 5s)
    {
        const auto deadline = Clock::now() + limit;
        while (got_.find(text) == std::string::npos) {
            char buf[512];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n > 0)
                got_.append(buf, static_cast<size_t>(n));
            else if (!waitFor(POLLIN, deadline))
                break;
        }
        std::string all;
        all.swap(got_);
        return all;
    }

    // Polls for `events` until the deadline; returns the revents, 0 on time-out.
    short waitFor(short events, Clock::time_point deadline)
    {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return 0;
        pollfd p{fd_, events, 0};
        return ::poll(&p, 1, static_cast<int>(left.count())) > 0 ? p.revents : 0;
    }

private:
    int fd_ = -1;
    std::string got_;
};

Behaviour loaderBehaviour()
{
    Behaviour b;
    b.kind = Kind::BootLoader;
    return b;
}

TEST(SimPty, AnswersCommandsAndInjectedTextOverTheSlave)
{
    SimModem modem;
    Port port(modem.slavePath());
    ASSERT_GE(port.fd(), 0) << modem.slavePath();

    ASSERT_TRUE(port.writeAll("AT\r"));
    EXPECT_EQ(port.readUntil("OK\r\n"), "AT\r\r\nOK\r\n");
    EXPECT_EQ(modem.commands(), std::vector<std::string>{"AT"});

    modem.inject("\r\nRING\r\n");
    EXPECT_EQ(port.readUntil("RING\r\n"), "\r\nRING\r\n");

    // The program closes its port between two probes: the modem is still
    // there when it opens the port again.
    port.close();
    Port again(modem.slavePath());
    ASSERT_TRUE(again.writeAll("ATI3\r"));
    EXPECT_NE(again.readUntil("OK\r\n").find("Vintrelle"), std::string::npos);
}

TEST(SimPty, LoaderGivesItsVerdictWhenTheFirmwareStops)
{
    Behaviour b = loaderBehaviour();
    b.rxIdleMs = 200;
    SimModem modem(b);
    Port port(modem.slavePath());
    ASSERT_GE(port.fd(), 0);

    ASSERT_TRUE(port.writeAll("AT{A}\r"));
    EXPECT_EQ(port.readUntil("Prog HEX\r\n"), "\r\nProg HEX\r\n");
    const std::string file = ":0400000000\r\n\x1a:00000001FF\n";
    ASSERT_TRUE(port.writeAll(file));
    // Nothing more is written: the idle rule alone must bring the answer.
    EXPECT_EQ(port.readUntil("successful\r\n"), "\r\nProgram was successful\r\n");
    EXPECT_EQ(modem.firmware(), file);

    ASSERT_TRUE(port.writeAll("ATGM\r"));
    EXPECT_EQ(port.readUntil("Code\r\n"), "\r\nStarting Modem Code\r\n");
    EXPECT_EQ(modem.mode(), Mode::Command);
}

TEST(SimPty, FirmwareIsTakenAtTheLinesPace)
{
    Behaviour b = loaderBehaviour();
    b.lineSpeed = 19200; // 1920 characters per second
    std::string file;
    for (int i = 0; i < 1920; ++i)
        file += static_cast<char>(i * 7);
    b.expectedFirmware = file;
    SimModem modem(b);
    Port port(modem.slavePath());
    ASSERT_GE(port.fd(), 0);
    ASSERT_TRUE(port.writeAll("AT{A}\r"));
    port.readUntil("Prog HEX\r\n");

    const auto start = Clock::now();
    ASSERT_TRUE(port.writeAll(file));
    EXPECT_EQ(port.readUntil("\r\n", 10s), "\r\nProgram was successful\r\n");
    const auto took = Clock::now() - start;

    EXPECT_GE(took, 800ms) << "1920 characters at 1920 per second take about a second";
    EXPECT_EQ(modem.firmware(), file);
    // Read in many small portions, not drained at once.
    EXPECT_GT(modem.firmwareArrivals().size(), 20u);
}

TEST(SimPty, StalledReadingPushesBackOnTheWriter)
{
    Behaviour b = loaderBehaviour();
    b.rxIdleMs = 60'000;
    b.lineSpeed = 1'152'000; // the catching up after the stall is not the point
    SimModem modem(b);
    Port port(modem.slavePath());
    ASSERT_GE(port.fd(), 0);
    ASSERT_TRUE(port.writeAll("AT{A}\r"));
    port.readUntil("Prog HEX\r\n");

    modem.stallReading(60s);
    // Write until the line stays shut: the pty frees a little room now and
    // then as the kernel moves data between its buffers, but no more than
    // that while the modem does not read.
    std::string written;
    while (written.size() < 1'000'000) {
        const std::string chunk(1024, static_cast<char>('A' + written.size() / 1024 % 26));
        const ssize_t n = ::write(port.fd(), chunk.data(), chunk.size());
        if (n > 0)
            written.append(chunk, 0, static_cast<size_t>(n));
        else if (errno != EAGAIN || port.waitFor(POLLOUT, Clock::now() + 200ms) == 0)
            break;
    }
    EXPECT_LT(written.size(), 1'000'000u) << "a stalled modem must push back";
    EXPECT_EQ(modem.firmware(), "") << "nothing is read during a stall";

    modem.stallReading(0ms);
    EXPECT_TRUE(modem.waitUntil(
        [&](const ModemModel &m) { return m.firmware().size() == written.size(); }, 30s));
    EXPECT_EQ(modem.firmware(), written);
}

TEST(SimPty, ExclusiveModeEndsWhenTheProgramClosesThePort)
{
    SimModem modem;
    Port driver(modem.slavePath());
    ASSERT_GE(driver.fd(), 0);
    ASSERT_EQ(::ioctl(driver.fd(), TIOCEXCL), 0);
    driver.close();

    // Root may open it regardless; a regular user's open is refused (EBUSY)
    // until the simulator has taken in the close, which it does on its own
    // thread as soon as the kernel tells it. Once this opener's command is
    // answered, the close before its open has been taken in too.
    std::optional<Port> opened;
    const auto deadline = Clock::now() + 5s;
    do {
        opened.emplace(modem.slavePath());
        if (opened->fd() < 0)
            std::this_thread::yield();
    } while (opened->fd() < 0 && errno == EBUSY && Clock::now() < deadline);
    Port &next = *opened;
    ASSERT_GE(next.fd(), 0) << std::strerror(errno);
    ASSERT_TRUE(next.writeAll("AT\r"));
    next.readUntil("OK\r\n");
    int on = -1;
    ASSERT_EQ(::ioctl(next.fd(), TIOCGEXCL, &on), 0);
    EXPECT_EQ(on, 0);
}

TEST(SimPty, UnplugHangsUpTheProgramsPort)
{
    SimModem modem;
    Port port(modem.slavePath());
    ASSERT_GE(port.fd(), 0);

    modem.unplug();
    EXPECT_TRUE(modem.unplugged());
    EXPECT_TRUE(port.waitFor(POLLIN, Clock::now() + 5s) & POLLHUP);
    char c;
    EXPECT_EQ(::read(port.fd(), &c, 1), 0);
    errno = 0;
    EXPECT_EQ(::write(port.fd(), "AT\r", 3), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_NE(::access(modem.slavePath().c_str(), F_OK), 0) << "the device node is gone";
}

} // namespace
