#pragma once
// What the system tells about who may use a serial device and who is using
// it: the device's group and permission bits, and the program holding it.
// Read for the plain words shown when a port cannot be opened, and by the
// port finder, which leaves a port another program holds alone.
#include "device_holder.h"

#include <QString>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vf {

struct DeviceAccess {
    unsigned groupId = 0;
    QString groupName;     // the group's name, or its number when it has none
    unsigned mode = 0;     // the permission bits
    bool groupMayUse() const { return groupId != 0 && (mode & 060u) == 060u; }
};

// The device's group and mode; nothing when the device cannot be looked at.
std::optional<DeviceAccess> deviceAccess(const std::string &device);

// For each of `devices` that another process holds, that process, in one
// look at the system for all of them. A flock() holder is found for every
// user; a program that merely has a device open only among the processes the
// user may look into. This process never counts, nor does the far end of a
// pseudo-terminal (the process holding its master: a simulated modem keeps
// its own side open).
std::map<std::string, DeviceHolder> devicesHeld(const std::vector<std::string> &devices);

// The other program holding the device, as "name (pid N)" (the bare pid
// when the program has gone meanwhile); empty when none is found.
QString programHoldingDevice(const std::string &device);

} // namespace vf
