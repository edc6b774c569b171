// The wire model of the serial line, with plain numbers: which characters the
// wire cannot have carried yet, and when it will have.
#include "modem/wire_model.h"
#include "platform/clock.h"

#include <gtest/gtest.h>

namespace vf::test_wire_model {
namespace {

// 9600 bit/s, 10 bits a character: 1041.67 us a character.
WireModel at9600()
{
    WireModel wire;
    wire.setFormat(9600, 10, 0);
    return wire;
}

TEST(WireModel, ACharacterIsGoneOnlyOnceItsLastBitCouldHaveLeft)
{
    WireModel wire = at9600();
    wire.handOver(10, 0);
    EXPECT_EQ(wire.backlog(0), 10);
    EXPECT_EQ(wire.backlog(1041), 10);
    EXPECT_EQ(wire.backlog(1042), 9);
    EXPECT_EQ(wire.backlog(10416), 1);
    EXPECT_EQ(wire.backlog(10417), 0);
    EXPECT_EQ(wire.whenBacklogAtMost(0, 0), 10417);
    EXPECT_EQ(wire.whenBacklogAtMost(5, 0), 5209);
    EXPECT_EQ(wire.whenBacklogAtMost(5, 6000), 6000) << "already there";
    // Before the hand-over nothing has gone either.
    wire.clear();
    wire.handOver(3, 500);
    EXPECT_EQ(wire.backlog(0), 3);
}

TEST(WireModel, HandOversWhileBusyQueueBehindIdleOnesStartAfresh)
{
    WireModel wire = at9600();
    wire.handOver(10, 0);
    wire.handOver(10, 5000); // 4 carried, 6 still owed: the new ones queue behind
    EXPECT_EQ(wire.backlog(5000), 16);
    EXPECT_EQ(wire.whenBacklogAtMost(0, 5000), 20834);

    wire.handOver(10, 50'000); // the wire stood idle since 20834
    EXPECT_EQ(wire.backlog(50'000), 10);
    EXPECT_EQ(wire.whenBacklogAtMost(0, 50'000), 60'417);
}

TEST(WireModel, ALongRunKeepsExactTimeHoweverItIsHandedOver)
{
    // 1 MiB at 115200 in refills of a few hundred characters, each one when
    // the wire is down to 345: the last character leaves exactly when 1 MiB
    // takes at that speed, with no rounding added per refill.
    WireModel wire;
    wire.setFormat(115200, 10, 0);
    int64_t now = 1000;
    int64_t handed = 0;
    const int64_t total = 1 << 20;
    wire.handOver(691, now);
    handed += 691;
    while (handed < total) {
        now = wire.whenBacklogAtMost(345, now);
        const int64_t more = std::min<int64_t>(total - handed, 691 - wire.backlog(now));
        wire.handOver(more, now);
        handed += more;
    }
    EXPECT_EQ(wire.whenBacklogAtMost(0, now), 1000 + wire.timeFor(total));
    EXPECT_EQ(wire.timeFor(total), 91'022'223); // 10485760 bits / 115200, rounded up
}

TEST(WireModel, ASpeedChangeTimesWhatIsOwedAtTheNewSpeed)
{
    WireModel wire;
    wire.setFormat(19200, 10, 0);
    wire.handOver(192, 0);                 // 100 ms at 19200
    wire.setFormat(115200, 10, 50'000);    // 96 still owed
    EXPECT_EQ(wire.backlog(50'000), 96);
    EXPECT_EQ(wire.whenBacklogAtMost(0, 50'000), 50'000 + wire.timeFor(96));
    EXPECT_EQ(wire.timeFor(96), 8334);
}

TEST(WireModel, ADeviceBehindTheWireIsLookedAtAgainWithoutPollingFast)
{
    WireModel wire = at9600();
    wire.handOver(10, 0);
    // Nothing held beyond what the wire owes: the wire's own moment.
    EXPECT_EQ(wire.whenInFlightAtMost(0, 4, 0, 10'000), 10'417);
    // CTS held low: the device still holds 100 once the wire would be done;
    // look again when it could have sent them.
    EXPECT_EQ(wire.whenInFlightAtMost(0, 100, 20'000, 10'000), 20'000 + 104'167);
    EXPECT_EQ(wire.whenInFlightAtMost(40, 100, 20'000, 10'000), 20'000 + 62'500);
    // A few characters held: not sooner than the re-check time.
    EXPECT_EQ(wire.whenInFlightAtMost(0, 3, 20'000, 10'000), 30'000);
}

TEST(WireModel, ClearForgetsWhatWasOwed)
{
    WireModel wire = at9600();
    wire.handOver(100, 0);
    wire.clear();
    EXPECT_EQ(wire.backlog(0), 0);
    EXPECT_EQ(wire.whenBacklogAtMost(0, 7), 7);
}

TEST(WireModel, CharactersAndTimeAtTheFourSpeeds)
{
    struct Case { int64_t bps; int64_t charsPerSecond; int64_t usPerChar; };
    for (const Case c : {Case{19200, 1920, 521}, Case{38400, 3840, 261}, Case{57600, 5760, 174},
                         Case{115200, 11520, 87}}) {
        WireModel wire;
        wire.setFormat(c.bps, 10, 0);
        EXPECT_EQ(wire.charsIn(1'000'000), c.charsPerSecond) << c.bps;
        EXPECT_EQ(wire.timeFor(c.charsPerSecond), 1'000'000) << c.bps;
        EXPECT_EQ(wire.timeFor(1), c.usPerChar) << c.bps;
        EXPECT_EQ(wire.charsIn(c.usPerChar - 1), 0) << c.bps;
    }
    WireModel parity;
    parity.setFormat(19200, 11, 0); // a parity bit: 1745 characters a second
    EXPECT_EQ(parity.charsIn(1'000'000), 1745);
}

} // namespace
} // namespace vf::test_wire_model
