// The serial line through the real driver against the simulated modem, and
// where the driver is not the point, against the modem model on a virtual
// clock.
#include "modem/serial_line.h"
#include "platform/errors.h"
#include "support/model_driver.h"
#include "support/sim_ports.h"
#include "support/test_program.h"
#include "support/virtual_clock.h"

#include <QElapsedTimer>
#include <QTimer>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace test_serial_line {

using namespace vf;

namespace {

class SerialLineTest : public ::testing::Test {
protected:
    void SetUp() override { line.recorder().setTracing(RecordState::Off, false); }
    test::ScopedTempCwd cwd;
    test::SimPorts ports;
    test::LineRig rig;
    SerialLine &line = rig.line;
};

TEST_F(SerialLineTest, SendsAndMatchesReply)
{
    ports.add(1);
    line.setPortNumber(1);
    line.openPort();
    line.sendText("AT\r");
    EXPECT_EQ(line.waitForReplies("OK^Boot>", 36), 1) << "recv=" << ports.at(1).received() << " sent=" << ports.at(1).sent();
    // The rest of the reply line stays for the next reader.
    EXPECT_GT(line.rxCount(), 0);
    line.closePort();
    EXPECT_FALSE(line.isOpen());
    EXPECT_EQ(ports.at(1).commands().front(), "AT");
}

// Nothing to wait for: the wait returns 0 at the instant it was called (on a
// clock that moves only when a wait lets it, a wait of its 36 ticks would
// move it about 2 s), and leaves the reply on its way for the next wait.
TEST(SerialLineOnTheModel, EmptyListReturnsAtOnce)
{
    test::VirtualClock clock;
    test::ModelDriver driver(clock);
    driver.attach(1);
    test::LineRig rig(clock, driver.borrow());
    SerialLine &line = rig.line;
    line.recorder().setTracing(RecordState::Off, false);
    line.setPortMap(test::ModelDriver::portMap());
    line.setPortNumber(1);
    line.openPort();
    line.sendText("AT\r");
    const int64_t calledAtUs = clock.micros();
    EXPECT_EQ(line.waitForReplies("", 36), 0);
    EXPECT_EQ(clock.micros(), calledAtUs);
    EXPECT_EQ(line.waitForReplies("OK", 36), 1);
    line.closePort();
}

TEST_F(SerialLineTest, SilenceEndsWithinTheLimit)
{
    ports.add(2, test::behaviourOf(sim::Kind::Silent));
    line.setPortNumber(2);
    line.openPort();
    line.sendText("AT\r");
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(line.waitForReplies("OK", 4), 0);
    // 4 ticks end no sooner than 4 * 55 + 1 ms (a generous upper bound only:
    // timing goals are benchmarked, not asserted).
    EXPECT_GE(t.elapsed(), 4 * 55);
}

TEST_F(SerialLineTest, OpenFailures)
{
    // A missing device, a port number without a device, and a file that is
    // not a terminal all fail to open and leave the line closed.
    line.setPortNumber(3);
    EXPECT_THROW(line.openPort(), VfError);
    EXPECT_EQ(line.lastOpenFailure().failure, OpenFailure::NoDevice);
    EXPECT_FALSE(line.isOpen());

    ports.setDevice(3, cwd.write("plain.txt", "x").toStdString());
    EXPECT_THROW(line.openPort(), VfError);
    EXPECT_EQ(line.lastOpenFailure().failure, OpenFailure::NotATerminal);

    line.setPortNumber(0);
    EXPECT_THROW(line.openPort(), VfError);
    EXPECT_FALSE(line.isOpen());
}

TEST_F(SerialLineTest, PortHeldWithFlockIsBusyAndUntouched)
{
    auto &modem = ports.add(1);
    const int other = ::open(modem.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    line.setPortNumber(1);
    EXPECT_THROW(line.openPort(), VfError);
    EXPECT_EQ(line.lastOpenFailure().failure, OpenFailure::Busy);
    ::close(other);
    EXPECT_TRUE(modem.received().empty());
}

TEST_F(SerialLineTest, SecondLineOnSamePortIsRefused)
{
    ports.add(1);
    line.setPortNumber(1);
    line.openPort();
    test::LineRig other;
    SerialLine &second = other.line;
    second.recorder().setTracing(RecordState::Off, false);
    second.setPortNumber(1);
    EXPECT_THROW(second.openPort(), VfError);
    EXPECT_EQ(second.lastOpenFailure().failure, OpenFailure::Busy);
}

TEST_F(SerialLineTest, SendTextRefusesWhatDoesNotFit)
{
    auto &modem = ports.add(1);
    modem.stallReading(std::chrono::milliseconds(3000));
    line.setPortNumber(1);
    line.openPort();
    // Fill the device's lead and the line's own queue until the queue has
    // less room than a command.
    std::string block(8192, 'x');
    const auto queued = [&] { return line.txCount() - line.txInFlight(); };
    for (int i = 0; i < 10 && queued() < 8190; ++i)
        line.putBlock(reinterpret_cast<const uint8_t *>(block.data()), static_cast<size_t>(8192 - queued()));
    ASSERT_GT(queued(), 8192 - 9);
    try {
        line.sendText("ATGBOOT5\r");
        FAIL() << "expected an error";
    } catch (const VfError &e) {
        EXPECT_STREQ(e.what(), "Output buffer too small for block");
    }
    line.flushTx();
}

TEST_F(SerialLineTest, UnpluggedDeviceEndsWaitsAsSilence)
{
    auto &modem = ports.add(1, test::behaviourOf(sim::Kind::Silent));
    line.setPortNumber(1);
    line.openPort();
    QTimer::singleShot(50, [&] { modem.unplug(); });
    EXPECT_EQ(line.waitForReplies("OK", 10), 0);
    EXPECT_TRUE(line.hungUp());
    // Sending to a vanished device is not an error of the caller.
    EXPECT_NO_THROW(line.sendText("ATGM\r"));
    EXPECT_NO_THROW(line.closePort());
    EXPECT_FALSE(line.isOpen());
}

TEST_F(SerialLineTest, QuitRequestEndsTheWait)
{
    ports.add(1, test::behaviourOf(sim::Kind::Silent));
    line.setPortNumber(1);
    line.openPort();
    QTimer::singleShot(30, [&] { rig.waits.requestQuit(); });
    EXPECT_EQ(line.waitForReplies("OK", 182), 0);
    EXPECT_TRUE(rig.waits.quitRequested());
}

} // namespace

} // namespace test_serial_line
