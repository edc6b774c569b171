#pragma once
// What changed among the serial ports between two looks of the port finder:
// the adapters plugged in and pulled out meanwhile, each once.
//
// A port is known by its device path (what a run opens). Two looks at the
// finder alone cannot tell everything a technician does between them, so the
// watcher adds what the kernel told it meanwhile (the entries removed from
// the device folders) and a look at where a device leads now:
// - the same device path leading to another node, or removed and made again
//   meanwhile, is an adapter pulled out and another (or the same) plugged
//   in: unplugged, then plugged;
// - a node that gets its by-id link late (udev makes it a moment after the
//   node) is the same port under its lasting name: renamed, not a second
//   port (a run going on it goes on);
// - a port the finder stops listing while its device is still there,
//   leading where it did (it left out a port that a run of ours, or another
//   program, holds open) has not been pulled out: it stays known, so it is
//   not reported plugged again once it is let go;
// - a by-id link that leads nowhere is no port (its adapter is going, or
//   udev has not finished): left out until it leads somewhere.
#include "port_finder.h"

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace vf {

enum class PortChangeKind {
    Plugged,   // a port that was not there
    Unplugged, // a port that has gone
    Renamed,   // the same port under another device path (formerDevice)
};

struct PortChange {
    PortChangeKind kind = PortChangeKind::Plugged;
    FoundPort port;           // as found now; as last found for Unplugged
    std::string formerDevice; // Renamed: the device path it was known by
};

struct PortChanges {
    // Unplugged first (in the earlier look's order), then Renamed, then
    // Plugged (in the finder's order).
    std::vector<PortChange> changes;
    // The ports known to be there now: the next look's `before`.
    std::vector<FoundPort> present;
};

// `before`: the ports known at the earlier look; `now`: the finder's ports
// now; `removed`: paths of entries removed from (or moved out of) the watched
// folders in between, links and nodes alike; `resolve`: where a device path
// leads now (empty when nowhere), asked only about ports the finder no longer
// lists.
PortChanges portChanges(const std::vector<FoundPort> &before, const std::vector<FoundPort> &now,
                        const std::set<std::string> &removed,
                        const std::function<std::string(const std::string &)> &resolve);

} // namespace vf
