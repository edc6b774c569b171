#pragma once
// The firmware file named on the command line, looked at before anything is
// opened: the flash run itself finds a missing file only after the probe,
// and the transfer one it cannot send only once the modem sits in its boot
// loader. So everything the run would refuse is refused here first, with the
// problem in plain words, and the port is never touched.
#include <string>

namespace vf::cli {

// Empty when `path` names a file the flash run sends; else the problem, as
// "firmware file 'PATH': PROBLEM". Reads nothing but the file's status (a
// FIFO is never opened).
std::string firmwareFileProblem(const std::string &path);

} // namespace vf::cli
