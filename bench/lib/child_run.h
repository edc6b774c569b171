#pragma once
// The utility's side of a measurement runs in a process of its own, so that
// its CPU time and peak memory are the utility's alone: the parent keeps the
// simulated modems and reads the child's "key=value" lines.
#include "args.h"

#include <string>
#include <vector>

namespace vf::bench {

struct ChildResult {
    Args values;             // the child's "key=value" lines
    int status = -1;         // as waitpid gives it
    double wallSeconds = 0;  // from the spawn to the end
    double cpuSeconds = 0;   // the whole child, from wait4
};

// Runs argv[0] (a path) with this process's environment; other lines of its
// standard output go to our standard error.
ChildResult runChild(const std::vector<std::string> &argv);

// The path of the benchmark program `name` that was built beside this one.
std::string siblingProgram(const std::string &name);

} // namespace vf::bench
