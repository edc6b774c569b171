// Closing the window in every state: in the middle of a wait, a pause, the
// upload, the verdict wait, and behind the About box or an error box. The
// window must go without sitting out the wait, the line must end up closed
// and the records complete. The real executable is closed the way `kill` closes it.
#include "support/flash_program.h"
#include "support/model_driver.h"
#include "support/sim_ports.h"
#include "support/test_helpers.h"
#include "support/test_program.h"
#include "support/virtual_clock.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <iostream>
#include <optional>

namespace test_faults_close {

using namespace vf;

namespace {

// What is checked here is the order of things around a close and what it
// leaves behind. The program and the modems run at the real pace, so that a
// busy machine cannot make a limit run out before the modem answered. How
// long a close takes is no check here: the load decides the wall time; the
// window's test times a close on a virtual clock.

// Should a close not reach a modal dialog, the test must not hang on it.
void closeEveryModalDialog()
{
    for (int i = 0; i < 8; ++i) {
        if (QWidget *w = QApplication::activeModalWidget())
            w->close();
    }
}

class ClosingTheWindow : public ::testing::Test {
protected:
    // Closes `form` once `ready` holds (as the user does, or as main() does
    // for a signal) and waits for the window to go.
    void closeWhen(MainWindow &form, std::function<bool()> ready, bool forSignal = false)
    {
        test::WhenReady closer(std::move(ready), [&form, forSignal] {
            if (forSignal)
                form.closeForSignal();
            else
                form.close();
        });
        ASSERT_TRUE(QTest::qWaitFor([&] { return closer.fired() && !form.isVisible(); }, 20000));
        std::cout << "[ measured ] the window went " << closer.sinceFired() << " ms after the close\n";
        // The real program's event loop ends once no such window is shown.
        for (QWidget *w : QApplication::topLevelWidgets())
            EXPECT_FALSE(w->isVisible() && w->testAttribute(Qt::WA_QuitOnClose)) << w->objectName().toStdString();
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }

    test::ScopedTempCwd cwd;
    SteadyClock clock;
    test::SimPorts ports;
};

TEST_F(ClosingTheWindow, DuringAPauseTheProbeFinishesItsStepsFirst)
{
    // A modem in its boot loader: after "Starting Modem Code" the probe
    // pauses 800 ms before it identifies the modem.
    auto &modem = ports.add(1, test::behaviourOf(sim::Kind::BootLoader));
    test::Window w(clock);
    w.form.show();
    test::Program &p = w.program;
    closeWhen(w.form, [&] {
        // The restart was answered (the port counts as present again) and a
        // wait runs: the pause.
        return modem.sent().find("Starting Modem Code") != std::string::npos && p.discovery().portPresent[1]
            && p.controller.waits().activeWaits() > 0;
    });
    EXPECT_EQ(p.runState(), RunState::ProbeCom2); // the probe handed over; no further tick ran
    EXPECT_FALSE(p.line().isOpen());
    EXPECT_TRUE(p.log().contains("Modem on COM1 in flash mode... resetting!"));
    // The first open period ended with the probe: both records are written.
    EXPECT_TRUE(test::nonEmptyFile("APD.TRC"));
    EXPECT_TRUE(test::nonEmptyFile("APD.LOG"));
    EXPECT_TRUE(w.boxes.texts().isEmpty()) << w.boxes.texts().join("|").toStdString();
}

// Discovery finds the modem on COM1, then FLASH! with `file`.
void startFlashRun(test::Window &w, const char *file)
{
    w.form.show();
    ASSERT_TRUE(w.program.waitForRest());
    ASSERT_TRUE(test::typeInto(w.find<QComboBox>("fileBox"), QString::fromLatin1(file)));
    ASSERT_EQ(w.program.panel().fileText(), QString::fromLatin1(file));
    auto *flash = w.find<QPushButton>("flashButton");
    ASSERT_TRUE(flash->isEnabled());
    test::click(flash);
}

TEST_F(ClosingTheWindow, DuringTheVerdictWaitTheModemIsStillRestarted)
{
    cwd.write("fw.hex", QByteArray(2000, 'h'));
    sim::Behaviour b;
    b.verdict = sim::Verdict::None;
    auto &modem = ports.add(1, b);
    auto w = std::make_unique<test::Window>(clock);
    startFlashRun(*w, "fw.hex");
    closeWhen(w->form, [&] { return w->program.log().endsWith("Checking modem integrity..."); });
    const QStringList log = w->program.log();
    ASSERT_GE(log.size(), 3);
    EXPECT_EQ(log.mid(log.size() - 3),
              (QStringList{"Checking modem integrity...",
                           "Modem did not respond positively within 10 seconds after flash",
                           "Modem is not responding.  Try flashing again with a lower port speed!"}));
    // The restart command still goes out, and is the last thing the modem gets.
    const auto endsWithRestart = [&] {
        const std::string received = modem.received();
        return received.size() >= 5 && received.compare(received.size() - 5, 5, "ATGM\r") == 0;
    };
    EXPECT_TRUE(QTest::qWaitFor(endsWithRestart, 30000)) << modem.received();
    // The completion never ran: the line goes with the program, after the window.
    EXPECT_TRUE(w->program.line().isOpen());
    w.reset();
    EXPECT_TRUE(test::portIsFree(1));
}

// A signal during the upload (main() closes the window for it): the run
// stops where it is, and the transfer goes with the program.
TEST_F(ClosingTheWindow, DuringTheUploadTheTransferGoesWithTheProgram)
{
    cwd.write("big.hex", QByteArray(60000, 'u'));
    auto &modem = ports.add(1);
    auto w = std::make_unique<test::Window>(clock);
    QSignalSpy finished(&w->program.transfer(), &AsciiTransfer::protocolFinished);
    startFlashRun(*w, "big.hex");
    closeWhen(w->form, [&] { return modem.firmware().size() > 3000; }, true);
    EXPECT_EQ(w->program.runState(), RunState::Upload);
    const size_t sentBeforeEnd = modem.firmware().size();
    w.reset();
    EXPECT_EQ(finished.count(), 0); // no event comes from a program that is gone
    EXPECT_TRUE(test::portIsFree(1));
    EXPECT_LT(sentBeforeEnd, size_t(60000));
    EXPECT_TRUE(test::nonEmptyFile("APD.TRC"));
    EXPECT_TRUE(test::nonEmptyFile("APD.LOG"));
}

// The user closes the window during the upload (the close a window manager
// sends for its close button or Alt+F4, here to the window's own platform
// window): the run ends as after Cancel, with the boot loader's verdict and
// the restart, and then the window goes. On the modem model and a virtual
// clock, so the far end's stamps tell the order.
TEST(ClosingTheWindowByTheUser, DuringTheUploadTheRunEndsAsAfterCancelThenTheWindowGoes)
{
    test::ScopedTempCwd cwd;
    const QByteArray firmware = test::randomFirmware(32 * 1024, 5);
    cwd.write("fw.hex", firmware);
    test::VirtualClock clock;
    auto device = std::make_unique<test::ModelDriver>(clock);
    test::ModelDriver &driver = *device;
    driver.setAnswerDelay(10);
    sim::Behaviour b;
    b.expectedFirmware = firmware.toStdString(); // part of it is no success
    const sim::ModemModel &modem = driver.attach(1, b);
    test::Window w(clock, std::move(device));
    w.program.controller.setPortMap(test::ModelDriver::portMap());
    test::Program &p = w.program;
    constexpr int64_t kLongMs = 10 * 60 * 1000;
    w.form.show();
    ASSERT_TRUE(clock.runUntil([&] { return p.resting(); }, kLongMs));
    p.controller.editSpeed("19200");
    ASSERT_TRUE(test::typeInto(w.find<QComboBox>("fileBox"), "fw.hex"));
    test::click(w.find<QPushButton>("flashButton"));

    std::optional<size_t> atClose;
    std::optional<int64_t> closedAtMs;
    bool accepted = true;
    ClockTimer poll(clock);
    poll.setInterval(1);
    QObject::connect(&poll, &ClockTimer::timeout, [&] {
        if (modem.firmware().size() < 4000)
            return;
        poll.stop();
        atClose = modem.firmware().size();
        closedAtMs = clock.micros() / 1000;
        QCloseEvent close;
        QCoreApplication::sendEvent(w.form.windowHandle(), &close);
        accepted = close.isAccepted();
    });
    poll.start();
    ASSERT_TRUE(clock.runUntil([&] { return atClose && !w.form.isVisible(); }, kLongMs));
    const int64_t goneAtMs = clock.micros() / 1000;

    EXPECT_FALSE(accepted) << "the window went at once";
    const QStringList log = p.log();
    const qsizetype cancelled = log.indexOf("Flash file upload cancelled!");
    ASSERT_GE(cancelled, 0) << log.join(" | ").toStdString();
    EXPECT_EQ(log.mid(cancelled), (QStringList{"Flash file upload cancelled!", "Checking modem integrity...",
                                               "Flash programming was not successful.",
                                               "Modem responded correctly -- starting modem code!", "Complete!"}));
    // The far end: the file stopped within the line's lead (100 ms of line
    // time), the boot loader gave its verdict, then the restart came and
    // started the code; all before the window went.
    EXPECT_LE(modem.firmware().size() - *atClose, size_t{19200 / 10 / 10});
    EXPECT_LT(modem.firmware().size(), static_cast<size_t>(firmware.size()));
    std::optional<int64_t> verdictAt;
    std::optional<int64_t> restartAt;
    for (const test::FarEndEvent &e : driver.events()) {
        if (e.kind == test::FarEndEvent::Kind::Said && e.text == test::ModelDriver::kVerdict)
            verdictAt = e.atMs;
        if (e.kind == test::FarEndEvent::Kind::Command && e.text == "ATGM")
            restartAt = e.atMs;
    }
    ASSERT_TRUE(verdictAt && restartAt);
    EXPECT_GT(*verdictAt, *closedAtMs);
    EXPECT_GT(*restartAt, *verdictAt);
    EXPECT_LE(*restartAt, goneAtMs);
    EXPECT_EQ(modem.commands().back(), "ATGM");
    EXPECT_EQ(modem.mode(), sim::Mode::Command);
    EXPECT_FALSE(p.line().isOpen());
    EXPECT_EQ(modemStateAfter(p.controller.runOutcome()), ModemState::RunningItsCode);
    EXPECT_TRUE(w.boxes.texts().isEmpty()) << w.boxes.texts().join("|").toStdString();
}

// The check of a large file runs off the window's thread: the window
// answers a close while it runs, the check stops, and the modem is never
// touched.
TEST_F(ClosingTheWindow, DuringTheFirmwareCheck)
{
    {
        QFile sparse(cwd.path() + "/huge.hex");
        ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
        ASSERT_TRUE(sparse.resize(2000000000)); // 2 GB of holes: the check reads zeros for seconds
    }
    auto &modem = ports.add(1);
    auto w = std::make_unique<test::Window>(clock);
    startFlashRun(*w, "huge.hex");
    test::Program &p = w->program;
    // Only the check waits in this state with the line closed.
    closeWhen(w->form, [&] {
        return p.runState() == RunState::FlashChecks && p.controller.waits().activeWaits() > 0 && !p.line().isOpen();
    });
    EXPECT_EQ(modem.received().find("ATGBOOT5"), std::string::npos);
    EXPECT_FALSE(p.controller.runOutcome().uploadStarted);
    EXPECT_TRUE(w->questions->texts().isEmpty()) << "a stopped check asks nothing";
    w.reset();
    EXPECT_TRUE(test::portIsFree(1));
}

TEST_F(ClosingTheWindow, WithTheAboutBoxOpenInsideAProbesWait)
{
    auto &modem = ports.add(1, test::behaviourOf(sim::Kind::Silent));
    test::Window w(clock);
    w.form.show();
    QObject guard;
    QTimer::singleShot(15000, &guard, &closeEveryModalDialog);
    bool aboutReturned = false;
    QAction *about = w.find<QAction>("aboutAction");
    ASSERT_NE(about, nullptr);
    test::WhenReady opener([&] { return !modem.received().empty(); },
                           [&] {
                               about->trigger(); // modal: returns when the box has closed
                               aboutReturned = true;
                           });
    closeWhen(w.form, [] { return QApplication::activeModalWidget() != nullptr; });
    EXPECT_TRUE(aboutReturned);
    EXPECT_EQ(w.program.runState(), RunState::ProbeCom2);
    EXPECT_FALSE(w.program.line().isOpen());
}

TEST_F(ClosingTheWindow, WithAnErrorBoxOpen)
{
    // The trace cannot be written: the close at the end of the COM1 probe
    // fails and a real error box comes up (this window records none).
    ASSERT_TRUE(QDir(cwd.path()).mkdir("APD.TRC"));
    ports.add(1);
    test::Program program(clock);
    test::ScriptedFilePicker picker;
    MainWindow form(program.controller, picker);
    QObject guard;
    QTimer::singleShot(15000, &guard, &closeEveryModalDialog);
    form.show();
    QString boxText;
    closeWhen(form, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (box != nullptr)
            boxText = box->text();
        return box != nullptr;
    });
    EXPECT_EQ(boxText, "File access denied.");
    EXPECT_EQ(program.errors, QStringList{"File access denied."});
}

// --- the real program, closed from outside ----------------------------------

struct ProgramCase {
    const char *name;
    // Sets up ports and files; returns when to send the signal.
    std::function<std::function<bool()>(test::SimPorts &, test::ScopedTempCwd &)> setUp;
    int signal;
    bool traceWritten;
};

std::ostream &operator<<(std::ostream &os, const ProgramCase &c) { return os << c.name; }

class ProgramClose : public ::testing::TestWithParam<ProgramCase> {};

// The real program runs on the machine's clock, so the modems here run in
// real time too.
TEST_P(ProgramClose, EndsWithTheSignalsExitStatus)
{
    const ProgramCase &c = GetParam();
    // Built with this test (see tests/CMakeLists.txt).
    const QString program = test::flashProgram();
    ASSERT_TRUE(QFileInfo(program).isExecutable()) << program.toStdString();
    test::ScopedTempCwd cwd;
    test::SimPorts ports;
    const std::function<bool()> ready = c.setUp(ports, cwd);

    QProcess proc;
    proc.setProgram(program);
    proc.setWorkingDirectory(cwd.path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment(); // the VINTRELLE_COMn just set
    env.insert("QT_QPA_PLATFORM", "offscreen");
    proc.setProcessEnvironment(env);
    proc.start();
    ASSERT_TRUE(proc.waitForStarted(10000));
    ASSERT_TRUE(QTest::qWaitFor(ready, 20000)) << proc.readAllStandardError().toStdString();
    ASSERT_EQ(proc.state(), QProcess::Running);

    QElapsedTimer sinceSignal;
    sinceSignal.start();
    ASSERT_EQ(::kill(static_cast<pid_t>(proc.processId()), c.signal), 0);
    ASSERT_TRUE(proc.waitForFinished(10000));
    std::cout << "[ measured ] " << c.name << ": ended " << sinceSignal.elapsed() << " ms after the signal\n";
    // Ended by the program itself after its clean-up, with the status a
    // shell gives a program that the signal ended.
    EXPECT_EQ(proc.exitStatus(), QProcess::NormalExit) << proc.readAllStandardError().toStdString();
    EXPECT_EQ(proc.exitCode(), 128 + c.signal);
    EXPECT_TRUE(test::portIsFree(1));
    QDir dir(cwd.path());
    EXPECT_EQ(test::nonEmptyFile(dir.filePath("APD.TRC")), c.traceWritten);
    EXPECT_TRUE(test::nonEmptyFile(dir.filePath("APD.LOG")));
}

const ProgramCase kProgramCases[] = {
    {"probe wait",
     [](test::SimPorts &ports, test::ScopedTempCwd &) -> std::function<bool()> {
         auto *modem = &ports.add(1, test::behaviourOf(sim::Kind::Silent));
         return [modem] { return !modem->received().empty(); };
     },
     SIGTERM, true},
    // The terminal that started it closed.
    {"probe wait, SIGHUP",
     [](test::SimPorts &ports, test::ScopedTempCwd &) -> std::function<bool()> {
         auto *modem = &ports.add(1, test::behaviourOf(sim::Kind::Silent));
         return [modem] { return !modem->received().empty(); };
     },
     SIGHUP, true},
    {"pause after the boot loader's restart",
     [](test::SimPorts &ports, test::ScopedTempCwd &) -> std::function<bool()> {
         auto *modem = &ports.add(1, test::behaviourOf(sim::Kind::BootLoader));
         return [modem] { return modem->sent().find("Starting Modem Code") != std::string::npos; };
     },
     SIGINT, true},
    {"error box",
     [](test::SimPorts &ports, test::ScopedTempCwd &cwd) -> std::function<bool()> {
         // The COM1 probe's close fails on the trace and shows its box; the
         // COM2 probe runs behind it and writes the log.
         QDir(cwd.path()).mkdir("APD.TRC");
         ports.add(1);
         auto *second = &ports.add(2);
         return [second] { return test::receivedCommand(*second, "ATI3"); };
     },
     SIGTERM, false},
};

INSTANTIATE_TEST_SUITE_P(States, ProgramClose, ::testing::ValuesIn(kProgramCases),
                         [](const auto &info) { return std::to_string(info.index); });

} // namespace

} // namespace test_faults_close
