#pragma once
// A clock that runs faster than the wall clock, so that the dialogue's time
// limits (2, 3 and 10 seconds, the 1 s pause) pass quickly while the
// simulated modem still answers in real time. The line's wire runs on it
// too: the line hands characters on `factor` times faster than its speed,
// faster than a modem reading at that speed takes them.
#include "platform/tick_source.h"

#include <QElapsedTimer>

namespace vf::test {

class ScaledTickSource final : public TickSource {
public:
    explicit ScaledTickSource(int factor) : factor_(factor) { clock_.start(); }
    uint32_t millis31() const override
    {
        return static_cast<uint32_t>(clock_.elapsed() * factor_ + 1000) & kMillisMask;
    }
    int64_t realMs(int64_t ms) const override { return (ms + factor_ - 1) / factor_; }

private:
    QElapsedTimer clock_;
    int factor_;
};

} // namespace vf::test
