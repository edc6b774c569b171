#include "clock.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <limits>

namespace vf {

namespace {

int64_t steadyNs()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

void Clock::processPendingEvents()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void Clock::expire(ClockTimer &timer)
{
    timer.expire();
}

QTimer &Clock::qtTimerOf(ClockTimer &timer)
{
    if (timer.qt_ == nullptr) {
        timer.qt_ = new QTimer(&timer);
        // Protocol deadlines: a coarse timer fires up to 5 % late.
        timer.qt_->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer.qt_, &QTimer::timeout, &timer, [&timer] { timer.expire(); });
    }
    return *timer.qt_;
}

// ---------------------------------------------------------------- timer

ClockTimer::ClockTimer(Clock &clock, QObject *parent) : QObject(parent), clock_(clock) {}

ClockTimer::~ClockTimer()
{
    stop();
}

void ClockTimer::start()
{
    start(interval_);
}

void ClockTimer::start(int ms)
{
    interval_ = ms < 0 ? 0 : ms;
    active_ = true;
    clock_.arm(*this, interval_);
}

void ClockTimer::stop()
{
    if (!active_)
        return;
    active_ = false;
    clock_.disarm(*this);
}

void ClockTimer::expire()
{
    if (!active_)
        return;
    if (singleShot_) {
        active_ = false;
        clock_.disarm(*this);
    }
    // A periodic timer stays armed: Qt's timers repeat by themselves, a
    // clock with its own timers re-arms it on expiry.
    emit timeout();
}

// ---------------------------------------------------------------- steady clock

SteadyClock::SteadyClock(double rate) : rate_(rate > 0 ? rate : 1.0), originNs_(steadyNs()) {}

int64_t SteadyClock::micros() const
{
    // An origin of one second keeps the first readings clear of 0.
    const double elapsedUs = static_cast<double>(steadyNs() - originNs_) / 1000.0 * rate_;
    return 1'000'000 + static_cast<int64_t>(elapsedUs);
}

int SteadyClock::realMs(int ms) const
{
    if (ms <= 0)
        return 0;
    return static_cast<int>(std::ceil(ms / rate_));
}

void SteadyClock::waitForEvents(int ms)
{
    // A single-shot precise timer guarantees that WaitForMoreEvents returns by
    // the deadline even when nothing else happens.
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    wake.start(realMs(ms));
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void SteadyClock::arm(ClockTimer &timer, int ms)
{
    QTimer &qt = qtTimerOf(timer);
    qt.setSingleShot(timer.isSingleShot());
    qt.start(realMs(ms));
}

void SteadyClock::disarm(ClockTimer &timer)
{
    qtTimerOf(timer).stop();
}

} // namespace vf
