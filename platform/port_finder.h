#pragma once
// Finding the serial ports a machine really has, and which of them COM1..COM4
// stand for when no VINTRELLE_COMn says otherwise.
//
// The order is stable: USB serial adapters first, by the names udev gives
// them under /dev/serial/by-id/ (the same adapters get the same numbers
// however and in whatever order they were plugged in); then the other serial
// devices with hardware behind them: ttyACM* and ttyUSB* without a by-id
// link, and ttyS* whose UART the kernel reports as present. A ttyS node with
// no UART behind it is left out: it opens, answers nothing, and probing it
// costs two seconds.
//
// assignPorts() is the rule, on a description of the machine; readDeviceLayout()
// reads that description from folders it is given, so that tests lay out a
// folder of their own instead of the machine's /dev.
#include "com_table.h"

#include <array>
#include <map>
#include <string>
#include <vector>

namespace vf {

// What the rule needs to know about the machine.
struct DeviceLayout {
    struct ByIdLink {
        std::string path;   // the link itself, e.g. /dev/serial/by-id/usb-Acme_X_1-if00-port0
        std::string target; // where it leads, resolved; empty when it leads nowhere
    };
    struct TtyNode {
        std::string name; // ttyS0, ttyACM1, ttyUSB0, ...
        std::string path; // the node, resolved (compared with the links' targets)
        bool uart = false; // ttyS only: the kernel reports a UART behind it
    };
    struct Pin {
        std::string device; // as VINTRELLE_COMn names it
        std::string target; // resolved; empty when it leads nowhere
    };
    std::vector<ByIdLink> byIdLinks;
    std::vector<TtyNode> ttys;
    std::map<unsigned, Pin> pins; // COM number (1..kComPorts) -> VINTRELLE_COMn
};

struct FoundPort {
    std::string device;   // what is opened: the by-id link for an adapter, else the node
    std::string byIdName; // the link's name in the by-id folder; empty for other devices
    std::string target;   // the node behind it, resolved; empty for a link that leads nowhere
    unsigned com = 0;     // 1..kComPorts, or 0 when no COM number stands for it
    bool pinned = false;  // its COM number comes from VINTRELLE_COMn
};

struct PortAssignment {
    // The count of com_table.h, in the unsigned numbers the finder counts in.
    static constexpr unsigned kComPorts = vf::kComPorts;
    // The device COMn opens (index n); empty when nothing stands for it.
    ComTable<std::string> comDevice;
    // Every port: COM1..COM4 first, in their order, then the others by
    // device path.
    std::vector<FoundPort> ports;

    std::string deviceFor(unsigned com) const { return com <= kComPorts ? comDevice[com] : std::string(); }
};

// The rule: pinned numbers keep their devices; the ports found, in the
// order above, fill the numbers left free. A port a pin already names is not
// given a second number.
PortAssignment assignPorts(const DeviceLayout &layout);

// Where the machine shows its serial devices.
struct DeviceFolders {
    std::string devices = "/dev";
    std::string byId = "/dev/serial/by-id";
    std::string ttyClass = "/sys/class/tty"; // <name>/type: 0 when no UART is behind a ttyS
};

// Reads the folders (a folder that is missing or unreadable holds nothing)
// and takes the pins from the environment.
DeviceLayout readDeviceLayout(const DeviceFolders &folders);

// Reads the layout and applies the rule: what a Start Over looks at afresh.
class PortFinder {
public:
    PortFinder() = default;
    explicit PortFinder(DeviceFolders folders) : folders_(std::move(folders)) {}
    PortAssignment find() const { return assignPorts(readDeviceLayout(folders_)); }
    const DeviceFolders &folders() const { return folders_; }

private:
    DeviceFolders folders_;
};

} // namespace vf
