/*
 * Runs timers on simulated time held in microseconds. advance, waitForEvents and runUntil drain
 * ready events before fireNextDue may jump to the earliest armed timer, so what one timer sets off
 * is handled before time moves on.
 */
#include "virtual_clock.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>

#include <algorithm>

namespace vf::test {

VirtualClock::VirtualClock(int64_t startMs) : nowUs_(startMs * 1000) {}

VirtualClock::~VirtualClock() = default;

void VirtualClock::arm(ClockTimer &timer, int ms)
{
    // Keeps at most one entry per timer.
    disarm(timer);
    armed_.push_back({&timer, nowUs_ + int64_t{ms} * 1000, nextOrder_++});
}

void VirtualClock::disarm(ClockTimer &timer)
{
    armed_.erase(std::remove_if(armed_.begin(), armed_.end(), [&](const Armed &a) { return a.timer == &timer; }),
                 armed_.end());
}

bool VirtualClock::drain()
{
    // The event dispatcher tells whether it handled anything; posted events,
    // socket notifiers and Qt's own zero timers all count.
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    if (dispatcher == nullptr)
        return false;
    bool any = false;
    while (dispatcher->processEvents(QEventLoop::AllEvents))
        any = true;
    return any;
}

bool VirtualClock::fireNextDue(int64_t limitUs)
{
    auto next = std::min_element(armed_.begin(), armed_.end(), [](const Armed &a, const Armed &b) {
        return a.dueUs != b.dueUs ? a.dueUs < b.dueUs : a.order < b.order;
    });
    if (next == armed_.end() || next->dueUs > limitUs)
        return false;
    // The entry is erased or rescheduled before expire, since a handler may arm or disarm timers
    // and invalidate next.
    ClockTimer *timer = next->timer;
    nowUs_ = std::max(nowUs_, next->dueUs);
    if (timer->isSingleShot()) {
        armed_.erase(next);
    } else {
        // Counts from the old due time, so a 55 ms timer due at 1000 is next due at 1055 even when
        // fired late; the floor of 1 us lets time get past a zero interval.
        next->dueUs += std::max<int64_t>(int64_t{timer->interval()} * 1000, 1);
        // A fresh order puts it behind timers already armed for the same instant.
        next->order = nextOrder_++;
    }
    expire(*timer);
    return true;
}

void VirtualClock::advance(int64_t ms)
{
    const int64_t endUs = nowUs_ + ms * 1000;
    for (;;) {
        drain();
        if (!fireNextDue(endUs))
            break;
    }
    nowUs_ = std::max(nowUs_, endUs);
    drain();
}

void VirtualClock::setMillis(int64_t ms)
{
    nowUs_ = std::max(nowUs_, ms * 1000);
}

void VirtualClock::waitForEvents(int ms)
{
    if (drain())
        return;
    // At most one timer fires, so the wait may end early; a negative ms counts as zero.
    const int64_t endUs = nowUs_ + int64_t{std::max(ms, 0)} * 1000;
    if (!fireNextDue(endUs))
        nowUs_ = endUs;
}

bool VirtualClock::runUntil(const std::function<bool()> &done, int64_t maxMs)
{
    const int64_t endUs = nowUs_ + maxMs * 1000;
    while (!done()) {
        if (drain())
            continue;
        if (!fireNextDue(endUs)) {
            nowUs_ = std::max(nowUs_, endUs);
            break;
        }
    }
    drain();
    return done();
}

} // namespace vf::test
