/*
 * Reads the monotonic clock in milliseconds and keeps the low 31 bits, so 2147483647 is followed
 * by 0.
 */
#include "tick_source.h"

#include <chrono>

namespace vf {

uint32_t SteadyTickSource::millis31() const
{
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    return static_cast<uint32_t>(ms) & kMillisMask;
}

TickSource &systemTicks()
{
    static SteadyTickSource clock;
    return clock;
}

} // namespace vf
