#pragma once
// Serial ports appearing and disappearing while the program runs: a USB
// serial adapter plugged in or pulled out, told as it happens.
//
// The kernel says when an entry of the device folders (/dev, /dev/serial/by-id
// and the way to it) is made or removed (FolderWatch); nothing is polled and
// a watcher with nothing happening costs no time. Names settle before they
// are reported: after a change the watcher waits until kSettleMs have passed
// without another (at most kSettleMostMs after the first), then asks the port
// finder again and reports the difference (portChanges). A ttyUSB node whose
// by-id link follows 200 ms later is one port, under its link's name; a new
// port is reported within a second of its link appearing. What is a port is
// the finder's rule alone.
#include "clock.h"
#include "folder_watch.h"
#include "port_changes.h"
#include "port_finder.h"

#include <QObject>

#include <functional>
#include <set>
#include <string>
#include <vector>

class QSocketNotifier;

namespace vf {

class PortWatcher final : public QObject {
    Q_OBJECT
public:
    // Quiet time after the last change before the finder is asked.
    static constexpr int kSettleMs = 400;
    // Longest wait after the first change of a burst, however many follow.
    static constexpr int kSettleMostMs = 800;

    using Finder = std::function<PortAssignment()>;
    // `folders`: where the finder looks (its DeviceFolders); `finder`: the
    // ports there now. Waits on `clock`, so tests run it on a virtual one.
    PortWatcher(const DeviceFolders &folders, Finder finder, Clock &clock, QObject *parent = nullptr);
    ~PortWatcher() override;

    // Starts watching and reports every port there now as plugged, at once.
    // False, with the reason in error(), when the kernel gives no
    // notifications; nothing is reported then.
    bool start();
    const std::string &error() const { return watch_.error(); }

    // The ports known to be there, as last reported.
    const std::vector<FoundPort> &ports() const { return ports_; }
    // Asks the finder again now, without waiting for a change of the folders
    // (a port the finder left out while another program held it, let go
    // since: letting go is no change of the folders).
    void rescan();

signals:
    // In the order of PortChanges::changes.
    void changed(const vf::PortChange &change);

private:
    void takeNotifications();
    void settled();

    FolderWatch watch_;
    Finder finder_;
    Clock &clock_;
    QSocketNotifier *notifier_ = nullptr;
    ClockTimer settle_;
    int64_t burstStartUs_ = 0;
    std::set<std::string> removed_; // since the last look
    std::vector<FoundPort> ports_;
};

} // namespace vf
