#include "delay.h"

#include "event_wait.h"

namespace vf {

void DelayMs(uint16_t ms, TickSource &ticks)
{
    WaitScope scope;
    uint32_t last = ticks.millis31();
    uint16_t total = 0;
    while (total < ms) {
        const uint32_t now = ticks.millis31();
        total = static_cast<uint16_t>(total + static_cast<uint16_t>((now - last) & kMillisMask));
        last = now;
        if (total >= ms) {
            processPendingEvents(); // once more after the reading that ends it
            break;
        }
        waitForEvents(static_cast<int>(ticks.realMs(ms - total)));
    }
}

} // namespace vf
