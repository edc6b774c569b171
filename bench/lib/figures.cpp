/*
 * Reads clocks and counters from the kernel and prints results as text lines. Times are joined
 * into one double from whole seconds and a nanosecond or microsecond part. The numeric put only
 * formats, then hands over to the text one, so both flush the same way.
 */
#include "figures.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <time.h>

namespace vf::bench {

double monoSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double cpuSeconds(int who)
{
    rusage ru{};
    getrusage(who, &ru);
    const auto secs = [](const timeval &tv) {
        return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6;
    };
    return secs(ru.ru_utime) + secs(ru.ru_stime);
}

long wakeups()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_nvcsw;
}

long statusKiB(const char *field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    // The field must include its colon: strtol then skips the blanks after it and stops before the
    // unit.
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0)
            return std::strtol(line.c_str() + n, nullptr, 10);
    return -1;
}

void put(const std::string &key, const std::string &value)
{
    std::printf("%s=%s\n", key.c_str(), value.c_str());
    std::fflush(stdout);
}

void put(const std::string &key, double value, int decimals)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    put(key, std::string(buf));
}

} // namespace vf::bench
