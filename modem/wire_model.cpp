#include "wire_model.h"

#include "platform/clock.h"

#include <algorithm>

namespace vf {

namespace {
constexpr int64_t kUsPerSecond = 1'000'000;
} // namespace

void WireModel::setFormat(int64_t bitsPerSecond, int bitsPerChar, int64_t nowUs)
{
    const int64_t waiting = backlog(nowUs);
    bps_ = std::max<int64_t>(1, bitsPerSecond);
    bits_ = std::max(1, bitsPerChar);
    // A character half out at the old speed is counted whole at the new one:
    // late rather than early.
    clear();
    if (waiting > 0) {
        runStartUs_ = nowUs;
        runChars_ = waiting;
    }
}

void WireModel::handOver(int64_t count, int64_t handedUs)
{
    if (count <= 0)
        return;
    if (backlog(handedUs) == 0) {
        // The wire stands idle: a new run starts with these characters.
        runStartUs_ = handedUs;
        runChars_ = count;
    } else {
        runChars_ += count;
    }
}

int64_t WireModel::backlog(int64_t nowUs) const
{
    if (runChars_ == 0)
        return 0;
    const int64_t elapsed = nowUs - runStartUs_;
    if (elapsed <= 0)
        return runChars_;
    // The test first keeps the product below from overflowing on a run that
    // ended long ago.
    if (elapsed >= timeFor(runChars_))
        return 0;
    return runChars_ - charsIn(elapsed);
}

int64_t WireModel::whenBacklogAtMost(int64_t level, int64_t nowUs) const
{
    level = std::max<int64_t>(0, level);
    if (backlog(nowUs) <= level)
        return nowUs;
    return std::max(nowUs, runStartUs_ + timeFor(runChars_ - level));
}

int64_t WireModel::whenInFlightAtMost(int64_t level, int64_t deviceHeld, int64_t nowUs, int64_t recheckUs) const
{
    level = std::max<int64_t>(0, level);
    if (deviceHeld > std::max(backlog(nowUs), level))
        return nowUs + std::max(timeFor(deviceHeld - level), recheckUs);
    return whenBacklogAtMost(level, nowUs);
}

void WireModel::clear()
{
    runStartUs_ = 0;
    runChars_ = 0;
}

int64_t WireModel::charsIn(int64_t us) const
{
    if (us <= 0)
        return 0;
    return us * bps_ / (bits_ * kUsPerSecond);
}

int64_t WireModel::timeFor(int64_t count) const
{
    if (count <= 0)
        return 0;
    const int64_t bitUs = count * bits_ * kUsPerSecond;
    return (bitUs + bps_ - 1) / bps_;
}

} // namespace vf
