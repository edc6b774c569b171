#pragma once
// A benchmark's main body: an error that escapes it (a port that will not
// open, a file that cannot be read) ends the program with status 1 and its
// text on standard error, where bench/run keeps it.
#include <cstdio>
#include <exception>
#include <functional>

namespace vf::bench {

inline int guardedMain(const char *name, const std::function<int()> &body)
{
    try {
        return body();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s: %s\n", name, e.what());
        return 1;
    }
}

} // namespace vf::bench
