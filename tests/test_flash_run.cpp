// The whole flash run of the controller against the simulated modem:
// discovery, FLASH!, checks, boot loader, upload, verdict, restart, completion.
// Each run's table row holds both what the window's log shows and the exit
// status the terminal gives such a run. The runs go against the simulator's
// modem model on a virtual clock, so no load can move a time limit; one goes
// through the real driver to a simulated modem on a pseudo-terminal, at the
// program's real pace.
#include "app/control/exit_codes.h"
#include "support/model_driver.h"
#include "support/sim_ports.h"
#include "support/test_helpers.h"
#include "support/test_program.h"
#include "support/virtual_clock.h"

#include <gtest/gtest.h>

#include <QFile>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <ostream>
#include <unistd.h>

namespace test_flash_run {

using namespace vf;

namespace {

// Longer than any run here needs on the program's clock.
constexpr int64_t kLongestRunMs = 10 * 60 * 1000;

// The program against modem models, on a virtual clock.
struct ModelProgram {
    ModelProgram()
    {
        auto device = std::make_unique<test::ModelDriver>(clock);
        driver = device.get();
        driver->setAnswerDelay(10);
        p = std::make_unique<test::Program>(clock, std::move(device));
        p->controller.setPortMap(test::ModelDriver::portMap());
    }
    bool runUntil(const std::function<bool()> &done) { return clock.runUntil(done, kLongestRunMs); }
    bool discover()
    {
        p->controller.start();
        return runUntil([this] { return p->resting(); });
    }
    bool runToCompletion()
    {
        return runUntil([this] { return p->log().endsWith("Complete!") && p->resting(); });
    }

    test::VirtualClock clock;
    test::ModelDriver *driver = nullptr; // owned by the program's line
    std::unique_ptr<test::Program> p;
};

// Random bytes with a Ctrl-Z inside and CR LF near the start: each goes out
// like any other byte.
QByteArray firmwareBytes(int size, unsigned seed)
{
    QByteArray bytes = test::randomFirmware(size, seed);
    if (size > 10) {
        bytes[size / 2] = 26;
        bytes[3] = '\r';
        bytes[4] = '\n';
    }
    return bytes;
}

struct RunCase {
    const char *name;
    std::function<void(sim::Behaviour &)> modem;
    const char *speed;
    const char *file;   // the file box's text
    QStringList tail;   // the log after the discovery summary
    // The terminal's exit status for the run: worked out from the run's
    // outcome (exitCodeOfRun), as the terminal's flash ends, never from the
    // log.
    cli::ExitCode code;
};

void PrintTo(const RunCase &c, std::ostream *os) { *os << c.name; }

class FlashRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(FlashRun, LogsInOrder)
{
    const RunCase &c = GetParam();
    test::ScopedTempCwd cwd;
    const QByteArray firmware = firmwareBytes(3000, 7);
    cwd.write("fw.hex", firmware);
    ModelProgram run;
    sim::Behaviour b;
    b.expectedFirmware = firmware.toStdString();
    c.modem(b);
    const sim::ModemModel &modem = run.driver->attach(1, b);
    test::Program &p = *run.p;

    ASSERT_TRUE(run.discover());
    const auto summaryLines = p.log().size();
    p.controller.editSpeed(QString::fromLatin1(c.speed));
    p.controller.editFile(QString::fromLatin1(c.file));
    ASSERT_TRUE(p.panel().isEnabled(Action::Flash));
    p.controller.flash();
    ASSERT_TRUE(run.runToCompletion());
    EXPECT_EQ(p.runState(), RunState::Completion);
    EXPECT_EQ(p.log().mid(summaryLines), c.tail) << c.name;
    EXPECT_FALSE(p.line().isOpen());
    EXPECT_TRUE(p.controlsAsAfterCompletion());
    EXPECT_FALSE(p.panel().isSelectable(1));
    EXPECT_TRUE(p.panel().isSelected(1));
    EXPECT_EQ(cli::exitCodeOfRun(p.controller.runOutcome()), c.code) << c.name;
    if (c.tail.contains("Flash file upload sent successfully!")) {
        EXPECT_EQ(modem.firmware(), firmware.toStdString()) << c.name;
    } else {
        EXPECT_LT(modem.firmware().size(), static_cast<size_t>(firmware.size())) << c.name;
    }
    // No run leaves the modem in its boot loader: every one that brought it
    // there ends with the restart, after whatever the boot loader said last.
    EXPECT_EQ(modem.mode(), sim::Mode::Command) << c.name;
    if (c.tail.contains("Entering FLASH mode on COM1.")) {
        ASSERT_FALSE(modem.commands().empty()) << c.name;
        EXPECT_EQ(modem.commands().back(), "ATGM") << c.name;
        EXPECT_EQ(modemStateAfter(p.controller.runOutcome()), ModemState::RunningItsCode) << c.name;
    }
    EXPECT_TRUE(p.errors.isEmpty()) << p.errors.join("|").toStdString();
}

const auto healthy = [](sim::Behaviour &) {};
const QStringList kEnterAndProgram = {"Entering FLASH mode on COM1.", "Programming FLASHROM on COM1."};

// The speed and the file are the terminal's arguments there, checked before
// the port is opened: a run that meets them wrong is bad arguments.
const RunCase kRuns[] = {
    {"success", healthy, "115200", "fw.hex",
     kEnterAndProgram + QStringList{"Flash file upload sent successfully!", "Checking modem integrity...",
                                    "Modem responded correctly -- starting modem code!", "Complete!"},
     cli::ExitCode::Success},
    {"success at 57600, name typed in upper case via wildcard", healthy, "57600", "*.HEX",
     kEnterAndProgram + QStringList{"Flash file upload sent successfully!", "Checking modem integrity...",
                                    "Modem responded correctly -- starting modem code!", "Complete!"},
     cli::ExitCode::Success},
    {"invalid speed", healthy, "9600", "fw.hex", {"Invalid Port Speed entered!", "Complete!"}, cli::ExitCode::BadArguments},
    {"speed with a blank", healthy, "19200 ", "fw.hex", {"Invalid Port Speed entered!", "Complete!"},
     cli::ExitCode::BadArguments},
    {"missing file", healthy, "115200", "nothere.hex", {"Flash file does not exist!", "Complete!"},
     cli::ExitCode::BadArguments},
    {"both", healthy, " 19200", "nothere.hex",
     {"Invalid Port Speed entered!", "Flash file does not exist!", "Complete!"}, cli::ExitCode::BadArguments},
    {"ATGBOOT5 refused", [](sim::Behaviour &b) { b.gboot5Reply = sim::Gboot5Reply::Error; }, "115200", "fw.hex",
     {"Modem does not support FLASH capability!", "Complete!"}, cli::ExitCode::FlashModeRefused},
    // The boot loader refused the file or fell silent: it is told to start
    // the modem's code all the same.
    {"silence after AT{A}", [](sim::Behaviour &b) { b.progHexReply = sim::ProgHexReply::Silence; }, "38400", "fw.hex",
     {"Entering FLASH mode on COM1.", "Modem not responding -- aborting!",
      "Modem responded correctly -- starting modem code!", "Complete!"}, cli::ExitCode::FlashModeRefused},
    {"AT{A} refused", [](sim::Behaviour &b) { b.progHexReply = sim::ProgHexReply::Error; }, "115200", "fw.hex",
     {"Entering FLASH mode on COM1.", "Modem does not support FLASH capability!",
      "Modem responded correctly -- starting modem code!", "Complete!"}, cli::ExitCode::FlashModeRefused},
    {"No RX data timeout", [](sim::Behaviour &b) { b.verdict = sim::Verdict::NoRxTimeout; }, "115200", "fw.hex",
     kEnterAndProgram + QStringList{"Flash file upload sent successfully!", "Checking modem integrity...",
                                    "Flash programming was not successful.",
                                    "Modem responded correctly -- starting modem code!", "Complete!"},
     cli::ExitCode::VerdictNotSuccessful},
    {"no verdict", [](sim::Behaviour &b) { b.verdict = sim::Verdict::None; }, "19200", "fw.hex",
     kEnterAndProgram + QStringList{"Flash file upload sent successfully!", "Checking modem integrity...",
                                    "Modem did not respond positively within 10 seconds after flash",
                                    "Modem responded correctly -- starting modem code!", "Complete!"},
     cli::ExitCode::NoVerdict},
};

INSTANTIATE_TEST_SUITE_P(Table, FlashRun, ::testing::ValuesIn(kRuns));

// A modem the probe found in its boot loader with its code corrupt is in
// the boot loader already: the run announces the file without asking for the
// boot loader again, and flashes it; the restart starts the new code. The log
// reads as for any modem, so only the far end shows that no "ATGBOOT5" went.
TEST(FlashRunCodeCorrupt, IsFlashedWithoutAskingForTheBootLoader)
{
    test::ScopedTempCwd cwd;
    const QByteArray firmware = firmwareBytes(3000, 7);
    cwd.write("fw.hex", firmware);
    ModelProgram run;
    sim::Behaviour b;
    b.kind = sim::Kind::BootLoader;
    b.atgmReply = sim::AtgmReply::Corrupt;
    b.expectedFirmware = firmware.toStdString();
    const sim::ModemModel &modem = run.driver->attach(1, b);
    test::Program &p = *run.p;
    ASSERT_TRUE(run.discover());
    ASSERT_TRUE(p.log().contains("Modem code on COM1 is corrupt.")) << p.log().join("|").toStdString();
    ASSERT_TRUE(p.panel().isSelected(1));
    const auto summaryLines = p.log().size();
    p.controller.editFile("fw.hex");
    p.controller.flash();
    ASSERT_TRUE(run.runToCompletion());
    EXPECT_EQ(p.log().mid(summaryLines), kRuns[0].tail);
    EXPECT_EQ(modem.received().find("ATGBOOT5"), std::string::npos);
    EXPECT_EQ(modem.firmware(), firmware.toStdString());
    EXPECT_EQ(modem.flashCount(), 1);
    EXPECT_EQ(cli::exitCodeOfRun(p.controller.runOutcome()), cli::ExitCode::Success);
    EXPECT_TRUE(p.errors.isEmpty()) << p.errors.join("|").toStdString();
}

// The same run through the real driver: a simulated modem on a
// pseudo-terminal, the machine's clock, every limit at its real length.
TEST(FlashRunSmoke, ThroughAPseudoTerminal)
{
    test::ScopedTempCwd cwd;
    const QByteArray firmware = firmwareBytes(3000, 7);
    cwd.write("fw.hex", firmware);
    test::SimPorts ports;
    sim::Behaviour b;
    b.expectedFirmware = firmware.toStdString();
    auto &modem = ports.add(1, b);
    test::Program p;
    ASSERT_TRUE(p.discover(120000));
    const auto summaryLines = p.log().size();
    p.controller.editFile("fw.hex");
    p.controller.flash();
    ASSERT_TRUE(p.waitForLastLine("Complete!", 120000)) << p.log().join("|").toStdString();
    EXPECT_EQ(p.log().mid(summaryLines), kRuns[0].tail);
    EXPECT_EQ(modem.firmware(), firmware.toStdString());
    EXPECT_TRUE(p.errors.isEmpty()) << p.errors.join("|").toStdString();
}

TEST(FlashRunFaults, TransferTimeOutStillReadsTheVerdictAndCompletes)
{
    test::ScopedTempCwd cwd;
    cwd.write("big.hex", firmwareBytes(100000, 3));
    ModelProgram run;
    // The modem holds the line (CTS low) from its first firmware byte, long
    // enough for the time limit; its boot loader waits longer still before
    // it gives up (an answer first would stop the upload on its own).
    sim::Behaviour b;
    b.rxIdleMs = 2 * transfer::kTransmitTimeout * kTickMs;
    run.driver->attach(1, b);
    run.driver->holdFirmwareOutput(std::nullopt);
    test::Program &p = *run.p;
    ASSERT_TRUE(run.discover());
    const auto summaryLines = p.log().size();
    p.controller.editFile("big.hex");
    // Quit as the transfer's error event leaves it (the controller handles
    // the event before this handler runs).
    std::optional<bool> quitAtError;
    QObject::connect(&p.transfer(), &AsciiTransfer::protocolError,
                     [&] { quitAtError = p.panel().isEnabled(Action::Quit); });
    p.controller.flash();
    ASSERT_TRUE(run.runToCompletion());
    const QStringList tail = p.log().mid(summaryLines);
    ASSERT_GE(tail.size(), 5);
    const QStringList expected = kEnterAndProgram + QStringList{"Flash file upload did not complete successfully!",
                                                                "Checking modem integrity..."};
    EXPECT_EQ(tail.mid(0, 4), expected);
    EXPECT_FALSE(tail.contains("Flash file upload sent successfully!"));
    // The error event does not bring Quit back; the completion does.
    ASSERT_TRUE(quitAtError.has_value());
    EXPECT_FALSE(*quitAtError);
    EXPECT_TRUE(p.panel().isEnabled(Action::Quit));
    EXPECT_FALSE(p.line().isOpen());
}

// Cancel during the upload at 19200 bit/s: the line hands the device at most
// 100 ms of line time after it, counted on the model's stamps.
TEST(FlashRunCancel, TheLineStopsWithin100MsOfLineTime)
{
    test::ScopedTempCwd cwd;
    const QByteArray firmware = test::randomFirmware(32 * 1024, 5);
    cwd.write("fw.hex", firmware);
    ModelProgram run;
    sim::Behaviour b;
    b.expectedFirmware = firmware.toStdString();
    const sim::ModemModel &modem = run.driver->attach(1, b);
    test::Program &p = *run.p;
    ASSERT_TRUE(run.discover());
    p.controller.editSpeed("19200");
    p.controller.editFile("fw.hex");
    std::optional<size_t> atCancel;
    ClockTimer poll(run.clock);
    poll.setInterval(1);
    QObject::connect(&poll, &ClockTimer::timeout, [&] {
        if (modem.firmware().size() < 4000)
            return;
        poll.stop();
        atCancel = modem.firmware().size();
        p.transfer().cancelTransfer(); // what the status window's Cancel does
    });
    poll.start();
    p.controller.flash();
    ASSERT_TRUE(run.runToCompletion());
    ASSERT_TRUE(atCancel);
    const QStringList log = p.log();
    const qsizetype cancelled = log.indexOf("Flash file upload cancelled!");
    ASSERT_GE(cancelled, 0) << log.join(" | ").toStdString();
    EXPECT_EQ(log.value(cancelled + 1), "Checking modem integrity...");
    EXPECT_LE(modem.firmware().size() - *atCancel, size_t{19200 / 10 / 10})
        << "the modem received " << modem.firmware().size() - *atCancel << " characters after Cancel";
}

// The file replaced after its check (at the question a failed check asks,
// before the modem is touched): the modem gets the bytes checked or, once
// they changed under the open file, not the whole file, with a reason.
struct SwapCase {
    const char *name;
    std::function<void(const QString &path, const QByteArray &other)> swap;
    bool sentAsChecked; // else refused with the reason
};

void PrintTo(const SwapCase &c, std::ostream *os) { *os << c.name; }

class FileSwapped : public ::testing::TestWithParam<SwapCase> {};

TEST_P(FileSwapped, TheModemGetsTheBytesChecked)
{
    const SwapCase &c = GetParam();
    test::ScopedTempCwd cwd;
    const QByteArray checked = firmwareBytes(3000, 11);
    const QByteArray other = firmwareBytes(3000, 12);
    const QString path = cwd.write("fw.hex", checked);
    ModelProgram run;
    const sim::ModemModel &modem = run.driver->attach(1);
    test::Program &p = *run.p;
    ASSERT_TRUE(run.discover());
    p.firmwareQuestion.onAsked = [&] { c.swap(path, other); };
    p.controller.editFile("fw.hex");
    p.controller.flash();
    ASSERT_TRUE(run.runToCompletion());
    ASSERT_EQ(p.firmwareQuestion.texts.size(), 1);
    if (c.sentAsChecked) {
        EXPECT_TRUE(p.log().contains("Flash file upload sent successfully!")) << p.log().join("|").toStdString();
        EXPECT_TRUE(modem.firmware() == checked.toStdString()) << modem.firmware().size() << " bytes received";
    } else {
        EXPECT_TRUE(p.log().contains("Flash file \"fw.hex\" was changed after its check; the rest of it was not sent."))
            << p.log().join("|").toStdString();
        EXPECT_TRUE(p.log().contains("Flash file upload did not complete successfully!"));
        EXPECT_LT(modem.firmware().size(), static_cast<size_t>(checked.size()));
        EXPECT_EQ(p.controller.runOutcome().uploadError, TransferResult::ChangedAfterCheck);
    }
    EXPECT_TRUE(p.errors.isEmpty()) << p.errors.join("|").toStdString();
}

const SwapCase kSwaps[] = {
    {"another file renamed over the name",
     [](const QString &path, const QByteArray &other) {
         QFile f(path + ".new");
         ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         f.write(other);
         f.close();
         ASSERT_EQ(std::rename(QFile::encodeName(path + ".new").constData(), QFile::encodeName(path).constData()), 0);
     },
     true},
    {"the name removed", [](const QString &path, const QByteArray &) { ASSERT_TRUE(QFile::remove(path)); }, true},
    {"rewritten in place, shorter",
     [](const QString &path, const QByteArray &other) {
         QFile f(path);
         ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
         f.write(other.left(1000));
     },
     false},
    // Same size: the stamp may not show it (same clock tick); the SHA-256
    // of what was read does, before the last piece leaves.
    {"rewritten in place, same size",
     [](const QString &path, const QByteArray &other) {
         QFile f(path);
         ASSERT_TRUE(f.open(QIODevice::ReadWrite));
         f.write(other);
     },
     false},
};

INSTANTIATE_TEST_SUITE_P(Table, FileSwapped, ::testing::ValuesIn(kSwaps));

// A file the transfer could not send is refused by the checks before the
// modem is touched: a log line naming it and the reason, then "Complete!";
// the boot loader is never asked for.
struct RefusedCase {
    const char *name;
    std::function<void(const test::ScopedTempCwd &)> make;
    QString file;
    QString reason;
    bool asUserOnly = false; // root reads any file whatever its permissions
};

void PrintTo(const RefusedCase &c, std::ostream *os) { *os << c.name; }

class RefusedFile : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedFile, NeverTouchesTheModem)
{
    const RefusedCase &c = GetParam();
    if (c.asUserOnly && ::geteuid() == 0)
        GTEST_SKIP() << "root reads the file; the case runs as a regular user";
    test::ScopedTempCwd cwd;
    c.make(cwd);
    ModelProgram run;
    const sim::ModemModel &modem = run.driver->attach(1);
    test::Program &p = *run.p;
    ASSERT_TRUE(run.discover());
    const auto summaryLines = p.log().size();
    const auto commandsBefore = modem.commands().size();
    p.controller.editFile(c.file);
    p.controller.flash();
    ASSERT_TRUE(run.runToCompletion());
    EXPECT_EQ(p.log().mid(summaryLines), (QStringList{"Flash file \"" + c.reason, "Complete!"}));
    EXPECT_TRUE(p.firmwareQuestion.texts.isEmpty());
    const std::vector<std::string> commands = modem.commands();
    EXPECT_EQ(commands.size(), commandsBefore) << "the run sent commands";
    EXPECT_EQ(modem.received().find("ATGBOOT5"), std::string::npos);
    EXPECT_FALSE(p.controller.runOutcome().uploadStarted);
    EXPECT_TRUE(p.errors.isEmpty()) << p.errors.join("|").toStdString();
}

const QString kLongName = QString(76, QLatin1Char('n')) + ".hex";
const QString kLongestName = QString(251, QLatin1Char('l')) + ".hex";

const RefusedCase kRefused[] = {
    {"name longer than the transfer takes",
     [](const test::ScopedTempCwd &cwd) { cwd.write(kLongName, firmwareBytes(100, 1)); }, kLongName,
     kLongName + "\" cannot be sent: the name is longer than 79 characters, the most the transfer takes."},
    {"name as long as the file system allows",
     [](const test::ScopedTempCwd &cwd) { cwd.write(kLongestName, "data"); }, kLongestName,
     kLongestName + "\" cannot be sent: the name is longer than 79 characters, the most the transfer takes."},
    // Refused before it is read: the transfer counts sizes in 32 bits.
    {"over 2 GiB",
     [](const test::ScopedTempCwd &cwd) {
         QFile huge(cwd.write("huge.hex", {}));
         ASSERT_TRUE(huge.resize((int64_t(1) << 31) + 10)); // sparse: no disk used
     },
     "huge.hex", "huge.hex\" cannot be sent: the file is larger than 2147483647 bytes, the most the transfer sends."},
    // A regular file by its status whose first read fails, also for root
    // (a file without read permission is readable by root).
    {"file that cannot be read",
     [](const test::ScopedTempCwd &cwd) {
         ASSERT_TRUE(QFile::link("/proc/self/mem", cwd.path() + "/mem.hex"));
     },
     "mem.hex", "mem.hex\" cannot be sent: reading stopped after 0 bytes (Input/output error)."},
    {"file without read permission",
     [](const test::ScopedTempCwd &cwd) {
         ASSERT_TRUE(QFile::setPermissions(cwd.write("locked.hex", firmwareBytes(100, 1)), QFileDevice::WriteOwner));
     },
     "locked.hex", "locked.hex\" cannot be sent: the file cannot be opened (Permission denied).", true},
};

INSTANTIATE_TEST_SUITE_P(Table, RefusedFile, ::testing::ValuesIn(kRefused));

} // namespace

} // namespace test_flash_run
