#pragma once
// How fast the simulated modem may take characters off its pty: as a UART
// receives them, at the line's character rate, and only characters that
// were there to be carried. The pty cannot say when the program wrote a
// character, so a character counts as waiting from the first look that saw
// it (FIONREAD); time in which the wire had nothing known to carry builds no
// credit, so an idle line is never made up for by swallowing a burst at
// once. A late look may still catch up on characters that were seen waiting,
// up to `catchUp` of line time.
//
// Pure: no I/O, no clock of its own; times are seconds on any steady clock.
#include <cstddef>
#include <optional>

namespace vf::sim {

class UartPace {
public:
    // `charsPerSecond`: the line's speed / 10. Reads come about every
    // `period` while characters wait.
    explicit UartPace(double charsPerSecond, double period = 0.005, double catchUp = 0.1);

    void setRate(double charsPerSecond, double now);
    double charsPerPeriod() const;

    // The pty was looked at `now` and held `waiting` characters.
    void look(size_t waiting, double now);
    // Whole characters the wire has carried by `now` that were not read yet.
    size_t allowance(double now);
    // `count` of the `asked` characters were read at `now`; fewer means the
    // pty held fewer (it was flushed): nothing more is known to wait.
    void took(size_t count, size_t asked, double now);
    // The wire stands still until `now` (the modem holds CTS low): what it
    // carried before stays, no time counts.
    void hold(double now);
    // When the next read is due: once a period's worth, or everything known
    // to wait, has been carried. None while nothing is known to wait (the
    // caller then waits for the pty to become readable and looks).
    std::optional<double> nextRead() const;

    size_t known() const { return known_; }

private:
    void advance(double now);

    double cps_;
    double period_;
    double catchUp_;
    size_t known_ = 0;   // characters seen waiting, not read yet
    double carried_ = 0; // of those, how many the wire has carried (fraction kept)
    double since_ = 0;   // when carried_ was brought up to date
};

} // namespace vf::sim
