/*
 * Finds the serial ports and gives them COM numbers, in two steps. readDeviceLayout() gathers
 * everything from the system: ttys, by-id entries, pins from the environment, consoles and
 * holders. assignPorts() then decides from that DeviceLayout alone, without touching the system,
 * which ports are listed, left out or numbered. portFor() and leftOutFor() look a device up in the
 * result. Paths are compared in resolved form throughout, so a link and the node behind it count
 * as one port.
 */
#include "port_finder.h"

#include "com_ports.h"
#include "device_owners.h"
#include "files.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>
#include <tuple>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace vf {

namespace {

namespace fs = std::filesystem;

// A tty's name split into its driver's prefix and its number: ("ttyUSB", 0)
// for ttyUSB0; number -1 when the name ends in no digits.
std::pair<std::string, long> splitName(const std::string &name)
{
    // More than six digits are not taken as a number, which keeps stol() in range; the whole name
    // is the prefix then.
    size_t digits = name.size();
    while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9')
        --digits;
    const std::string number = name.substr(digits);
    if (number.empty() || number.size() > 6)
        return {name, -1};
    return {name.substr(0, digits), std::stol(number)};
}

// Where a tty's family comes in the order: USB CDC modems and USB serial
// adapters first, the machine's own 8250-style UARTs last (most often its
// console, or nothing at all), every other driver between them.
int familyRank(const std::string &prefix)
{
    if (prefix == "ttyACM")
        return 0;
    if (prefix == "ttyUSB")
        return 1;
    if (prefix == "ttyS")
        return 3;
    return 2;
}

// The number is compared as a number, so ttyUSB2 comes before ttyUSB10; the full name settles ties
// such as ttyUSB1 and ttyUSB01.
auto orderKey(const std::string &name)
{
    const auto [prefix, number] = splitName(name);
    return std::make_tuple(familyRank(prefix), prefix, number, name);
}

// The prefix must match in full: ttyS0 belongs to the family, ttySAC0 has the prefix "ttySAC" and
// does not.
bool isUartFamily(const std::string &name) { return splitName(name).first == "ttyS"; }

// A tty the finder takes: a device behind it, and for a ttyS a UART.
bool isPortNode(const DeviceLayout::TtyNode &node)
{
    return node.hardware && (!isUartFamily(node.name) || node.uart);
}

std::string baseName(const std::string &path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

LeftOutReason reasonOf(ByIdEntryKind kind)
{
    switch (kind) {
    case ByIdEntryKind::Folder: return LeftOutReason::Folder;
    case ByIdEntryKind::File: return LeftOutReason::File;
    case ByIdEntryKind::NotATerminal:
    // assignPorts() does not ask about a Terminal; the case is there to make the switch complete.
    case ByIdEntryKind::Terminal: break;
    }
    return LeftOutReason::NotATerminal;
}

// Whose the node `target` is besides ours.
PortClaim claimOn(const DeviceLayout &layout, const std::string &target, DeviceHolder &holder)
{
    if (target.empty())
        return PortClaim::None;
    // Looked at before the holders, so a console that some program also holds is reported as the
    // console. `holder` is filled for InUse alone.
    if (layout.consoles.count(target))
        return PortClaim::Console;
    if (const auto held = layout.holders.find(target); held != layout.holders.end()) {
        holder = held->second;
        return PortClaim::InUse;
    }
    return PortClaim::None;
}

// Two empty targets do not match: both lead nowhere, which does not make them the same device.
bool sameNode(const std::string &device, const std::string &target, const std::string &otherDevice,
              const std::string &otherTarget)
{
    return device == otherDevice || (!target.empty() && target == otherTarget);
}

} // namespace

// The order of the steps matters. By-id links go before bare nodes, so that a port is listed under
// its lasting name; claimed ports are dropped before numbering, so that they use up no COM number;
// pins are placed before the free numbers are handed out. What finds no number is still listed,
// after the numbered ports.
PortAssignment assignPorts(const DeviceLayout &layout)
{
    PortAssignment result;
    // The ports found, in their order.
    std::vector<FoundPort> found;
    std::vector<DeviceLayout::ByIdLink> links = layout.byIdLinks;
    // The folder gives its entries in no fixed order; sorting makes the same adapters get the same
    // numbers at each look.
    std::sort(links.begin(), links.end(), [](const auto &a, const auto &b) { return a.path < b.path; });
    std::set<std::string> behindLinks;
    for (const auto &link : links) {
        if (link.kind != ByIdEntryKind::Terminal) {
            result.leftOut.push_back(LeftOutPort{link.path, baseName(link.path), link.isLink ? link.target : std::string(),
                                                 reasonOf(link.kind), {}});
            continue;
        }
        FoundPort port{link.path, baseName(link.path), link.target};
        port.pseudoTerminal = link.pseudoTerminal;
        for (const auto &node : layout.ttys) {
            // Copies over what the kernel told about the tty. A pseudo-terminal that is not among
            // the ttys keeps these fields unset.
            if (!link.target.empty() && node.path == link.target) {
                port.node = node.name;
                port.driver = node.driver;
                port.usbSerial = node.usbSerial;
            }
        }
        found.push_back(port);
        // Remembered so that the node is not listed a second time below.
        if (!link.target.empty())
            behindLinks.insert(link.target);
    }
    std::vector<DeviceLayout::TtyNode> nodes;
    for (const auto &node : layout.ttys) {
        if (isPortNode(node) && !behindLinks.count(node.path))
            nodes.push_back(node);
    }
    std::sort(nodes.begin(), nodes.end(), [](const auto &a, const auto &b) { return orderKey(a.name) < orderKey(b.name); });
    for (const auto &node : nodes) {
        // A bare node has no by-id name and is its own target.
        FoundPort port{node.path, std::string(), node.path};
        port.node = node.name;
        port.driver = node.driver;
        port.usbSerial = node.usbSerial;
        found.push_back(port);
    }
    // The console and ports held by others are no ports of ours.
    for (auto it = found.begin(); it != found.end();) {
        DeviceHolder holder;
        const PortClaim claim = claimOn(layout, it->target, holder);
        if (claim == PortClaim::None) {
            ++it;
            continue;
        }
        result.leftOut.push_back(LeftOutPort{it->device, it->byIdName, it->target,
                                             claim == PortClaim::Console ? LeftOutReason::Console : LeftOutReason::InUse,
                                             holder});
        // erase() returns the entry that moved into the gap, so the iterator advances in the other
        // branch only.
        it = found.erase(it);
    }

    // Indexed by COM number, with slot 0 unused; a slot whose com is still 0 holds no port.
    std::vector<FoundPort> comPorts(PortAssignment::kComPorts + 1);
    for (const auto &[com, pin] : layout.pins) {
        if (com < 1 || com > PortAssignment::kComPorts)
            continue;
        result.comDevice[com] = pin.device;
        // The port found behind the pin is that COM port, not another one;
        // one left out is taken all the same: the technician named it.
        FoundPort port{pin.device, std::string(), pin.target, com, true};
        const auto same = std::find_if(found.begin(), found.end(), [&pin](const FoundPort &p) {
            return sameNode(p.device, p.target, pin.device, pin.target);
        });
        if (same != found.end()) {
            // Keeps the node, driver and serial number found for the port but takes the path the
            // pin names, which may be the node where the finder had the link.
            port = *same;
            port.device = pin.device;
            port.target = pin.target;
            port.com = com;
            port.pinned = true;
            // Taken out of `found`, or the same port would get a second number below.
            found.erase(same);
        }
        // A pinned port that is the console or in use leaves the left-out list and becomes a port.
        const auto left = std::find_if(result.leftOut.begin(), result.leftOut.end(), [&pin](const LeftOutPort &p) {
            return sameNode(p.device, p.target, pin.device, pin.target);
        });
        if (left != result.leftOut.end()) {
            port.byIdName = left->byIdName;
            result.leftOut.erase(left);
        }
        // The pin does not hide the claim: the port carries it, with the holder, for whoever shows
        // or opens it.
        port.claim = claimOn(layout, pin.target, port.holder);
        comPorts[com] = port;
    }
    auto next = found.begin();
    // Hands the lowest free numbers to the ports in finder order. With COM2 pinned and at least
    // three numbers, two ports get COM1 and COM3. What is left in `found` afterwards had no free
    // number.
    for (unsigned com = 1; com <= PortAssignment::kComPorts && next != found.end(); ++com) {
        if (!result.comDevice[com].empty())
            continue;
        next->com = com;
        result.comDevice[com] = next->device;
        comPorts[com] = *next;
        next = found.erase(next);
    }
    for (unsigned com = 1; com <= PortAssignment::kComPorts; ++com) {
        if (comPorts[com].com != 0)
            result.ports.push_back(comPorts[com]);
    }
    std::sort(found.begin(), found.end(), [](const auto &a, const auto &b) { return a.device < b.device; });
    result.ports.insert(result.ports.end(), found.begin(), found.end());
    // The entries come from two passes, links and claimed ports, so they are put in one order
    // here.
    std::sort(result.leftOut.begin(), result.leftOut.end(),
              [](const auto &a, const auto &b) { return a.device < b.device; });
    return result;
}

// Matches the path as given or the place it leads to now, so a by-id link and its node find the
// same port. The pointer is into `ports` and lasts as long as that vector is unchanged.
const FoundPort *PortAssignment::portFor(const std::string &device) const
{
    const std::string target = files::resolvedPath(device);
    for (const FoundPort &p : ports) {
        if (sameNode(p.device, p.target, device, target))
            return &p;
    }
    return nullptr;
}

// Same rule as portFor(), over the ports that were left out and carry a reason.
const LeftOutPort *PortAssignment::leftOutFor(const std::string &device) const
{
    const std::string target = files::resolvedPath(device);
    for (const LeftOutPort &p : leftOut) {
        if (sameNode(p.device, p.target, device, target))
            return &p;
    }
    return nullptr;
}

namespace {

// A file that cannot be read gives an empty line, so callers need no check of their own.
std::string firstLine(const fs::path &file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

// The USB device's serial number above a tty's device: the first folder up
// that is a USB device (idVendor beside serial); a few levels at most (the
// interface, the usb-serial port).
std::string usbSerialAbove(const std::string &device)
{
    std::error_code ec;
    fs::path dir = device;
    // For a USB adapter the folders go from the port (ttyUSB0) over the interface (1-2:1.0) to the
    // device (1-2), where idVendor is found at level 2.
    for (int level = 0; level < 4 && !dir.empty() && dir != dir.root_path(); ++level, dir = dir.parent_path()) {
        // The first USB device ends the search even without a serial number; going further up
        // would report the hub's as the adapter's.
        if (fs::exists(dir / "idVendor", ec))
            return fs::exists(dir / "serial", ec) ? firstLine(dir / "serial") : std::string();
    }
    return std::string();
}

// A pseudo-terminal's slave, by its device number: Linux gives them majors
// 136 to 143.
bool isPseudoTerminalSlave(const struct stat &st)
{
    return S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143;
}

// The early returns leave `kind` as ByIdLink sets it; it is changed only for a target that exists
// and is no terminal. An entry that leads nowhere is thus told by its empty target, or by a target
// that can no longer be read.
DeviceLayout::ByIdLink readByIdEntry(const std::string &path, const std::set<std::string> &ttyNodes)
{
    DeviceLayout::ByIdLink link{path};
    struct stat own {};
    if (::lstat(path.c_str(), &own) != 0)
        return link;
    link.isLink = S_ISLNK(own.st_mode);
    link.target = files::resolvedPath(path);
    struct stat st {};
    if (link.target.empty() || ::stat(link.target.c_str(), &st) != 0)
        return link; // leads nowhere
    // A node the kernel lists as a tty is accepted without a look at its file type.
    if (ttyNodes.count(link.target))
        return link;
    if (isPseudoTerminalSlave(st)) {
        link.pseudoTerminal = true;
        return link;
    }
    link.kind = S_ISDIR(st.st_mode) ? ByIdEntryKind::Folder
        : S_ISREG(st.st_mode)       ? ByIdEntryKind::File
                                    : ByIdEntryKind::NotATerminal;
    return link;
}

} // namespace

// The ttys are read first because the by-id entries are judged against them. The search for
// holders comes last, since it needs the links, nodes and pins as candidates. A folder that is
// missing or cannot be read adds no entries and stops nothing.
DeviceLayout readDeviceLayout(const DeviceFolders &folders)
{
    DeviceLayout layout;
    std::error_code ec;
    // The ttys the kernel lists, each with its node.
    const fs::path ttyClass = folders.ttyClass;
    for (fs::directory_iterator it(ttyClass, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const std::string path = (fs::path(folders.devices) / name).string();
        std::error_code nodeEc;
        // symlink_status() does not follow a link, so one that leads nowhere still counts as a
        // node; its resolved path is empty and the plain path is used instead.
        if (!fs::exists(fs::symlink_status(path, nodeEc)))
            continue;
        DeviceLayout::TtyNode node{name, files::resolvedPath(path)};
        if (node.path.empty())
            node.path = path;
        const fs::path device = ttyClass / name / "device";
        // Virtual terminals such as tty1 have no "device" entry, and isPortNode() turns them away
        // for it.
        node.hardware = fs::exists(device, nodeEc);
        if (node.hardware) {
            // The serial core's own view: 0 (PORT_UNKNOWN) when no UART
            // answered at the port's address.
            if (isUartFamily(name)) {
                std::ifstream type(ttyClass / name / "type");
                int value = 0;
                // A type that is missing or is no number counts as no UART, which keeps that ttyS
                // off the list.
                node.uart = static_cast<bool>(type >> value) && value != 0;
            }
            // "driver" is a link to the driver's folder, whose last part is the name, for example
            // ftdi_sio.
            if (const std::string driver = files::resolvedPath((device / "driver").string()); !driver.empty())
                node.driver = baseName(driver);
            node.usbSerial = usbSerialAbove(files::resolvedPath(device.string()));
        }
        layout.ttys.push_back(std::move(node));
    }
    std::set<std::string> ttyNodes;
    for (const auto &node : layout.ttys)
        ttyNodes.insert(node.path);
    ec.clear();
    for (fs::directory_iterator it(folders.byId, ec), end; !ec && it != end; it.increment(ec))
        layout.byIdLinks.push_back(readByIdEntry((fs::path(folders.byId) / it->path().filename()).string(), ttyNodes));
    for (unsigned com = 1; com <= PortAssignment::kComPorts; ++com) {
        // A variable set to nothing counts as unset. A pin whose device is not there is kept with
        // an empty target, so its COM number stays reserved.
        if (const char *env = std::getenv(comPortVariable(com).c_str()); env && *env)
            layout.pins[com] = {env, files::resolvedPath(env)};
    }
    // The kernel's consoles: "tty0 ttyS0" when it writes to both.
    std::istringstream active(firstLine(ttyClass / "console" / "active"));
    for (std::string name; active >> name;) {
        const std::string path = (fs::path(folders.devices) / name).string();
        const std::string resolved = files::resolvedPath(path);
        // Stored resolved, because claimOn() looks consoles up by a port's target.
        layout.consoles.insert(resolved.empty() ? path : resolved);
    }
    // Who else holds a port: one look for all of them.
    std::vector<std::string> candidates;
    for (const auto &link : layout.byIdLinks) {
        if (link.kind == ByIdEntryKind::Terminal && !link.target.empty())
            candidates.push_back(link.target);
    }
    for (const auto &node : layout.ttys) {
        if (isPortNode(node))
            candidates.push_back(node.path);
    }
    for (const auto &[com, pin] : layout.pins) {
        if (!pin.target.empty())
            candidates.push_back(pin.target);
    }
    std::sort(candidates.begin(), candidates.end());
    // unique() drops only neighbours, hence the sort. A by-id link, its node and a pin to it all
    // give the same path.
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    layout.holders = devicesHeld(candidates);
    return layout;
}

std::string byIdNameOf(const std::string &device)
{
    constexpr std::string_view kByIdFolder = "/serial/by-id/";
    // Text only, no look at the disk: "/dev/serial/by-id/usb-A-port0" gives "usb-A-port0", and
    // "/dev/ttyUSB0" gives an empty name.
    const auto at = device.find(kByIdFolder);
    return at == std::string::npos ? std::string() : device.substr(at + kByIdFolder.size());
}

} // namespace vf
