// The terminal face as the real program: exit statuses as a shell sees them,
// the plain progress on a pipe, and Ctrl-C / SIGTERM / SIGHUP in the middle of a run
// (the port closed and restored, the diagnostic files written, the modem told
// no more than the window's close would tell it, the run on record).
#include "app/control/exit_codes.h"
#include "support/flash_program.h"
#include "support/intel_hex_writer.h"
#include "support/sim_ports.h"
#include "support/test_helpers.h"
#include "support/json_vocabulary_check.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <termios.h>
#include <unistd.h>

namespace test_cli_process {

using namespace vf;

namespace {

// The settings of a tty as anyone who opens it finds them.
std::optional<termios> settingsOf(const std::string &device)
{
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    termios t{};
    const bool ok = ::tcgetattr(fd, &t) == 0;
    ::close(fd);
    return ok ? std::optional<termios>(t) : std::nullopt;
}

bool sameSettings(const termios &a, const termios &b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag
        && cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// --- exit statuses -------------------------------------------------------------

struct StatusCase {
    const char *name;
    QStringList args;
    cli::ExitCode code;
    const char *stdoutHas; // nullptr: nothing on standard output
};

void PrintTo(const StatusCase &c, std::ostream *os) { *os << c.name; }

class CliProcessStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(CliProcessStatus, AsAShellSeesIt)
{
    const StatusCase &c = GetParam();
    test::ScopedTempCwd cwd;
    // Valid Intel HEX, padded with Ctrl-Z after its end to 30000 bytes.
    std::string image = test::intelHexImage(29000, "\r\n", 4);
    image.resize(30000, '\x1A');
    const QByteArray firmware = QByteArray::fromStdString(image);
    cwd.write("fw.hex", firmware);
    test::SimPorts ports;
    sim::Behaviour b;
    b.expectedFirmware = firmware.toStdString();
    sim::SimModem &modem = ports.add(1, b);

    QProcess proc;
    test::startFlashProgram(proc, cwd.path(), c.args);
    ASSERT_TRUE(proc.waitForFinished(60000)) << c.name;

    EXPECT_EQ(proc.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(proc.exitCode(), cli::exitNumber(c.code)) << c.name << ": " << proc.readAllStandardError().toStdString();
    const QByteArray out = proc.readAllStandardOutput();
    if (c.stdoutHas)
        EXPECT_TRUE(out.contains(c.stdoutHas)) << c.name << ": " << out.toStdString();
    else
        EXPECT_TRUE(out.isEmpty()) << c.name << ": " << out.toStdString();
    if (c.args.contains("-q")) { // quiet: the result line alone
        EXPECT_EQ(out.count('\n'), 1) << c.name << ": " << out.toStdString();
    }
    // Standard output is a pipe: the progress comes as plain lines.
    EXPECT_FALSE(out.contains('\r'));
    if (c.code == cli::ExitCode::Success)
        EXPECT_EQ(modem.firmware(), firmware.toStdString());
    else
        EXPECT_TRUE(modem.received().empty()) << c.name;
}

const StatusCase kStatusCases[] = {
    {"success", {"--port", "1", "--file", "fw.hex"}, cli::ExitCode::Success,
     "Upload: 100%, 30000 of 30000 bytes"},
    {"bad arguments", {"--port", "1", "--file", "fw.hex", "--speed", "300"}, cli::ExitCode::BadArguments, nullptr},
    {"quiet", {"-q", "-p", "1", "-f", "fw.hex"}, cli::ExitCode::Success, "Result: "},
};

INSTANTIATE_TEST_SUITE_P(Table, CliProcessStatus, ::testing::ValuesIn(kStatusCases));

// --- standard output that cannot be written -----------------------------------

struct FullCase {
    QStringList args;
    bool flashes;
};

// Standard output on a full disk: what only prints fails and says so on
// stderr; a flash goes on to its end and lets the port go, then fails too
// (whoever reads that output has nothing of it) and says on stderr what the
// run came to.
TEST(CliProcessOutput, AFullStandardOutputFailsPrintingButNoFlash)
{
    test::ScopedTempCwd cwd;
    const std::string image = test::intelHexImage(3000, "\r\n", 6);
    cwd.write("fw.hex", QByteArray::fromStdString(image));
    const FullCase cases[] = {
        {{"--help"}, false},
        {{"-V"}, false},
        {{"--list"}, false},
        {{"-p", "1", "-f", "fw.hex"}, true},
        {{"-p", "1", "-f", "fw.hex", "--json"}, true},
    };
    for (const FullCase &c : cases) {
        test::SimPorts ports;
        sim::Behaviour b;
        b.expectedFirmware = image;
        sim::SimModem &modem = ports.add(1, b);
        QProcess proc;
        proc.setStandardOutputFile(QStringLiteral("/dev/full"));
        test::startFlashProgram(proc, cwd.path(), c.args);
        ASSERT_TRUE(proc.waitForFinished(60000)) << c.args.join(' ').toStdString();
        EXPECT_EQ(proc.exitStatus(), QProcess::NormalExit) << c.args.join(' ').toStdString();
        EXPECT_EQ(proc.exitCode(), cli::exitNumber(cli::ExitCode::RunError)) << c.args.join(' ').toStdString();
        const QByteArray err = proc.readAllStandardError();
        EXPECT_TRUE(err.contains("cannot write to standard output")) << err.toStdString();
        if (c.flashes) {
            EXPECT_EQ(modem.firmware(), image);
            EXPECT_TRUE(test::receivedCommand(modem, "ATGM")); // the restart after the verdict
            EXPECT_TRUE(settingsOf(modem.slavePath()).has_value()); // let go: anyone may open it
            EXPECT_TRUE(err.contains(": No space left on device;")) << err.toStdString();
            EXPECT_TRUE(err.contains("came to: success (exit code 0)")) << err.toStdString();
        }
    }
}

// --- no display --------------------------------------------------------------------

TEST(CliProcessNoDisplay, SaysSoAndPointsAtTheTerminal)
{
    test::ScopedTempCwd cwd;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    for (const char *platform : {"", "xcb"}) {
        QProcess proc;
        proc.setProgram(test::flashProgram());
        proc.setWorkingDirectory(cwd.path());
        QProcessEnvironment e = env;
        if (*platform)
            e.insert("QT_QPA_PLATFORM", platform);
        proc.setProcessEnvironment(e);
        proc.start();
        ASSERT_TRUE(proc.waitForFinished(30000));
        EXPECT_EQ(proc.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(proc.exitCode(), cli::exitNumber(cli::ExitCode::BadArguments));
        const QByteArray err = proc.readAllStandardError();
        EXPECT_EQ(err.count('\n'), 1) << err.toStdString();
        EXPECT_TRUE(err.contains("no display")) << err.toStdString();
        EXPECT_TRUE(err.contains("vintrelle-flash --help")) << err.toStdString();
        EXPECT_TRUE(proc.readAllStandardOutput().isEmpty());
    }
}

// --- under the simulator program, no variable set ------------------------------

// The simulator makes by-id links for its modems; the program it runs finds
// them, and its standard output holds only its own JSON.
TEST(CliProcessSimulator, ModemsBehindLinksAndCleanStandardOutput)
{
    test::ScopedTempCwd cwd;
    const QString byId = cwd.path() + "/root/dev/serial/by-id";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (int n = 1; n <= 4; ++n)
        env.remove(QStringLiteral("VINTRELLE_COM%1").arg(n));
    QProcess proc;
    proc.setProgram(QStringLiteral(VF_SIM_PROGRAM));
    proc.setArguments({"--modem", "1", "--modem", "2:foreign", "--by-id", byId, "--", test::flashProgram(), "--json", "-l"});
    proc.setWorkingDirectory(cwd.path());
    proc.setProcessEnvironment(env);
    proc.start();
    ASSERT_TRUE(proc.waitForFinished(60000));

    EXPECT_EQ(proc.exitCode(), cli::exitNumber(cli::ExitCode::Success));
    const QByteArray err = proc.readAllStandardError();
    EXPECT_TRUE(err.contains("COM1 /dev/pts/")) << err.toStdString();
    QStringList devices;
    QStringList results;
    for (const QByteArray &line : proc.readAllStandardOutput().split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonParseError error{};
        const QJsonObject o = QJsonDocument::fromJson(line, &error).object();
        ASSERT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
        EXPECT_EQ(test::wordsOutsideTheVocabulary(o), QStringList()) << line.toStdString();
        if (o.value("event") == "port" && !o.value("device").toString().isEmpty()) {
            devices << o.value("device").toString();
            results << o.value("result").toString();
        }
    }
    EXPECT_EQ(devices, (QStringList{byId + "/usb-Tarrowline_Vintrelle_Simulator_SIM01-if00-port0",
                                    byId + "/usb-Tarrowline_Vintrelle_Simulator_SIM02-if00-port0"}));
    EXPECT_EQ(results, (QStringList{"found", "another_modem"}));
    EXPECT_TRUE(QDir(byId).isEmpty()); // the links went with the simulator
}

// --- SIGINT, SIGTERM and SIGHUP ---------------------------------------------------

struct SignalCase {
    const char *name;
    int signal;
    std::function<void(sim::Behaviour &)> modem;
    const char *speed;
    int size;
    // When to send the signal, from the modem and the standard output so far.
    std::function<bool(const sim::SimModem &, const QByteArray &)> ready;
    QStringList tail; // the event lines after the signal, in order
    bool wholeFile;   // the file had gone out before the signal
    bool restartSent; // the modem was told to start its code
    const char *result; // what the last line says before the exit code
};

const char *signalName(int signal)
{
    return signal == SIGINT ? "SIGINT" : signal == SIGHUP ? "SIGHUP" : "SIGTERM";
}

void PrintTo(const SignalCase &c, std::ostream *os) { *os << c.name; }

class CliProcessSignal : public ::testing::TestWithParam<SignalCase> {};

TEST_P(CliProcessSignal, EndsTheRunAsClosingTheWindowDoes)
{
    const SignalCase &c = GetParam();
    test::ScopedTempCwd cwd;
    const QByteArray firmware = QByteArray::fromStdString(test::intelHexImage(static_cast<uint64_t>(c.size), "\r\n", 6));
    cwd.write("fw.hex", firmware);
    test::SimPorts ports;
    sim::Behaviour b;
    b.lineSpeed = QByteArray(c.speed).toInt();
    c.modem(b);
    sim::SimModem &modem = ports.add(1, b);
    const std::optional<termios> before = settingsOf(modem.slavePath());
    ASSERT_TRUE(before);

    QProcess proc;
    const QString record = cwd.path() + "/flashes.jsonl";
    test::startFlashProgram(proc, cwd.path(), {"--port", "1", "--speed", c.speed, "--file", "fw.hex", "--record", record});
    QByteArray out;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        out += proc.readAllStandardOutput();
        return c.ready(modem, out);
    }, 30000)) << out.toStdString() << proc.readAllStandardError().toStdString();
    const int linesBefore = static_cast<int>(QString::fromLatin1(out).split('\n', Qt::SkipEmptyParts).size());

    QElapsedTimer sinceSignal;
    sinceSignal.start();
    ASSERT_EQ(::kill(static_cast<pid_t>(proc.processId()), c.signal), 0);
    ASSERT_TRUE(proc.waitForFinished(10000));
    // For the report, not a check: how long the run took to end.
    std::cout << "[ measured ] " << c.name << ": ended " << sinceSignal.elapsed() << " ms after the signal\n";

    EXPECT_EQ(proc.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(proc.exitCode(), cli::exitNumber(cli::interruptedExitCode(c.signal)));
    out += proc.readAllStandardOutput();
    const QStringList lines = QString::fromLatin1(out).split('\n', Qt::SkipEmptyParts);
    QStringList tail = lines.mid(linesBefore);
    ASSERT_FALSE(tail.isEmpty());
    EXPECT_EQ(tail.takeLast(), QString("Result: %1 (exit code %2)").arg(c.result).arg(cli::exitNumber(cli::interruptedExitCode(c.signal))));
    tail.removeIf([](const QString &l) { return l.startsWith("Upload: "); });
    EXPECT_EQ(tail, c.tail) << c.name;
    const QByteArray err = proc.readAllStandardError();
    EXPECT_TRUE(err.contains(QByteArray("interrupted by ") + signalName(c.signal))) << err.toStdString();

    // The far end: the firmware stopped (what the device held still comes),
    // and the restart went out as the window's close sends it (to a boot
    // loader that gave no verdict it is one more firmware line).
    const auto restarted = [](const sim::ModemModel &m) {
        const std::string &r = m.received();
        return r.size() >= 5 && r.compare(r.size() - 5, 5, "ATGM\r") == 0;
    };
    if (c.restartSent)
        EXPECT_TRUE(modem.waitUntil(restarted, std::chrono::seconds(5))) << out.toStdString() << err.toStdString();
    else
        EXPECT_FALSE(modem.waitUntil(restarted, std::chrono::milliseconds(0)));
    if (c.wholeFile)
        EXPECT_EQ(modem.firmware().substr(0, firmware.size()), firmware.toStdString());
    else
        EXPECT_LT(modem.firmware().size(), static_cast<size_t>(firmware.size()));
    // The port: restored as it was found, and free.
    const std::optional<termios> after = settingsOf(modem.slavePath());
    ASSERT_TRUE(after);
    EXPECT_TRUE(sameSettings(*before, *after)) << "the line's settings were not restored";
    EXPECT_TRUE(test::portIsFree(1));
    // The first open period (the probe) was recorded and written.
    EXPECT_TRUE(test::nonEmptyFile(QDir(cwd.path()).filePath("APD.TRC")));
    EXPECT_TRUE(test::nonEmptyFile(QDir(cwd.path()).filePath("APD.LOG")));
    // The flash record has the run, as the signal ended it.
    QFile recordFile(record);
    ASSERT_TRUE(recordFile.open(QIODevice::ReadOnly));
    const QList<QByteArray> recorded = recordFile.readAll().trimmed().split('\n');
    ASSERT_EQ(recorded.size(), 1);
    const QJsonObject line = QJsonDocument::fromJson(recorded.front()).object();
    EXPECT_EQ(line.value("exit_code").toInt(), cli::exitNumber(cli::interruptedExitCode(c.signal)));
    EXPECT_EQ(line.value("result").toString(),
              c.wholeFile ? "interrupted" : "interrupted_in_boot_loader");
}

const SignalCase kSignalCases[] = {
    // The transfer is under way: nothing waits, the run ends at once.
    {"SIGINT during the upload", SIGINT, [](sim::Behaviour &) {}, "19200", 65536,
     [](const sim::SimModem &m, const QByteArray &) { return m.firmware().size() > 4096; }, {}, false, false,
     "interrupted during the upload: the modem was left in its boot loader with part of the firmware; the next "
     "probe restarts it"},
    // The verdict wait ends, its line and the restart follow (its wait makes
    // one pass), then the run ends.
    {"SIGTERM during the verdict wait", SIGTERM, [](sim::Behaviour &b) { b.verdict = sim::Verdict::None; }, "115200",
     3000, [](const sim::SimModem &, const QByteArray &out) { return out.contains("Checking modem integrity...\n"); },
     {"Modem did not respond positively within 10 seconds after flash",
      "Modem is not responding.  Try flashing again with a lower port speed!"},
     true, true, "interrupted: the modem's state unknown"},
    // The terminal closed: the same clean-up as SIGTERM, not the default
    // death without the restart.
    {"SIGHUP during the verdict wait", SIGHUP, [](sim::Behaviour &b) { b.verdict = sim::Verdict::None; }, "115200",
     3000, [](const sim::SimModem &, const QByteArray &out) { return out.contains("Checking modem integrity...\n"); },
     {"Modem did not respond positively within 10 seconds after flash",
      "Modem is not responding.  Try flashing again with a lower port speed!"},
     true, true, "interrupted: the modem's state unknown"},
};

INSTANTIATE_TEST_SUITE_P(Table, CliProcessSignal, ::testing::ValuesIn(kSignalCases));

} // namespace

// --verify through the simulator program's own options and the real driver:
// the modem names its new code after the restart, and the result says so.
TEST(CliProcessSimulator, VerifyNamesTheIdentificationBeforeAndAfter)
{
    test::ScopedTempCwd cwd;
    cwd.write("fw.hex", QByteArray::fromStdString(test::intelHexImage(2000, "\r\n", 8)));
    QProcess proc;
    proc.setProgram(QStringLiteral(VF_SIM_PROGRAM));
    proc.setArguments({"--ident", "Tarrowline Vintrelle 33.6 v2.14", "--ident-after",
                       "Tarrowline Vintrelle 33.6 v2.20", "--", test::flashProgram(), "--json", "--verify", "--port", "1",
                       "--file", "fw.hex"});
    proc.setWorkingDirectory(cwd.path());
    proc.start();
    ASSERT_TRUE(proc.waitForFinished(60000));

    EXPECT_EQ(proc.exitCode(), cli::exitNumber(cli::ExitCode::Success));
    const QList<QByteArray> lines = proc.readAllStandardOutput().trimmed().split('\n');
    const QJsonObject result = QJsonDocument::fromJson(lines.last()).object();
    EXPECT_EQ(result.value("identification_before"), "Tarrowline Vintrelle 33.6 v2.14");
    EXPECT_EQ(result.value("identification_after"), "Tarrowline Vintrelle 33.6 v2.20");
    EXPECT_EQ(result.value("came_back"), true);
    // The simulator's account: the probe after the restart, and nothing else.
    const QByteArray err = proc.readAllStandardError();
    EXPECT_TRUE(err.contains("\"ATGM\" \"AT\" \"ATI3\"; firmware bytes: ")) << err.toStdString();
}

} // namespace test_cli_process
