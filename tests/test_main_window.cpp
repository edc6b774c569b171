// The main window under the offscreen platform: its layout, what its controls
// show after discovery, the user's clicks and keys reaching the program,
// Start Over, and a close during a probe. What discovery itself decides (no
// modem found, the file scan) is checked on the controller alone. The program
// runs on modem models and a virtual clock (support/model_window.h); one
// smoke test runs discovery through the real driver to a simulated modem on
// a pseudo-terminal.
#include "support/model_window.h"
#include "support/sim_ports.h"
#include "support/test_helpers.h"
#include "support/test_program.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

namespace test_main_window {

using namespace vf;

namespace {

class MainWindowTest : public ::testing::Test {
protected:
    test::ScopedTempCwd cwd;
};

QCheckBox *portBox(test::Window &w, int n)
{
    return w.find<QCheckBox>(QStringLiteral("portBox%1").arg(n).toLatin1().constData());
}

QLineEdit *portRow(test::Window &w, int n)
{
    return w.find<QLineEdit>(QStringLiteral("portRow%1").arg(n).toLatin1().constData());
}

// The names the file box lists, as shown.
QStringList listedFiles(test::Window &w)
{
    auto *box = w.find<QComboBox>("fileBox");
    QStringList names;
    for (int i = 0; i < box->count(); ++i)
        names << box->itemText(i);
    return names;
}

TEST_F(MainWindowTest, StartsWithItsLayoutAndOneLogLine)
{
    test::ModelWindow w;
    w.form.show();
    EXPECT_EQ(w.form.windowTitle(), "Tarrowline Vintrelle Flash Utility (16-bit)");
    EXPECT_EQ(w.form.centralWidget()->size(), QSize(492, 425));
    EXPECT_EQ(w.shownLog(), QStringList{"Vintrelle Flash Utility Initialized..."});
    EXPECT_EQ(w.program.log(), QStringList{"Vintrelle Flash Utility Initialized..."});
    EXPECT_EQ(portRow(w, 3)->geometry(), QRect(60, 88, 337, 21));
    EXPECT_EQ(portBox(w, 4)->geometry(), QRect(428, 116, 17, 17));
    auto *flash = w.find<QPushButton>("flashButton");
    EXPECT_EQ(flash->geometry(), QRect(208, 392, 75, 25));
    EXPECT_EQ(flash->text(), "&FLASH!");
    EXPECT_EQ(w.find<QComboBox>("speedBox")->currentText(), "115200");
    // Until discovery has finished only Quit, the combo boxes, the log and the menu work.
    EXPECT_TRUE(w.find<QPushButton>("quitButton")->isEnabled());
    EXPECT_FALSE(flash->isEnabled());
    EXPECT_FALSE(w.find<QPushButton>("browseButton")->isEnabled());
    EXPECT_FALSE(w.find<QPushButton>("startOverButton")->isEnabled());
    EXPECT_TRUE(w.find<QComboBox>("speedBox")->isEnabled());
    EXPECT_TRUE(w.find<QComboBox>("fileBox")->isEnabled());
    for (int n : comNumbers()) {
        EXPECT_FALSE(portBox(w, n)->isEnabled());
        EXPECT_FALSE(portRow(w, n)->isEnabled());
    }
    EXPECT_TRUE(w.program.sequencer().stepTimer().isActive());
}

// The smoke test: the real driver and a simulated modem on a pseudo-terminal,
// the program's clock and the modem's five times faster than the wall clock.
TEST_F(MainWindowTest, OneModemIsFoundAndSelected)
{
    constexpr double kRate = 5;
    test::SimPorts ports(kRate);
    ports.add(2);
    cwd.write("fw.hex", "x");
    SteadyClock clock(kRate);
    test::Window w(clock);
    w.form.show();
    ASSERT_TRUE(w.program.waitForRest());
    EXPECT_EQ(w.program.runState(), RunState::Idle);
    EXPECT_EQ(w.shownLog(), (QStringList{
        "Vintrelle Flash Utility Initialized...",
        "Reading HEX files in current directory...",
        "Device Present on COM2.",
        "Press the FLASH! button to begin flashing the currently selected modem!"}));
    EXPECT_EQ(portRow(w, 1)->text(), "No modem found!");
    EXPECT_EQ(portRow(w, 2)->text(), "Tarrowline Vintrelle modem found!");
    EXPECT_TRUE(portBox(w, 2)->isChecked());
    EXPECT_TRUE(portBox(w, 2)->isEnabled());
    EXPECT_FALSE(portBox(w, 1)->isEnabled());
    EXPECT_TRUE(w.find<QPushButton>("browseButton")->isEnabled());
    EXPECT_TRUE(w.find<QPushButton>("startOverButton")->isEnabled());
    EXPECT_TRUE(w.find<QPushButton>("flashButton")->isEnabled()); // a box is checked and fw.hex is preselected
    EXPECT_EQ(w.find<QComboBox>("fileBox")->currentText(), "fw.hex");
}

TEST_F(MainWindowTest, ModemsOnCom1AndCom3AndTheSelectionRule)
{
    test::ModelWindow w;
    w.driver.attach(1);
    w.driver.attach(3);
    ASSERT_TRUE(w.discover());
    EXPECT_EQ(w.shownLog().last(), "Ensure that the correct modem is selected, and press FLASH!");
    EXPECT_EQ(w.program.discovery().modemsFound, 2);
    EXPECT_FALSE(portBox(w, 1)->isChecked());
    EXPECT_TRUE(portBox(w, 3)->isChecked());
    EXPECT_TRUE(portBox(w, 1)->isEnabled());
    EXPECT_TRUE(portBox(w, 3)->isEnabled());
    // No file text: FLASH! stays off until a name is typed.
    auto *flash = w.find<QPushButton>("flashButton");
    auto *fileBox = w.find<QComboBox>("fileBox");
    EXPECT_FALSE(flash->isEnabled());
    ASSERT_TRUE(test::typeInto(fileBox, "x"));
    EXPECT_TRUE(flash->isEnabled());

    // Checking box 1 unchecks box 3; unchecking the only box leaves none.
    test::click(portBox(w, 1));
    EXPECT_TRUE(portBox(w, 1)->isChecked());
    EXPECT_FALSE(portBox(w, 3)->isChecked());
    EXPECT_TRUE(flash->isEnabled());
    test::click(portBox(w, 1));
    EXPECT_FALSE(portBox(w, 1)->isChecked());
    EXPECT_FALSE(flash->isEnabled());
    // A file box of blanks counts as text; an empty one does not.
    test::click(portBox(w, 3));
    EXPECT_TRUE(portBox(w, 3)->isChecked());
    ASSERT_TRUE(test::typeInto(fileBox, "   "));
    EXPECT_TRUE(flash->isEnabled());
    ASSERT_TRUE(test::typeInto(fileBox, ""));
    EXPECT_FALSE(flash->isEnabled());
}

TEST_F(MainWindowTest, NoModemCompletes)
{
    test::ModelProgram p;
    p.driver.attach(4, test::behaviourOf(sim::Kind::Foreign));
    ASSERT_TRUE(p.discover());
    EXPECT_EQ(p.runState(), RunState::Completion);
    const QStringList log = p.log();
    ASSERT_GE(log.size(), 4);
    EXPECT_EQ(log.mid(log.size() - 4), (QStringList{
        "Device Present on COM4.",
        "No modems found to FLASH.",
        "Ensure you have your Vintrelle installed and press the Start Over button.",
        "Complete!"}));
    EXPECT_EQ(p.panel().row(4), "Not a Tarrowline Vintrelle modem");
    EXPECT_FALSE(p.panel().isSelectable(4));
    EXPECT_FALSE(p.panel().isSelected(4));
    EXPECT_TRUE(p.controlsAsAfterCompletion());
    EXPECT_TRUE(p.errors.isEmpty()) << p.errors.join("|").toStdString();
}

TEST_F(MainWindowTest, StartOverRunsDiscoveryAgain)
{
    test::ModelWindow w;
    w.driver.attach(1);
    ASSERT_TRUE(w.discover());
    auto *speedBox = w.find<QComboBox>("speedBox");
    auto *startOver = w.find<QPushButton>("startOverButton");
    ASSERT_TRUE(test::typeInto(speedBox, "57600"));
    ASSERT_EQ(w.program.panel().speedText(), "57600");
    cwd.write("new.hex", "x");
    test::click(startOver);
    // Everything is reset at once; the scan follows a tick later.
    EXPECT_TRUE(w.shownLog().isEmpty());
    EXPECT_TRUE(w.program.log().isEmpty());
    EXPECT_EQ(portRow(w, 1)->text(), "");
    EXPECT_FALSE(portBox(w, 1)->isChecked());
    EXPECT_FALSE(portBox(w, 1)->isEnabled());
    EXPECT_EQ(speedBox->currentText(), "115200");
    EXPECT_FALSE(startOver->isEnabled());
    ASSERT_TRUE(w.program.waitForRest());
    EXPECT_EQ(w.shownLog().first(), "Reading HEX files in current directory...");
    EXPECT_EQ(portRow(w, 1)->text(), "Tarrowline Vintrelle modem found!");
    EXPECT_EQ(listedFiles(w), QStringList{"new.hex"});
}

TEST_F(MainWindowTest, ScanListsEveryMatchSortedAndPicksTheNewest)
{
    // Stamps two seconds apart (the directory's resolution).
    const auto stamp = [&](const char *name, time_t t) {
        const utimbuf times{t, t};
        ::utime(QDir(cwd.path()).filePath(name).toLocal8Bit().constData(), &times);
    };
    cwd.write("b.hex", "1");
    cwd.write("A.HEX", "2");
    cwd.write(".hidden.hex", "3");
    cwd.write("c.txt", "4");
    QDir(cwd.path()).mkdir("dir.hex");
    stamp("b.hex", 1700000000);
    stamp("A.HEX", 1700000010);
    stamp(".hidden.hex", 1700000004);
    stamp("dir.hex", 1600000000);
    test::ModelProgram p;
    ASSERT_TRUE(p.discover());
    EXPECT_EQ(p.panel().fileList(), (QList<QByteArray>{".hidden.hex", "A.HEX", "b.hex", "dir.hex"}));
    EXPECT_EQ(p.panel().fileText(), "A.HEX");
}

// A folder of 20 000 firmware files: the box lists them all, sorted, with the
// newest preselected, filled in one go (one change of the panel's list, one
// insertion into the box) while a timer of the window's thread keeps firing
// through discovery. Filled a file at a time, the box was cleared and
// refilled 20 000 times: minutes at full CPU before the window painted.
TEST_F(MainWindowTest, TwentyThousandFilesAreListedInOneGo)
{
    constexpr int kFiles = 20000;
    const QByteArray dir = QFile::encodeName(cwd.path());
    for (int i = 0; i < kFiles; ++i) {
        const QByteArray path = dir + QByteArray("/fw-") + QByteArray::number(i).rightJustified(5, '0') + ".hex";
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0) << path.constData();
        ::close(fd);
        if (i != 12345) {
            const timespec older[2] = {{1600000000, 0}, {1600000000, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), older, 0), 0);
        }
    }
    test::ModelWindow w;
    auto *box = w.find<QComboBox>("fileBox");
    QSignalSpy listChanges(&w.program.panel(), &ControlPanel::fileListChanged);
    QSignalSpy insertions(box->model(), &QAbstractItemModel::rowsInserted);
    int heartbeats = 0;
    int beatsAtListing = -1;
    QObject::connect(&w.program.panel(), &ControlPanel::fileListChanged, [&] { beatsAtListing = heartbeats; });
    QTimer heartbeat;
    heartbeat.setInterval(1);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] { ++heartbeats; });
    heartbeat.start();
    w.form.show();
    ASSERT_TRUE(w.program.waitForRest(60000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return heartbeats > beatsAtListing + 1; }, 30000));

    EXPECT_EQ(listChanges.count(), 1);
    EXPECT_EQ(insertions.count(), 1);
    ASSERT_EQ(box->count(), kFiles);
    EXPECT_EQ(box->itemText(0), "fw-00000.hex");
    EXPECT_EQ(box->itemText(kFiles - 1), "fw-19999.hex");
    EXPECT_EQ(box->currentText(), "fw-12345.hex");
    EXPECT_EQ(box->itemData(box->currentIndex()).toByteArray(), QByteArray("fw-12345.hex"));
    EXPECT_EQ(w.program.panel().fileName(), QByteArray("fw-12345.hex"));
}

// The stop box shows its message as it is: a name that reads like markup is
// a name.
TEST(StopBox, ShowsItsMessageAsPlainText)
{
    const QString message = "Cannot write <h1>BIG.hex</h1> & <b>APD.TRC</b>.";
    QString shown;
    Qt::TextFormat format = Qt::AutoText;
    test::WhenReady answer(
        [] { return qobject_cast<QMessageBox *>(QApplication::activeModalWidget()) != nullptr; },
        [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"))) {
                shown = label->text();
                format = label->textFormat();
            }
            test::click(box->button(QMessageBox::Ok));
        });
    ErrorBox box;
    box.show(nullptr, "Tarrowline Vintrelle Flash Utility", message); // returns once clicked
    EXPECT_TRUE(answer.fired());
    EXPECT_EQ(shown, message);
    EXPECT_EQ(format, Qt::PlainText);
}

// On a clock that moves only when nothing else can happen, how long the close
// took is exact: without the close the probe's wait for "OK" alone would run
// its 2 s.
TEST_F(MainWindowTest, ClosingDuringAProbeEndsPromptly)
{
    test::ModelWindow w;
    const sim::ModemModel &modem = w.driver.attach(1, test::behaviourOf(sim::Kind::Silent));
    test::VirtualClock &virtualClock = w.clock;
    WaitContext &waits = w.program.controller.waits();
    // Close from inside the probe's wait for "OK" (a timer of the program's
    // clock fires there, as the wait sleeps) once the modem has been asked.
    bool askedBeforeClose = false;
    int64_t closedAtMs = -1;
    bool visibleAfterClose = false;
    ClockTimer poll(virtualClock);
    poll.setInterval(10);
    QObject::connect(&poll, &ClockTimer::timeout, [&] {
        if (waits.activeWaits() == 0)
            return;
        poll.stop();
        askedBeforeClose = !modem.commands().empty();
        closedAtMs = virtualClock.micros() / 1000;
        w.form.close();
        visibleAfterClose = w.form.isVisible(); // the probe finishes its steps first
    });
    poll.start();
    w.form.show();
    ASSERT_TRUE(virtualClock.runUntil([&] { return closedAtMs >= 0 && !w.form.isVisible(); }, 10000));
    EXPECT_TRUE(askedBeforeClose);
    EXPECT_TRUE(visibleAfterClose);
    EXPECT_LT(virtualClock.micros() / 1000 - closedAtMs, 1000);
    EXPECT_EQ(modem.commands(), std::vector<std::string>{"AT"});
    EXPECT_FALSE(w.program.line().isOpen());
    // The probe handed over; no further tick ran.
    EXPECT_EQ(w.program.runState(), RunState::ProbeCom2);
    EXPECT_FALSE(w.program.sequencer().stepTimer().isActive());
}

} // namespace

} // namespace test_main_window
