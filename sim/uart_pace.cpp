#include "uart_pace.h"

#include <algorithm>
#include <cmath>

namespace vf::sim {

UartPace::UartPace(double charsPerSecond, double period, double catchUp)
    : cps_(std::max(1.0, charsPerSecond)), period_(period), catchUp_(catchUp)
{
}

void UartPace::setRate(double charsPerSecond, double now)
{
    advance(now);
    cps_ = std::max(1.0, charsPerSecond);
}

double UartPace::charsPerPeriod() const
{
    return std::max(1.0, cps_ * period_);
}

void UartPace::advance(double now)
{
    if (now > since_) {
        // A late look catches up at most catchUp of line time (and never less
        // than two periods, so that a read one period late loses nothing).
        const double ceiling = std::max(2 * charsPerPeriod(), cps_ * catchUp_);
        carried_ = std::min(carried_ + cps_ * (now - since_), ceiling);
    }
    // The wire carries only what was there to carry.
    carried_ = std::min(carried_, static_cast<double>(known_));
    since_ = std::max(since_, now);
}

void UartPace::look(size_t waiting, double now)
{
    advance(now);
    // Characters beyond those known arrived at some moment since the last
    // look: they count from now on, behind the ones already known.
    known_ = waiting;
    carried_ = std::min(carried_, static_cast<double>(known_));
}

size_t UartPace::allowance(double now)
{
    advance(now);
    return static_cast<size_t>(std::floor(carried_));
}

void UartPace::took(size_t count, size_t asked, double now)
{
    advance(now);
    if (count < asked) {
        known_ = 0;
        carried_ = 0;
        return;
    }
    known_ -= std::min(known_, count);
    carried_ = std::max(0.0, carried_ - static_cast<double>(count));
}

void UartPace::hold(double now)
{
    since_ = std::max(since_, now);
}

std::optional<double> UartPace::nextRead() const
{
    if (known_ == 0)
        return std::nullopt;
    const double target = std::min(std::floor(charsPerPeriod()), static_cast<double>(known_));
    if (carried_ >= target)
        return since_;
    return since_ + (target - carried_) / cps_;
}

} // namespace vf::sim
