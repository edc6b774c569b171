/*
 * Keeps a map from port number to simulated modem and mirrors each plug-in on disk, as by-id
 * links, bare nodes and sysfs entries. Plugging in builds the modem first and its names after;
 * pulling out goes through one retiring step that takes the names away and moves the modem to a
 * list the caller can collect. A count of links decides when the by-id folders are made and
 * removed. The rack has no lock, so its calls must not overlap, although the modems run threads of
 * their own.
 */
#include "sim_rack.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace vf::sim {

namespace {

namespace fs = std::filesystem;

std::string withoutTrailingSlashes(std::string path)
{
    // Stopping at one character keeps "/" whole: "/a//" becomes "/a", but "/" stays "/".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string parentOf(const std::string &path)
{
    return fs::path(path).parent_path().string();
}

// Makes `folder` when missing; true when this call made it.
bool makeFolder(const std::string &folder)
{
    std::error_code ec;
    if (fs::is_directory(folder, ec))
        return false;
    // Makes one level only, so the folder above must exist already.
    if (!fs::create_directory(folder, ec) && ec)
        throw std::system_error(ec, "cannot make " + folder);
    return true;
}

} // namespace

SimRack::SimRack(std::string byIdFolder, double rate)
    : byId_(withoutTrailingSlashes(std::move(byIdFolder))), rate_(rate)
{
    if (byId_.empty())
        return;
    root_ = serialRootOf(byId_);
    // What holds the by-id folder's parent is always there, as /dev is.
    std::error_code ec;
    // For "/tmp/x/dev/serial/by-id" this makes "/tmp/x/dev" and leaves "serial" and "by-id" to the
    // first link. An error is not reported here.
    fs::create_directories(parentOf(parentOf(byId_)), ec);
}

SimRack::~SimRack()
{
    // Walks a copy of the port numbers, because each unplug erases from the map.
    for (const int port : pluggedPorts())
        unplug(port);
}

std::string SimRack::byIdName(int port)
{
    char serial[8];
    std::snprintf(serial, sizeof serial, "%02d", port);
    return std::string("usb-Tarrowline_Vintrelle_Simulator_SIM") + serial + "-if00-port0";
}

std::string SimRack::nodeName(int port)
{
    return "ttyUSB" + std::to_string(port > 0 ? port - 1 : 0);
}

std::string SimRack::serialRootOf(const std::string &byIdFolder)
{
    const std::string f = withoutTrailingSlashes(byIdFolder);
    const std::string tail = "/dev/serial/by-id";
    // The length test comes first, since the unsigned subtraction would wrap on a shorter path.
    if (f.size() < tail.size() || f.compare(f.size() - tail.size(), tail.size(), tail) != 0)
        return std::string();
    const std::string root = f.substr(0, f.size() - tail.size());
    // "/tmp/x/dev/serial/by-id" gives "/tmp/x". The bare "/dev/serial/by-id" leaves nothing over
    // and gives "/", so that an empty result can only mean another name.
    return root.empty() ? std::string("/") : root;
}

SimModem &SimRack::plug(int port, const RackSlot &slot)
{
    if (plugged_.count(port) != 0)
        throw std::logic_error("COM" + std::to_string(port) + " is plugged in already");
    // Only the sign of lateLinkMs counts here; no timer is started, and the caller brings the link
    // with addLateLink().
    const bool lateLink = slot.lateLinkMs > 0 && !byId_.empty();
    if (lateLink && root_.empty())
        throw std::logic_error("a bare node needs a by-id folder named .../dev/serial/by-id");

    Plugged p;
    p.modem = std::make_unique<SimModem>(slot.behaviour, rate_);
    if (slot.noise > 0)
        p.modem->startStream(slot.noise);
    if (notice_)
        p.modem->setUnplugNotice(notice_);
    // Whatever fails below pulls this modem out again with what it made.
    struct Undo {
        SimRack *rack;
        int port;
        bool done = false;
        ~Undo()
        {
            if (!done)
                rack->unplug(port);
        }
    };
    // The modem enters the map before any name is made, so that the undo can find it by its port.
    // A failed plug-in therefore ends among the retired modems.
    Plugged &placed = plugged_.emplace(port, std::move(p)).first->second;
    Undo undo{this, port};
    if (lateLink) {
        // The kernel's part first: the device in sysfs, then its node.
        const std::string rootNoSlash = root_ == "/" ? std::string() : root_;
        const std::string device = rootNoSlash + "/sys/devices/vintrelle-simulator/port" + std::to_string(port);
        const std::string entry = rootNoSlash + "/sys/class/tty/" + nodeName(port);
        std::error_code ec;
        // Set before the first folder is made, so that a half-made entry is cleared away too.
        placed.sysEntry = true;
        fs::create_directories(device, ec);
        if (!ec)
            fs::create_directories(entry, ec);
        if (ec)
            throw std::system_error(ec, "cannot make " + entry);
        // Relative to the entry's own folder: three steps up from sys/class/tty/ttyUSB0 is sys.
        fs::create_directory_symlink("../../../devices/vintrelle-simulator/port" + std::to_string(port),
                                     entry + "/device", ec);
        if (ec)
            throw std::system_error(ec, "cannot make " + entry + "/device");
        placed.modem->addLink(rootNoSlash + "/dev/" + nodeName(port));
        placed.lateLink = true;
    } else if (!byId_.empty()) {
        makeLink(port, placed, std::string());
    }
    // Armed last, so the modem cannot pull itself out while its names are still being made.
    placed.modem->unplugAfterFirmware(slot.unplugAfter);
    undo.done = true;
    return *placed.modem;
}

void SimRack::makeLink(int port, Plugged &p, const std::string &target)
{
    if (links_ == 0) {
        // The old flag is kept: if an earlier link failed after the folders were made, they now
        // exist, yet still count as the rack's own.
        madeParent_ = makeFolder(parentOf(byId_)) || madeParent_;
        madeById_ = makeFolder(byId_) || madeById_;
    }
    // Counted before it is made: a failure undoes the plug-in, which counts
    // it off again.
    p.linked = true;
    ++links_;
    // Refused when the modem has pulled itself out meanwhile, so the count is taken back.
    if (!p.modem->addLink(byId_ + "/" + byIdName(port), target)) {
        p.linked = false;
        --links_;
    }
}

bool SimRack::addLateLink(int port)
{
    const auto it = plugged_.find(port);
    if (it == plugged_.end() || !it->second.lateLink || it->second.linked || it->second.modem->unplugged())
        return false;
    // As udev makes it: relative, to the node.
    makeLink(port, it->second, "../../" + nodeName(port));
    return it->second.linked;
}

bool SimRack::unplug(int port)
{
    const auto it = plugged_.find(port);
    if (it == plugged_.end())
        return false;
    // Must come before retiring: it returns once the modem's links are gone, and rmdir removes
    // only empty folders.
    it->second.modem->unplug();
    retire(port);
    return true;
}

std::vector<int> SimRack::tidy()
{
    std::vector<int> gone;
    // Ports are collected first, because retiring erases from the map being walked.
    for (const auto &[port, p] : plugged_) {
        if (p.modem->unplugged())
            gone.push_back(port);
    }
    for (const int port : gone)
        retire(port);
    return gone;
}

void SimRack::retire(int port)
{
    const auto it = plugged_.find(port);
    // Only the owning pointer moves, so references from plug() and at() hold until the retired
    // modem is destroyed.
    Plugged p = std::move(it->second);
    plugged_.erase(it);
    if (p.sysEntry)
        removeSysEntry(port);
    // A modem without a link leaves the count alone.
    if (p.linked && --links_ == 0) {
        // udev removes the folders with the last link; those that were
        // there before the rack stay.
        if (madeById_)
            ::rmdir(byId_.c_str());
        if (madeParent_)
            ::rmdir(parentOf(byId_).c_str());
        madeById_ = madeParent_ = false;
    }
    retired_.emplace_back(port, std::move(p.modem));
}

void SimRack::removeSysEntry(int port)
{
    const std::string rootNoSlash = root_ == "/" ? std::string() : root_;
    std::error_code ec;
    // Removes the "device" link itself, not what it points to; the device folder goes next.
    fs::remove_all(rootNoSlash + "/sys/class/tty/" + nodeName(port), ec);
    fs::remove_all(rootNoSlash + "/sys/devices/vintrelle-simulator/port" + std::to_string(port), ec);
}

SimModem *SimRack::at(int port) const
{
    const auto it = plugged_.find(port);
    return it == plugged_.end() ? nullptr : it->second.modem.get();
}

std::vector<int> SimRack::pluggedPorts() const
{
    std::vector<int> ports;
    for (const auto &[port, p] : plugged_)
        ports.push_back(port);
    return ports;
}

std::vector<std::pair<int, std::unique_ptr<SimModem>>> SimRack::takeRetired()
{
    return std::exchange(retired_, {});
}

} // namespace vf::sim
