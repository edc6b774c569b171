#pragma once
// The file calls of the firmware check, the transfer and the diagnostic
// files: the operating system's open, read, write and status of a file,
// behind one small interface, so that a port to another system replaces
// this file and nothing above it.
//
// Every call reports a failure the system's way: -1 (or false) with errno
// set, so that callers map errors to their codes in one place
// (dos_errors.h). EINTR is retried here and never reaches a caller, except
// from closeFile(): a close interrupted still closes, and retrying it could
// close a descriptor another thread just got.
#include <cstddef>
#include <cstdint>
#include <string>

#include <sys/types.h>

namespace vf::files {

// An open file, as the system numbers it; -1 for none.
using Handle = int;

// What the system tells about a file without reading it.
struct Status {
    enum class Kind { Regular, Directory, Fifo, Link /* only where links are not followed */, Other /* a device, a socket */ };
    Kind kind = Kind::Other;
    unsigned mode = 0;     // the permission bits (dir_search.h: isReadOnlyMode)
    unsigned owner = 0;    // the user it belongs to
    uint64_t names = 1;    // its hard links: the names it has in all folders
    uint64_t device = 0;   // the file system it lives on
    uint64_t inode = 0;    // the file within it
    int64_t size = 0;
    int64_t modifiedNs = 0; // the last write, in nanoseconds since 1970

    bool regular() const { return kind == Kind::Regular; }
};

// Opens for reading. It does not block, so that a FIFO cannot hold the open
// (callers refuse what is not a regular file).
Handle openForReading(const std::string &path);

// Writing a file in a folder others may share (the diagnostic files): what
// is there is opened as it is, never through a symbolic link (ELOOP) and
// never waiting for a FIFO's reader, and changed only once the open file has
// been looked at (statusOf). The file is neither emptied nor created by the
// open:
//   openExistingForWriting: an existing file; ENOENT when there is none.
//   createForWriting: a new file; EEXIST when something is there already.
Handle openExistingForWriting(const std::string &path);
Handle createForWriting(const std::string &path);
// Makes the folder `path` (read, write and search for all, less the
// umask); EEXIST when something is there already.
bool makeFolder(const std::string &path);
// Opens the folder `path` itself for looking at it and for a child process
// to start in (process_signals.h): never through a link at its end (ELOOP),
// ENOTDIR when it is no folder.
Handle openFolder(const std::string &path);
// Empties an open file.
bool emptyFile(Handle file);
// From now on writes block as for any file (a file opened with O_NONBLOCK,
// so that the open itself could not wait).
bool setBlockingWrites(Handle file);

bool statusOf(Handle file, Status &status);
bool statusOf(const std::string &path, Status &status);
// What is at `path` itself: a link is told as a link, not followed.
bool entryStatusOf(const std::string &path, Status &status);
// The user this program runs as (whose files and folders it makes).
unsigned currentUser();

// Up to `max` bytes at `offset` (the file position unchanged), or from the
// position; 0 at the end, -1 on failure.
ssize_t readAt(Handle file, void *buffer, size_t max, int64_t offset);
ssize_t readNext(Handle file, void *buffer, size_t max);
// Some of `count` bytes (how many went, 0 for none); -1 on failure.
ssize_t writeSome(Handle file, const void *data, size_t count);
// 0, or -1 when the system reports a late failure of writing (network,
// quota); the handle is closed either way.
int closeFile(Handle file);

// The path with every link followed and no "." or ".." left; empty when it
// leads nowhere.
std::string resolvedPath(const std::string &path);
// The path from the root: the current folder before a relative path, which
// is otherwise kept as given (a by-id link stays one, ".." is the system's
// to follow). A path from the root is returned as it is.
std::string absolutePath(const std::string &path);
// The path from the root with "." and ".." taken out of its text: how a file
// is named in a record or to a run in another folder. The path as given
// when the current folder cannot be told.
std::string normalAbsolutePath(const std::string &path);
// The current folder; one that was deleted meanwhile is named with
// " (deleted)" after it; empty when the system cannot tell.
std::string currentFolder();

// The system's own words for an errno ("No space left on device").
std::string errorText(int err);

// The file is about to be read once from start to end (a hint: a failure
// changes nothing).
void adviseSequentialRead(Handle file);

} // namespace vf::files
