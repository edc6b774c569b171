// The main window with discovery running for real: simulated modems over
// pseudo-terminals, the real driver, the offscreen platform.
#include "app/flash1.h"
#include "modem/event_wait.h"
#include "platform/error_box.h"
#include "support/form_driver.h"
#include "support/sim_ports.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

using namespace vf;

namespace {

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override { ErrorBox::setRecording(true); ErrorBox::clearRecorded(); }
    void TearDown() override { ErrorBox::setRecording(false); }
    test::ScopedTempCwd cwd;
    test::SimPorts ports;
};

TEST_F(MainWindowTest, StartsWithItsLayoutAndOneLogLine)
{
    TForm1 form;
    form.show();
    EXPECT_EQ(form.windowTitle(), "Tarrowline Vintrelle Flash Utility (16-bit)");
    EXPECT_EQ(form.centralWidget()->size(), QSize(492, 425));
    EXPECT_EQ(form.eventLog(), QStringList{"Vintrelle Flash Utility Initialized..."});
    EXPECT_EQ(form.Edit[3]->geometry(), QRect(60, 88, 337, 21));
    EXPECT_EQ(form.CheckBox[4]->geometry(), QRect(428, 116, 17, 17));
    EXPECT_EQ(form.Button2->geometry(), QRect(208, 392, 75, 25));
    EXPECT_EQ(form.Button2->text(), "&FLASH!");
    EXPECT_EQ(form.ComboBox1->currentText(), "115200");
    // Until discovery has finished only Quit, the combo boxes, the log and the menu work.
    EXPECT_TRUE(form.Button1->isEnabled());
    EXPECT_FALSE(form.Button2->isEnabled());
    EXPECT_FALSE(form.Button3->isEnabled());
    EXPECT_FALSE(form.Button4->isEnabled());
    for (int n = 1; n <= 4; ++n) {
        EXPECT_FALSE(form.CheckBox[n]->isEnabled());
        EXPECT_FALSE(form.Edit[n]->isEnabled());
    }
    EXPECT_TRUE(form.Timer1->isActive());
}

TEST_F(MainWindowTest, OneModemIsFoundAndSelected)
{
    ports.add(2);
    cwd.write("fw.hex", "x");
    TForm1 form;
    form.show();
    ASSERT_TRUE(test::waitForRest(form));
    EXPECT_EQ(form.state().RunState, 20);
    EXPECT_EQ(form.eventLog(), (QStringList{
        "Vintrelle Flash Utility Initialized...",
        "Reading HEX files in current directory...",
        "Device Present on COM2.",
        "Press the FLASH! button to begin flashing the currently selected modem!"}));
    EXPECT_EQ(form.Edit[1]->text(), "No modem found!");
    EXPECT_EQ(form.Edit[2]->text(), "Tarrowline Vintrelle modem found!");
    EXPECT_TRUE(form.CheckBox[2]->isChecked());
    EXPECT_TRUE(form.CheckBox[2]->isEnabled());
    EXPECT_FALSE(form.CheckBox[1]->isEnabled());
    EXPECT_TRUE(form.Button3->isEnabled());
    EXPECT_TRUE(form.Button4->isEnabled());
    EXPECT_TRUE(form.Button2->isEnabled()); // a box is checked and fw.hex is preselected
    EXPECT_EQ(form.ComboBox2->currentText(), "fw.hex");
}

TEST_F(MainWindowTest, ModemsOnCom1AndCom3AndTheSelectionRule)
{
    ports.add(1);
    ports.add(3);
    TForm1 form;
    form.show();
    ASSERT_TRUE(test::waitForRest(form));
    EXPECT_EQ(form.eventLog().last(), "Ensure that the correct modem is selected, and press FLASH!");
    EXPECT_EQ(form.state().ModemsFound, 2);
    EXPECT_FALSE(form.CheckBox[1]->isChecked());
    EXPECT_TRUE(form.CheckBox[3]->isChecked());
    EXPECT_TRUE(form.CheckBox[1]->isEnabled());
    EXPECT_TRUE(form.CheckBox[3]->isEnabled());
    // No file text: FLASH! stays off until a name is typed.
    EXPECT_FALSE(form.Button2->isEnabled());
    form.ComboBox2->setEditText("x");
    EXPECT_TRUE(form.Button2->isEnabled());

    // Checking box 1 unchecks box 3; unchecking the only box leaves none.
    QTest::mouseClick(form.CheckBox[1], Qt::LeftButton);
    EXPECT_TRUE(form.CheckBox[1]->isChecked());
    EXPECT_FALSE(form.CheckBox[3]->isChecked());
    EXPECT_TRUE(form.Button2->isEnabled());
    QTest::mouseClick(form.CheckBox[1], Qt::LeftButton);
    EXPECT_FALSE(form.CheckBox[1]->isChecked());
    EXPECT_FALSE(form.Button2->isEnabled());
    // A file box of blanks counts as text; an empty one does not.
    form.CheckBox[3]->setChecked(true);
    form.ComboBox2->setEditText("   ");
    EXPECT_TRUE(form.Button2->isEnabled());
    form.ComboBox2->setEditText("");
    EXPECT_FALSE(form.Button2->isEnabled());
}

TEST_F(MainWindowTest, NoModemCompletes)
{
    ports.add(4, test::behaviourOf(sim::Kind::Foreign));
    TForm1 form;
    form.show();
    ASSERT_TRUE(test::waitForRest(form));
    EXPECT_EQ(form.state().RunState, 99);
    const QStringList log = form.eventLog();
    ASSERT_GE(log.size(), 4);
    EXPECT_EQ(log.mid(log.size() - 4), (QStringList{
        "Device Present on COM4.",
        "No modems found to FLASH.",
        "Ensure you have your Vintrelle installed and press the Start Over button.",
        "Complete!"}));
    EXPECT_EQ(form.Edit[4]->text(), "Not a Tarrowline Vintrelle modem");
    EXPECT_FALSE(form.CheckBox[4]->isEnabled());
    EXPECT_FALSE(form.CheckBox[4]->isChecked());
    test::expectControlsAfterCompletion(form);
    EXPECT_TRUE(ErrorBox::recorded().isEmpty());
}

TEST_F(MainWindowTest, StartOverRunsDiscoveryAgain)
{
    ports.add(1);
    TForm1 form;
    form.show();
    ASSERT_TRUE(test::waitForRest(form));
    form.ComboBox1->setEditText("57600");
    cwd.write("new.hex", "x");
    form.Button4->click();
    // Everything is reset at once; the scan follows a tick later.
    EXPECT_TRUE(form.eventLog().isEmpty());
    EXPECT_EQ(form.Edit[1]->text(), "");
    EXPECT_FALSE(form.CheckBox[1]->isChecked());
    EXPECT_FALSE(form.CheckBox[1]->isEnabled());
    EXPECT_EQ(form.ComboBox1->currentText(), "115200");
    EXPECT_FALSE(form.Button4->isEnabled());
    ASSERT_TRUE(test::waitForRest(form));
    EXPECT_EQ(form.eventLog().first(), "Reading HEX files in current directory...");
    EXPECT_EQ(form.Edit[1]->text(), "Tarrowline Vintrelle modem found!");
    EXPECT_EQ(test::fileList(form), QStringList{"new.hex"});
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
    TForm1 form;
    form.show();
    ASSERT_TRUE(test::waitForRest(form));
    EXPECT_EQ(test::fileList(form), (QStringList{".hidden.hex", "A.HEX", "b.hex", "dir.hex"}));
    EXPECT_EQ(form.ComboBox2->currentText(), "A.HEX");
}

TEST_F(MainWindowTest, ClosingDuringAProbeEndsPromptly)
{
    auto &modem = ports.add(1, test::behaviourOf(sim::Kind::Silent));
    auto form = std::make_unique<TForm1>();
    form->show();
    // Close from inside the probe's wait for "OK": a timer that fires there
    // closes as soon as the modem has been asked.
    QElapsedTimer sinceClose;
    bool visibleAfterClose = false;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, form.get(), [&] {
        if (sinceClose.isValid() || modem.received().empty() || activeWaits() == 0)
            return;
        sinceClose.start();
        form->close();
        visibleAfterClose = form->isVisible(); // the probe finishes its steps first
    });
    poll.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sinceClose.isValid() && !form->isVisible(); }, 5000));
    EXPECT_TRUE(visibleAfterClose);
    EXPECT_LT(sinceClose.elapsed(), 1000);
    EXPECT_FALSE(modem.received().empty());
    EXPECT_FALSE(form->ApdComPort1().isOpen());
    EXPECT_EQ(form->state().RunState, 2); // the probe handed over; no further tick ran
    clearQuitRequest();
}

} // namespace
