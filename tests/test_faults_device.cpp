// Faults of the device on the line, against the simulated modem over a
// pseudo-terminal through the real driver: the adapter pulled out in every
// phase, a modem that never stops talking, and noise and broken replies.
#include "app/flash1.h"
#include "modem/event_wait.h"
#include "platform/error_box.h"
#include "support/form_driver.h"
#include "support/scaled_ticks.h"
#include "support/sim_ports.h"
#include "upload/ascii_transfer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "support/test_helpers.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <random>

using namespace vf;

namespace {

bool contains(const std::string &haystack, const char *needle) { return haystack.find(needle) != std::string::npos; }

const QStringList kEnterAndProgram = {"Entering FLASH mode on COM1.", "Programming FLASHROM on COM1."};
const QStringList kNoVerdictThenNoAnswer = {
    "Checking modem integrity...", "Modem did not respond positively within 10 seconds after flash",
    "Modem is not responding.  Try flashing again with a lower port speed!", "Complete!"};

class DeviceFaults : public ::testing::Test {
protected:
    void SetUp() override
    {
        ErrorBox::setRecording(true);
        ErrorBox::clearRecorded();
    }
    void TearDown() override { ErrorBox::setRecording(false); }

    // A new modem on COM1 and Start Over: discovery finds it again.
    static void startOverFindsANewModem(TForm1 &form, test::SimPorts &ports)
    {
        ports.add(1);
        ASSERT_TRUE(form.Button4->isEnabled());
        form.Button4->click();
        ASSERT_TRUE(test::waitForRest(form));
        EXPECT_EQ(form.Edit[1]->text(), "Tarrowline Vintrelle modem found!");
        EXPECT_FALSE(form.ApdComPort1().isOpen());
    }

    test::ScopedTempCwd cwd;
    test::SimPorts ports;
    // Fast enough for short tests, slow enough that the 10 s verdict wait
    // still outlasts what the pseudo-terminal holds at the line's pace.
    test::ScaledTickSource fast{5};
};

// --- the adapter pulled out --------------------------------------------------

TEST_F(DeviceFaults, VanishingDuringAProbeIsSilence)
{
    auto &modem = ports.add(1, test::behaviourOf(sim::Kind::Silent));
    TForm1 form(makeSystemDriver(), fast);
    test::WhenReady pull([&] { return contains(modem.received(), "AT\r"); }, [&] { modem.unplug(); });
    form.show();
    ASSERT_TRUE(test::waitForRest(form));
    ASSERT_TRUE(pull.fired());
    EXPECT_EQ(form.eventLog().mid(1, 2),
              (QStringList{"Reading HEX files in current directory...", "No device present on COM1."}));
    EXPECT_EQ(form.Edit[1]->text(), "No modem found!");
    EXPECT_EQ(form.eventLog().last(), "Complete!");
    EXPECT_TRUE(ErrorBox::recorded().isEmpty()) << ErrorBox::recorded().join("|").toStdString();
    startOverFindsANewModem(form, ports);
}

struct PullCase {
    const char *name;
    std::function<void(sim::Behaviour &)> modem;
    // When to pull the adapter out.
    std::function<bool(const sim::SimModem &, TForm1 &)> when;
    QStringList tail; // the log after the discovery summary
    int16_t transferError; // the code of the transfer's events, 0 for none
    int fileSize = 3000;
};

std::ostream &operator<<(std::ostream &os, const PullCase &c) { return os << c.name; }

class VanishingDuringAFlashRun : public DeviceFaults, public ::testing::WithParamInterface<PullCase> {};

TEST_P(VanishingDuringAFlashRun, RunReachesCompleteAndStartOverWorks)
{
    const PullCase &c = GetParam();
    const QByteArray firmware = test::randomFirmware(c.fileSize, 11);
    cwd.write("fw.hex", firmware);
    sim::Behaviour b;
    b.expectedFirmware = firmware.toStdString();
    c.modem(b);
    auto &modem = ports.add(1, b);
    TForm1 form(makeSystemDriver(), fast);
    QSignalSpy errors(&form.ApdProtocol1(), &AsciiTransfer::ProtocolError);
    QSignalSpy finishes(&form.ApdProtocol1(), &AsciiTransfer::ProtocolFinish);
    form.show();
    ASSERT_TRUE(test::waitForRest(form));
    const int summaryLines = static_cast<int>(form.eventLog().size());
    form.ComboBox2->setEditText("fw.hex");
    test::WhenReady pull([&] { return c.when(modem, form); }, [&] { modem.unplug(); });
    form.Button2->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.eventLog().endsWith("Complete!"); }, 30000))
        << form.eventLog().join("|").toStdString();
    ASSERT_TRUE(pull.fired());
    EXPECT_EQ(form.eventLog().mid(summaryLines), c.tail);
    EXPECT_FALSE(form.ApdComPort1().isOpen());
    if (c.transferError != 0) {
        // The error event, then the finish event, both with the write error.
        ASSERT_EQ(errors.count(), 1);
        EXPECT_EQ(errors.at(0).at(0).value<qint16>(), c.transferError);
        ASSERT_EQ(finishes.count(), 1);
        EXPECT_EQ(finishes.at(0).at(0).value<qint16>(), c.transferError);
    } else {
        EXPECT_EQ(errors.count(), 0);
    }
    EXPECT_TRUE(ErrorBox::recorded().isEmpty()) << ErrorBox::recorded().join("|").toStdString();
    startOverFindsANewModem(form, ports);
}

const PullCase kPullCases[] = {
    {"boot-loader dialogue", [](sim::Behaviour &b) { b.gboot5Reply = sim::Gboot5Reply::Silence; },
     [](const sim::SimModem &m, TForm1 &) { return contains(m.received(), "ATGBOOT5\r"); },
     {"Modem does not support FLASH capability!", "Complete!"}, 0},
    {"announcing the file", [](sim::Behaviour &b) { b.progHexReply = sim::ProgHexReply::Silence; },
     [](const sim::SimModem &m, TForm1 &) { return contains(m.received(), "AT{A}\r"); },
     {"Entering FLASH mode on COM1.", "Modem not responding -- aborting!", "Complete!"}, 0},
    {"upload", [](sim::Behaviour &) {},
     [](const sim::SimModem &m, TForm1 &) { return m.firmware().size() > 6000; },
     kEnterAndProgram + QStringList{"Flash file upload did not complete successfully!"} + kNoVerdictThenNoAnswer,
     transfer::ecDeviceWriteError,
     // More than the pseudo-terminal holds, so that output still waits when
     // the device goes.
     60000},
    {"verdict wait", [](sim::Behaviour &b) { b.verdict = sim::Verdict::None; },
     [](const sim::SimModem &, TForm1 &f) { return f.eventLog().endsWith("Checking modem integrity..."); },
     kEnterAndProgram + QStringList{"Flash file upload sent successfully!"} + kNoVerdictThenNoAnswer, 0},
};

INSTANTIATE_TEST_SUITE_P(Phases, VanishingDuringAFlashRun, ::testing::ValuesIn(kPullCases),
                         [](const auto &info) { return std::to_string(info.index); });

// --- a modem that never stops talking ----------------------------------------

TEST_F(DeviceFaults, EndlessTalkDuringAWaitStillEndsItOnTime)
{
    auto &modem = ports.add(1);
    test::ScaledTickSource clock(2); // 36 ticks in about a second
    SerialLine line(makeSystemDriver(), clock);
    line.recorder().setTracing(tlOff, false);
    line.recorder().setLogging(tlOff, false);
    line.SetPortNumber(1);
    line.OpenPort();
    modem.startStream(50000, "~");
    ASSERT_TRUE(QTest::qWaitFor([&] { return line.rxCount() > 0; }, 5000));

    int fires = 0;
    int mostHeld = 0;
    QTimer window;
    window.setInterval(5);
    QObject::connect(&window, &QTimer::timeout, [&] {
        ++fires;
        mostHeld = std::max(mostHeld, line.rxCount());
    });
    window.start();
    const uint32_t start = clock.ticks();
    EXPECT_EQ(line.WaitForReplies("OK^Boot>", 36), 0);
    const uint32_t took = ticksSince(start, clock.ticks());
    window.stop();
    modem.stopStream();
    EXPECT_GE(took, 36u);
    EXPECT_LE(took, 38u);
    EXPECT_GE(fires, 3); // the window's own events still run
    EXPECT_LE(mostHeld, SerialLine::kInSize);
    line.ClosePort();
}

TEST_F(DeviceFaults, EndlessTalkDuringTheUploadKeepsTheBufferAtItsSize)
{
    const QByteArray firmware = test::randomFirmware(30000, 5);
    cwd.write("fw.hex", firmware);
    sim::Behaviour b;
    b.expectedFirmware = firmware.toStdString();
    auto &modem = ports.add(1, b);
    TForm1 form(makeSystemDriver(), fast);
    form.show();
    ASSERT_TRUE(test::waitForRest(form));
    form.ComboBox2->setEditText("fw.hex");

    int mostHeld = 0;
    QTimer sampler;
    sampler.setInterval(10);
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        if (form.state().RunState == 30)
            mostHeld = std::max(mostHeld, form.ApdComPort1().rxCount());
    });
    sampler.start();
    test::WhenReady talk([&] { return modem.mode() == sim::Mode::Firmware; }, [&] { modem.startStream(20000, "#"); });
    test::WhenReady hush([&] { return form.state().RunState == 40; }, [&] { modem.stopStream(); });
    form.Button2->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.eventLog().endsWith("Complete!"); }, 30000));
    ASSERT_TRUE(talk.fired());
    EXPECT_TRUE(form.eventLog().contains("Flash file upload sent successfully!"));
    EXPECT_EQ(modem.firmware(), firmware.toStdString());
    // The upload reads nothing: the buffer fills up and stops there.
    EXPECT_EQ(mostHeld, SerialLine::kInSize);
    EXPECT_TRUE(ErrorBox::recorded().isEmpty()) << ErrorBox::recorded().join("|").toStdString();
}

// --- noise and broken replies -------------------------------------------------

struct NoiseCase {
    const char *name;
    std::string answer; // what comes back to "AT"
    const char *line;   // the probe's line in the event log
    const char *row;    // COM1's row afterwards
};

std::ostream &operator<<(std::ostream &os, const NoiseCase &c) { return os << c.name; }

class BrokenReplies : public DeviceFaults, public ::testing::WithParamInterface<NoiseCase> {};

TEST_P(BrokenReplies, ProbeFollowsTheMatcher)
{
    const NoiseCase &c = GetParam();
    // A device that answers only what the test makes it say, and only once.
    auto &modem = ports.add(1, test::behaviourOf(sim::Kind::Silent));
    TForm1 form(makeSystemDriver(), fast);
    test::WhenReady answer([&] { return contains(modem.received(), "AT\r"); }, [&] { modem.inject(c.answer); });
    form.show();
    ASSERT_TRUE(test::waitForRest(form));
    ASSERT_TRUE(answer.fired());
    const QStringList log = form.eventLog();
    ASSERT_GE(log.size(), 3);
    EXPECT_EQ(log.at(2), c.line);
    EXPECT_EQ(form.Edit[1]->text(), c.row);
    EXPECT_FALSE(form.CheckBox[1]->isChecked());
    EXPECT_TRUE(ErrorBox::recorded().isEmpty());
}

const NoiseCase kNoiseCases[] = {
    {"garbage then ok in lower case", std::string("\xff\x00\x80\x1a\r\nok\r\n", 10), "Device Present on COM1.",
     "Not a Tarrowline Vintrelle modem"},
    {"doubled first letter", "OOK\r\n", "Device Present on COM1.", "Not a Tarrowline Vintrelle modem"},
    {"letters apart", "O K\r\n", "No device present on COM1.", "No modem found!"},
    {"prompt with a letter missing", "\x7f" "Boo>\r\n", "No device present on COM1.", "No modem found!"},
    // The boot loader's prompt, and then nothing answers the restart: the row
    // keeps its text.
    {"prompt after a false start", "bBOOT>", "Modem on COM1 in flash mode... resetting!", ""},
};

INSTANTIATE_TEST_SUITE_P(Answers, BrokenReplies, ::testing::ValuesIn(kNoiseCases),
                         [](const auto &info) { return std::to_string(info.index); });

TEST_F(DeviceFaults, NoiseThroughDiscoveryAndAFlashRunChangesNothing)
{
    // Random bytes that can never start or continue a reply: no letters, no '>'.
    std::mt19937 rng(2024);
    std::string noise;
    while (noise.size() < 4096) {
        const char ch = static_cast<char>(rng() & 0xFF);
        if (!std::isalpha(static_cast<unsigned char>(ch)) && ch != '>')
            noise += ch;
    }
    const QByteArray firmware = test::randomFirmware(20000, 9);
    cwd.write("fw.hex", firmware);
    sim::Behaviour b;
    b.expectedFirmware = firmware.toStdString();
    auto &modem = ports.add(1, b);
    modem.startStream(500, noise);
    TForm1 form(makeSystemDriver(), fast);
    form.show();
    ASSERT_TRUE(test::waitForRest(form));
    EXPECT_EQ(form.Edit[1]->text(), "Tarrowline Vintrelle modem found!");
    const int summaryLines = static_cast<int>(form.eventLog().size());
    form.ComboBox2->setEditText("fw.hex");
    form.Button2->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.eventLog().endsWith("Complete!"); }, 30000));
    modem.stopStream();
    const QStringList clean = kEnterAndProgram + QStringList{"Flash file upload sent successfully!",
                                                             "Checking modem integrity...",
                                                             "Modem responded correctly -- starting modem code!",
                                                             "Complete!"};
    EXPECT_EQ(form.eventLog().mid(summaryLines), clean);
    EXPECT_EQ(modem.firmware(), firmware.toStdString());
    EXPECT_TRUE(ErrorBox::recorded().isEmpty()) << ErrorBox::recorded().join("|").toStdString();
}

} // namespace
