// The whole flash run in the real window against the simulated modem:
// discovery, FLASH!, checks, boot loader, upload, verdict, restart, completion.
#include "app/flash1.h"
#include "modem/event_wait.h"
#include "platform/error_box.h"
#include "support/form_driver.h"
#include "support/scaled_ticks.h"
#include "support/sim_ports.h"
#include "upload/ascii_transfer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <gtest/gtest.h>

#include <ostream>

#include <functional>
#include <random>

using namespace vf;

namespace {

QByteArray firmwareBytes(int size, unsigned seed)
{
    std::mt19937 rng(seed);
    QByteArray bytes(size, '\0');
    for (auto &b : bytes)
        b = static_cast<char>(rng() & 0xFF);
    if (size > 10) {
        bytes[size / 2] = 26; // Ctrl-Z inside the file goes out like any byte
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

class FlashRun : public ::testing::TestWithParam<RunCase> {
protected:
    void SetUp() override { ErrorBox::setRecording(true); ErrorBox::clearRecorded(); }
    void TearDown() override { ErrorBox::setRecording(false); }
};

TEST_P(FlashRun, LogsInOrder)
{
    const RunCase &c = GetParam();
    test::ScopedTempCwd cwd;
    const QByteArray firmware = firmwareBytes(3000, 7);
    cwd.write("fw.hex", firmware);
    test::SimPorts ports;
    sim::Behaviour b;
    b.rxIdleMs = 300;
    b.expectedFirmware = firmware.toStdString();
    c.modem(b);
    auto &modem = ports.add(1, b);

    test::ScaledTickSource fast(5);
    TForm1 form(makeSystemDriver(), fast);
    form.show();
    ASSERT_TRUE(test::waitForRest(form));
    const int summaryLines = static_cast<int>(form.eventLog().size());
    form.ComboBox1->setEditText(QString::fromLatin1(c.speed));
    form.ComboBox2->setEditText(QString::fromLatin1(c.file));
    ASSERT_TRUE(form.Button2->isEnabled());
    form.Button2->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.eventLog().endsWith("Complete!") && form.state().RunState == 99; },
                                30000));
    EXPECT_EQ(form.eventLog().mid(summaryLines), c.tail) << c.name;
    EXPECT_FALSE(form.ApdComPort1().isOpen());
    test::expectControlsAfterCompletion(form);
    EXPECT_FALSE(form.CheckBox[1]->isEnabled());
    EXPECT_TRUE(form.CheckBox[1]->isChecked());
    if (c.tail.contains("Flash file upload sent successfully!")) {
        EXPECT_EQ(modem.firmware(), firmware.toStdString()) << c.name;
    }
    EXPECT_TRUE(ErrorBox::recorded().isEmpty()) << ErrorBox::recorded().join("|").toStdString();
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
    ErrorBox::setRecording(true);
    test::ScopedTempCwd cwd;
    cwd.write("big.hex", firmwareBytes(100000, 3));
    test::SimPorts ports;
    auto &modem = ports.add(1);
    test::ScaledTickSource fast(5);
    TForm1 form(makeSystemDriver(), fast);
    form.ApdProtocol1().setTransmitTimeout(10);
    form.show();
    ASSERT_TRUE(test::waitForRest(form));
    const int summaryLines = static_cast<int>(form.eventLog().size());
    form.ComboBox2->setEditText("big.hex");
    form.Button2->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return modem.mode() == sim::Mode::Firmware; }, 5000));
    // The modem holds the line (CTS low) long enough for the time limit.
    modem.stallReading(std::chrono::milliseconds(8000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.eventLog().endsWith("Complete!"); }, 30000));
    const QStringList tail = form.eventLog().mid(summaryLines);
    ASSERT_GE(tail.size(), 5);
    const QStringList expected = kEnterAndProgram + QStringList{"Flash file upload did not complete successfully!",
                                                                "Checking modem integrity..."};
    EXPECT_EQ(tail.mid(0, 4), expected);
    EXPECT_FALSE(tail.contains("Flash file upload sent successfully!"));
    // The error event does not bring Quit back; the completion does.
    EXPECT_TRUE(form.Button1->isEnabled());
    EXPECT_FALSE(form.ApdComPort1().isOpen());
    ErrorBox::setRecording(false);
}

} // namespace
