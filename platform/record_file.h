#pragma once
// A file that many programs append lines to at once (the flash record: the
// window, terminal runs, a rack's sixteen runs, other stations on a shared
// folder): each line goes in whole or not at all, so that a reader never
// meets two lines run together or half a line another writer could have
// finished.
//
// How: the file is opened without following a link planted in its place
// (O_NOFOLLOW) and must be a regular file; the line goes out in one write
// with O_APPEND, which puts it at the end as one piece whatever others write
// meanwhile; then fsync, so that it is on the disk when the call says so.
// An exclusive flock, held only around the write, lets a writer finish
// what the system cut short (a full disk takes part of a write) or take it
// back, and lets it end the half line a writer killed in the middle of its
// write left behind (the kernel stops a write between two pages when
// SIGKILL comes) before its own line, so that the next line never runs on
// from it.
#include <string>

namespace vf::files {

// Why a line could not be appended (errno beside it says more).
enum class AppendFailure {
    None,
    FolderNotMade,  // a folder on the way to the file could not be made
    NotOpened,      // the file could not be opened or made (permission, read-only or full file system)
    SymbolicLink,   // the name is a symbolic link; it is not followed
    NotRegularFile, // the name is a folder, a device, a FIFO...
    NotWritten,     // the write failed (under the lock nothing of the line is left in the file)
    NotSynced,      // written, but the system could not confirm it reached the disk
};

struct AppendResult {
    AppendFailure failure = AppendFailure::None;
    int error = 0; // the errno of the failure; 0 when there is none to tell
    bool ok() const { return failure == AppendFailure::None; }
};

// Appends `line` (which ends in '\n') to the file `path`, made with mode
// 0644 (less the umask) when it is not there; missing folders on the way are
// made with `folderMode`. Blocks for the write and the fsync; waits at most
// kLockWaitMs for another writer's lock (a writer stopped with Ctrl-Z while
// holding it) and then writes without it.
AppendResult appendWholeLine(const std::string &path, const std::string &line, unsigned folderMode = 0755);
constexpr int kLockWaitMs = 500;

// Makes `folder` and every missing folder above it, each with `mode`. False
// with errno set when one cannot be made or a part of the path is no folder.
bool makeFolders(const std::string &folder, unsigned mode);

} // namespace vf::files
