#pragma once
// "Let the window live until X": blocks in the event loop until an event
// arrives (serial data, a timer, a user action) or a deadline passes, without
// spinning. Every wait of the modem dialogue is written on it.
#include <cstdint>

namespace vf {

// Processes what is pending, then blocks until at least one more event has
// been handled or `maxMs` milliseconds have passed (a precise timer wakes it).
void waitForEvents(int maxMs);

// Processes every pending event without blocking.
void processPendingEvents();

// The application's request to quit: set when the user closes the main
// window while a wait runs; waits notice it and end.
void requestQuit();
bool quitRequested();
void clearQuitRequest();

// How many waits are running right now (nested waits count each).
int activeWaits();

class WaitScope {
public:
    WaitScope();
    ~WaitScope();
    WaitScope(const WaitScope &) = delete;
    WaitScope &operator=(const WaitScope &) = delete;
};

} // namespace vf
