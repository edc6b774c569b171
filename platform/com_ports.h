#pragma once
// Which device each of the ports COM1..COM4 stands for: $VINTRELLE_COMn
// when it is set (a USB adapter's stable name, a simulated modem's pty),
// else the port the port finder found for that number (port_finder.h).
#include "port_finder.h"

#include <map>
#include <optional>
#include <string>

namespace vf {

// The environment variable that names COMn's device: "VINTRELLE_COMn".
std::string comPortVariable(unsigned port);

// The device $VINTRELLE_COMn names; empty when it is not set, and for port 0
// (there is no COM0).
std::string devicePathForPort(unsigned port);

// The devices one serial line opens, port by port: the machine's mapping
// above, except for ports pointed at a device of their own (the terminal's
// --device). Kept by the line, so that pointing a port elsewhere changes
// nothing for other lines, other programs or the environment.
class PortMap {
public:
    // The device port `port` opens.
    std::string deviceFor(unsigned port) const;
    // From now on port `port` opens `device`.
    void pointAt(unsigned port, std::string device);
    // The ports found on the machine (the pins of $VINTRELLE_COMn included);
    // ports not pointed elsewhere open what they assign. Without it, only
    // $VINTRELLE_COMn names a device.
    void setFound(PortAssignment found) { found_ = std::move(found); }
    const std::optional<PortAssignment> &found() const { return found_; }

private:
    std::map<unsigned, std::string> pointed_;
    std::optional<PortAssignment> found_;
};

} // namespace vf
