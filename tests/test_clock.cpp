// The clocks the program runs on: timers and waits on the machine's clock,
// sped up, and on the virtual clock that jumps from timer to timer.
#include "platform/clock.h"
#include "support/virtual_clock.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <vector>

namespace test_clock {

using namespace vf;

namespace {

TEST(VirtualClock, TimersFireInDueOrderAndWaitsNestInsideThem)
{
    test::VirtualClock clock(1000);
    ClockTimer tick(clock);
    tick.setInterval(200);
    ClockTimer once(clock);
    once.setSingleShot(true);
    std::vector<std::pair<std::string, uint32_t>> seen;
    int ticks = 0;
    QObject::connect(&tick, &ClockTimer::timeout, [&] {
        seen.push_back({"tick", clock.millis31()});
        if (++ticks == 4)
            tick.stop();
    });
    QObject::connect(&once, &ClockTimer::timeout, [&] {
        seen.push_back({"once", clock.millis31()});
        // A wait inside a handler lets time pass; the periodic timer falls
        // due meanwhile and fires inside the wait, as it would in real time.
        const uint32_t start = clock.millis31();
        while (clock.millis31() - start < 300)
            clock.waitForEvents(static_cast<int>(300 - (clock.millis31() - start)));
        seen.push_back({"once done", clock.millis31()});
    });
    tick.start();
    once.start(250);
    ASSERT_TRUE(clock.runUntil([&] { return !tick.isActive(); }, 5000));
    const std::vector<std::pair<std::string, uint32_t>> expected = {
        {"tick", 1200}, {"once", 1250}, {"tick", 1400}, {"once done", 1550}, {"tick", 1600}, {"tick", 1800}};
    EXPECT_EQ(seen, expected);
    EXPECT_FALSE(once.isActive());
    EXPECT_EQ(clock.armedTimers(), 0);
}

TEST(VirtualClock, StopAndRestartAndTheCounterWrap)
{
    test::VirtualClock clock;
    clock.setMillis(kMillisMask - 100); // 100 ms before the 31-bit counter wraps
    ClockTimer timer(clock);
    timer.setSingleShot(true);
    int fired = 0;
    QObject::connect(&timer, &ClockTimer::timeout, [&] { ++fired; });
    timer.start(500);
    clock.advance(300);
    timer.start(500); // a restart counts from now
    clock.advance(400);
    EXPECT_EQ(fired, 0);
    clock.advance(100);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(clock.millis31(), 699u) << "the counter wrapped to 0 at 100 ms";
    timer.start(10);
    timer.stop();
    clock.advance(1000);
    EXPECT_EQ(fired, 1);
}

TEST(SteadyClock, RunsFasterByItsRateTimersAndWaitsAlike)
{
    SteadyClock fast(20);
    ClockTimer timer(fast);
    timer.setSingleShot(true);
    bool fired = false;
    QObject::connect(&timer, &ClockTimer::timeout, [&] { fired = true; });
    const int64_t start = fast.micros();
    QElapsedTimer wall;
    wall.start();
    timer.start(2000); // 100 ms of wall time
    while (!fired)
        fast.waitForEvents(5000);
    const int64_t wallMs = wall.elapsed();
    const int64_t passed = fast.micros() - start;
    EXPECT_GE(passed, 2'000'000);
    // The clock's time against the wall time measured inside it: a ratio,
    // the same however busy the machine is (a bound on the wall time would
    // not be).
    EXPECT_GE(passed, 19 * 1000 * wallMs) << wallMs << " ms of wall time";
}

} // namespace

} // namespace test_clock
