#pragma once
// The pause that keeps the window responsive.
#include "platform/tick_source.h"

#include <cstdint>

namespace vf {

// Returns after at least `ms` milliseconds, delivering window events all the
// while (blocked in the event loop between them, not spinning). Elapsed time
// is summed from differences of the 31-bit counter, so its wrap does not
// disturb the pause. DelayMs(0) returns at once without processing events.
void DelayMs(uint16_t ms, TickSource &ticks = systemTicks());

} // namespace vf
