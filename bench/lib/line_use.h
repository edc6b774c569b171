#pragma once
// Line use as the modem saw it: the characters read after the first portion,
// over the time between the first and the last portion, as a share of
// speed / 10 characters per second (8N1: ten bits a character).
#include "sim/modem_model.h"

#include <cstddef>
#include <vector>

namespace vf::bench {

inline double lineUsePercent(const std::vector<sim::FirmwareArrival> &arrivals, long speed)
{
    if (arrivals.size() < 2)
        return 0;
    size_t bytes = 0;
    for (size_t i = 1; i < arrivals.size(); ++i)
        bytes += arrivals[i].count;
    const double span = static_cast<double>(arrivals.back().atMs - arrivals.front().atMs) / 1000.0;
    if (span <= 0)
        return 0;
    return 100.0 * static_cast<double>(bytes) / span / (static_cast<double>(speed) / 10.0);
}

} // namespace vf::bench
