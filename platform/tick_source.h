#pragma once
// The system's millisecond counter, reduced to 31 bits, and the 55 ms tick
// derived from it. Time is a dependency: production reads a monotonic clock,
// tests advance a FakeTickSource by hand.
#include <cstdint>

namespace vf {

constexpr uint32_t kTickMs = 55;
constexpr uint32_t kMillisMask = 0x7FFFFFFFu;
// Ticks of one turn of the 31-bit counter; also the longest limit a wait takes.
constexpr uint32_t kTicksPerWrap = kMillisMask / kTickMs; // 39045157

class TickSource {
public:
    virtual ~TickSource() = default;
    // Milliseconds since an arbitrary origin, low 31 bits.
    virtual uint32_t millis31() const = 0;
    uint32_t ticks() const { return millis31() / kTickMs; }
    // Real milliseconds until `ms` of this clock have passed: how long a
    // wait sleeps towards a deadline of this clock. The same for the
    // machine's clock; a test clock that runs fast asks for less.
    virtual int64_t realMs(int64_t ms) const { return ms; }
};

// Monotonic clock of the machine.
class SteadyTickSource final : public TickSource {
public:
    uint32_t millis31() const override;
};

// The process-wide clock used when nothing else is injected.
TickSource &systemTicks();

// Hand-driven clock for tests.
class FakeTickSource final : public TickSource {
public:
    explicit FakeTickSource(uint32_t startMs = 0) : ms_(startMs & kMillisMask) {}
    uint32_t millis31() const override { return ms_; }
    void advance(uint32_t ms) { ms_ = (ms_ + ms) & kMillisMask; }
    void set(uint32_t ms) { ms_ = ms & kMillisMask; }

private:
    uint32_t ms_;
};

// Ticks from `start` to `now`, across one wrap of the 31-bit counter.
inline uint32_t ticksSince(uint32_t startTicks, uint32_t nowTicks)
{
    return nowTicks >= startTicks ? nowTicks - startTicks
                                  : nowTicks + (kTicksPerWrap + 1 - startTicks);
}

} // namespace vf
