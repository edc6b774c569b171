#pragma once
// What the wire of a serial line cannot have carried yet. A pseudo-terminal
// cannot say how much of what it was given is still waiting (its TIOCOUTQ
// always reads 0) and a UART's FIFO is invisible to TIOCOUTQ, so the line
// counts by the clock too: characters go out one after the other at the
// line's character time (speed / bits per character) from the moment they
// are handed to the device, and one counts as gone only once its last bit
// could have left.
//
// Pure: no Qt, no clock of its own. The caller passes "now" in microseconds
// on a clock that does not wrap.
#include <cstdint>

namespace vf {

class WireModel {
public:
    // Speed and character size; what is still on its way when the speed
    // changes goes out at the new speed from `nowUs` on.
    void setFormat(int64_t bitsPerSecond, int bitsPerChar, int64_t nowUs);
    int64_t bitsPerSecond() const { return bps_; }
    int bitsPerChar() const { return bits_; }

    // `count` characters were handed to the device at `handedUs`, the latest
    // moment the hand-over can have happened. They go out behind what is
    // still on its way, or from `handedUs` when the wire stands idle.
    void handOver(int64_t count, int64_t handedUs);
    // Characters handed over that the wire cannot have carried completely by
    // `nowUs`.
    int64_t backlog(int64_t nowUs) const;
    // The earliest moment, not before `nowUs`, at which backlog() <= level.
    int64_t whenBacklogAtMost(int64_t level, int64_t nowUs) const;
    // When to look again for the characters in flight (the larger of
    // backlog() and `deviceHeld`, what the device says it holds) to be down
    // to `level`. A device that holds more than the wire could still owe (CTS
    // held low, a device slower than its speed) is looked at again once it
    // could have sent what it holds beyond the level, but not sooner than
    // `recheckUs` from now: never a fast polling loop.
    int64_t whenInFlightAtMost(int64_t level, int64_t deviceHeld, int64_t nowUs, int64_t recheckUs) const;
    // Forgets everything handed over: the device's queue was dropped.
    void clear();

    // Whole characters the wire carries in `us` microseconds, and the
    // microseconds `count` characters take (rounded up).
    int64_t charsIn(int64_t us) const;
    int64_t timeFor(int64_t count) const;

private:
    int64_t bps_ = 115200;
    int bits_ = 10;
    // One run: characters handed over while the wire was busy, back to back.
    // Counting the run whole (not character by character) keeps the clock
    // exact however long the run: no rounding adds up.
    int64_t runStartUs_ = 0;
    int64_t runChars_ = 0;
};

} // namespace vf
