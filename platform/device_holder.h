#pragma once
// A process holding a device open, as the port finder and the explanations
// of a port name it (device_owners.h finds it).
#include <string>

namespace vf {

struct DeviceHolder {
    std::string program{}; // its name as the system gives it ("getty"); empty when it has gone meanwhile
    long long pid = 0;
};

// "getty (pid 812)", or "pid 812" when the program has no name any more.
std::string holderText(const DeviceHolder &holder);

// ModemManager probes every new serial port with AT commands of its own.
bool isModemManager(const DeviceHolder &holder);

} // namespace vf
