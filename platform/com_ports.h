#pragma once
// Which device each of the ports COM1..COM4 stands for: $VINTRELLE_COMn
// when it is set (a USB adapter's stable name, a simulated modem's pty),
// else /dev/ttyS<n-1>.
#include <string>

namespace vf {

// The environment variable that names COMn's device: "VINTRELLE_COMn".
std::string comPortVariable(unsigned port);

// The device COMn opens. Empty for port 0 (there is no COM0).
std::string devicePathForPort(unsigned port);

} // namespace vf
