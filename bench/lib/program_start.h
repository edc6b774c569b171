#pragma once
// The benchmarks that run the real program as a process start it in a folder
// of its own, with its --json stream in a file there, and read what it wrote.
#include <string>
#include <vector>

#include <sys/types.h>

namespace vf::bench {

// Starts `program args` in `folder` with its standard output in
// `folder`/out.json and `extraEnv` on top of this environment (less every
// VINTRELLE_ variable, so that the machine's settings never reach it).
// Returns the child's pid (-1 when fork failed); the caller waits for it.
pid_t startInFolder(const std::string &program, const std::vector<std::string> &args,
                    const std::string &folder, const std::vector<std::string> &extraEnv);

// The whole text of a file; empty when it cannot be read.
std::string readText(const std::string &path);

} // namespace vf::bench
