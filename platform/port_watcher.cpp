/*
 * Turns folder notifications into port reports. takeNotifications() collects removed names and
 * restarts a single-shot timer; when it fires, settled() compares the finder's fresh answer with
 * ports_ and emits the differences. start() and rescan() skip the wait.
 */
#include "port_watcher.h"

#include "files.h"

#include <QSocketNotifier>

#include <algorithm>

namespace vf {

PortWatcher::PortWatcher(const DeviceFolders &folders, Finder finder, Clock &clock, QObject *parent)
    : QObject(parent), watch_({folders.devices, folders.byId}), finder_(std::move(finder)), clock_(clock),
      settle_(clock, this)
{
    settle_.setSingleShot(true);
    connect(&settle_, &ClockTimer::timeout, this, &PortWatcher::settled);
}

PortWatcher::~PortWatcher() = default;

bool PortWatcher::start()
{
    if (notifier_ != nullptr)
        return true;
    if (!watch_.open())
        return false;
    notifier_ = new QSocketNotifier(watch_.descriptor(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &PortWatcher::takeNotifications);
    rescan();
    return true;
}

void PortWatcher::rescan()
{
    settle_.stop();
    settled();
}

void PortWatcher::takeNotifications()
{
    const FolderWatch::Taken taken = watch_.take();
    if (!taken.changed)
        return;
    // Kept until settled(), since an entry removed and made again within one burst would look
    // unchanged to the finder.
    removed_.insert(taken.removed.begin(), taken.removed.end());
    const int64_t nowUs = clock_.micros();
    if (!settle_.isActive())
        burstStartUs_ = nowUs;
    // A change 600 ms into a burst leaves 200 ms, so the timer gets 200 instead of 400.
    const int64_t leftOfBurstMs = kSettleMostMs - (nowUs - burstStartUs_) / 1000;
    settle_.start(static_cast<int>(std::clamp<int64_t>(leftOfBurstMs, 0, kSettleMs)));
}

void PortWatcher::settled()
{
    const PortChanges changes = portChanges(ports_, finder_().ports, removed_,
                                            [](const std::string &device) { return files::resolvedPath(device); });
    removed_.clear();
    // Stored before emitting, so a slot that calls ports() sees the new list.
    ports_ = changes.present;
    for (const PortChange &change : changes.changes)
        emit changed(change);
}

} // namespace vf
