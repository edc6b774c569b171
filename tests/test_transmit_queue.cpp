// The transmit queue counts every character the wire has not carried: a
// modem that holds CTS low for good gets the fatal time-out, never success,
// whatever the file's size. The real line and engine run on a device double
// and the virtual clock.
#include "modem/serial_line.h"
#include "support/held_output_driver.h"
#include "support/memory_firmware_source.h"
#include "support/test_helpers.h"
#include "support/virtual_clock.h"
#include "upload/ascii_transfer.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <ostream>

namespace vf::test_transmit_queue {
namespace {

struct HeldCase {
    const char *name;
    int size;
};

void PrintTo(const HeldCase &c, std::ostream *os) { *os << c.name; }

class CtsHeldLow : public ::testing::TestWithParam<HeldCase> {};

TEST_P(CtsHeldLow, EndsWithFatalTimeOutNeverSuccess)
{
    const HeldCase &c = GetParam();
    test::MemoryFirmwareSource source;
    const QByteArray firmware = test::randomFirmware(c.size, 11);
    source.add("fw.hex", std::vector<uint8_t>(firmware.begin(), firmware.end()));
    test::VirtualClock clock(5000);
    // A device buffer smaller than the line's lead at 115200, so that the
    // device also refuses output now and then.
    auto device = std::make_unique<test::HeldOutputDriver>(512);
    test::HeldOutputDriver &held = *device;
    test::LineRig rig(clock, std::move(device));
    SerialLine &line = rig.line;
    line.recorder().setTracing(RecordState::Off, false);
    line.recorder().setLogging(RecordState::Off, false);
    line.setPortNumber(1);
    line.openPort();

    AsciiTransfer transfer(clock, line, source);
    transfer.setFileMask("fw.hex");
    QSignalSpy finish(&transfer, &AsciiTransfer::protocolFinished);
    QSignalSpy error(&transfer, &AsciiTransfer::protocolError);
    transfer.startSending();

    // Up to seventy seconds pass, on the line's and the engine's own timers.
    const uint32_t start = clock.ticks();
    ASSERT_TRUE(clock.runUntil([&] { return !finish.isEmpty(); }, 70'000)) << c.name;
    EXPECT_EQ(clock.ticks() - start, 1093u) << "the limit counts from the wait's start, here the start";
    ASSERT_EQ(finish.count(), 1) << c.name;
    EXPECT_EQ(finish.at(0).at(0).value<TransferResult>(), TransferResult::TimedOut) << c.name;
    ASSERT_EQ(error.count(), 1) << c.name;
    EXPECT_EQ(error.at(0).at(0).value<TransferResult>(), TransferResult::TimedOut) << c.name;
    // The device still holds what it took: none of it left.
    EXPECT_EQ(held.held(), std::min<size_t>(static_cast<size_t>(c.size), 512)) << c.name;
    EXPECT_GT(line.txCount(), 0) << c.name;
}

const HeldCase kHeld[] = {
    {"one byte", 1},
    {"one full block", 8191},
    {"a block and one byte", 8192},
    {"100 KB", 100 * 1024},
};

INSTANTIATE_TEST_SUITE_P(Files, CtsHeldLow, ::testing::ValuesIn(kHeld),
                         [](const auto &info) { return std::to_string(info.param.size) + "_bytes"; });

} // namespace
} // namespace vf::test_transmit_queue
