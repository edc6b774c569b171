// The rack run as the real program: a run per port, each in a process and a
// folder of its own, against simulated modems of every kind at once; one
// port's fault (a refusal, a missing verdict, an unplugged adapter) leaves
// the others' runs whole; Ctrl-C and SIGTERM end every port's run as a
// single run ends. Each port's run keeps its own line in the flash record.
#include "app/control/exit_codes.h"
#include "support/flash_program.h"
#include "support/intel_hex_writer.h"
#include "support/sim_ports.h"
#include "support/test_helpers.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <functional>
#include <map>
#include <memory>

namespace test_rack_process {

using namespace vf;

namespace {

// Every line of standard output as a JSON object; a line that is not one
// fails the test.
std::vector<QJsonObject> objectsOf(const QByteArray &out)
{
    std::vector<QJsonObject> objects;
    for (const QByteArray &line : out.split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
        objects.push_back(doc.object());
    }
    return objects;
}

bool restarted(const sim::ModemModel &m)
{
    const std::string &r = m.received();
    return r.size() >= 5 && r.compare(r.size() - 5, 5, "ATGM\r") == 0;
}

// --- eight modems of every kind -------------------------------------------------

struct RackModem {
    const char *what;
    std::function<void(sim::Behaviour &)> behaviour;
    cli::ExitCode code; // the port's exit status
    bool flashed;     // the file arrived byte for byte
    bool unplug = false; // pulled out during its upload
};

TEST(RackProcess, EightModemsOfEveryKindEachGetTheirOwnResultAndFiles)
{
    test::ScopedTempCwd cwd;
    test::SimPorts env; // no real port, no COMn of the machine
    const QByteArray firmware = QByteArray::fromStdString(test::intelHexImage(36000, "\r\n", 7));
    cwd.write("fw.hex", firmware);
    const std::string image = firmware.toStdString();

    const RackModem kinds[] = {
        {"family", [&](sim::Behaviour &b) { b.expectedFirmware = image; }, cli::ExitCode::Success, true},
        {"family refusing flash mode", [](sim::Behaviour &b) { b.gboot5Reply = sim::Gboot5Reply::Error; },
         cli::ExitCode::FlashModeRefused, false},
        {"family without a verdict", [](sim::Behaviour &b) { b.verdict = sim::Verdict::None; }, cli::ExitCode::NoVerdict, false},
        {"family unplugged during its upload", [&](sim::Behaviour &b) { b.expectedFirmware = image; },
         cli::ExitCode::PortUnavailable, false, true},
        {"foreign modem", [](sim::Behaviour &b) { b.kind = sim::Kind::Foreign; }, cli::ExitCode::NoModem, false},
        {"silent port", [](sim::Behaviour &b) { b.kind = sim::Kind::Silent; }, cli::ExitCode::NoModem, false},
        {"boot loader", [&](sim::Behaviour &b) { b.kind = sim::Kind::BootLoader; b.expectedFirmware = image; },
         cli::ExitCode::Success, true},
        {"family", [&](sim::Behaviour &b) { b.expectedFirmware = image; }, cli::ExitCode::Success, true},
    };
    std::vector<std::unique_ptr<sim::SimModem>> modems;
    const QString record = cwd.path() + "/flashes.jsonl";
    QStringList args{"--json", "--file", "fw.hex", "--record", record};
    std::map<QString, size_t> byDevice;
    for (const RackModem &k : kinds) {
        sim::Behaviour b;
        k.behaviour(b);
        modems.push_back(std::make_unique<sim::SimModem>(b));
        args << "--device" << QString::fromStdString(modems.back()->slavePath());
        byDevice[QString::fromStdString(modems.back()->slavePath())] = modems.size() - 1;
    }

    QProcess proc;
    test::startFlashProgram(proc, cwd.path(), args);
    QByteArray out;
    // The adapter goes while its file is on its way; the others go on.
    sim::SimModem &unplugged = *modems[3];
    ASSERT_TRUE(QTest::qWaitFor([&] {
        out += proc.readAllStandardOutput();
        return unplugged.firmware().size() > 4096;
    }, 30000)) << out.toStdString();
    unplugged.unplug();
    ASSERT_TRUE(proc.waitForFinished(60000));
    out += proc.readAllStandardOutput();

    // The whole: the most serious status among the ports (a port lost
    // ranks above a missing verdict and a refused flash mode).
    EXPECT_EQ(proc.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(proc.exitCode(), cli::exitNumber(cli::ExitCode::PortUnavailable)) << out.toStdString();

    const std::vector<QJsonObject> objects = objectsOf(out);
    ASSERT_FALSE(objects.empty());
    std::map<size_t, QJsonObject> results;
    for (size_t i = 0; i + 1 < objects.size(); ++i) {
        const QJsonObject &o = objects[i];
        EXPECT_TRUE(o.value("port").isString()) << QJsonDocument(o).toJson().toStdString();
        if (o.value("event") == "result") {
            const auto k = byDevice.find(o.value("device").toString());
            ASSERT_NE(k, byDevice.end()) << QJsonDocument(o).toJson().toStdString();
            EXPECT_TRUE(results.emplace(k->second, o).second) << "two results for " << kinds[k->second].what;
        }
    }
    ASSERT_EQ(results.size(), std::size(kinds));
    for (const auto &[k, result] : results) {
        const RackModem &kind = kinds[k];
        const sim::SimModem &modem = *modems[k];
        EXPECT_EQ(result.value("exit_code").toInt(), cli::exitNumber(kind.code)) << kind.what;
        if (kind.flashed) {
            EXPECT_EQ(modem.firmware(), image) << kind.what;
            EXPECT_TRUE(test::receivedCommand(modem, "ATGM")) << kind.what;
        } else if (kind.code != cli::ExitCode::NoVerdict && !kind.unplug) {
            EXPECT_TRUE(modem.firmware().empty()) << kind.what;
        }
        // Each port's diagnostic files in a folder of its own.
        const QString folder = QDir(cwd.path()).filePath(result.value("folder").toString());
        EXPECT_TRUE(test::nonEmptyFile(folder + "/APD.TRC")) << kind.what;
        EXPECT_TRUE(test::nonEmptyFile(folder + "/APD.LOG")) << kind.what;
    }
    EXPECT_FALSE(QFileInfo::exists(QDir(cwd.path()).filePath("APD.TRC"))); // none in the current folder

    // The flash record: each port's run wrote its own line, for every modem
    // of the family it touched (none for the foreign modem or the silent
    // port), named as the rack names the port, with its result's status.
    QFile recordFile(record);
    ASSERT_TRUE(recordFile.open(QIODevice::ReadOnly));
    std::map<QString, QJsonObject> recorded; // by device
    for (const QByteArray &line : recordFile.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        EXPECT_EQ(o.value("front_end"), "rack") << line.toStdString();
        EXPECT_TRUE(recorded.emplace(o.value("device").toString(), o).second) << line.toStdString();
    }
    EXPECT_EQ(recorded.size(), 6u);
    const QString imageSha = QCryptographicHash::hash(firmware, QCryptographicHash::Sha256).toHex();
    for (const auto &[k, result] : results) {
        const RackModem &kind = kinds[k];
        const auto line = recorded.find(result.value("device").toString());
        ASSERT_EQ(line != recorded.end(), kind.code != cli::ExitCode::NoModem) << kind.what;
        if (line == recorded.end())
            continue;
        EXPECT_EQ(result.value("recorded"), true) << kind.what;
        EXPECT_EQ(line->second.value("port"), result.value("port")) << kind.what;
        EXPECT_EQ(line->second.value("exit_code").toInt(-1), cli::exitNumber(kind.code)) << kind.what;
        if (kind.flashed) {
            EXPECT_EQ(line->second.value("result"), "flashed") << kind.what;
            EXPECT_EQ(line->second.value("sha256").toString(), imageSha) << kind.what;
        }
    }

    const QJsonObject summary = objects.back();
    EXPECT_EQ(summary.value("event").toString(), "summary");
    EXPECT_EQ(summary.value("exit_code").toInt(), cli::exitNumber(cli::ExitCode::PortUnavailable));
    // Each port's line in the record says what the summary's row says of it.
    int rowsRecorded = 0;
    for (const QJsonValue &row : summary.value("ports").toArray()) {
        const auto line = recorded.find(row.toObject().value("device").toString());
        if (line == recorded.end())
            continue;
        ++rowsRecorded;
        EXPECT_EQ(line->second.value("result"), row.toObject().value("result")) << line->first.toStdString();
    }
    EXPECT_EQ(rowsRecorded, 6);
    EXPECT_EQ(summary.value("count").toString(), "3 flashed, 3 failed, 2 not this family");
    EXPECT_EQ(summary.value("ports").toArray().size(), static_cast<qsizetype>(std::size(kinds)));
}

// --- on a terminal ------------------------------------------------------------------

// Standard output on a terminal: one line per modem, rewritten in place
// (the cursor goes back up over them), nothing else between; then the
// summary.
TEST(RackProcess, OnATerminalEachModemHasOneLiveLine)
{
    test::ScopedTempCwd cwd;
    const QByteArray firmware = QByteArray::fromStdString(test::intelHexImage(30000, "\r\n", 10));
    cwd.write("fw.hex", firmware);
    test::SimPorts ports;
    ports.add(1, sim::Behaviour{});
    sim::Behaviour foreign;
    foreign.kind = sim::Kind::Foreign;
    ports.add(2, foreign);

    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    struct winsize size {};
    size.ws_col = 100;
    size.ws_row = 30;
    ::ioctl(master, TIOCSWINSZ, &size);
    QProcess proc;
    proc.setStandardOutputFile(QString::fromLocal8Bit(::ptsname(master)));
    test::startFlashProgram(proc, cwd.path(), {"--all", "--file", "fw.hex"});
    QByteArray screen;
    const auto drain = [&] {
        char buf[4096];
        for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;)
            screen.append(buf, n);
    };
    ASSERT_TRUE(QTest::qWaitFor([&] {
        drain();
        return proc.state() == QProcess::NotRunning;
    }, 60000));
    drain();
    ::close(master);
    EXPECT_EQ(proc.exitCode(), cli::exitNumber(cli::ExitCode::Success)) << screen.toStdString();

    const qsizetype summary = screen.indexOf("\r\nPort ");
    ASSERT_GT(summary, 0) << screen.toStdString();
    const QByteArray live = screen.left(summary);
    EXPECT_GT(live.count("\x1b[2A"), 2) << live.toStdString(); // redrawn, more than once
    EXPECT_TRUE(live.contains("sending [")) << live.toStdString();
    // Every line of the live area is one of the two ports' lines.
    for (QByteArray line : live.split('\n')) {
        line.replace("\x1b[2A", "");
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        EXPECT_TRUE(line.startsWith("COM1  ") || line.startsWith("COM2  ")) << line.toStdString();
        EXPECT_TRUE(line.endsWith("\x1b[K")) << line.toStdString();
        EXPECT_LE(line.size(), 100 + 3) << line.toStdString();
    }
    // The last frame: each port's result.
    EXPECT_TRUE(live.contains("COM1  pts/") && live.contains("flashed (")) << live.toStdString();
    EXPECT_TRUE(live.contains("not this family (")) << live.toStdString();
    const QByteArray tail = screen.mid(summary);
    EXPECT_TRUE(tail.contains("1 flashed, 1 not this family\r\n")) << tail.toStdString();
    EXPECT_TRUE(tail.contains("Result: every modem found was flashed (exit code 0)")) << tail.toStdString();
}

// --- --verify ---------------------------------------------------------------------

// Each port's run probes its modem after the restart: the summary shows the
// identification before and after, and a modem that did not come back
// decides the rack's status.
TEST(RackProcess, VerifyShowsEachModemBeforeAndAfterItsFlash)
{
    test::ScopedTempCwd cwd;
    const QByteArray firmware = QByteArray::fromStdString(test::intelHexImage(3000, "\r\n", 9));
    cwd.write("fw.hex", firmware);
    test::SimPorts ports;
    sim::Behaviour renewed;
    renewed.identificationAfter = "Tarrowline Vintrelle 33.6 v2.15";
    ports.add(1, renewed);
    ports.add(2, sim::Behaviour{});
    sim::Behaviour hangs;
    hangs.afterRestart = sim::AfterRestart::Silent;
    ports.add(3, hangs);

    QProcess proc;
    test::startFlashProgram(proc, cwd.path(), {"--all", "--verify", "--json", "--file", "fw.hex"});
    ASSERT_TRUE(proc.waitForFinished(90000));
    const QByteArray out = proc.readAllStandardOutput();
    EXPECT_EQ(proc.exitCode(), 11) << out.toStdString(); // flashed, but did not come back

    const std::vector<QJsonObject> objects = objectsOf(out);
    ASSERT_FALSE(objects.empty());
    const QJsonObject summary = objects.back();
    ASSERT_EQ(summary.value("event").toString(), "summary");
    EXPECT_EQ(summary.value("exit_code").toInt(), 11);
    struct Row {
        const char *port;
        const char *after; // nullptr: none
        const char *result;
        int code;
    };
    const Row rows[] = {
        {"COM1", "Tarrowline Vintrelle 33.6 v2.15", "flashed_verified", 0},
        {"COM2", "Tarrowline Vintrelle 33.6 v2.14", "flashed_verified", 0},
        {"COM3", nullptr, "did_not_come_back", 11},
    };
    const QJsonArray table = summary.value("ports").toArray();
    ASSERT_EQ(table.size(), 3);
    for (qsizetype k = 0; k < table.size(); ++k) {
        const QJsonObject o = table[k].toObject();
        const Row &r = rows[k];
        EXPECT_EQ(o.value("port").toString(), r.port);
        EXPECT_EQ(o.value("identification_before").toString(), "Tarrowline Vintrelle 33.6 v2.14") << r.port;
        EXPECT_EQ(o.value("identification_after").toString(), r.after ? QString(r.after) : QString()) << r.port;
        if (r.result) {
            EXPECT_EQ(o.value("result").toString(), r.result) << r.port;
        }
        EXPECT_EQ(o.value("exit_code").toInt(), r.code) << r.port;
        EXPECT_EQ(ports.at(static_cast<int>(k) + 1).firmware(), firmware.toStdString()) << r.port;
    }
}

// --- signals ------------------------------------------------------------------------

struct RackSignalCase {
    const char *name;
    int signal;
    const char *speed;
    int size;
    std::function<void(sim::Behaviour &)> behaviour;
    // Whether a modem has got as far as the signal is meant to find it.
    std::function<bool(const sim::SimModem &, const QByteArray &out, int port)> ready;
    bool restartSent;   // every modem told to start its code
    const char *reached; // every port's result in the summary
};

void PrintTo(const RackSignalCase &c, std::ostream *os) { *os << c.name; }

class RackProcessSignal : public ::testing::TestWithParam<RackSignalCase> {};

TEST_P(RackProcessSignal, EveryPortEndsAsASingleRunEnds)
{
    const RackSignalCase &c = GetParam();
    test::ScopedTempCwd cwd;
    const QByteArray firmware = QByteArray::fromStdString(test::intelHexImage(static_cast<uint64_t>(c.size), "\r\n", 8));
    cwd.write("fw.hex", firmware);
    test::SimPorts ports;
    constexpr int kModems = 3;
    for (int n = 1; n <= kModems; ++n) {
        sim::Behaviour b;
        b.lineSpeed = QByteArray(c.speed).toInt();
        c.behaviour(b);
        ports.add(n, b);
    }

    QProcess proc;
    test::startFlashProgram(proc, cwd.path(), {"--all", "--speed", c.speed, "--file", "fw.hex"});
    QByteArray out;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        out += proc.readAllStandardOutput();
        for (int n = 1; n <= kModems; ++n) {
            if (!c.ready(ports.at(n), out, n))
                return false;
        }
        return true;
    }, 30000)) << out.toStdString();
    ASSERT_EQ(::kill(static_cast<pid_t>(proc.processId()), c.signal), 0);
    ASSERT_TRUE(proc.waitForFinished(20000));
    out += proc.readAllStandardOutput();

    EXPECT_EQ(proc.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(proc.exitCode(), cli::exitNumber(cli::interruptedExitCode(c.signal))) << out.toStdString();
    // The summary says what each reached, one line per port.
    const QStringList lines = QString::fromLocal8Bit(out).split('\n', Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines.last(), QString("Result: interrupted (exit code %1)").arg(cli::exitNumber(cli::interruptedExitCode(c.signal))));
    EXPECT_EQ(lines[lines.size() - 2], QString("%1 interrupted").arg(kModems));
    const QString reached = c.reached;
    for (int n = 1; n <= kModems; ++n) {
        const QString row = QString("COM%1 ").arg(n);
        EXPECT_EQ(lines.filter(QRegularExpression("^" + row + ".*  " + QRegularExpression::escape(reached) + " ")).size(), 1)
            << out.toStdString();
    }

    for (int n = 1; n <= kModems; ++n) {
        sim::SimModem &modem = ports.at(n);
        if (c.restartSent)
            EXPECT_TRUE(modem.waitUntil(restarted, std::chrono::seconds(5)))
                << "COM" << n << ": " << modem.received().substr(modem.received().size() > 60 ? modem.received().size() - 60 : 0)
                << "\n" << out.toStdString();
        else
            EXPECT_FALSE(test::receivedCommand(modem, "ATGM")) << "COM" << n;
        // Let go: another line can open it.
        EXPECT_TRUE(test::portIsFree(n)) << "COM" << n;
        const QString folder = QDir(cwd.path()).filePath(QString("COM%1").arg(n));
        EXPECT_TRUE(test::nonEmptyFile(folder + "/APD.TRC")) << "COM" << n;
        EXPECT_TRUE(test::nonEmptyFile(folder + "/APD.LOG")) << "COM" << n;
    }
}

const RackSignalCase kSignalCases[] = {
    // Every transfer stops; as in a single run, a modem whose upload was cut
    // short is left in its boot loader (an ATGM now would be one more line
    // of firmware to it), and the next probe restarts it.
    {"SIGINT during the uploads", SIGINT, "19200", 65536, [](sim::Behaviour &) {},
     [](const sim::SimModem &m, const QByteArray &, int) { return m.firmware().size() > 4096; }, false,
     "interrupted during the upload: left in its boot loader with part of the firmware"},
    // Every verdict wait is cut short: every modem is told to start its code
    // (its answer not awaited, so nobody can say it did).
    {"SIGTERM during the verdict waits", SIGTERM, "115200", 3000,
     [](sim::Behaviour &b) { b.verdict = sim::Verdict::None; },
     [](const sim::SimModem &, const QByteArray &out, int n) {
         return out.contains(QString("COM%1: Checking modem integrity...\n").arg(n).toLatin1());
     },
     true, "interrupted during the verdict wait: the modem's state unknown"},
};

INSTANTIATE_TEST_SUITE_P(Table, RackProcessSignal, ::testing::ValuesIn(kSignalCases));

} // namespace

} // namespace test_rack_process
