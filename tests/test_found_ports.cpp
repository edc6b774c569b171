// The ports found with no variable set, end to end: simulated modems behind
// by-id style links in a laid-out folder, found by discovery, flashed from
// the window, and found afresh by Start Over.
#include "support/intel_hex_writer.h"
#include "support/sim_ports.h"
#include "support/test_helpers.h"
#include "support/test_program.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

namespace test_found_ports {

using namespace vf;

namespace {

// Given both to the simulated modems and to the program's clock, so the two sides of a
// conversation keep the same pace; a different rate on one side would shift its time limits
// against the other's.
constexpr double kRate = 5;

// Rows are looked up by object name and count from 1 like the COM numbers: n = 2 gives "portRow2".
QLineEdit *rowOf(test::Window &w, int n)
{
    return w.find<QLineEdit>(QStringLiteral("portRow%1").arg(n).toLatin1().constData());
}

TEST(FoundPorts, TheWindowFindsModemsBehindTheirLinksAndFlashesOne)
{
    test::ScopedTempCwd cwd;
    const std::string firmware = test::intelHexImage(4000, "\r\n", 9);
    cwd.write("fw.hex", QByteArray::fromStdString(firmware));
    test::SerialFolders serial;
    sim::Behaviour second;
    second.expectedFirmware = firmware;
    sim::SimModem a({}, kRate);
    sim::SimModem b(second, kRate);
    // The link that sorts last is made first, so the checks below show that the numbers follow the
    // link names, not the order of creation: SIM01 becomes COM1 and SIM02 becomes COM2.
    const std::string linkB = serial.addLink("usb-Tarrowline_Vintrelle_SIM02-if00-port0", b.slavePath());
    const std::string linkA = serial.addLink("usb-Tarrowline_Vintrelle_SIM01-if00-port0", a.slavePath());
    const PortFinder finder = serial.finder();
    SteadyClock clock(kRate);
    test::Window w(clock);
    // The lambda holds the finder by reference, so the finder is declared before the window and
    // outlives it. It has to be set before the form is shown and discovery looks for ports.
    w.program.controller.setPortFinder([&finder] { return finder.find(); });

    w.form.show();
    ASSERT_TRUE(w.program.waitForRest());

    EXPECT_EQ(w.program.discovery().modemsFound, 2);
    EXPECT_EQ(rowOf(w, 1)->text(), "Tarrowline Vintrelle modem found!");
    EXPECT_EQ(rowOf(w, 2)->text(), "Tarrowline Vintrelle modem found!");
    EXPECT_EQ(rowOf(w, 3)->text(), "No modem found!");
    EXPECT_TRUE(rowOf(w, 1)->toolTip().startsWith(QString::fromStdString("COM1 is " + linkA)))
        << rowOf(w, 1)->toolTip().toStdString();
    EXPECT_TRUE(rowOf(w, 2)->toolTip().startsWith(QString::fromStdString("COM2 is " + linkB)));

    auto *box2 = w.find<QCheckBox>("portBox2");
    // A click toggles the box, so one that discovery already left checked must not be clicked, or
    // COM2 would drop out of the run.
    if (!box2->isChecked())
        test::click(box2);
    ASSERT_TRUE(box2->isChecked());
    test::click(w.find<QPushButton>("flashButton"));
    ASSERT_TRUE(w.program.waitForLastLine("Complete!", 60000));
    EXPECT_TRUE(w.program.controller.runOutcome().completed);
    EXPECT_EQ(b.firmware(), firmware);
    // The modem on COM1 was found too, so its empty firmware shows that the upload went to the
    // chosen port alone.
    EXPECT_TRUE(a.firmware().empty());
    EXPECT_TRUE(w.program.log().contains("Programming FLASHROM on COM2.")) << w.program.log().join("|").toStdString();
    EXPECT_TRUE(w.boxes.texts().isEmpty()) << w.boxes.texts().join("|").toStdString();
}

TEST(FoundPorts, StartOverFindsAnAdapterPluggedInLater)
{
    test::ScopedTempCwd cwd;
    test::SerialFolders serial;
    sim::SimModem a({}, kRate);
    sim::SimModem b({}, kRate);
    // Only b has a link at first, so it takes COM1 although a is already running.
    serial.addLink("usb-Tarrowline_Vintrelle_SIM02-if00-port0", b.slavePath());
    const PortFinder finder = serial.finder();
    SteadyClock clock(kRate);
    test::Program p(clock);
    p.controller.setPortFinder([&finder] { return finder.find(); });
    ASSERT_TRUE(p.discover());
    EXPECT_EQ(p.discovery().modemsFound, 1);
    EXPECT_EQ(p.line().portMap().deviceFor(2), "");

    // Plugged in now; it sorts first, so the numbers move as the names say.
    const std::string linkA = serial.addLink("usb-Tarrowline_Vintrelle_SIM01-if00-port0", a.slavePath());
    // The lambda searches the folders anew at each call, so this second discovery sees the new
    // link; b moves from COM1 to COM2.
    p.controller.startOver();
    ASSERT_TRUE(p.waitForRest());

    EXPECT_EQ(p.discovery().modemsFound, 2);
    EXPECT_EQ(p.line().portMap().deviceFor(1), linkA);
    // The map alone would not show that a was spoken to; the command it received does.
    EXPECT_TRUE(test::receivedCommand(a, "ATI3"));
    EXPECT_TRUE(p.errors.isEmpty()) << p.errors.join("|").toStdString();
}

} // namespace

} // namespace test_found_ports
