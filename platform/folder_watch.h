#pragma once
// Kernel notifications (inotify) of entries made and removed in a few
// folders, with no polling: the descriptor becomes readable when something
// happened, and nothing runs while nothing does.
//
// A folder may come and go: udev makes /dev/serial/by-id (and /dev/serial)
// with the first USB serial adapter and removes them with the last. While a
// folder is missing, its nearest existing ancestor is watched for its
// creation; each take() arms the watches anew for what exists then, so the
// watch follows the folder through its removal and re-creation. Entries
// made before a new watch was in place are not reported one by one: the
// folder's own creation is, and a caller that looks at the folders after
// every change (the port finder does) sees them.
#include <map>
#include <set>
#include <string>
#include <vector>

namespace vf {

class FolderWatch {
public:
    explicit FolderWatch(std::vector<std::string> folders);
    ~FolderWatch();
    FolderWatch(const FolderWatch &) = delete;
    FolderWatch &operator=(const FolderWatch &) = delete;

    // Asks the kernel for the notifications. False, with the reason in
    // error(), when it refuses (no inotify, its limits reached); nothing is
    // left open then.
    bool open();
    const std::string &error() const { return error_; }
    // Readable when notifications wait; -1 before open().
    int descriptor() const { return fd_; }

    struct Taken {
        bool changed = false;             // something happened to a folder or to what it holds
        std::vector<std::string> removed; // paths removed or moved away, as <folder>/<name>
        bool overflowed = false;          // the kernel dropped notifications: look at everything
    };
    // Takes every notification waiting (never blocks) and arms the watches
    // for the folders as they are now.
    Taken take();

private:
    // What a watch stands for: a folder of interest, or an ancestor watched
    // only for the next folder on the way to a missing one.
    struct Watched {
        std::string resolved;
        std::set<std::string> givenPaths; // the same folder as the caller names it
        bool whole = false;               // a folder of interest: every entry counts
        std::set<std::string> onTheWay;   // in an ancestor: the names that lead on
    };
    static std::map<std::string, Watched> wantedFolders(const std::vector<std::string> &folders);
    void arm();

    std::vector<std::string> folders_;
    int fd_ = -1;
    std::string error_;
    std::map<int, Watched> watched_; // by watch descriptor
};

} // namespace vf
