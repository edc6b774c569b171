// The threaded simulator seen from the program's side of the pty, with plain
// POSIX calls: answers, the boot loader's idle verdict, the line's pace and
// back-pressure, exclusive mode released at close, and unplugging. Then the
// simulator program: a rack of modems, their links, and an unplug in the
// middle of the utility's upload.
#include "app/control/exit_codes.h"
#include "platform/files.h"
#include "sim/sim_modem.h"
#include "support/intel_hex_writer.h"
#include "support/sim_ports.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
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
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace test_sim_pty {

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

struct UnplugCase {
    const char *name;
    size_t after;       // firmware bytes before the adapter goes
    bool expectTheFile; // the modem knows the file, so its last byte brings the verdict
    bool unplugs;
};

void PrintTo(const UnplugCase &c, std::ostream *os) { *os << c.name; }

class SimPtyUnplug : public ::testing::TestWithParam<UnplugCase> {};

TEST_P(SimPtyUnplug, AfterSoManyFirmwareBytesTheAdapterAndItsLinkGo)
{
    const UnplugCase &c = GetParam();
    const std::string file(2000, 'F');
    Behaviour b = loaderBehaviour();
    b.rxIdleMs = 60'000; // only the expected file's end brings a verdict
    if (c.expectTheFile)
        b.expectedFirmware = file;
    SimModem modem(b);
    vf::test::ScopedTempCwd cwd;
    const std::string link = cwd.path().toStdString() + "/usb-Tarrowline_Vintrelle_Simulator_SIM07-if00-port0";
    modem.addLink(link);
    modem.unplugAfterFirmware(c.after);
    Port port(link);
    ASSERT_GE(port.fd(), 0);
    ASSERT_TRUE(port.writeAll("AT{A}\r"));
    port.readUntil("Prog HEX\r\n");

    // The writer does not stop at the unplug: what the pty still took is lost.
    const bool wroteAll = port.writeAll(file);
    if (!c.unplugs) {
        EXPECT_TRUE(wroteAll);
        EXPECT_EQ(port.readUntil("\r\n"), "\r\nProgram was successful\r\n");
        EXPECT_FALSE(modem.unplugged());
        EXPECT_EQ(::access(link.c_str(), F_OK), 0);
        return;
    }
    EXPECT_TRUE(port.waitFor(POLLIN, Clock::now() + 5s) & POLLHUP);
    EXPECT_TRUE(modem.unplugged());
    EXPECT_EQ(port.readUntil("\r\n", 0s), "") << "no verdict before the adapter went";
    errno = 0;
    EXPECT_EQ(::write(port.fd(), "x", 1), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(modem.firmware(), file.substr(0, c.after)) << "not a byte more";
    EXPECT_NE(::access(modem.slavePath().c_str(), F_OK), 0) << "the device node is gone";
    struct stat st{};
    EXPECT_NE(::lstat(link.c_str(), &st), 0) << "and its link with it";
    EXPECT_LT(::open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK), 0) << "the port cannot be opened again";
}

const UnplugCase kUnplugs[] = {
    {"MidUpload", 700, false, true},
    {"AtTheLastByteBeforeTheVerdict", 2000, true, true},
    {"BeyondTheFileNever", 2001, true, false},
};
INSTANTIATE_TEST_SUITE_P(SimPty, SimPtyUnplug, ::testing::ValuesIn(kUnplugs),
                         [](const auto &info) { return std::string(info.param.name); });

// --- the simulator program ---------------------------------------------------

struct Ran {
    int exitCode = -1;
    QString out;
    QString err;
};

Ran runSimulator(const QStringList &args, const QString &folder = QString())
{
    QProcess proc;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("VINTRELLE_COM5")); // would be passed on if set
    proc.setProcessEnvironment(env);
    proc.setWorkingDirectory(folder);
    proc.start(QStringLiteral(VF_SIM_PROGRAM), args);
    if (!proc.waitForFinished(60000)) {
        proc.kill();
        proc.waitForFinished();
    }
    return {proc.exitStatus() == QProcess::NormalExit ? proc.exitCode() : -1,
            QString::fromLocal8Bit(proc.readAllStandardOutput()), QString::fromLocal8Bit(proc.readAllStandardError())};
}

// "COM<n> <path>" lines, as the simulator names its modems.
std::map<int, QString> modemsNamed(const QString &text)
{
    std::map<int, QString> named;
    static const QRegularExpression line(QStringLiteral("^COM(\\d+) (/dev/pts/\\d+)$"),
                                         QRegularExpression::MultilineOption);
    for (auto it = line.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        named[m.captured(1).toInt()] = m.captured(2);
    }
    return named;
}

TEST(SimProgram, ARackOf32ModemsComesUpEachOnItsOwnPtyWithItsLink)
{
    vf::test::ScopedTempCwd cwd;
    const QString byId = cwd.path() + "/dev/serial/by-id";
    // The command lists the links while the modems are there.
    const Ran ran = runSimulator({"--modems", "32", "--by-id", byId, "--", "sh", "-c",
                                  "for l in \"$0\"/*; do echo \"${l##*/} $(readlink \"$l\")\"; done", byId});
    ASSERT_EQ(ran.exitCode, 0) << ran.err.toStdString();

    const auto named = modemsNamed(ran.err);
    ASSERT_EQ(named.size(), 32u) << ran.err.toStdString();
    EXPECT_EQ(named.begin()->first, 1);
    EXPECT_EQ(named.rbegin()->first, 32);
    QSet<QString> ptys;
    QStringList expected;
    for (const auto &[n, pty] : named) {
        ptys.insert(pty);
        expected << QStringLiteral("usb-Tarrowline_Vintrelle_Simulator_SIM%1-if00-port0 %2")
                        .arg(n, 2, 10, QLatin1Char('0'))
                        .arg(pty);
    }
    EXPECT_EQ(ptys.size(), 32) << "every modem on a pty of its own";
    EXPECT_EQ(ran.out.split('\n', Qt::SkipEmptyParts), expected);
    EXPECT_FALSE(QDir(byId).exists()) << "the links, and the folder made for them, went with the simulator";
}

TEST(SimProgram, OnlyCom1To4AreNamedToTheCommandInItsEnvironment)
{
    const Ran ran = runSimulator({"--modem", "4", "--modem", "5:foreign", "--", "env"});
    ASSERT_EQ(ran.exitCode, 0) << ran.err.toStdString();
    const auto named = modemsNamed(ran.err);
    ASSERT_EQ(named.size(), 2u) << ran.err.toStdString();
    EXPECT_TRUE(ran.out.contains("VINTRELLE_COM4=" + named.at(4) + "\n")) << ran.out.toStdString();
    EXPECT_FALSE(ran.out.contains("VINTRELLE_COM5=")) << "the utility reads no variable beyond COM4's";
}

TEST(SimProgram, RackNumbersOutsideOneTo64OrTwiceAreRefused)
{
    const QStringList bad[] = {
        {"--modem", "65"},      {"--modems", "0"}, {"--modems", "65"},       {"--port", "65"},
        {"--modems", "4", "--modem", "3"}, {"--modems", "2:fax"}, {"--unplug-after", "0"},
        {"--plug", "65@1"}, {"--plug", "3"}, {"--unplug", "3@-1"},
        {"--modem", "1", "--late-link", "200", "--by-id", "/tmp/links"},
    };
    for (const QStringList &args : bad) {
        const Ran ran = runSimulator(args);
        EXPECT_EQ(ran.exitCode, 2) << args.join(' ').toStdString();
        EXPECT_TRUE(ran.err.startsWith("vintrelle-modem-sim: ")) << ran.err.toStdString();
        EXPECT_TRUE(ran.out.isEmpty()) << "no modem came up for " << args.join(' ').toStdString();
    }
}

// The simulator running on its own, its announcements read as they come.
class RunningSimulator {
public:
    explicit RunningSimulator(const QStringList &args)
    {
        proc_.start(QStringLiteral(VF_SIM_PROGRAM), args);
        proc_.waitForStarted();
    }
    ~RunningSimulator()
    {
        if (proc_.state() != QProcess::NotRunning) {
            proc_.kill();
            proc_.waitForFinished();
        }
    }
    void say(const QByteArray &lines) { proc_.write(lines); }
    // The first capture of the next announcement on standard output that
    // matches `pattern`; empty when none came in time.
    QString next(const QString &pattern) { return find(pattern, true); }
    // The same, looked for among all that came (whatever came after it).
    QString seen(const QString &pattern) { return find(pattern, false); }
    // Ends it with SIGTERM; its exit status.
    int end()
    {
        proc_.closeWriteChannel();
        proc_.terminate();
        proc_.waitForFinished(10000);
        err_ = QString::fromLocal8Bit(proc_.readAllStandardError());
        return proc_.exitStatus() == QProcess::NormalExit ? proc_.exitCode() : -1;
    }
    const QString &err() const { return err_; }

private:
    QString find(const QString &pattern, bool onwards)
    {
        const QRegularExpression re(QStringLiteral("^") + pattern + QStringLiteral("$"),
                                    QRegularExpression::MultilineOption);
        const auto deadline = Clock::now() + 10s;
        for (;;) {
            const auto m = re.match(out_, onwards ? read_ : 0);
            if (m.hasMatch()) {
                if (onwards)
                    read_ = m.capturedEnd();
                return m.lastCapturedIndex() >= 1 ? m.captured(1) : m.captured(0);
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0 || !proc_.waitForReadyRead(static_cast<int>(left.count())))
                return QString();
            out_ += QString::fromLocal8Bit(proc_.readAllStandardOutput());
        }
    }

    QProcess proc_;
    QString out_;
    qsizetype read_ = 0;
    QString err_;
};

bool exists(const std::string &path)
{
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0;
}

TEST(SimProgram, PlugLinesMakeAndRemoveModemsWithTheirLinksAsUdevDoes)
{
    vf::test::ScopedTempCwd cwd;
    const std::string root = cwd.path().toStdString();
    const std::string byId = root + "/dev/serial/by-id";
    const std::string link = byId + "/usb-Tarrowline_Vintrelle_Simulator_SIM03-if00-port0";
    RunningSimulator sim({"--plugs-from-stdin", "--by-id", QString::fromStdString(byId)});

    sim.say("plug 3\n");
    const QString first = sim.next("COM3 (/dev/pts/\\d+)");
    ASSERT_FALSE(first.isEmpty());
    char target[256] = {};
    ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(QString::fromLocal8Bit(target), first);

    sim.say("unplug 3\n");
    ASSERT_FALSE(sim.next("COM3 unplugged").isEmpty());
    EXPECT_FALSE(exists(root + "/dev/serial")) << "the by-id folder and its parent go with the last link";
    EXPECT_TRUE(exists(root + "/dev"));

    sim.say("plug 65\n# a remark\nunplug\nplug 3\n");
    const QString second = sim.next("COM3 (/dev/pts/\\d+)");
    ASSERT_FALSE(second.isEmpty());
    EXPECT_TRUE(exists(link)) << "made again, with its folders";

    EXPECT_EQ(sim.end(), 0) << sim.err().toStdString();
    EXPECT_TRUE(sim.err().contains("standard input, line 3: 'plug 65' is not")) << sim.err().toStdString();
    EXPECT_TRUE(sim.err().contains("standard input, line 5: 'unplug' is not")) << sim.err().toStdString();
    EXPECT_TRUE(sim.err().contains("COM3: commands:; firmware bytes: 0; verdicts: 0; unplugged\n"))
        << sim.err().toStdString();
    EXPECT_TRUE(sim.err().contains("COM3 (plug-in 2): commands:; firmware bytes: 0; verdicts: 0\n"))
        << sim.err().toStdString();
    EXPECT_FALSE(exists(root + "/dev/serial"));
}

// A schedule on the command line, and a modem that shows first as a bare
// node whose link follows: once linked, the port finder sees one port.
TEST(SimProgram, AScheduleAndALateLinkLookToTheFinderAsUdevsWork)
{
    vf::test::SerialFolders laidOut;
    const vf::DeviceFolders folders = laidOut.folders();
    const std::string root = folders.devices.substr(0, folders.devices.size() - 4);
    const auto link = [&folders](int n) {
        return folders.byId + "/usb-Tarrowline_Vintrelle_Simulator_SIM0" + std::to_string(n) + "-if00-port0";
    };
    RunningSimulator sim({"--modem", "1", "--modem", "2", "--late-link", "200", "--plug", "2@0.2", "--unplug",
                          "1@0.3", "--by-id", QString::fromStdString(folders.byId)});

    ASSERT_FALSE(sim.seen("COM1 (/dev/pts/\\d+)").isEmpty());
    const QString pty2 = sim.seen("COM2 (/dev/pts/\\d+)");
    ASSERT_FALSE(pty2.isEmpty());
    EXPECT_EQ(vf::files::resolvedPath(folders.devices + "/ttyUSB1"), pty2.toStdString()) << "the bare node";
    EXPECT_TRUE(exists(folders.ttyClass + "/ttyUSB1/device"));

    ASSERT_EQ(sim.seen("COM2 linked (.*)").toStdString(), link(2));
    ASSERT_FALSE(sim.seen("COM1 unplugged").isEmpty());
    std::vector<std::string> found;
    for (const vf::FoundPort &p : laidOut.finder().find().ports)
        found.push_back(p.device);
    EXPECT_EQ(found, std::vector<std::string>{link(2)}) << "COM1 gone, and the node behind its link no second port";
    EXPECT_EQ(sim.end(), 0) << sim.err().toStdString();
    EXPECT_FALSE(exists(folders.devices + "/ttyUSB1"));
    EXPECT_FALSE(exists(folders.ttyClass + "/ttyUSB1")) << "the sysfs entry goes with the adapter";
    EXPECT_FALSE(exists(root + "/sys/devices/vintrelle-simulator/port2"));
}

// The utility flashing one modem of a rack whose adapter is pulled out in the
// middle of the upload: it reports the port lost, as for a real adapter.
TEST(SimProgram, AnUnplugDuringTheUploadLosesTheUtilitysPort)
{
    vf::test::ScopedTempCwd cwd;
    const std::string image = vf::test::intelHexImage(30000);
    cwd.write("fw.hex", QByteArray::fromStdString(image));
    const QString byId = cwd.path() + "/dev/serial/by-id";
    const QString link = byId + "/usb-Tarrowline_Vintrelle_Simulator_SIM02-if00-port0";
    const Ran ran = runSimulator({"--modems", "3", "--unplug-after", "4000", "--by-id", byId, "--",
                                  VF_FLASH_PROGRAM, "--device", link, "--port", "2", "--file", "fw.hex"},
                                 cwd.path());

    EXPECT_EQ(ran.exitCode, vf::cli::exitNumber(vf::cli::ExitCode::PortUnavailable)) << ran.out.toStdString() << ran.err.toStdString();
    EXPECT_TRUE((ran.out + ran.err).contains("COM2 port lost.  Check the adapter and its cable!"))
        << ran.out.toStdString() << ran.err.toStdString();
    // The simulator's own account of modem 2, and of the others left alone.
    EXPECT_TRUE(ran.err.contains(QRegularExpression(
        "COM2: commands: \"AT\" \"ATI3\" \"ATGBOOT5\" \"AT\\{A\\}\"; firmware bytes: 4000 .*; unplugged\n")))
        << ran.err.toStdString();
    EXPECT_TRUE(ran.err.contains("COM1: commands:; firmware bytes: 0; verdicts: 0\n")) << ran.err.toStdString();
}

} // namespace

} // namespace test_sim_pty
