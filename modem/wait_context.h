#pragma once
// What the waits of the modem dialogue share: the clock they wait on, how many
// of them are running right now, and whether the program has asked them to
// end (the user closed the main window, or the terminal got Ctrl-C while a
// wait ran). One per program, owned where the program is composed.
#include "platform/clock.h"

namespace vf {

class WaitContext {
public:
    explicit WaitContext(Clock &clock) : clock_(clock) {}
    WaitContext(const WaitContext &) = delete;
    WaitContext &operator=(const WaitContext &) = delete;

    Clock &clock() const { return clock_; }

    // The program's request to end: running waits notice it and return.
    void requestQuit() { quit_ = true; }
    bool quitRequested() const { return quit_; }

    // Waits running right now (nested waits count each).
    int activeWaits() const { return active_; }

    // Counts one running wait for as long as it lives.
    class Scope {
    public:
        explicit Scope(WaitContext &waits) : waits_(waits) { ++waits_.active_; }
        ~Scope() { --waits_.active_; }
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        WaitContext &waits_;
    };

private:
    Clock &clock_;
    bool quit_ = false;
    int active_ = 0;
};

} // namespace vf
