#pragma once
// A hub of simulated USB serial adapters: modems plugged in and pulled out
// while the simulation runs, each with the names udev gives a real adapter.
//
// A modem's by-id link goes into the by-id folder, which is made with the
// first link (with its parent, /dev/serial, when missing) and removed with
// the last, as udev does; folders that were there before the rack are left
// alone. A modem may show first as a bare node (<root>/dev/ttyUSB<n-1>,
// with its <root>/sys/class/tty entry, where <root> is what comes before
// /dev/serial/by-id) and get its by-id link a moment later, as a real
// adapter does while udev works: a watcher must see one port, not two.
// Each plug-in is a fresh modem on a fresh pty; one pulled out keeps its
// records until they are taken.
#include "sim/sim_modem.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vf::sim {

// What a modem of the rack is each time it is plugged in.
struct RackSlot {
    Behaviour behaviour;
    double noise = 0;       // "~" characters a second to the program; 0: none
    size_t unplugAfter = 0; // firmware bytes after which it pulls itself out; 0: never
    int lateLinkMs = 0;     // > 0: a bare node first, its by-id link this much later
};

class SimRack {
public:
    // Ports 1 to 64, as many as a hub's numbers name (0: a lone modem with
    // no number).
    static constexpr int kMostModems = 64;

    // `byIdFolder`: where the links go (empty: no links, no nodes). The
    // modems' time runs `rate` times faster than the wall clock.
    explicit SimRack(std::string byIdFolder = std::string(), double rate = 1.0);
    // Pulls every modem out.
    ~SimRack();
    SimRack(const SimRack &) = delete;
    SimRack &operator=(const SimRack &) = delete;

    // "usb-Tarrowline_Vintrelle_Simulator_SIM<nn>-if00-port0"
    static std::string byIdName(int port);
    // "ttyUSB<port-1>": the bare node of a modem whose link comes late.
    static std::string nodeName(int port);
    // What comes before "/dev/serial/by-id" in `byIdFolder` ("/" for the
    // machine's own); empty when it is named otherwise.
    static std::string serialRootOf(const std::string &byIdFolder);

    // Plugs a fresh modem in at `port`. Throws std::logic_error when one is
    // plugged in there already or a late link has no root to put its node
    // under, std::system_error when the system refuses (nothing of it is
    // left behind then).
    SimModem &plug(int port, const RackSlot &slot);
    // The late by-id link of the modem at `port`; false when there is none
    // to make (none plugged in, pulled out meanwhile, linked already).
    bool addLateLink(int port);
    // Pulls the modem at `port` out: its pty hangs up, its node, its link
    // and its sysfs entry go, the folders with the last link. False when
    // none is plugged in there.
    bool unplug(int port);
    // Clears away what modems that pulled themselves out (unplugAfter) left
    // behind; returns their ports.
    std::vector<int> tidy();

    // The modem plugged in at `port`, or nullptr.
    SimModem *at(int port) const;
    std::vector<int> pluggedPorts() const;
    // The modems pulled out so far, with their ports, in the order they
    // went; their records stay readable. The call takes them.
    std::vector<std::pair<int, std::unique_ptr<SimModem>>> takeRetired();
    // Given to every modem plugged in from now on: called on its thread
    // when it has been pulled out (see SimModem::setUnplugNotice).
    void setUnplugNotice(std::function<void()> notice) { notice_ = std::move(notice); }

private:
    struct Plugged {
        std::unique_ptr<SimModem> modem;
        bool linked = false;      // its by-id link was made
        bool lateLink = false;    // a bare node first, the link to come
        bool sysEntry = false;    // its <root>/sys entries were made
    };
    void makeLink(int port, Plugged &p, const std::string &target);
    void retire(int port);
    void removeSysEntry(int port);

    std::string byId_;
    std::string root_;
    double rate_;
    std::map<int, Plugged> plugged_;
    std::vector<std::pair<int, std::unique_ptr<SimModem>>> retired_;
    std::function<void()> notice_;
    int links_ = 0;
    bool madeById_ = false;
    bool madeParent_ = false;
};

} // namespace vf::sim
