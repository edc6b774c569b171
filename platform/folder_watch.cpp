/*
 * Turns a list of folders into inotify watches and the waiting events into a list of changes.
 * open() makes the descriptor and arms it; take() drains the events, judges each by the Watched
 * entry of its watch descriptor, and arms again if something changed. arm() asks wantedFolders()
 * which folders exist now and brings the kernel's watches and watched_ in line with that.
 */
#include "folder_watch.h"

#include "files.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <sys/inotify.h>
#include <unistd.h>

namespace vf {

namespace {

namespace fs = std::filesystem;

// Entries made, removed or renamed in a folder, and the folder itself going.
// Not IN_ATTRIB, IN_ACCESS or IN_MODIFY: /dev is watched, and every read and
// write of a terminal there would wake the watcher.
constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF
    | IN_ONLYDIR;

bool isFolder(const std::string &path)
{
    std::error_code ec;
    return fs::is_directory(path, ec);
}

} // namespace

// Climbs from each folder to the nearest one that exists and remembers the name just below it.
// With only /dev there, "/dev/serial/by-id" climbs twice and ends as a watch on /dev with "serial"
// on the way. Folders that end at the same place share one entry, so /dev can be watched whole and
// as an ancestor at once.
std::map<std::string, FolderWatch::Watched> FolderWatch::wantedFolders(const std::vector<std::string> &folders)
{
    std::map<std::string, Watched> wanted;
    for (const std::string &folder : folders) {
        fs::path path = fs::path(folder).lexically_normal();
        if (!path.has_filename() && path.has_parent_path())
            path = path.parent_path(); // "a/b/" -> "a/b"
        std::string next;
        while (!isFolder(path.string())) {
            // The root is its own parent and a relative name has none; either would keep the loop
            // from ending.
            if (!path.has_parent_path() || path.parent_path() == path)
                break;
            next = path.filename().string();
            path = path.parent_path();
        }
        if (!isFolder(path.string()))
            continue;
        const std::string resolved = files::resolvedPath(path.string());
        Watched &w = wanted[resolved];
        w.resolved = resolved;
        w.givenPaths.insert(path.string());
        if (next.empty())
            w.whole = true;
        else
            w.onTheWay.insert(next);
    }
    return wanted;
}

FolderWatch::FolderWatch(std::vector<std::string> folders) : folders_(std::move(folders)) {}

FolderWatch::~FolderWatch()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool FolderWatch::open()
{
    if (fd_ >= 0)
        return true;
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) {
        error_ = std::string("the kernel gives no notifications of device changes: ") + std::strerror(errno);
        return false;
    }
    arm();
    if (!error_.empty()) {
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    return true;
}

// Safe to repeat: adding a watch for a folder already watched returns the same descriptor. One
// folder that fails leaves its reason in error_ while the others are still armed; open() takes
// that as failure, take() goes on.
void FolderWatch::arm()
{
    error_.clear();
    std::map<int, Watched> now;
    for (auto &[resolved, folder] : wantedFolders(folders_)) {
        const int wd = ::inotify_add_watch(fd_, resolved.c_str(), kMask);
        if (wd < 0) {
            // ENOSPC: the user's watches are used up (fs.inotify.max_user_watches).
            error_ = "cannot watch " + resolved + " for device changes: " + std::strerror(errno);
            continue;
        }
        // The kernel numbers watches by inode, so two resolved paths to one folder get the same
        // descriptor and are merged here.
        Watched &w = now[wd];
        w.resolved = folder.resolved;
        w.givenPaths.insert(folder.givenPaths.begin(), folder.givenPaths.end());
        w.whole = w.whole || folder.whole;
        w.onTheWay.insert(folder.onTheWay.begin(), folder.onTheWay.end());
    }
    for (const auto &[wd, folder] : watched_) {
        // A folder that went has lost its watch already (EINVAL here).
        if (now.count(wd) == 0)
            ::inotify_rm_watch(fd_, wd);
    }
    watched_ = std::move(now);
}

FolderWatch::Taken FolderWatch::take()
{
    Taken taken;
    if (fd_ < 0)
        return taken;
    alignas(inotify_event) char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            // Events vary in length: len counts the name with its padding and is 0 without a name.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                taken.overflowed = taken.changed = true;
                continue;
            }
            const auto it = watched_.find(event->wd);
            // Removing a watch in arm() queues a last event for it, which arrives when its
            // descriptor is no longer in the map.
            if (it == watched_.end())
                continue;
            const Watched &folder = it->second;
            const std::string name = event->len > 0 ? std::string(event->name) : std::string();
            if (name.empty()) {
                taken.changed = true; // the folder itself went (or its watch did)
                continue;
            }
            // In a mere ancestor other entries do not matter: a new /dev/sda is passed over while
            // "serial" is awaited.
            if (!folder.whole && folder.onTheWay.count(name) == 0)
                continue;
            taken.changed = true;
            if (event->mask & (IN_DELETE | IN_MOVED_FROM)) {
                // The entry is named under the caller's paths and the resolved one, so a
                // comparison with either form finds it; the set drops doubles.
                std::set<std::string> paths = folder.givenPaths;
                paths.insert(folder.resolved);
                for (const std::string &p : paths)
                    taken.removed.push_back(p + "/" + name);
            }
        }
    }
    // Done after the queue is drained, because arm() replaces the map by which the events are
    // looked up.
    if (taken.changed)
        arm();
    return taken;
}

} // namespace vf
