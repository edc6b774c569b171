#pragma once
// What every benchmark reads about itself and how it reports: the monotonic
// clock, the process's CPU time, wake-ups and peak memory, and "key=value"
// lines on standard output for bench/run's table.
#include <string>

#include <sys/resource.h>

namespace vf::bench {

// Seconds on CLOCK_MONOTONIC (the clock of the simulated modem's records).
double monoSeconds();
// User + system time of this process (RUSAGE_SELF) or its waited-for children.
double cpuSeconds(int who = RUSAGE_SELF);
// Times this process went to sleep waiting (voluntary context switches).
long wakeups();
// A field of /proc/self/status in KiB ("VmHWM:", "VmRSS:"), or -1.
long statusKiB(const char *field);
// Peak resident set of this process, KiB.
inline long vmHwmKiB() { return statusKiB("VmHWM:"); }

// One "key=value" line, flushed at once (a child's figures survive its crash).
void put(const std::string &key, const std::string &value);
void put(const std::string &key, double value, int decimals = 3);

} // namespace vf::bench
