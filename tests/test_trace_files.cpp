// APD.TRC and APD.LOG as the real line leaves them: simulated modems over
// pseudo-terminals, the real driver, the whole program (the controller) where
// the run matters. The modems' time, and the program's clock where the whole
// program runs, go 5 times fast.
#include "modem/record_writer.h"
#include "modem/serial_line.h"
#include "platform/errors.h"
#include "platform/posix_tty_driver.h"
#include "support/tmpfs_folder.h"
#include "support/pass_through_driver.h"
#include "support/sim_ports.h"
#include "support/test_helpers.h"
#include "support/test_program.h"

#include <QTimer>
#include <gtest/gtest.h>
#include <utility>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace test_trace_files {

using namespace vf;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr double kRate = 5;

// The probe of a healthy, echoing modem as the trace shows it: the echo and
// "OK" are taken up to the K; the wait for the identification first meets the
// CR LF left behind, then the echo of ATI3, and stops at "Vintrelle".
const std::string kProbeTrace = "Transmit: \r\nAT[0D]\r\n\r\n"
                                "Receive: \r\nAT[0D][0D][0A]OK\r\n\r\n"
                                "Transmit: \r\nATI3[0D]\r\n\r\n"
                                "Receive: \r\n[0D][0A]ATI3[0D][0D][0A]Tarrowline[20]Vintrelle";

using vf::test::readFile;

// One log entry as the file shows it, its OtherData lines joined.
struct LogLine {
    uint32_t time = 0;
    std::string type, subType, data, other;
    size_t width = 0; // of its first line
};

std::string trimmed(std::string s)
{
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

// Reads the entries back from the file's text; every line must end in CR LF
// and stay within 77 characters, continuation lines start with 40 spaces.
std::vector<LogLine> parseLog(const std::string &text)
{
    std::vector<LogLine> entries;
    const std::string title = "Time      Type      SubType       Data  OtherData\r\n"
                              "----      ----      -------       ----  ---------\r\n";
    EXPECT_EQ(text.substr(0, title.size()), title);
    size_t pos = title.size();
    while (pos < text.size()) {
        const size_t end = text.find("\r\n", pos);
        EXPECT_NE(end, std::string::npos) << "unterminated line at " << pos;
        if (end == std::string::npos)
            break;
        const std::string line = text.substr(pos, end - pos);
        pos = end + 2;
        EXPECT_LE(line.size(), 77u) << line;
        if (line.compare(0, 40, std::string(40, ' ')) == 0) {
            EXPECT_FALSE(entries.empty());
            if (!entries.empty())
                entries.back().other += line.substr(40);
            continue;
        }
        EXPECT_GE(line.size(), 40u) << line;
        if (line.size() < 40)
            continue;
        LogLine e;
        e.time = static_cast<uint32_t>(std::stoul(line.substr(0, 8)));
        e.type = trimmed(line.substr(10, 8));
        e.subType = trimmed(line.substr(20, 12));
        e.data = line.substr(34, 4);
        e.other = line.substr(40);
        e.width = line.size();
        entries.push_back(e);
    }
    return entries;
}

// How many characters a run of OtherData items stands for.
int itemCount(const std::string &items)
{
    int n = 0;
    for (size_t i = 0; i < items.size(); ++i, ++n)
        if (items[i] == '[')
            i = items.find(']', i);
    return n;
}

std::string encoded(const std::string &bytes)
{
    std::string out;
    for (const char c : bytes)
        out += charItem(static_cast<uint8_t>(c), true).view();
    return out;
}

std::vector<LogLine> ofSubType(const std::vector<LogLine> &log, const char *subType)
{
    std::vector<LogLine> r;
    for (const LogLine &e : log)
        if (e.subType == subType)
            r.push_back(e);
    return r;
}

size_t errorEntries(const DispatchLog &log)
{
    size_t n = 0;
    log.forEach([&](const LogEntryView &e) { n += e.type == logtype::kError; });
    return n;
}

// A second open of the device with flock, as another program would try it:
// whether the line still holds the port. A regular user's open already
// fails with EBUSY on a port held in exclusive mode (root's does not).
bool portHeld(const std::string &device)
{
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return errno == EBUSY;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

sim::Behaviour withoutEcho()
{
    sim::Behaviour b;
    b.echo = false;
    return b;
}

class TraceFiles : public ::testing::Test {
protected:
    test::ScopedTempCwd cwd;
    SteadyClock clock{kRate}; // the whole program's
    test::SimPorts ports{kRate};
};

// --- discovery records exactly the first open period -----------------------

struct FirstPeriodCase {
    const char *name;
    int answering;          // the first port that opens
    std::vector<int> absent; // ports before it that cannot be opened
};

void PrintTo(const FirstPeriodCase &c, std::ostream *os) { *os << c.name; }

class FirstOpenPeriod : public TraceFiles, public ::testing::WithParamInterface<FirstPeriodCase> {};

TEST_P(FirstOpenPeriod, BothFilesHoldThatProbeOnly)
{
    const FirstPeriodCase &c = GetParam();
    for (const int n : c.absent)
        ports.setMissing(n);
    auto &modem = ports.add(c.answering);
    // A later port answers without echo, so its probe would show in the trace.
    ports.add(4, withoutEcho());
    // The modem sits on "AT" until the periodic passes have twice found the
    // wait running, so the log must hold "error" entries.
    modem.stallReading(1min);
    test::Program p(clock);
    QTimer release;
    release.setInterval(5);
    QObject::connect(&release, &QTimer::timeout, [&] {
        const DispatchLog *log = p.line().recorder().dispatchLog();
        if (log && errorEntries(*log) >= 2) {
            modem.stallReading(0ms);
            release.stop();
        }
    });
    release.start();
    ASSERT_TRUE(p.discover());
    ASSERT_EQ(p.discovery().modemsFound, 2) << c.name;
    EXPECT_TRUE(p.errors.isEmpty()) << p.errors.join("|").toStdString();

    EXPECT_EQ(readFile("APD.TRC"), kProbeTrace) << c.name;

    const std::optional<std::string> text = readFile("APD.LOG");
    ASSERT_TRUE(text) << c.name;
    const std::vector<LogLine> log = parseLog(*text);
    ASSERT_FALSE(log.empty());
    // The two commands of that probe, and nothing another probe sent.
    const auto writes = ofSubType(log, "writecom");
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].data + writes[0].other, "0003AT[0D]");
    EXPECT_EQ(writes[1].data + writes[1].other, "0005ATI3[0D]");
    EXPECT_EQ(log.front().subType, "writecom"); // sent before any pass ran
    // What was read is what this modem said, in order, counted right.
    std::string read;
    for (const LogLine &e : ofSubType(log, "readcom")) {
        EXPECT_EQ(e.type, "dispatch");
        EXPECT_EQ(std::stoi(e.data, nullptr, 16), itemCount(e.other)) << e.other;
        read += e.other;
    }
    EXPECT_EQ(encoded(modem.sent()).substr(0, read.size()), read);
    EXPECT_NE(read.find("OK[0D][0A]"), std::string::npos);
    // Blocked passes: the bare 40 characters, all before the modem answered.
    size_t errorsBeforeReply = 0;
    for (const LogLine &e : log) {
        if (e.subType == "readcom")
            break;
        if (e.type == "error") {
            EXPECT_EQ(e.data, "0000");
            EXPECT_EQ(e.width, 40u);
            ++errorsBeforeReply;
        }
    }
    EXPECT_GE(errorsBeforeReply, 2u);
    for (size_t i = 1; i < log.size(); ++i)
        EXPECT_LE(log[i - 1].time, log[i].time);
}

INSTANTIATE_TEST_SUITE_P(Discovery, FirstOpenPeriod,
                         ::testing::Values(FirstPeriodCase{"COM1 answers", 1, {}},
                                           FirstPeriodCase{"COM1 missing, COM2 answers", 2, {1}}),
                         [](const auto &info) { return info.param.answering == 1 ? "Com1" : "Com2AfterMissingCom1"; });

TEST_F(TraceFiles, AFlashRunAfterDiscoveryWritesNothing)
{
    QByteArray firmware(2000, '\0');
    for (int i = 0; i < firmware.size(); ++i)
        firmware[i] = static_cast<char>(i * 7);
    cwd.write("fw.hex", firmware);
    sim::Behaviour b;
    // The verdict comes with the last byte of the expected file; a pause of
    // the upload (a busy machine) must never pass for its end.
    b.rxIdleMs = 10 * 60 * 1000;
    b.expectedFirmware = firmware.toStdString();
    auto &modem = ports.add(1, b);
    test::Program p(clock);
    ASSERT_TRUE(p.discover());
    ASSERT_TRUE(fs::exists("APD.TRC"));
    ASSERT_TRUE(fs::exists("APD.LOG"));
    fs::remove("APD.TRC");
    fs::remove("APD.LOG");

    p.controller.editFile("fw.hex");
    ASSERT_TRUE(p.panel().isEnabled(Action::Flash));
    p.controller.flash();
    ASSERT_TRUE(QTest::qWaitFor([&] { return p.log().endsWith("Complete!"); }, 30000));
    EXPECT_EQ(modem.firmware(), firmware.toStdString()); // the line really was open and busy
    EXPECT_FALSE(fs::exists("APD.TRC"));
    EXPECT_FALSE(fs::exists("APD.LOG"));
    EXPECT_TRUE(p.errors.isEmpty()) << p.errors.join("|").toStdString();
}

// --- a file that cannot be written ------------------------------------------

// A directory in the file's place (open gives EISDIR), a log on a full disk
// (every write gives ENOSPC) and a link another user planted in the log's
// place (never followed) fail for root and for everybody else.
enum class Obstacle { TraceIsADirectory, LogOnAFullDisk, LogIsALink };

struct ObstacleCase {
    Obstacle obstacle;
    const char *box;
    const char *logLine;
};

void PrintTo(const ObstacleCase &c, std::ostream *os) { *os << c.logLine; }

std::string obstacleName(const ::testing::TestParamInfo<ObstacleCase> &info)
{
    static const char *const names[] = {"TraceIsADirectory", "LogOnAFullDisk", "LogIsALink"};
    return names[static_cast<int>(info.param.obstacle)];
}

class UnwritableFile : public TraceFiles, public ::testing::WithParamInterface<ObstacleCase> {};

// The close of COM1's probe meets the obstacle: one error (the stop box a
// front end shows), one line in
// the event log, and the port is let go all the same. Recording ends there,
// so the other probes neither record nor report again, and discovery finds
// every modem.
TEST_P(UnwritableFile, TheFirstCloseReportsItOnceAndLetsThePortGo)
{
    const ObstacleCase &c = GetParam();
    std::optional<test::FullFolder> full;
    QString logLine = QString::fromLatin1(c.logLine);
    if (c.obstacle == Obstacle::TraceIsADirectory) {
        fs::create_directory("APD.TRC");
    } else if (c.obstacle == Obstacle::LogOnAFullDisk) {
        full.emplace();
        if (full->mountNotPermitted())
            GTEST_SKIP() << full->problem();
        ASSERT_TRUE(full->bindOver("APD.LOG")) << full->problem();
    } else {
        std::ofstream("notes.txt") << "someone's notes";
        fs::create_symlink("notes.txt", "APD.LOG");
    }
    for (int n : comNumbers())
        ports.add(n);
    test::Program p(clock);
    ASSERT_TRUE(p.discover());
    EXPECT_EQ(p.discovery().modemsFound, 4);
    EXPECT_EQ(p.errors, QStringList{QString::fromLatin1(c.box)});
    EXPECT_EQ(p.log().count(logLine), 1) << p.log().join("|").toStdString();
    EXPECT_FALSE(p.line().isOpen());
    for (int n : comNumbers())
        EXPECT_FALSE(portHeld(ports.at(n).slavePath())) << "COM" << n;

    if (c.obstacle == Obstacle::TraceIsADirectory) {
        EXPECT_TRUE(fs::is_directory("APD.TRC"));
        // The log of COM1's period, written by the same close.
        const std::optional<std::string> text = readFile("APD.LOG");
        ASSERT_TRUE(text);
        const auto writes = ofSubType(parseLog(*text), "writecom");
        ASSERT_EQ(writes.size(), 2u);
        EXPECT_EQ(writes[0].other, "AT[0D]");
    } else {
        EXPECT_EQ(readFile("APD.TRC"), kProbeTrace);
    }
    if (c.obstacle == Obstacle::LogIsALink) {
        EXPECT_TRUE(fs::is_symlink("APD.LOG"));
        EXPECT_EQ(readFile("notes.txt"), "someone's notes");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Discovery, UnwritableFile,
    ::testing::Values(ObstacleCase{Obstacle::TraceIsADirectory, "File access denied.",
                                   "Could not write the diagnostic file APD.TRC: File access denied."},
                      ObstacleCase{Obstacle::LogOnAFullDisk, "Disk is full.",
                                   "Could not write the diagnostic file APD.LOG: Disk is full."},
                      ObstacleCase{Obstacle::LogIsALink, "File access denied.",
                                   "Could not write the diagnostic file APD.LOG: File access denied."}),
    obstacleName);

// The same failure step by step on the line itself.
TEST_F(TraceFiles, AFailedTraceStillLetsThePortGoAndWritesTheLog)
{
    fs::create_directory("APD.TRC"); // open() then fails with EISDIR
    ports.add(1);
    ports.add(2, withoutEcho());
    test::LineRig rig; // the machine's clock: the waits keep their whole limits
    SerialLine &line = rig.line;
    line.recorder().setTracing(RecordState::On, false);
    line.recorder().setLogging(RecordState::On, false);
    line.setPortNumber(1);
    line.openPort();
    line.sendText("AT\r");
    ASSERT_EQ(line.waitForReplies("OK", 36), 1);

    try {
        line.closePort();
        FAIL() << "the close should fail";
    } catch (const VfError &e) {
        EXPECT_STREQ(e.what(), "File access denied");
    }
    EXPECT_FALSE(line.isOpen());
    EXPECT_FALSE(portHeld(ports.at(1).slavePath()));
    EXPECT_TRUE(test::portIsFree(1));
    // COM1's log went out with the same close.
    const std::optional<std::string> com1 = readFile("APD.LOG");
    ASSERT_TRUE(com1);
    const auto reads = ofSubType(parseLog(*com1), "readcom");
    ASSERT_FALSE(reads.empty());
    EXPECT_EQ(reads.front().other.substr(0, 6), "AT[0D]"); // COM1 echoes
    EXPECT_EQ(line.recorder().tracing(), RecordState::Off);
    EXPECT_EQ(line.recorder().logging(), RecordState::Off);

    // The next open period works as ever and is not recorded.
    fs::remove("APD.LOG");
    line.setPortNumber(2);
    line.openPort();
    EXPECT_TRUE(portHeld(ports.at(2).slavePath()));
    line.sendText("AT\r");
    ASSERT_EQ(line.waitForReplies("OK", 36), 1);
    EXPECT_NO_THROW(line.closePort());
    EXPECT_FALSE(line.isOpen());
    EXPECT_FALSE(fs::exists("APD.LOG"));
}

// --- reads from the driver --------------------------------------------------

// No event loop runs here, so the line reads only in the passes the test
// makes; each pass then meets a known amount waiting in the pty.
TEST_F(TraceFiles, OneReadcomPerReadAndTwoWhenTheFreeRoomWraps)
{
    auto &modem = ports.add(1);
    auto driver = std::make_unique<PosixTtyDriver>();
    const PosixTtyDriver *tty = driver.get();
    test::LineRig rig(test::wallClock(), std::move(driver));
    SerialLine &line = rig.line;
    line.recorder().setLogging(RecordState::On, false);
    line.openPort();
    const int fd = tty->pollFd();
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    const auto inTime = [&] { return std::chrono::steady_clock::now() < deadline; };
    // A pty shows at most 4095 characters at a time, and delivers them a
    // moment after the far end wrote them.
    const auto waitWaiting = [&](int n) {
        int waiting = 0;
        while (inTime() && (::ioctl(fd, FIONREAD, &waiting) != 0 || waiting < n)) {
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, 10);
        }
        return waiting >= n;
    };

    // Move the buffer's newest end to 8150, 42 characters before its end,
    // and leave one character in it (an emptied buffer starts again at 0).
    constexpr int kLead = 8150;
    modem.inject(std::string(kLead, '.'));
    while (inTime() && line.rxCount() < kLead) {
        waitWaiting(1);
        line.dispatchPass(true);
    }
    ASSERT_EQ(line.rxCount(), kLead);
    uint8_t c = 0;
    for (int i = 0; i < kLead - 1; ++i)
        ASSERT_TRUE(line.takeChar(c));
    // A log begun afresh: only the reads below are in it.
    line.recorder().setLogging(RecordState::Off, true);
    line.recorder().setLogging(RecordState::On, true);

    std::string burst;
    for (int i = 0; i < 100; ++i)
        burst += static_cast<char>('A' + i % 26);
    modem.inject(burst);
    ASSERT_TRUE(waitWaiting(100));
    line.dispatchPass(true); // the free room runs over the end: two reads
    modem.inject("tail123456");
    ASSERT_TRUE(waitWaiting(10));
    line.dispatchPass(true); // one read

    std::vector<std::string> reads;
    line.recorder().dispatchLog()->forEach([&](const LogEntryView &e) {
        ASSERT_EQ(e.subType, logsub::kReadCom);
        std::string other;
        for (size_t i = 0; i < e.otherSize(); ++i)
            other += static_cast<char>(e.other(i));
        EXPECT_EQ(e.data, other.size());
        reads.push_back(other);
    });
    EXPECT_EQ(reads, (std::vector<std::string>{burst.substr(0, 8192 - kLead), burst.substr(8192 - kLead),
                                              "tail123456"}));
}

// --- the event word ---------------------------------------------------------

// A pty has no modem lines and no counters, so this driver lends the real one
// scripted changes and lines, as a UART's counters and lines would give them.
class ScriptedEventDriver final : public test::PassThroughDriver {
public:
    LineChanges changes;
    ModemLines lines;
    DriverCaps caps() const override { return DriverCaps{true, true}; }
    LineChanges takeLineChanges() override { return std::exchange(changes, LineChanges{}); }
    ModemLines modemLines() const override { return lines; }
};

TEST_F(TraceFiles, EachEventOfTheWordIsLoggedOnce)
{
    ports.add(1);
    auto driver = std::make_unique<ScriptedEventDriver>();
    ScriptedEventDriver *events = driver.get();
    test::LineRig rig(test::wallClock(), std::move(driver));
    SerialLine &line = rig.line;
    line.recorder().setLogging(RecordState::On, false);
    line.openPort();
    events->changes.brk = 1;
    line.dispatchPass(true);
    line.dispatchPass(true); // the break was taken with the first look
    events->changes.cts = 1;
    events->changes.dcd = 2; // two changes between looks: still one entry
    events->lines = ModemLines{true, true, false, true};
    line.dispatchPass(true);
    line.dispatchPass(true);

    struct Seen {
        uint8_t subType;
        uint16_t data;
        std::vector<uint8_t> other;
        bool operator==(const Seen &) const = default;
    };
    std::vector<Seen> seen;
    line.recorder().dispatchLog()->forEach([&](const LogEntryView &e) {
        std::vector<uint8_t> other;
        for (size_t i = 0; i < e.otherSize(); ++i)
            other.push_back(e.other(i));
        seen.push_back({e.subType, e.data, other});
    });
    EXPECT_TRUE(seen == (std::vector<Seen>{{logsub::kLineStatus, 0x0040, {}},
                                           {logsub::kModemStatus, 0x00B9, {0x28, 0x00}}}));
    EXPECT_FALSE(events->changes.lineErrors() || events->changes.modemLinesChanged());
}

} // namespace

} // namespace test_trace_files
