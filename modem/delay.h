#pragma once
// The pause that keeps the program going.
#include "wait_context.h"

#include <cstdint>

namespace vf {

// Returns after at least `ms` milliseconds of the waits' clock, handling
// events all the while (blocked in the event loop between them, not
// spinning). Elapsed time is summed from differences of the 31-bit counter,
// so its wrap does not disturb the pause. delayMs(0) returns at once without
// handling events. A request to end the waits does not shorten a pause.
void delayMs(uint16_t ms, WaitContext &waits);

} // namespace vf
