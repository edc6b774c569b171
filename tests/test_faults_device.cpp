// Faults of the device on the line, against the simulated modem over a
// pseudo-terminal through the real driver, driven by the controller: the
// adapter pulled out in every phase, a modem that never stops talking, and
// noise and broken replies.
#include "support/sim_ports.h"
#include "support/test_helpers.h"
#include "support/test_program.h"

#include <QSignalSpy>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <random>

namespace test_faults_device {

using namespace vf;

namespace {

// The program and the modems run twice as fast: nothing here depends on real
// pacing, and the pty's contents drain at the modem's pace alike. Not faster:
// a modem thread kept off a busy machine's cores for a fraction of a second
// would then miss a reply's whole time limit.
constexpr double kRate = 2;

bool contains(const std::string &haystack, const char *needle) { return haystack.find(needle) != std::string::npos; }

const QStringList kEnterAndProgram = {"Entering FLASH mode on COM1.", "Programming FLASHROM on COM1."};
const QString kPortLost = QStringLiteral("COM1 port lost.  Check the adapter and its cable!");

class DeviceFaults : public ::testing::Test {
protected:
    // A new modem on COM1 and Start Over: discovery finds it again.
    void startOverFindsANewModem(test::Program &p)
    {
        ports.add(1);
        ASSERT_TRUE(p.panel().isEnabled(Action::StartOver));
        p.controller.startOver();
        ASSERT_TRUE(p.waitForRest());
        EXPECT_EQ(p.panel().row(1), "Tarrowline Vintrelle modem found!");
        EXPECT_FALSE(p.line().isOpen());
    }

    test::ScopedTempCwd cwd;
    SteadyClock clock{kRate};
    test::SimPorts ports{kRate};
};

// --- the adapter pulled out --------------------------------------------------

TEST_F(DeviceFaults, VanishingDuringAProbeIsNamedAtOnce)
{
    auto &modem = ports.add(1, test::behaviourOf(sim::Kind::Silent));
    test::Program p(clock);
    test::WhenReady pull([&] { return contains(modem.received(), "AT\r"); }, [&] { modem.unplug(); });
    ASSERT_TRUE(p.discover());
    ASSERT_TRUE(pull.fired());
    EXPECT_EQ(p.log().mid(1, 2), (QStringList{"Reading HEX files in current directory...", kPortLost}));
    EXPECT_EQ(p.sequencer().probeOutcome(1), ProbeOutcome::LineFailed);
    EXPECT_EQ(p.panel().row(1), "No modem found!");
    EXPECT_EQ(p.log().last(), "Complete!");
    EXPECT_TRUE(p.errors.isEmpty()) << p.errors.join("|").toStdString();
    startOverFindsANewModem(p);
}

struct PullCase {
    const char *name;
    std::function<void(sim::Behaviour &)> modem;
    // When to pull the adapter out.
    std::function<bool(const sim::SimModem &, test::Program &)> when;
    QStringList tail; // the log after the discovery summary
    std::optional<TransferResult> transferError; // the result of the transfer's events, when they came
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
    test::Program p(clock);
    QSignalSpy errors(&p.transfer(), &AsciiTransfer::protocolError);
    QSignalSpy finishes(&p.transfer(), &AsciiTransfer::protocolFinished);
    ASSERT_TRUE(p.discover());
    const int summaryLines = static_cast<int>(p.log().size());
    p.controller.editFile("fw.hex");
    ASSERT_TRUE(p.panel().isEnabled(Action::Flash));
    test::WhenReady pull([&] { return c.when(modem, p); }, [&] { modem.unplug(); });
    p.controller.flash();
    ASSERT_TRUE(p.waitForLastLine("Complete!")) << p.log().join("|").toStdString();
    ASSERT_TRUE(pull.fired());
    EXPECT_EQ(p.log().mid(summaryLines), c.tail);
    EXPECT_EQ(p.controller.runOutcome().end, FlashRunEnd::PortLost);
    EXPECT_FALSE(p.line().isOpen());
    if (c.transferError) {
        // The error event, then the finish event, both with the write error.
        ASSERT_EQ(errors.count(), 1);
        EXPECT_EQ(errors.at(0).at(0).value<TransferResult>(), *c.transferError);
        ASSERT_EQ(finishes.count(), 1);
        EXPECT_EQ(finishes.at(0).at(0).value<TransferResult>(), *c.transferError);
        EXPECT_LT(modem.firmware().size(), size_t(c.fileSize)) << "the file went out whole";
    } else {
        EXPECT_EQ(errors.count(), 0);
    }
    EXPECT_TRUE(p.errors.isEmpty()) << p.errors.join("|").toStdString();
    startOverFindsANewModem(p);
}

const PullCase kPullCases[] = {
    {"boot-loader dialogue", [](sim::Behaviour &b) { b.gboot5Reply = sim::Gboot5Reply::Silence; },
     [](const sim::SimModem &m, test::Program &) { return contains(m.received(), "ATGBOOT5\r"); },
     {kPortLost, "Complete!"}, std::nullopt},
    {"announcing the file", [](sim::Behaviour &b) { b.progHexReply = sim::ProgHexReply::Silence; },
     [](const sim::SimModem &m, test::Program &) { return contains(m.received(), "AT{A}\r"); },
     {"Entering FLASH mode on COM1.", kPortLost, "Complete!"}, std::nullopt},
    {"upload", [](sim::Behaviour &) {},
     [](const sim::SimModem &m, test::Program &) { return m.firmware().size() > 6000; },
     kEnterAndProgram + QStringList{"Flash file upload did not complete successfully!", kPortLost, "Complete!"},
     TransferResult::DeviceWriteFailed,
     // More than the pseudo-terminal holds, so that output still waits when
     // the device goes.
     60000},
    {"verdict wait", [](sim::Behaviour &b) { b.verdict = sim::Verdict::None; },
     [](const sim::SimModem &, test::Program &p) { return p.log().endsWith("Checking modem integrity..."); },
     kEnterAndProgram
         + QStringList{"Flash file upload sent successfully!", "Checking modem integrity...", kPortLost, "Complete!"},
     std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Phases, VanishingDuringAFlashRun, ::testing::ValuesIn(kPullCases),
                         [](const auto &info) { return std::to_string(info.index); });

// --- a modem that never stops talking ----------------------------------------

TEST_F(DeviceFaults, EndlessTalkDuringAWaitStillEndsItOnTime)
{
    auto &modem = ports.add(1);
    // The limit is read on this clock: 36 ticks in about a second.
    SteadyClock lineClock(2);
    test::LineRig rig(lineClock);
    SerialLine &line = rig.line;
    line.recorder().setTracing(RecordState::Off, false);
    line.recorder().setLogging(RecordState::Off, false);
    line.setPortNumber(1);
    line.openPort();
    modem.startStream(50000, "~");
    ASSERT_TRUE(QTest::qWaitFor([&] { return line.rxCount() > 0; }, 30000));

    int fires = 0;
    int mostHeld = 0;
    QTimer window;
    window.setInterval(5);
    QObject::connect(&window, &QTimer::timeout, [&] {
        ++fires;
        mostHeld = std::max(mostHeld, line.rxCount());
    });
    window.start();
    const uint32_t start = lineClock.ticks();
    EXPECT_EQ(line.waitForReplies("OK^Boot>", 36), 0);
    const uint32_t took = ticksSince(start, lineClock.ticks());
    window.stop();
    modem.stopStream();
    EXPECT_GE(took, 36u);
    EXPECT_LE(took, 38u);
    EXPECT_GE(fires, 3); // the program's other events still run
    EXPECT_LE(mostHeld, SerialLine::kInSize);
    line.closePort();
}

TEST_F(DeviceFaults, EndlessTalkDuringTheUploadKeepsTheBufferAtItsSize)
{
    const QByteArray firmware = test::randomFirmware(30000, 5);
    cwd.write("fw.hex", firmware);
    sim::Behaviour b;
    b.expectedFirmware = firmware.toStdString();
    auto &modem = ports.add(1, b);
    test::Program p(clock);
    ASSERT_TRUE(p.discover());
    p.controller.editFile("fw.hex");

    int mostHeld = 0;
    QTimer sampler;
    sampler.setInterval(10);
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        if (p.runState() == RunState::Upload)
            mostHeld = std::max(mostHeld, p.line().rxCount());
    });
    sampler.start();
    // 20000 characters a second of the modem's time: the stream is real
    // time, the upload lasts 1/kRate as long.
    test::WhenReady talk([&] { return modem.mode() == sim::Mode::Firmware; },
                         [&] { modem.startStream(20000 * kRate, "#"); });
    test::WhenReady hush([&] { return p.runState() == RunState::Verdict; }, [&] { modem.stopStream(); });
    p.controller.flash();
    ASSERT_TRUE(p.waitForLastLine("Complete!"));
    ASSERT_TRUE(talk.fired());
    EXPECT_TRUE(p.log().contains("Flash file upload sent successfully!"));
    EXPECT_EQ(modem.firmware(), firmware.toStdString());
    // The upload reads nothing: the buffer fills up and stops there.
    EXPECT_EQ(mostHeld, SerialLine::kInSize);
    EXPECT_TRUE(p.errors.isEmpty()) << p.errors.join("|").toStdString();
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
    test::Program p(clock);
    test::WhenReady answer([&] { return contains(modem.received(), "AT\r"); }, [&] { modem.inject(c.answer); });
    ASSERT_TRUE(p.discover());
    ASSERT_TRUE(answer.fired());
    const QStringList log = p.log();
    ASSERT_GE(log.size(), 3);
    EXPECT_EQ(log.at(2), c.line);
    EXPECT_EQ(p.panel().row(1), c.row);
    EXPECT_FALSE(p.panel().isSelected(1));
    EXPECT_TRUE(p.errors.isEmpty());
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
    // 500 characters a second of the modem's time (the stream is real time).
    modem.startStream(500 * kRate, noise);
    test::Program p(clock);
    ASSERT_TRUE(p.discover());
    EXPECT_EQ(p.panel().row(1), "Tarrowline Vintrelle modem found!");
    const int summaryLines = static_cast<int>(p.log().size());
    p.controller.editFile("fw.hex");
    p.controller.flash();
    ASSERT_TRUE(p.waitForLastLine("Complete!"));
    modem.stopStream();
    const QStringList clean = kEnterAndProgram + QStringList{"Flash file upload sent successfully!",
                                                             "Checking modem integrity...",
                                                             "Modem responded correctly -- starting modem code!",
                                                             "Complete!"};
    EXPECT_EQ(p.log().mid(summaryLines), clean);
    EXPECT_EQ(modem.firmware(), firmware.toStdString());
    EXPECT_TRUE(p.errors.isEmpty()) << p.errors.join("|").toStdString();
}

} // namespace

} // namespace test_faults_device
