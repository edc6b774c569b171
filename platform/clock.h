#pragma once
// Time is a dependency. Every clock reading, every timer and every wait of
// the program goes through one Clock, chosen where the program is composed:
// production reads the machine's monotonic clock; tests run the same code on
// a clock that runs faster than the wall clock, or on a virtual clock that
// jumps from one timer to the next whenever nothing else can happen.
//
// The system's millisecond counter is reduced to 31 bits, and the protocol's
// time limits count 55 ms ticks of it.
#include <QObject>

#include <cstdint>

class QTimer;

namespace vf {

constexpr uint32_t kTickMs = 55;
constexpr uint32_t kMillisMask = 0x7FFFFFFFu;
// Ticks of one turn of the 31-bit counter; also the longest limit a wait takes.
constexpr uint32_t kTicksPerWrap = kMillisMask / kTickMs; // 39045157

// Ticks from `start` to `now`, across one wrap of the 31-bit counter.
inline uint32_t ticksSince(uint32_t startTicks, uint32_t nowTicks)
{
    return nowTicks >= startTicks ? nowTicks - startTicks
                                  : nowTicks + (kTicksPerWrap + 1 - startTicks);
}

class ClockTimer;

class Clock {
public:
    virtual ~Clock() = default;

    // Microseconds since an arbitrary origin; never goes back.
    virtual int64_t micros() const = 0;
    // The millisecond counter, low 31 bits.
    uint32_t millis31() const { return static_cast<uint32_t>((micros() / 1000) & kMillisMask); }
    uint32_t ticks() const { return millis31() / kTickMs; }

    // Blocks in the event loop until at least one event has been handled or
    // `ms` milliseconds of this clock have passed, whichever comes first.
    // Never spins: an idle wait costs nothing.
    virtual void waitForEvents(int ms) = 0;
    // Handles every event that is pending now, without blocking.
    void processPendingEvents();

protected:
    friend class ClockTimer;
    // A timer of this clock starts or stops. `ms` is in this clock's time.
    virtual void arm(ClockTimer &timer, int ms) = 0;
    virtual void disarm(ClockTimer &timer) = 0;
    // For clocks that keep their own timers: the timer's time has come.
    static void expire(ClockTimer &timer);
    // For clocks that run on Qt's timers: the Qt timer behind `timer`.
    static QTimer &qtTimerOf(ClockTimer &timer);
};

// A timer that runs on a Clock, with the parts of QTimer the program uses.
// Single-shot or periodic; starting a running timer restarts it (callers
// that must not restart check isActive() first).
class ClockTimer final : public QObject {
    Q_OBJECT
public:
    explicit ClockTimer(Clock &clock, QObject *parent = nullptr);
    ~ClockTimer() override;

    void setInterval(int ms) { interval_ = ms < 0 ? 0 : ms; }
    int interval() const { return interval_; }
    void setSingleShot(bool on) { singleShot_ = on; }
    bool isSingleShot() const { return singleShot_; }
    void start();
    void start(int ms);
    void stop();
    bool isActive() const { return active_; }
    Clock &clock() const { return clock_; }

signals:
    void timeout();

private:
    friend class Clock;
    void expire();

    Clock &clock_;
    QTimer *qt_ = nullptr;
    int interval_ = 0;
    bool singleShot_ = false;
    bool active_ = false;
};

// The machine's monotonic clock, optionally running `rate` times faster than
// the wall clock (tests use rates above 1 to pass the protocol's seconds
// quickly; everything that waits on the clock speeds up alike).
class SteadyClock final : public Clock {
public:
    explicit SteadyClock(double rate = 1.0);
    int64_t micros() const override;
    void waitForEvents(int ms) override;
    double rate() const { return rate_; }

protected:
    void arm(ClockTimer &timer, int ms) override;
    void disarm(ClockTimer &timer) override;

private:
    // Real milliseconds for `ms` of this clock, rounded up.
    int realMs(int ms) const;

    double rate_;
    int64_t originNs_;
};

} // namespace vf
