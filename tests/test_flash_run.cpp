// The whole flash run of the controller against the simulated modem:
// discovery, FLASH!, checks, boot loader, upload, verdict, restart, completion.
// The program's clock and the modem's time both run 5 times fast: every
// limit and pause keeps its proportion to the line and the modem.
#include "support/sim_ports.h"
#include "support/test_helpers.h"
#include "support/test_program.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>

using namespace vf;

namespace {

constexpr double kRate = 5;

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
};

void PrintTo(const RunCase &c, std::ostream *os) { *os << c.name; }

class FlashRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(FlashRun, LogsInOrder)
{
    const RunCase &c = GetParam();
    test::ScopedTempCwd cwd;
    const QByteArray firmware = firmwareBytes(3000, 7);
    cwd.write("fw.hex", firmware);
    test::SimPorts ports(kRate);
    sim::Behaviour b;
    b.rxIdleMs = 300;
    b.expectedFirmware = firmware.toStdString();
    c.modem(b);
    auto &modem = ports.add(1, b);

    SteadyClock clock(kRate);
    test::Program p(clock);
    ASSERT_TRUE(p.discover());
    const auto summaryLines = p.log().size();
    p.controller.editSpeed(QString::fromLatin1(c.speed));
    p.controller.editFile(QString::fromLatin1(c.file));
    ASSERT_TRUE(p.panel().isEnabled(Action::Flash));
    p.controller.flash();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return p.log().endsWith("Complete!") && p.runState() == RunState::Completion; }, 30000));
    EXPECT_EQ(p.log().mid(summaryLines), c.tail) << c.name;
    EXPECT_FALSE(p.line().isOpen());
    EXPECT_TRUE(p.controlsAsAfterCompletion());
    EXPECT_FALSE(p.panel().isSelectable(1));
    EXPECT_TRUE(p.panel().isSelected(1));
    if (c.tail.contains("Flash file upload sent successfully!")) {
        EXPECT_EQ(modem.firmware(), firmware.toStdString()) << c.name;
    }
    EXPECT_TRUE(p.errors.isEmpty()) << p.errors.join("|").toStdString();
}

const auto healthy = [](sim::Behaviour &) {};
const QStringList kEnterAndProgram = {"Entering FLASH mode on COM1.", "Programming FLASHROM on COM1."};

const RunCase kRuns[] = {
    {"success", healthy, "115200", "fw.hex",
     kEnterAndProgram + QStringList{"Flash file upload sent successfully!", "Checking modem integrity...",
                                    "Modem responded correctly -- starting modem code!", "Complete!"}},
    {"success at 57600, name typed in upper case via wildcard", healthy, "57600", "*.HEX",
     kEnterAndProgram + QStringList{"Flash file upload sent successfully!", "Checking modem integrity...",
                                    "Modem responded correctly -- starting modem code!", "Complete!"}},
    {"invalid speed", healthy, "9600", "fw.hex", {"Invalid Port Speed entered!", "Complete!"}},
    {"speed with a blank", healthy, "19200 ", "fw.hex", {"Invalid Port Speed entered!", "Complete!"}},
    {"missing file", healthy, "115200", "nothere.hex", {"Flash file does not exist!", "Complete!"}},
    {"both", healthy, " 19200", "nothere.hex",
     {"Invalid Port Speed entered!", "Flash file does not exist!", "Complete!"}},
    {"ATGBOOT5 refused", [](sim::Behaviour &b) { b.gboot5Reply = sim::Gboot5Reply::Error; }, "115200", "fw.hex",
     {"Modem does not support FLASH capability!", "Complete!"}},
    {"silence after AT{A}", [](sim::Behaviour &b) { b.progHexReply = sim::ProgHexReply::Silence; }, "38400", "fw.hex",
     {"Entering FLASH mode on COM1.", "Modem not responding -- aborting!", "Complete!"}},
    {"No RX data timeout", [](sim::Behaviour &b) { b.verdict = sim::Verdict::NoRxTimeout; }, "115200", "fw.hex",
     kEnterAndProgram + QStringList{"Flash file upload sent successfully!", "Checking modem integrity...",
                                    "Flash programming was not successful.",
                                    "Modem responded correctly -- starting modem code!", "Complete!"}},
    {"no verdict", [](sim::Behaviour &b) { b.verdict = sim::Verdict::None; }, "19200", "fw.hex",
     kEnterAndProgram + QStringList{"Flash file upload sent successfully!", "Checking modem integrity...",
                                    "Modem did not respond positively within 10 seconds after flash",
                                    "Modem responded correctly -- starting modem code!", "Complete!"}},
};

INSTANTIATE_TEST_SUITE_P(Table, FlashRun, ::testing::ValuesIn(kRuns));

TEST(FlashRunFaults, TransferTimeOutStillReadsTheVerdictAndCompletes)
{
    test::ScopedTempCwd cwd;
    cwd.write("big.hex", firmwareBytes(100000, 3));
    test::SimPorts ports(kRate);
    auto &modem = ports.add(1);
    SteadyClock clock(kRate);
    test::Program p(clock);
    p.transfer().setTransmitTimeout(10);
    ASSERT_TRUE(p.discover());
    const auto summaryLines = p.log().size();
    p.controller.editFile("big.hex");
    // Quit as the transfer's error event leaves it (the controller handles
    // the event before this handler runs).
    std::optional<bool> quitAtError;
    QObject::connect(&p.transfer(), &AsciiTransfer::ProtocolError,
                     [&] { quitAtError = p.panel().isEnabled(Action::Quit); });
    p.controller.flash();
    ASSERT_TRUE(QTest::qWaitFor([&] { return modem.mode() == sim::Mode::Firmware; }, 5000));
    // The modem holds the line (CTS low) long enough for the time limit.
    modem.stallReading(std::chrono::milliseconds(8000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return p.log().endsWith("Complete!"); }, 30000));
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

} // namespace
