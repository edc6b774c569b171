/*
 * Compares two looks at the ports and sorts the differences into unplugged, renamed and plugged.
 * Each earlier port is settled first, by its device path, then by its node under a new name, then
 * by asking resolve(); listed ports that no earlier one accounts for are new. Renamed and plugged
 * ports are gathered apart and appended at the end, which gives the order of the result.
 */
#include "port_changes.h"

#include <algorithm>
#include <map>

namespace vf {

PortChanges portChanges(const std::vector<FoundPort> &before, const std::vector<FoundPort> &now,
                        const std::set<std::string> &removed,
                        const std::function<std::string(const std::string &)> &resolve)
{
    std::vector<FoundPort> listed;
    for (const FoundPort &p : now) {
        if (!p.target.empty())
            listed.push_back(p);
    }
    // Points into `listed`, which must not grow or be reordered from here on.
    std::map<std::string, const FoundPort *> listedByDevice;
    for (const FoundPort &p : listed)
        listedByDevice.emplace(p.device, &p);
    std::set<std::string> knownBefore;
    for (const FoundPort &p : before)
        knownBefore.insert(p.device);
    // Either path counts: pulling an adapter removes its node and its link, and the kernel may
    // have told of just one of them.
    const auto wasRemoved = [&removed](const FoundPort &p) {
        return removed.count(p.device) != 0 || (!p.target.empty() && removed.count(p.target) != 0);
    };

    PortChanges result;
    std::vector<PortChange> renamed;
    std::vector<PortChange> plugged;
    std::set<std::string> accounted; // devices of `listed` already reported or kept
    std::vector<FoundPort> kept;     // still there, though the finder leaves them out
    for (const FoundPort &old : before) {
        if (const auto it = listedByDevice.find(old.device); it != listedByDevice.end()) {
            const FoundPort &current = *it->second;
            accounted.insert(current.device);
            // The path is listed both times but its adapter was replaced. If by-id/x led to
            // ttyUSB0 and now leads to ttyUSB1, the result is Unplugged with the old target and
            // Plugged with the new.
            if (wasRemoved(old) || (!old.target.empty() && old.target != current.target)) {
                result.changes.push_back({PortChangeKind::Unplugged, old, {}});
                plugged.push_back({PortChangeKind::Plugged, current, {}});
            }
            continue;
        }
        // The same node under a name the earlier look did not have: the
        // link udev makes a moment after the node.
        const auto successor = std::find_if(listed.begin(), listed.end(), [&](const FoundPort &p) {
            // Known as /dev/ttyUSB0 before and listed now as a by-id link to /dev/ttyUSB0: one
            // rename. A name known before, or already taken by another port, is no successor.
            return !old.target.empty() && p.target == old.target && knownBefore.count(p.device) == 0
                && accounted.count(p.device) == 0;
        });
        if (successor != listed.end() && !wasRemoved(old)) {
            accounted.insert(successor->device);
            renamed.push_back({PortChangeKind::Renamed, *successor, old.device});
            continue;
        }
        // Asked last, as the port is no longer listed under any new name. Without `kept` it would
        // miss from the next `before` and be reported as plugged when the finder lists it again.
        if (!wasRemoved(old) && !old.target.empty() && resolve(old.device) == old.target) {
            kept.push_back(old);
            continue;
        }
        // A removed node that is back under a new link also ends here; its link is still
        // unaccounted and is reported as plugged below.
        result.changes.push_back({PortChangeKind::Unplugged, old, {}});
    }
    for (const FoundPort &p : listed) {
        if (accounted.count(p.device) == 0 && knownBefore.count(p.device) == 0)
            plugged.push_back({PortChangeKind::Plugged, p, {}});
    }
    // A port listed now whose device was known but reported above as
    // replaced is in `plugged` already; order the plugs as the finder does.
    std::stable_sort(plugged.begin(), plugged.end(), [&listed](const PortChange &a, const PortChange &b) {
        // The rank is the port's place in `listed`; replaced ports were added in the order of the
        // earlier look.
        const auto rank = [&listed](const PortChange &c) {
            return std::find_if(listed.begin(), listed.end(),
                                [&c](const FoundPort &p) { return p.device == c.port.device; })
                - listed.begin();
        };
        return rank(a) < rank(b);
    });
    result.changes.insert(result.changes.end(), renamed.begin(), renamed.end());
    result.changes.insert(result.changes.end(), plugged.begin(), plugged.end());
    result.present = listed;
    result.present.insert(result.present.end(), kept.begin(), kept.end());
    return result;
}

} // namespace vf
