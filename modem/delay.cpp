/*
 * Adds up clock differences until they reach the requested time, waiting in the event loop for no
 * more than what is left.
 */
#include "delay.h"

namespace vf {

void delayMs(uint16_t ms, WaitContext &waits)
{
    WaitContext::Scope scope(waits);
    Clock &clock = waits.clock();
    uint32_t last = clock.millis31();
    uint16_t total = 0;
    while (total < ms) {
        const uint32_t now = clock.millis31();
        // The mask keeps the difference right across the wrap: from 0x7FFFFFFE to 3 gives 5.
        total = static_cast<uint16_t>(total + static_cast<uint16_t>((now - last) & kMillisMask));
        last = now;
        if (total >= ms) {
            clock.processPendingEvents(); // once more after the reading that ends it
            break;
        }
        clock.waitForEvents(ms - total);
    }
}

} // namespace vf
