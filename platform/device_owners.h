#pragma once
// What the system tells about who may use a serial device and who is using
// it: the device's group and permission bits, and the program holding it.
// Read for the plain words shown when a port cannot be opened.
#include <QString>

#include <optional>
#include <string>

namespace vf {

struct DeviceAccess {
    unsigned groupId = 0;
    QString groupName;     // the group's name, or its number when it has none
    unsigned mode = 0;     // the permission bits
    bool groupMayUse() const { return groupId != 0 && (mode & 060u) == 060u; }
};

// The device's group and mode; nothing when the device cannot be looked at.
std::optional<DeviceAccess> deviceAccess(const std::string &device);

// The other program holding the device, as "name (pid N)" (the bare pid
// when the program has gone meanwhile); empty when none is found. A flock()
// holder is found for every user; a program that merely has it open only
// among the processes the user may look into.
QString programHoldingDevice(const std::string &device);

} // namespace vf
