#pragma once
// A clock for deterministic tests: its time moves only when nothing else can
// happen. A wait (or runUntil) first handles every event that is ready; when
// none is left it jumps to the earliest armed timer (or to the end of the
// wait) and fires what is due there. Everything the program does between two
// jumps happens at one instant, so a test compares stamps taken on this clock
// and never depends on the machine's speed or load.
//
// Only for programs whose every source of events is in this process and on
// this clock (a scripted driver, not a simulator thread on a pty).
#include "platform/clock.h"

#include <functional>
#include <vector>

namespace vf::test {

class VirtualClock final : public Clock {
public:
    explicit VirtualClock(int64_t startMs = 1000);
    ~VirtualClock() override;

    int64_t micros() const override { return nowUs_; }
    void waitForEvents(int ms) override;

    // Moves time on by `ms`, firing every timer that falls due on the way,
    // in the order of their due times (arm order among equals).
    void advance(int64_t ms);
    // Sets the time (forward only) without firing anything; for placing the
    // start of a test, e.g. just before the 31-bit counter wraps.
    void setMillis(int64_t ms);
    // Handles ready events and lets time run until `done()` holds or `maxMs`
    // of this clock have passed. Returns done().
    bool runUntil(const std::function<bool()> &done, int64_t maxMs);
    // Armed timers right now.
    int armedTimers() const { return static_cast<int>(armed_.size()); }

protected:
    void arm(ClockTimer &timer, int ms) override;
    void disarm(ClockTimer &timer) override;

private:
    struct Armed {
        ClockTimer *timer;
        int64_t dueUs;
        uint64_t order;
    };
    // Handles every event that is ready now; true if anything was handled.
    bool drain();
    // Fires the earliest timer due at or before `limitUs`; false if none.
    bool fireNextDue(int64_t limitUs);

    int64_t nowUs_;
    uint64_t nextOrder_ = 0;
    std::vector<Armed> armed_;
};

} // namespace vf::test
