// The device watcher on laid-out device folders and the simulator's rack,
// which makes and removes links, nodes and the by-id folder as udev does;
// the settle time runs on the virtual clock.
#include "platform/port_watcher.h"
#include "sim/sim_modem.h"
#include "sim/sim_rack.h"
#include "support/sim_ports.h"
#include "support/virtual_clock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace test_port_watcher {

using namespace vf;
using vf::sim::RackSlot;
using vf::sim::SimRack;

namespace {

// What the watcher reported, as "+device", "-device" or "device<-former",
// each with the virtual time it came at.
struct Reports {
    std::vector<std::string> changes;
    std::vector<int64_t> atMs;

    void listen(PortWatcher &watcher, const Clock &clock)
    {
        QObject::connect(&watcher, &PortWatcher::changed, [this, &clock](const PortChange &c) {
            switch (c.kind) {
            case PortChangeKind::Plugged:
                changes.push_back("+" + c.port.device);
                break;
            case PortChangeKind::Unplugged:
                changes.push_back("-" + c.port.device);
                break;
            case PortChangeKind::Renamed:
                changes.push_back(c.port.device + "<-" + c.formerDevice);
                break;
            }
            atMs.push_back(clock.micros() / 1000);
        });
    }
    // The changes reported since the last call.
    std::vector<std::string> taken()
    {
        std::vector<std::string> out(changes.begin() + static_cast<long>(seen), changes.end());
        seen = changes.size();
        return out;
    }
    size_t seen = 0;
};

TEST(PortWatcher, FollowsARackThroughTheByIdFolderComingAndGoing)
{
    test::SerialFolders laidOut;
    const DeviceFolders folders = laidOut.folders();
    std::filesystem::remove_all(std::filesystem::path(folders.byId).parent_path()); // no adapter yet: no dev/serial
    SimRack rack(folders.byId);
    const auto link = [&folders](int port) { return folders.byId + "/" + SimRack::byIdName(port); };

    test::VirtualClock clock;
    rack.plug(1, RackSlot{});
    PortWatcher watcher(folders, [&laidOut] { return laidOut.finder().find(); }, clock);
    Reports reports;
    reports.listen(watcher, clock);
    ASSERT_TRUE(watcher.start()) << watcher.error();
    EXPECT_EQ(reports.taken(), std::vector<std::string>{"+" + link(1)}) << "the ports there at the start, at once";

    // A bare node first, its link 200 ms later: one port, under the link,
    // within a second of the link.
    RackSlot late;
    late.lateLinkMs = 200;
    rack.plug(2, late);
    clock.advance(200);
    ASSERT_TRUE(rack.addLateLink(2));
    const int64_t linkedAtMs = clock.micros() / 1000;
    clock.advance(2000);
    EXPECT_EQ(reports.taken(), std::vector<std::string>{"+" + link(2)});
    ASSERT_EQ(reports.atMs.size(), 2u);
    EXPECT_LE(reports.atMs.back() - linkedAtMs, 1000);

    // The last adapters out: udev removes the by-id folder and its parent.
    rack.unplug(1);
    rack.unplug(2);
    EXPECT_FALSE(QDir(QString::fromStdString(folders.devices + "/serial")).exists());
    clock.advance(2000);
    EXPECT_EQ(reports.taken(), (std::vector<std::string>{"-" + link(1), "-" + link(2)}));

    // The first one in again: the folders come back, and so do the reports,
    // also of a link made in the new folder alone.
    rack.plug(3, RackSlot{});
    clock.advance(2000);
    EXPECT_EQ(reports.taken(), std::vector<std::string>{"+" + link(3)});
    rack.plug(4, RackSlot{});
    clock.advance(2000);
    EXPECT_EQ(reports.taken(), std::vector<std::string>{"+" + link(4)});

    // Pulled out and plugged in again within one settle time: the same link
    // name, another device behind it.
    rack.unplug(3);
    rack.plug(3, RackSlot{});
    clock.advance(2000);
    EXPECT_EQ(reports.taken(), (std::vector<std::string>{"-" + link(3), "+" + link(3)}));

    // Waiting for the next change arms no timer.
    EXPECT_EQ(clock.armedTimers(), 0);
}

TEST(PortWatcher, AMissingDeviceFolderIsAwaitedWithoutLookingAtEveryOtherChange)
{
    QTemporaryDir root;
    const std::string r = root.path().toStdString();
    const DeviceFolders folders{r + "/dev", r + "/dev/serial/by-id", r + "/sys/class/tty"};
    int looks = 0;
    test::VirtualClock clock;
    PortWatcher watcher(folders, [&] { ++looks; return PortFinder(folders).find(); }, clock);
    Reports reports;
    reports.listen(watcher, clock);
    ASSERT_TRUE(watcher.start()) << watcher.error();
    EXPECT_EQ(looks, 1);

    // Beside the way to the folders: not a reason to look again.
    QFile unrelated(root.filePath("unrelated"));
    EXPECT_TRUE(unrelated.open(QIODevice::WriteOnly));
    clock.advance(2000);
    EXPECT_EQ(looks, 1);

    // The whole way made, then a link to a modem: found.
    ASSERT_TRUE(QDir(root.path()).mkpath("dev/serial/by-id"));
    clock.advance(100);
    sim::SimModem modem;
    ASSERT_EQ(::symlink(modem.slavePath().c_str(), (folders.byId + "/usb-Acme_1-if00-port0").c_str()), 0);
    clock.advance(2000);
    EXPECT_EQ(reports.taken(), std::vector<std::string>{"+" + folders.byId + "/usb-Acme_1-if00-port0"});
}

} // namespace

} // namespace test_port_watcher
