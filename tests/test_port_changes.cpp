// What the watcher reports from two looks of the port finder and what the
// kernel said in between: a table of a technician's moves.
#include "platform/port_changes.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace test_port_changes {

using namespace vf;

namespace {

// Ends in a slash because link() appends the bare link name straight to it.
const std::string kById = "/dev/serial/by-id/";

// A port reached through a by-id link: the link's path is its device, the node behind it its
// target. An empty target stands for a link that leads nowhere.
FoundPort link(const std::string &name, const std::string &target)
{
    return FoundPort{kById + name, name, target};
}

// A port without a link has its own path as both device and target. That shared target is what
// ties kUsb0 to kA in the rename case: both lead to /dev/ttyUSB0.
FoundPort node(const std::string &name)
{
    return FoundPort{"/dev/" + name, {}, "/dev/" + name};
}

// The table fills this struct by position, so moving or inserting a member shifts the meaning of
// the rows.
struct Case {
    const char *name;
    std::vector<FoundPort> before;
    std::vector<FoundPort> now;
    std::set<std::string> removed;
    std::map<std::string, std::string> leadsNow; // device -> where it leads now (others: nowhere)
    std::vector<std::string> changes;            // "+device", "-device", "device<-former"
    std::vector<std::string> present;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Failures then show the row's sentence instead of a dump of bytes.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

std::string describe(const PortChange &c)
{
    switch (c.kind) {
    case PortChangeKind::Plugged:
        return "+" + c.port.device;
    case PortChangeKind::Unplugged:
        return "-" + c.port.device;
    case PortChangeKind::Renamed:
        return c.port.device + "<-" + c.formerDevice;
    }
    return "?";
}

class PortChangeTable : public ::testing::TestWithParam<Case> {};

TEST_P(PortChangeTable, ChangesAndThePortsKnownAfter)
{
    const Case &c = GetParam();
    // The lambda plays the file system at the time of the look. A device absent from leadsNow
    // yields an empty string, meaning it leads nowhere. With kA left out of the look,
    // "/dev/ttyUSB0" (its old target) keeps it, while "/dev/ttyUSB5" makes it an unplug.
    const PortChanges result = portChanges(c.before, c.now, c.removed, [&c](const std::string &device) {
        const auto it = c.leadsNow.find(device);
        return it == c.leadsNow.end() ? std::string() : it->second;
    });
    std::vector<std::string> changes;
    for (const PortChange &change : result.changes)
        changes.push_back(describe(change));
    // Vectors compare element by element, so the order of the changes is tested along with their
    // content.
    EXPECT_EQ(changes, c.changes);
    std::vector<std::string> present;
    for (const FoundPort &p : result.present)
        present.push_back(p.device);
    // Order counts here too: ports of the current look come first, then those kept though the look
    // left them out. The held-open row therefore ends with kB, kA, which the next row takes as its
    // earlier look.
    EXPECT_EQ(present, c.present);
}

// These constants are built at run time in the order written, so they must stay below kById and
// above kCases, which copies them.
const FoundPort kA = link("usb-A-if00-port0", "/dev/ttyUSB0");
const FoundPort kB = link("usb-B-if00-port0", "/dev/ttyUSB1");
const FoundPort kUsb0 = node("ttyUSB0");
const FoundPort kAcm0 = node("ttyACM0");

// The removed set tells apart looks that are otherwise alike. With kUsb0 in both looks and nothing
// removed there would be no change; with "/dev/ttyUSB0" removed in between, the same name means
// another device, reported as an unplug and then a plug.
const Case kCases[] = {
    {"nothing changed", {kA, kAcm0}, {kA, kAcm0}, {}, {}, {}, {kA.device, kAcm0.device}},
    {"the first look reports every port, in the finder's order",
     {}, {kA, kB, kAcm0}, {}, {}, {"+" + kA.device, "+" + kB.device, "+" + kAcm0.device},
     {kA.device, kB.device, kAcm0.device}},
    {"one plugged in beside another", {kA}, {kA, kB}, {}, {}, {"+" + kB.device}, {kA.device, kB.device}},
    {"pulled out: the link and its node removed",
     {kA, kB}, {kB}, {kA.device, "/dev/ttyUSB0"}, {}, {"-" + kA.device}, {kB.device}},
    {"a node that gets no link comes and goes like an adapter",
     {kAcm0}, {}, {"/dev/ttyACM0"}, {}, {"-" + kAcm0.device}, {}},
    {"a node whose link came before the look is one port, under its link",
     {}, {kA}, {}, {}, {"+" + kA.device}, {kA.device}},
    {"a node whose link came after the look: the same port renamed",
     {kUsb0}, {kA}, {}, {}, {kA.device + "<-" + kUsb0.device}, {kA.device}},
    {"pulled out and plugged in again between two looks: the link made anew",
     {kA}, {link("usb-A-if00-port0", "/dev/ttyUSB0")}, {kA.device}, {},
     {"-" + kA.device, "+" + kA.device}, {kA.device}},
    {"pulled out and another plugged in on the same node name",
     {kUsb0}, {kUsb0}, {"/dev/ttyUSB0"}, {}, {"-" + kUsb0.device, "+" + kUsb0.device}, {kUsb0.device}},
    {"the same link name leading to another node: another adapter",
     {kA}, {link("usb-A-if00-port0", "/dev/ttyUSB3")}, {}, {}, {"-" + kA.device, "+" + kA.device},
     {kA.device}},
    {"left out by the finder while still there (held open): kept, not pulled out",
     {kA, kB}, {kB}, {}, {{kA.device, "/dev/ttyUSB0"}}, {}, {kB.device, kA.device}},
    {"kept while held, listed again once let go: no second plug",
     {kB, kA}, {kA, kB}, {}, {}, {}, {kA.device, kB.device}},
    {"left out and its device leading elsewhere now: pulled out",
     {kA}, {}, {}, {{kA.device, "/dev/ttyUSB5"}}, {"-" + kA.device}, {}},
    {"a link that leads nowhere is no port yet",
     {}, {link("usb-C-if00-port0", ""), kB}, {}, {}, {"+" + kB.device}, {kB.device}},
    {"a port whose link stopped leading anywhere has gone",
     {kA}, {link("usb-A-if00-port0", "")}, {}, {}, {"-" + kA.device}, {}},
    {"unplugs before renames before plugs",
     {kB, kUsb0}, {kA, kAcm0}, {kB.device}, {},
     {"-" + kB.device, kA.device + "<-" + kUsb0.device, "+" + kAcm0.device}, {kA.device, kAcm0.device}},
};

// Test names may not hold spaces or punctuation, so rows are named by index: "nothing changed"
// runs as Case0. A row inserted in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Table, PortChangeTable, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return "Case" + std::to_string(info.index); });

} // namespace

} // namespace test_port_changes
