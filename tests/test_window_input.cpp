// The main window under the user's keys: the port-speed box takes exactly
// what was typed, Esc presses Quit only when nothing else wants the key, the
// window keeps its size, and tooltips wrap. The window runs on modem models
// and a virtual clock (support/model_window.h).
#include "app/window/tooltip_text.h"
#include "support/model_window.h"
#include "support/sim_ports.h"
#include "support/test_helpers.h"
#include "support/test_program.h"
#include "support/user_input.h"

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QHelpEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolTip>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

namespace test_window_input {

using namespace vf;

namespace {

QComboBox *speedBox(test::Window &w) { return w.find<QComboBox>("speedBox"); }

// --- the port-speed box -----------------------------------------------------

struct SpeedCase {
    const char *name;
    std::function<bool(test::Window &w)> enter;
    int speed; // the speed the line was opened at; 0: refused before opening
};

void PrintTo(const SpeedCase &c, std::ostream *os) { *os << c.name; }

auto typedSpeed(const char *text)
{
    return [text](test::Window &w) { return test::typeInto(speedBox(w), QString::fromLatin1(text)); };
}

class SpeedBox : public ::testing::TestWithParam<SpeedCase> {};

TEST_P(SpeedBox, TheTypedTextIsTheTextChecked)
{
    const SpeedCase &c = GetParam();
    test::ScopedTempCwd cwd;
    cwd.write("fw.hex", "firmware");
    test::ModelWindow w;
    sim::Behaviour b;
    b.gboot5Reply = sim::Gboot5Reply::Error; // the run ends right after the line has been opened
    const sim::ModemModel &modem = w.driver.attach(1, b);
    ASSERT_TRUE(w.discover());

    ASSERT_TRUE(c.enter(w));
    const int summaryLines = static_cast<int>(w.program.log().size()); // Start Over starts the log anew
    test::click(w.find<QPushButton>("flashButton"));
    ASSERT_TRUE(w.program.waitForLastLine("Complete!"));
    const QStringList tail = w.program.log().mid(summaryLines);
    if (c.speed == 0) {
        EXPECT_EQ(tail, (QStringList{"Invalid Port Speed entered!", "Complete!"}));
        EXPECT_FALSE(test::receivedCommand(modem, "ATGBOOT5"));
    } else {
        EXPECT_EQ(tail, (QStringList{"Modem does not support FLASH capability!", "Complete!"}));
        EXPECT_TRUE(test::receivedCommand(modem, "ATGBOOT5"));
        EXPECT_EQ(w.program.line().baud(), c.speed);
    }
    EXPECT_TRUE(w.boxes.texts().isEmpty()) << w.boxes.texts().join("|").toStdString();
}

const SpeedCase kSpeeds[] = {
    {"typed 3", typedSpeed("3"), 0},             // not completed to 38400
    {"typed 11520", typedSpeed("11520"), 0},     // not completed to 115200
    {"typed 5760 and a blank", typedSpeed("5760 "), 0},
    {"typed 57600", typedSpeed("57600"), 57600},
    {"picked 38400", [](test::Window &w) { return test::pickFromList(speedBox(w), "38400"); }, 38400},
    // The list opens on the speed shown: Return without moving keeps it.
    {"list opened with the mouse, Return",
     [](test::Window &w) { return test::openListWithMouse(speedBox(w)) && test::confirmList(speedBox(w)); },
     115200},
    {"list opened with the mouse, Up, Return",
     [](test::Window &w) {
         if (!test::openListWithMouse(speedBox(w)))
             return false;
         test::pressKey(Qt::Key_Up);
         return test::confirmList(speedBox(w)) && speedBox(w)->currentText() == "57600";
     },
     57600},
    // Start Over shows 115200 again while the list's current item is still
    // the 38400 picked before.
    {"38400 picked, Start Over, list opened with the mouse, Return",
     [](test::Window &w) {
         if (!test::pickFromList(speedBox(w), "38400"))
             return false;
         test::click(w.find<QPushButton>("startOverButton"));
         return w.program.waitForRest() && speedBox(w)->currentText() == "115200"
             && test::openListWithMouse(speedBox(w)) && test::confirmList(speedBox(w))
             && speedBox(w)->currentText() == "115200";
     },
     115200},
    // No item equals "3": none is highlighted, and Return keeps the text.
    {"typed 3, list opened with the mouse, Return",
     [](test::Window &w) {
         if (!test::typeInto(speedBox(w), "3") || !test::openListWithMouse(speedBox(w)))
             return false;
         if (speedBox(w)->view()->currentIndex().isValid())
             return false;
         test::pressKey(Qt::Key_Return);
         if (speedBox(w)->view()->isVisible())
             test::pressKey(Qt::Key_Escape); // Return left the list open: close it
         return QTest::qWaitFor([&] { return !speedBox(w)->view()->isVisible(); }, 30000)
             && speedBox(w)->currentText() == "3";
     },
     0},
    {"picked 19200 with the keys",
     [](test::Window &w) {
         // F4 opens the list on the current "115200"; Up three times, Enter.
         if (!test::openListWithKeys(speedBox(w)))
             return false;
         for (int i = 0; i < 3; ++i)
             test::pressKey(Qt::Key_Up);
         test::pressKey(Qt::Key_Return);
         return speedBox(w)->currentText() == "19200";
     },
     19200},
};

INSTANTIATE_TEST_SUITE_P(Table, SpeedBox, ::testing::ValuesIn(kSpeeds),
                         [](const auto &info) { return std::to_string(info.index); });

// --- Esc ----------------------------------------------------------------------

struct EscCase {
    const char *name;
    // Puts the key where the case needs it; returns false if it could not.
    std::function<bool(test::Window &w)> setUp;
    bool quits;
};

void PrintTo(const EscCase &c, std::ostream *os) { *os << c.name; }

class EscKey : public ::testing::TestWithParam<EscCase> {};

// Discovery runs with no modem and ends in "Complete!", with Quit enabled.
TEST_P(EscKey, PressesQuitOnlyWhenNothingElseTakesIt)
{
    const EscCase &c = GetParam();
    test::ScopedTempCwd cwd;
    cwd.write("a.hex", "1");
    cwd.write("b.hex", "2");
    test::ModelWindow w;
    ASSERT_TRUE(w.discover());
    ASSERT_TRUE(c.setUp(w));
    test::pressKey(Qt::Key_Escape);
    if (c.quits) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !w.form.isVisible(); }, 30000));
    } else {
        QCoreApplication::processEvents(); // let a wrongly fired shortcut or queued click run
        EXPECT_TRUE(w.form.isVisible());
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "the list is still open";
    }
}

auto focused(const char *name)
{
    return [name](test::Window &w) { return test::focus(w.find<QWidget>(name)) != nullptr; };
}

const EscCase kEscCases[] = {
    {"on Quit", focused("quitButton"), true},
    {"in the event log", focused("eventLog"), true},
    {"in the closed speed box", focused("speedBox"), true},
    {"on the speed list opened with F4", [](test::Window &w) { return test::openListWithKeys(speedBox(w)); },
     false},
    {"on the file list opened with the mouse",
     [](test::Window &w) {
         QComboBox *box = w.find<QComboBox>("fileBox");
         if (test::focus(box) == nullptr)
             return false;
         // The arrow at the box's right end.
         QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(box->width() - 6, box->height() / 2));
         return QTest::qWaitFor([box] { return box->view()->isVisible(); }, 30000);
     },
     false},
    {"while Quit is disabled",
     [](test::Window &w) {
         // As while a flash runs: the program closes Quit, the window shows it.
         w.program.panel().setEnabled(Action::Quit, false);
         return !w.find<QPushButton>("quitButton")->isEnabled()
             && test::focus(w.find<QWidget>("eventLog")) != nullptr;
     },
     false},
};

INSTANTIATE_TEST_SUITE_P(Table, EscKey, ::testing::ValuesIn(kEscCases),
                         [](const auto &info) { return std::to_string(info.index); });

// Esc in the About box closes the box, not the program.
TEST(EscKeyInABox, ClosesTheAboutBoxOnly)
{
    test::ScopedTempCwd cwd;
    test::ModelWindow w;
    w.form.show();
    ASSERT_TRUE(test::activate(w.form));
    bool boxSeen = false;
    test::WhenReady pressEsc([] { return qobject_cast<QDialog *>(QApplication::activeModalWidget()) != nullptr; },
                             [&] {
                                 boxSeen = true;
                                 QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Escape);
                             });
    w.find<QAction>("aboutAction")->trigger(); // returns when the box has closed
    EXPECT_TRUE(boxSeen);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(w.form.isVisible());
}

// --- the window's frame and the tooltips --------------------------------------

TEST(WindowFrame, FixedSizeWithMinimizeAndNoMaximize)
{
    test::ScopedTempCwd cwd;
    test::ModelWindow w;
    MainWindow &form = w.form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    const QSize size = form.size();
    EXPECT_EQ(form.minimumSize(), size);
    EXPECT_EQ(form.maximumSize(), size);
    EXPECT_EQ(form.centralWidget()->size(), QSize(492, 425));
    form.resize(size + QSize(100, 80));
    QCoreApplication::processEvents(); // the resize as the window system hands it back
    EXPECT_EQ(form.size(), size);
    const Qt::WindowFlags flags = form.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowSystemMenuHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
}

// The row of a port that cannot be opened explains it in a tooltip; shown,
// it wraps within the window instead of running past it as one line.
TEST(PortTooltip, WrapsWithinTheWindow)
{
    test::ScopedTempCwd cwd;
    test::ModelWindow w; // no modem attached: each row explains its missing port
    PortMap ports = test::ModelDriver::portMap();
    ports.pointAt(2, "/nonexistent/a-rather-long-device-name-that-makes-the-explanation-run-on-and-on");
    w.program.controller.setPortMap(ports);
    ASSERT_TRUE(w.discover());
    auto *row = w.find<QLineEdit>("portRow2");
    ASSERT_TRUE(row->toolTip().contains("a-rather-long-device-name"));

    QHelpEvent help(QEvent::ToolTip, row->rect().center(), row->mapToGlobal(row->rect().center()));
    QApplication::sendEvent(row, &help);
    QLabel *tip = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (widget->inherits("QTipLabel") && widget->isVisible())
                tip = qobject_cast<QLabel *>(widget);
        return tip != nullptr;
    }, 3000));
    EXPECT_LE(tip->width(), kToolTipWidth + 40);
    EXPECT_LT(tip->width(), w.form.width());
    EXPECT_GT(tip->height(), 3 * tip->fontMetrics().height()) << "the text runs over several lines";
    QToolTip::hideText();
}

TEST(TooltipText, KeepsBreaksAndEscapesMarkup)
{
    const QString tip = wrappedToolTip("COM1 is /dev/ttyS0\nNo <such> device & more");
    EXPECT_TRUE(tip.contains("COM1 is /dev/ttyS0<br>No &lt;such&gt; device &amp; more"));
    EXPECT_TRUE(Qt::mightBeRichText(tip));
    EXPECT_EQ(wrappedToolTip(QString()), QString());
}

} // namespace

} // namespace test_window_input
