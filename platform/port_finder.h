#pragma once
// Finding the serial ports a machine really has, and which of them COM1..COM4
// stand for when no VINTRELLE_COMn says otherwise.
//
// A port is a serial device with hardware behind it: a link under
// /dev/serial/by-id/ that ends at a terminal device (a tty the kernel lists
// in /sys/class/tty, or a pseudo-terminal's slave such as a simulated
// modem's), or a tty the kernel lists with a device behind it
// (/sys/class/tty/NAME/device), of whatever driver. A ttyS node with no UART
// behind it is left out: it opens, answers nothing, and probing it costs two
// seconds. Ports that belong to someone else are left out too, with the
// reason: the kernel's console (/sys/class/tty/console/active), a port
// another process holds open, and by-id entries that are no serial device.
// A VINTRELLE_COMn pin still takes such a port: the technician named it.
//
// The order is stable: USB serial adapters first, by the names udev gives
// them under /dev/serial/by-id/ (the same adapters get the same numbers
// however and in whatever order they were plugged in); then the other ttys:
// ttyACM*, ttyUSB*, those of other drivers (ttyAMA*, ttyXRUSB*, ttymxc*, by
// name and number), and ttyS* last.
//
// assignPorts() is the rule, on a description of the machine; readDeviceLayout()
// reads that description from folders it is given, so that tests lay out a
// folder of their own instead of the machine's /dev.
#include "com_table.h"
#include "device_holder.h"

#include <array>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace vf {

// What an entry of the by-id folder is.
enum class ByIdEntryKind {
    Terminal,     // ends at a terminal device; also a link that leads nowhere
                  // (an adapter's link left behind: opening it says so)
    Folder,
    File,         // a regular file
    NotATerminal, // another device or file: /dev/null, a FIFO, a socket
};

// What the rule needs to know about the machine.
struct DeviceLayout {
    struct ByIdLink {
        std::string path;   // the entry itself, e.g. /dev/serial/by-id/usb-Acme_X_1-if00-port0
        std::string target{}; // where it leads, resolved; empty when it leads nowhere
        ByIdEntryKind kind = ByIdEntryKind::Terminal;
        bool isLink = true;          // false: the entry itself is the folder or file
        bool pseudoTerminal = false; // it ends at a pseudo-terminal's slave
    };
    struct TtyNode {
        std::string name; // ttyS0, ttyACM1, ttyUSB0, ttyAMA0, ...
        std::string path; // the node, resolved (compared with the links' targets)
        bool uart = false;     // ttyS only: the kernel reports a UART behind it
        bool hardware = true;  // /sys/class/tty/NAME/device: a device is behind it
        std::string driver{};    // the device's driver (ftdi_sio, cdc_acm, pl011, ...), when known
        std::string usbSerial{}; // the USB device's serial number, when it has one
    };
    struct Pin {
        std::string device; // as VINTRELLE_COMn names it
        std::string target; // resolved; empty when it leads nowhere
    };
    std::vector<ByIdLink> byIdLinks;
    std::vector<TtyNode> ttys; // every tty the kernel lists whose node is there
    std::map<unsigned, Pin> pins; // COM number (1..kComPorts) -> VINTRELLE_COMn
    std::set<std::string> consoles{}; // the console ttys' nodes, resolved
    std::map<std::string, DeviceHolder> holders{}; // node, resolved -> the other process holding it
};

// Whose a port is besides ours.
enum class PortClaim {
    None,
    Console, // the kernel writes its messages there
    InUse,   // another process holds it open
};

// Why a port of the machine is not one the finder hands out.
enum class LeftOutReason {
    Console,      // the kernel's console
    InUse,        // another process holds it open (the holder names it)
    Folder,       // a by-id entry that is a folder, or a link to one
    File,         // a by-id entry that is a regular file, or a link to one
    NotATerminal, // a by-id link to another device or file (/dev/null)
};

struct FoundPort {
    std::string device;   // what is opened: the by-id link for an adapter, else the node
    std::string byIdName; // the link's name in the by-id folder; empty for other devices
    std::string target;   // the node behind it, resolved; empty for a link that leads nowhere
    unsigned com = 0;     // 1..kComPorts, or 0 when no COM number stands for it
    bool pinned = false;  // its COM number comes from VINTRELLE_COMn
    // What the system tells about it, when it can.
    std::string node{};      // the tty behind it (ttyUSB0); empty when unknown
    std::string driver{};    // its driver (ftdi_sio); empty when unknown
    std::string usbSerial{}; // the USB device's serial number; empty when none
    bool pseudoTerminal = false;
    // A pinned port may be the console or held by another process: it is
    // taken all the same, and said so.
    PortClaim claim = PortClaim::None;
    DeviceHolder holder{}; // PortClaim::InUse
};

struct LeftOutPort {
    std::string device;   // the node or by-id entry
    std::string byIdName; // the by-id entry's name; empty for other devices
    std::string target;   // where a link leads, resolved; empty for an entry that is no link
    LeftOutReason reason = LeftOutReason::Console;
    DeviceHolder holder{};  // LeftOutReason::InUse
};

struct PortAssignment {
    // The count of com_table.h, in the unsigned numbers the finder counts in.
    static constexpr unsigned kComPorts = vf::kComPorts;
    // The device COMn opens (index n); empty when nothing stands for it.
    ComTable<std::string> comDevice;
    // Every port: COM1..COM4 first, in their order, then the others by
    // device path.
    std::vector<FoundPort> ports;
    // What the machine has that is no port of ours, by device path.
    std::vector<LeftOutPort> leftOut;

    std::string deviceFor(unsigned com) const { return com <= kComPorts ? comDevice[com] : std::string(); }
    // The port or left-out entry `device` names (itself, or the same node
    // behind another path); null when there is none.
    const FoundPort *portFor(const std::string &device) const;
    const LeftOutPort *leftOutFor(const std::string &device) const;
};

// The rule: pinned numbers keep their devices; the ports found, in the
// order above, fill the numbers left free. A port a pin already names is not
// given a second number, nor listed as left out.
PortAssignment assignPorts(const DeviceLayout &layout);

// Where the machine shows its serial devices.
struct DeviceFolders {
    std::string devices = "/dev";
    std::string byId = "/dev/serial/by-id";
    std::string ttyClass = "/sys/class/tty"; // <name>/device, <name>/type, console/active
};

// The name of the by-id entry a device path names (what follows
// "/serial/by-id/" in it: "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"),
// or empty when the path names none. Read from the path alone.
std::string byIdNameOf(const std::string &device);

// Reads the folders (a folder that is missing or unreadable holds nothing),
// takes the pins from the environment and looks, once, for other processes
// holding the ports. Opens no device.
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
